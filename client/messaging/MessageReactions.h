#pragma once

#include "MessagesStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QVariantList>

namespace velmora::core {
class ClientContext;
struct ReactionKey;
} // namespace velmora::core

namespace velmora::messaging {

class ServersStore;
class TimelineController;

// Reactions of the messages of one timeline (a channel's or a conversation's): toggling one's own
// reaction, who reacted, clearing and removing others' reactions where the user may, and the
// custom emojis the picker offers (the server's list for channel messages, the user's own list
// for conversation messages). An emoji travels to and from QML as a map with either
// unicodeEmoji, or customEmojiId with name and imageUrl.
class MessageReactions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canReact READ canReact NOTIFY permissionsChanged)
    Q_PROPERTY(bool canManage READ canManage NOTIFY permissionsChanged)
    Q_PROPERTY(QStringList pendingKeys READ pendingKeys NOTIFY pendingChanged)
    Q_PROPERTY(QStringList unicodeEmojis READ unicodeEmojis CONSTANT)
    Q_PROPERTY(QVariantList customEmojis READ customEmojis NOTIFY customEmojisChanged)
    Q_PROPERTY(bool customEmojisLoading READ customEmojisLoading NOTIFY customEmojisChanged)
    Q_PROPERTY(QVariantList recentEmojis READ recentEmojis NOTIFY recentChanged)

public:
    static constexpr int kRecentLimit = 8;

    MessageReactions(core::ClientContext& client, MessagesStore& store, ServersStore& servers, TimelineController& timeline);

    // The 48 Unicode emojis offered, in display order.
    static const QStringList& unicodeSet();

    // The list after the user's own toggle when the service answered without one: the entry of
    // that emoji (Unicode by text, custom by id) counts one more or one less, drops out at zero,
    // and is added with a count of 1 when missing on adding. customEmoji describes a new custom
    // entry (id, name, imageUrl).
    static QJsonArray applyToggle(const QJsonArray& reactions, const core::ReactionKey& key, const QJsonObject& customEmoji,
                                  bool removal);
    // The emoji key of a map from QML (a picked emoji or a reaction entry).
    static core::ReactionKey keyOf(const QVariantMap& emoji);
    static QString keyText(const core::ReactionKey& key);

    bool canReact() const;
    bool canManage() const;
    QStringList pendingKeys() const { return m_pending.values(); }
    QStringList unicodeEmojis() const { return unicodeSet(); }
    QVariantList customEmojis() const { return m_customEmojis; }
    bool customEmojisLoading() const { return m_customLoading; }
    QVariantList recentEmojis() const { return m_recent; }

    // Adds the user's reaction when the message does not carry it, else removes it. Nothing
    // without the right to react, for a deleted message or while the same emoji is in flight.
    Q_INVOKABLE void toggle(const QString& messageId, const QVariantMap& emoji);
    // Loads the custom emoji list once per source (the server, or the user's list).
    Q_INVOKABLE void loadCustomEmojis();
    // detailsLoaded follows, with the entries and their users, or an error text.
    Q_INVOKABLE void loadDetails(const QString& messageId, const QVariantMap& emoji);
    Q_INVOKABLE void clearAll(const QString& messageId);
    // Channel messages only; another user's reaction needs the right to manage reactions.
    Q_INVOKABLE void removeUser(const QString& messageId, const QString& userId, const QVariantMap& emoji);
    // The label of an entry's pill, name of an entry ("Emoji" when it has none).
    Q_INVOKABLE QString entryName(const QVariantMap& entry) const;

Q_SIGNALS:
    void permissionsChanged();
    void pendingChanged();
    void customEmojisChanged();
    void recentChanged();
    void detailsLoaded(const QString& messageId, const QString& key, const QVariantList& reactions, const QString& error);
    // Clearing or removing succeeded: an open details view reloads or closes.
    void reactionsCleared(const QString& messageId);
    void userReactionRemoved(const QString& messageId, const QString& key);

private:
    bool isConversation() const;
    QString customSource() const;
    void store(const QString& scopeId, const QString& messageId, const QJsonArray& reactions);
    void remember(const QVariantMap& emoji);
    QString translate(const QString& key) const;

    core::ClientContext& m_client;
    MessagesStore& m_store;
    ServersStore& m_servers;
    TimelineController& m_timeline;
    QSet<QString> m_pending; // messageId + "|" + key
    QVariantList m_customEmojis;
    QString m_customSource; // what the list was loaded for
    bool m_customLoading = false;
    quint64 m_customGeneration = 0;
    QVariantList m_recent;
};

} // namespace velmora::messaging
