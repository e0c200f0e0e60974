#pragma once

#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

namespace velmora::core {
class ClientContext;
class Localization;
} // namespace velmora::core

namespace velmora::messaging {

class MessagingModule;

// The web link of an invite: "{webOrigin}/{language}/invite/{code}", the code taken from whatever
// was pasted (a bare code, an app link or another web link).
QString inviteLink(const QUrl& webOrigin, const QString& codeOrLink, const QString& language);

// How long an invite still lives: "Permanent", "Expired", "{days}d {hours}h left",
// "{hours}h {minutes}m left" or "{minutes}m left" (minutes rounded up).
QString inviteLifetimeText(const core::Localization& i18n, const QJsonObject& invite, const QDateTime& now);

// Joining servers by invite outside the create/join dialog, and inviting another user.
//  - openInvite (links): a code is acted on once per run unless it failed; success opens the server
//    with "Invite accepted"; an invite to a server the user is already in opens that server.
//  - joinFromCard (invite cards in conversations): the same without remembering codes.
//  - inviteUser: a 24-hour invite sent to the user as a direct message, then that conversation opens.
class InviteActions : public QObject {
    Q_OBJECT

public:
    InviteActions(core::ClientContext& client, MessagingModule& module);

    void openInvite(const QString& code);
    Q_INVOKABLE void joinFromCard(const QString& code);
    QFuture<void> joinInvite(const QString& code);
    // The servers the user may invite `userId` to, by name: [{id, name, memberCount}] where he may
    // create invites and the user is not a known member.
    Q_INVOKABLE QVariantList invitableServers(const QString& userId) const;
    Q_INVOKABLE void inviteUser(const QString& serverId, const QString& userId, const QString& displayName);

Q_SIGNALS:
    // A join by link or card ended with this server open (tests and views follow it).
    void inviteOpened(const QString& serverId);

private:
    // Puts the server into the list (updated or added), then opens it.
    QFuture<void> activate(const QJsonObject& serverRecord, const QString& serverId);

    core::ClientContext& m_client;
    MessagingModule& m_module;
    QSet<QString> m_tried;
};

// The create-invite dialog: a fresh invite at the service on every opening and every flip of the
// permanent switch (only with both rights), a late answer dropped; copy as link or code with a
// two-second "Copied" mark on the pressed button.
class InviteDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString serverId READ serverId NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
    Q_PROPERTY(bool permanent READ permanent WRITE setPermanent NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QVariantMap invite READ invite NOTIFY changed)
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString copied READ copied NOTIFY changed) // "", "link" or "code"

public:
    InviteDialog(core::ClientContext& client, MessagingModule& module);

    Q_INVOKABLE void openFor(const QString& serverId);
    Q_INVOKABLE void close();
    // The text of "link" or "code" for the clipboard (the view puts it there), with the mark.
    Q_INVOKABLE QString copy(const QString& kind);

    bool isOpen() const { return !m_serverId.isEmpty(); }
    QString serverId() const { return m_serverId; }
    bool canCreate() const;
    bool canManage() const;
    bool permanent() const { return m_permanent; }
    void setPermanent(bool permanent);
    bool busy() const { return m_busy; }
    QVariantMap invite() const { return m_invite.toVariantMap(); }
    QString link() const;
    QString error() const { return m_error; }
    QString copied() const { return m_copied; }

Q_SIGNALS:
    void changed();

private:
    void refresh();

    core::ClientContext& m_client;
    MessagingModule& m_module;
    QString m_serverId;
    bool m_permanent = false;
    bool m_busy = false;
    QJsonObject m_invite;
    QString m_error;
    QString m_copied;
    QTimer m_copiedTimer;
    quint64 m_generation = 0;
};

} // namespace velmora::messaging
