#pragma once

#include "Composer.h"
#include "SocialStores.h"
#include "TimelineController.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class ServersStore;
class ServerSelection;

// The friends workspace behind the home button: the conversation inbox, the open conversation
// (its timeline and composer are the channel ones, in conversation scope), and the friends panel
// with requests, blocks, the user search, group creation and the selected person's shared
// servers. It applies the bootstrap's friends overview and conversations, and the hub's social
// and conversation events. Views read its lists and call its actions; failures become toasts and
// the stores change only on success.
class FriendsWorkspace : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::messaging::FriendsStore* friendsStore READ friendsStore CONSTANT)
    Q_PROPERTY(velmora::messaging::ConversationsStore* conversationsStore READ conversationsStore CONSTANT)
    Q_PROPERTY(velmora::messaging::TimelineController* timeline READ timeline CONSTANT)
    Q_PROPERTY(velmora::messaging::Composer* composer READ composer CONSTANT)
    // Friends as contacts: {userId, username, displayName, avatarUrl, status, directConversationId,
    // friendsSince, isFriend, sharedServers, sharedServerLabel}, by presence then name.
    Q_PROPERTY(QVariantList contacts READ contacts NOTIFY contactsChanged)
    // The listed conversations: {id, type, isGroup, title, initial, activityAt, lastLine,
    // voiceCount (who is in its call by the last snapshot)}.
    Q_PROPERTY(QVariantList inbox READ inbox NOTIFY inboxChanged)
    Q_PROPERTY(int conversationCount READ conversationCount NOTIFY inboxChanged)
    // Listed conversations whose call has somebody in it (by the snapshots).
    Q_PROPERTY(int activeVoiceCount READ activeVoiceCount NOTIFY inboxChanged)
    // "all", "direct" or "group".
    Q_PROPERTY(QString inboxFilter READ inboxFilter WRITE setInboxFilter NOTIFY inboxChanged)
    Q_PROPERTY(QString inboxSearch READ inboxSearch WRITE setInboxSearch NOTIFY inboxChanged)
    Q_PROPERTY(QString openConversationId READ openConversationId NOTIFY openChanged)
    // The open conversation: {id, type, isGroup, title, name, members [{userId, displayName,
    // username, isOwner}], otherUsername, lastMessageAt, canAddPeople, canRename, canLeave}; {} for none.
    Q_PROPERTY(QVariantMap openConversation READ openConversation NOTIFY openChanged)
    // The draft contact (a contact map) while no conversation with them exists; {} otherwise.
    Q_PROPERTY(QVariantMap pendingContact READ pendingContact NOTIFY openChanged)
    // The person the friends panel shows (a contact map), {} for none or a group.
    Q_PROPERTY(QVariantMap selectedPerson READ selectedPerson NOTIFY openChanged)
    // Keys "action:id" of the request actions under way.
    Q_PROPERTY(QStringList busyActions READ busyActions NOTIFY busyChanged)
    Q_PROPERTY(bool dialogBusy READ dialogBusy NOTIFY busyChanged)
    Q_PROPERTY(int inviteRevision READ inviteRevision NOTIFY invitesChanged)

