#pragma once

#include "ChannelLayoutEditor.h"
#include "Composer.h"
#include "FriendsWorkspace.h"
#include "Invites.h"
#include "MemberPopoutStore.h"
#include "MessagesStore.h"
#include "ProfileModal.h"
#include "ProfileSettings.h"
#include "ServerActions.h"
#include "ServerModels.h"
#include "ServerSelection.h"
#include "ServersStore.h"
#include "MessageSearch.h"
#include "TimelineController.h"
#include "VoiceMemberMoves.h"

#include <QObject>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

// Everything of servers, channels, friends and conversations for one client: the store, its list models, the feature
// objects, and the shell's bootstrap hooks and view slots. Parented to the client context, so it
// lives and dies with it; QML reaches it as the per-engine singleton `Messaging`.
class MessagingModule : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::messaging::ServersStore* store READ store CONSTANT)
    Q_PROPERTY(velmora::messaging::ServerListModel* servers READ servers CONSTANT)
    Q_PROPERTY(velmora::messaging::ChannelTreeModel* channelTree READ channelTree CONSTANT)
    Q_PROPERTY(velmora::messaging::MemberListModel* members READ members CONSTANT)
    Q_PROPERTY(velmora::messaging::ServerSelection* selection READ selection CONSTANT)
    Q_PROPERTY(velmora::messaging::ServerActions* actions READ actions CONSTANT)
    Q_PROPERTY(velmora::messaging::ChannelLayoutEditor* layout READ layout CONSTANT)
    Q_PROPERTY(velmora::messaging::MessagesStore* messagesStore READ messagesStore CONSTANT)
    Q_PROPERTY(velmora::messaging::Composer* composer READ composer CONSTANT)
    Q_PROPERTY(velmora::messaging::TimelineController* timeline READ timeline CONSTANT)
    Q_PROPERTY(velmora::messaging::MessageSearch* search READ search CONSTANT)
    Q_PROPERTY(velmora::messaging::PinsPanel* pins READ pins CONSTANT)
    Q_PROPERTY(velmora::messaging::FriendsWorkspace* friends READ friends CONSTANT)
    Q_PROPERTY(velmora::messaging::ProfileSettings* profileSettings READ profileSettings CONSTANT)
    Q_PROPERTY(velmora::messaging::ProfileModal* profileModal READ profileModal CONSTANT)
    Q_PROPERTY(velmora::messaging::InviteActions* invites READ invites CONSTANT)
    Q_PROPERTY(velmora::messaging::InviteDialog* inviteDialog READ inviteDialog CONSTANT)
    Q_PROPERTY(velmora::messaging::MemberPopoutStore* memberPopout READ memberPopout CONSTANT)
    Q_PROPERTY(velmora::messaging::VoiceMemberMoves* voiceMoves READ voiceMoves CONSTANT)
    Q_PROPERTY(QVariantMap activeServer READ activeServer NOTIFY activeServerChanged)
    Q_PROPERTY(QVariantMap dialog READ dialog NOTIFY dialogChanged)

