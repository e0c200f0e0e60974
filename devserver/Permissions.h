#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora::devserver {

class Database;

// How a user's rights in a server and in one channel are worked out:
//  - the owner holds every permission; so does a member with Administrator through any role;
//  - otherwise the server permissions are the union of the default role's and the member's roles';
//  - channel permissions start from the server ones; the category's rules and then the channel's
//    rules are applied in the order @everyone, roles (deny then allow, over all of the member's
//    roles), the member himself; a later allow beats an earlier deny.
class Permissions
{
public:
    explicit Permissions(Database &db);

    static const QStringList &all();               // the catalogue, in display order
    static QStringList defaultEveryone();           // what a new server's @everyone role grants
    static QStringList parse(const QString &stored); // comma-separated storage form
    static QString store(const QStringList &permissions);
    static QStringList ordered(const QSet<QString> &permissions); // catalogue order, unknown names dropped

    struct Access
    {
        QString userId;
        bool isMember = false;
        bool isOwner = false;
        QStringList roleIds; // the member's roles, default role excluded
        QSet<QString> server;
        bool has(const QString &permission) const
        {
            return isOwner || server.contains(QStringLiteral("Administrator")) || server.contains(permission);
        }
    };
    Access serverAccess(const QString &serverId, const QString &userId);

    // Effective permissions in a channel (owner and Administrator: everything).
    QSet<QString> channelPermissions(const Access &access, const QString &serverId, const QString &channelId,
                                     const QString &categoryId);

    // Effective permissions on a category: the server ones with the category's own rules applied.
    QSet<QString> categoryPermissions(const Access &access, const QString &categoryId);

    // Whether the channel or its category carries any rule (when not, channel = server permissions).
    bool hasOverrides(const QString &channelId, const QString &categoryId);

    // Moderation state of a member that limits what he may do, whatever his permissions say:
    // a text mute stops writing (send, edit, typing); a time-out stops writing and joining voice
    // until it ends. The owner is never restricted.
    struct Restrictions
    {
        bool textMuted = false;
        bool timedOut = false;
        bool blocksWriting() const { return textMuted || timedOut; }
    };
    Restrictions restrictions(const QString &serverId, const QString &userId);

private:
    void applyRules(QSet<QString> &permissions, const Access &access, const QString &column, const QString &id);

    Database &m_db;
};

} // namespace velmora::devserver