public:
    static constexpr int kSearchDelayMs = 240;
    static constexpr int kMaxGroupNameLength = 64;

    FriendsWorkspace(core::ClientContext& client, ServersStore& servers, ServerSelection& selection,
                     QObject* parent = nullptr);
    ~FriendsWorkspace() override;

    FriendsStore* friendsStore() const { return m_friends; }
    ConversationsStore* conversationsStore() const { return m_conversations; }
    TimelineController* timeline() const { return m_timeline; }
    Composer* composer() const { return m_composer; }
    QVariantList contacts() const;
    QVariantList inbox() const;
    int conversationCount() const { return int(m_conversations->summaries().size()); }
    int activeVoiceCount() const;
    // The voice side tells how many are in each conversation's call (ids without a call left out).
    void setVoiceCounts(const QHash<QString, int>& counts);
    QString inboxFilter() const { return m_inboxFilter; }
    void setInboxFilter(const QString& filter);
    QString inboxSearch() const { return m_inboxSearch; }
    void setInboxSearch(const QString& search);
    QString openConversationId() const { return m_openId; }
    QVariantMap openConversation() const;
    QVariantMap pendingContact() const;
    QVariantMap selectedPerson() const;
    QStringList busyActions() const { return m_busy.values(); }
    bool dialogBusy() const { return m_dialogBusy; }
    int inviteRevision() const { return m_inviteRevision; }

    // The bootstrap's answers (an empty object or array after a failure).
    void applyOverview(const QJsonObject& overview);
    void applyConversations(const QJsonArray& conversations);
    // GET the overview again; failures are ignored.
    QFuture<void> reloadOverview();
    // Fetches one conversation's summary and upserts it; failures are ignored.
    QFuture<void> reloadConversation(const QString& conversationId);

    // The home button: the friends workspace, on the newest conversation when none is selected.
    Q_INVOKABLE void goHome();
    Q_INVOKABLE void selectConversation(const QString& conversationId);
    // A user map ({userId, username, displayName, avatarUrl, status, directConversationId}).
    Q_INVOKABLE void openDirectMessage(const QVariantMap& user);
    Q_INVOKABLE QString conversationTitle(const QString& conversationId) const;

    // The user search: fewer than 2 characters after trimming empties the results; otherwise the
    // search runs 240 ms after the last change and only the newest query's answer counts.
    Q_INVOKABLE void setSearchQuery(const QString& query);

    Q_INVOKABLE void sendRequest(const QString& userId);
    Q_INVOKABLE void acceptRequest(const QString& friendshipId);
    Q_INVOKABLE void rejectRequest(const QString& friendshipId);
    Q_INVOKABLE void cancelRequest(const QString& friendshipId);
    Q_INVOKABLE void removeFriend(const QString& userId);
    Q_INVOKABLE void blockUser(const QString& userId, const QString& name);
    Q_INVOKABLE void unblockUser(const QString& userId, const QString& name);

    // The group picker's candidates: friends by display name ({userId, displayName, username,
    // avatarUrl, sharedServerLabel}); for adding people, the friends who are not members yet.
    Q_INVOKABLE QVariantList groupCandidates() const;
    Q_INVOKABLE QVariantList addPeopleCandidates() const;
    // Answers through dialogFinished(kind, ok).
    Q_INVOKABLE void createGroup(const QStringList& userIds, const QString& name);
    Q_INVOKABLE void addMembers(const QStringList& userIds, const QString& name);
    Q_INVOKABLE void renameGroup(const QString& name);
    // Leaves the open group; it leaves the inbox and the newest conversation opens.
    Q_INVOKABLE void leaveGroup();

    // Invite cards: {state: "loading" | "failed" | "ready", serverId, serverName, serverIconUrl,
    // initials, memberCount, status ("expired", "exhausted", "temporary", "permanent"),
    // isMember}; a card asks for its code once shown, a failed look-up is tried again next time.
    Q_INVOKABLE QString inviteCode(const QString& content) const { return inviteCodeOf(content); }
    Q_INVOKABLE QVariantMap inviteCard(const QString& code);
    Q_INVOKABLE void joinInvite(const QString& code);
    // The join itself (the module's invite flow, which opens the server and says so).
    void setInviteJoiner(std::function<QFuture<void>(const QString& code)> joiner) { m_inviteJoiner = std::move(joiner); }
    Q_INVOKABLE bool inviteBusy(const QString& code) const { return m_joiningInvites.contains(code); }

    // The hub events this workspace applies (message events go to its timeline).
    static const QStringList& hubEvents();
    void applyHubEvent(const QString& event, const QJsonObject& payload);

    void reset();

Q_SIGNALS:
    void contactsChanged();
    void inboxChanged();
    void openChanged();
    void busyChanged();
    void invitesChanged();
    void dialogFinished(const QString& kind, bool ok);
    // The conversation list arrived or grew by a created group: every listed id.
    void conversationsListed(const QStringList& conversationIds);
    // The open conversation's summary was loaded after it opened.
    void conversationOpened(const QString& conversationId);

private:
    QString currentUserId() const;
    QStringList listedIds() const;
    QString translate(const QString& key, const QVariantMap& params = {}) const;
    Contact contactFor(const UserSummary& user, const FriendEntry* entry, const QString& directConversationId) const;
    QList<Contact> friendContacts() const;
    QString directConversationWith(const QString& userId) const;
    QVariantMap candidateMap(const Contact& contact) const;
    void reconcileSelection();
    void followSelection();
    bool runAction(const QString& action, const QString& id, QFuture<void> call, const QString& successKey,
                   bool info, const QString& failureKey, std::function<void()> then = {});
    void setDialogBusy(bool busy);
    void runSearch(const QString& query);

    core::ClientContext& m_client;
    ServersStore& m_servers;
    ServerSelection& m_selection;
    FriendsStore* m_friends;
    ConversationsStore* m_conversations;
    TimelineController* m_timeline;
    Composer* m_composer;
    QString m_inboxFilter = QStringLiteral("all");
    QString m_inboxSearch;
    QString m_openId;
    QSet<QString> m_busy;
    bool m_dialogBusy = false;
    QTimer m_searchTimer;
    int m_searchGeneration = 0;
    QHash<QString, QJsonObject> m_invites; // successful look-ups, for the whole run
    QSet<QString> m_inviteLoading;
    QSet<QString> m_inviteFailed;
    QSet<QString> m_joiningInvites;
    int m_inviteRevision = 0;
    std::function<QFuture<void>(const QString&)> m_inviteJoiner;
    QHash<QString, int> m_voiceCounts;
    std::vector<std::function<void()>> m_removers;
};

} // namespace velmora::messaging