public:
    explicit MessagingModule(core::ClientContext& client);
    ~MessagingModule() override;

    ServersStore* store() const { return m_store; }
    ServerListModel* servers() const { return m_serverModel; }
    ChannelTreeModel* channelTree() const { return m_channelTree; }
    MemberListModel* members() const { return m_memberModel; }
    ServerSelection* selection() const { return m_selection; }
    ServerActions* actions() const { return m_actions; }
    ChannelLayoutEditor* layout() const { return m_layout; }
    MessagesStore* messagesStore() const { return m_messages; }
    Composer* composer() const { return m_composer; }
    TimelineController* timeline() const { return m_timeline; }
    MessageSearch* search() const { return m_search; }
    PinsPanel* pins() const { return m_pins; }
    FriendsWorkspace* friends() const { return m_friends; }
    ProfileSettings* profileSettings() const { return m_profileSettings; }
    ProfileModal* profileModal() const { return m_profileModal; }
    InviteActions* invites() const { return m_invites; }
    InviteDialog* inviteDialog() const { return m_inviteDialog; }
    MemberPopoutStore* memberPopout() const { return m_memberPopout; }
    VoiceMemberMoves* voiceMoves() const { return m_voiceMoves; }
    // The active server as a record map ({} without one).
    QVariantMap activeServer() const;

    // Permission gates of the views (the service checks again).
    Q_INVOKABLE bool isOwner(const QString& serverId) const;
    Q_INVOKABLE bool can(const QString& serverId, const QString& permission) const;
    Q_INVOKABLE bool dockOffersSettings(const QString& serverId) const;
    Q_INVOKABLE bool sidebarOffersSettings(const QString& serverId) const;
    Q_INVOKABLE QVariantMap serverRecord(const QString& serverId) const;
    Q_INVOKABLE QVariantMap channelRecord(const QString& channelId) const;
    // A left click on a member (card, voice user, message author, mention): the member popout at
    // the window rectangle `anchor` when the member is in the server's loaded list (and a module
    // shows popouts), else the profile modal in that server's context.
    Q_INVOKABLE void openMemberPopout(const QString& serverId, const QString& userId, const QRectF& anchor,
                                      const QString& source);
    // The administration module shows the member popout.
    void setMemberPopoutShown(bool shown) { m_memberPopoutShown = shown; }
    // Mutes (or unmutes) another member of a server for this user only, kept in the settings and
    // told in a toast that names them.
    Q_INVOKABLE void setMemberLocallyMuted(const QString& serverId, const QString& userId, const QString& displayName,
                                           bool muted);

    // The dialog the overlay shows: {kind, ...arguments}, or {} for none. Kinds: "createJoin",
    // "serverManage" {serverId, fromSidebar}, "createChannel" / "createCategory" {categoryId, index},
    // "editChannel" / "editCategory" / "deleteChannel" / "deleteCategory" {id}.
    QVariantMap dialog() const { return m_dialog; }
    Q_INVOKABLE void openDialog(const QString& kind, const QVariantMap& arguments = {});
    Q_INVOKABLE void closeDialog();
    // Entries of the sidebar and dock that open administration views ("serverSettings",
    // "createInvite", "channelPermissions", "categoryPermissions"); the administration module
    // answers them.
    Q_INVOKABLE void requestAdminView(const QString& view, const QVariantMap& arguments = {})
    {
        Q_EMIT adminViewRequested(view, arguments);
    }

    // The realtime hub's server events this module applies, by name. The core has already left
    // the hub groups and voice of a removed server, and turned the user's own ban into
    // ServerRemoved, before these run.
    void applyHubEvent(const QString& target, const QJsonObject& payload);
    static const QStringList& hubEvents();

Q_SIGNALS:
    void activeServerChanged();
    // Permission gates depend on the server records.
    void permissionsChanged();
    void dialogChanged();
    void adminViewRequested(const QString& view, const QVariantMap& arguments);

private:
    QString currentUserId() const;
    void connectRealtime();

    core::ClientContext& m_client;
    ServersStore* m_store;
    ServerListModel* m_serverModel;
    ChannelTreeModel* m_channelTree;
    MemberListModel* m_memberModel;
    ServerSelection* m_selection;
    ServerActions* m_actions;
    ChannelLayoutEditor* m_layout;
    MessagesStore* m_messages;
    Composer* m_composer;
    TimelineController* m_timeline;
    MessageSearch* m_search;
    PinsPanel* m_pins;
    FriendsWorkspace* m_friends;
    ProfileSettings* m_profileSettings;
    ProfileModal* m_profileModal;
    InviteActions* m_invites;
    InviteDialog* m_inviteDialog;
    MemberPopoutStore* m_memberPopout;
    VoiceMemberMoves* m_voiceMoves;
    bool m_memberPopoutShown = false;
    QVariantMap m_dialog;
    std::vector<std::function<void()>> m_hubRemovers;
};

// Builds the module for a client, fills the shell's hooks and its view slots. The host calls it
// right after creating the client context.
MessagingModule* installModule(core::ClientContext& client);

} // namespace velmora::messaging
