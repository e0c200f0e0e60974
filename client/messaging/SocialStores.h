#pragma once

#include "MessagesStore.h"
#include "SocialRecords.h"

#include <QHash>
#include <QObject>
#include <QVariantList>

namespace velmora::messaging {

// The people of the signed-in user: friends, requests both ways, blocks both ways, and the user
// search. Replaced whole by applyOverview (start-up, after actions and friendship events);
// presence and profile events patch it in place. Actions never call the service.
class FriendsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList incomingRequests READ incomingRequestsList NOTIFY overviewChanged)
    Q_PROPERTY(QVariantList outgoingRequests READ outgoingRequestsList NOTIFY overviewChanged)
    Q_PROPERTY(QVariantList blockedUsers READ blockedUsersList NOTIFY overviewChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY searchChanged)
    Q_PROPERTY(QVariantList searchResults READ searchResultsList NOTIFY searchChanged)
    Q_PROPERTY(bool searchLoading READ searchLoading NOTIFY searchChanged)

public:
    using QObject::QObject;

    const QList<FriendEntry>& friends() const { return m_overview.friends; }
    const QList<FriendRequest>& incomingRequests() const { return m_overview.incomingRequests; }
    const QList<FriendRequest>& outgoingRequests() const { return m_overview.outgoingRequests; }
    const QList<BlockedUser>& blockedUsers() const { return m_overview.blockedUsers; }
    const QList<BlockedUser>& blockedByUsers() const { return m_overview.blockedByUsers; }
    const FriendEntry* friendEntry(const QString& userId) const;
    Q_INVOKABLE bool isBlocked(const QString& userId) const;
    QString searchQuery() const { return m_searchQuery; }
    const QList<UserSearchResult>& searchResults() const { return m_searchResults; }
    bool searchLoading() const { return m_searchLoading; }

    void applyOverview(const FriendsOverview& overview);
    void updateFriendStatus(const QString& userId, const QString& status);
    // patch: displayName, avatarUrl, optional username. Friends merge it; requests, blocks and
    // search results take each field the patch carries.
    void updateUserProfile(const QString& userId, const QJsonObject& patch);
    void removeFriend(const QString& userId);
    void setSearchQuery(const QString& query);
    void setSearchResults(const QList<UserSearchResult>& results);
    void setSearchLoading(bool loading);
    void reset();

Q_SIGNALS:
    void overviewChanged();
    void searchChanged();

private:
    QVariantList incomingRequestsList() const;
    QVariantList outgoingRequestsList() const;
    QVariantList blockedUsersList() const;
    QVariantList searchResultsList() const;

    FriendsOverview m_overview;
    QString m_searchQuery;
    QList<UserSearchResult> m_searchResults;
    bool m_searchLoading = false;
};

// Direct and group conversations: their summaries by id, the open one, and per conversation the
// loaded messages (kept in a message store of their own, keyed by conversation id, so that the
// timeline follows them exactly as it follows a channel).
class ConversationsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString activeConversationId READ activeConversationId NOTIFY activeConversationChanged)
    Q_PROPERTY(velmora::messaging::MessagesStore* messages READ messages CONSTANT)

public:
    explicit ConversationsStore(QObject* parent = nullptr);

    QString activeConversationId() const { return m_activeId; }
    MessagesStore* messages() const { return m_messages; }
    const QHash<QString, ConversationSummary>& summaries() const { return m_summaries; }
    const ConversationSummary* summary(const QString& id) const;
    // Newest activity first (last message, else last update); ties by id.
    QList<ConversationSummary> byActivity() const;

    void setActiveConversation(const QString& id);
    void setConversationSummaries(const QList<ConversationSummary>& summaries);
    void upsertConversationSummary(const ConversationSummary& summary);
    // The user left it: the summary and its messages go.
    void removeConversationSummary(const QString& id);
    // patch: authorDisplayName, authorAvatarUrl, optional authorUsername, each only when given.
    // Members, last messages and loaded messages by that user follow.
    void updateUserProfile(const QString& userId, const QJsonObject& patch);
    void reset();

Q_SIGNALS:
    void activeConversationChanged();
    // One summary (id) or all of them (empty id) changed.
    void summariesChanged(const QString& id);

private:
    QString m_activeId;
    QHash<QString, ConversationSummary> m_summaries;
    MessagesStore* m_messages;
};

} // namespace velmora::messaging
