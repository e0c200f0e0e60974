/*
 * Turns the view's server actions (create, join by invite, delete or leave, next member-directory
 * page) into API calls whose answers update the ServersStore. One busy flag guards create, join
 * and delete-or-leave, so only one of them runs at a time. Each reports through its own finished
 * signal: an empty text or true on success, else the error text or false. Member paging is guarded
 * by the store's per-server loading state instead. Selection hooks let delete-or-leave leave voice
 * and the server's group.
 */
#include "ServerActions.h"

#include "ServerSelection.h"
#include "ServersStore.h"

#include "ClientContext.h"

#include <QRegularExpression>

namespace velmora::messaging {

QString inviteCodeFromInput(const QString& input)
{
    const QString trimmed = input.trimmed();
    // Static, so the pattern is built once; it is case-insensitive, and a link ending in
    // "Invite/AbC?x=1" gives "AbC".
    static const QRegularExpression invite(QStringLiteral("invite/([^/?#]+)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = invite.match(trimmed);
    // Without an invite path the trimmed input itself is the code; blank input gives an empty
    // code, which joinServer ignores.
    return match.hasMatch() ? match.captured(1) : trimmed;
}

ServerActions::ServerActions(core::ClientContext& client, ServersStore& store, ServerSelection& selection, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
    , m_selection(selection)
{
}

void ServerActions::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void ServerActions::createServer(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || m_busy)
        return;
    setBusy(true);
    // The name is cut to its first 100 UTF-16 units before sending.
    m_client.api().servers.create(trimmed.left(100))
        .then(this, [this](const QJsonValue& answer) {
            m_store.addServer(Server::fromJson(answer.toObject()));
            setBusy(false);
            Q_EMIT createFinished(QString());
        })
        // Failure handlers in this module take no argument: they run inside the catch block, so the
        // failure is std::current_exception() (a handler typed std::exception_ptr would only catch
        // a thrown exception_ptr and let an ApiError pass by).
        .onFailed(this, [this] {
            // Captured first, before setBusy emits its signal.
            const std::exception_ptr failure = std::current_exception();
            setBusy(false);
            Q_EMIT createFinished(m_client.errorText(failure, QStringLiteral("createServer.error.generic")));
        });
}

void ServerActions::joinServer(const QString& codeOrLink)
{
    const QString code = inviteCodeFromInput(codeOrLink);
    if (code.isEmpty() || m_busy)
        return;
    setBusy(true);
    m_client.api().invites.join(code)
        .then(this, [this](const QJsonValue& answer) {
            const Server server = Server::fromJson(answer.toObject());
            // Joining a server that is already listed updates its entry rather than adding a
            // second one.
            if (m_store.server(server.id))
                m_store.updateServer(server);
            else
                m_store.addServer(server);
            setBusy(false);
            Q_EMIT joinFinished(QString());
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            setBusy(false);
            Q_EMIT joinFinished(m_client.errorText(failure, QStringLiteral("createServer.error.invalidInvite")));
        });
}

void ServerActions::deleteOrLeave(const QString& serverId, bool fromSidebar)
{
    const Server* server = m_store.server(serverId);
    if (!server || m_busy)
        return;
    const auto& user = m_client.auth()->user();
    // The owner deletes the server; anyone else, or no signed-in user, leaves it.
    const bool owner = user && server->ownerId == user->id;
    // Recorded before the call and used after success to decide whether to select another server.
    const bool wasActive = m_store.activeServerId() == serverId
                           && m_client.workspace()->activeWorkspace() == QLatin1String("server");

    // Leave voice first when connected in this server (from the dock only for the active server).
    const auto& hooks = m_selection.hooks();
    if (hooks.connectedVoiceChannel && hooks.leaveVoice && (fromSidebar || m_store.activeServerId() == serverId)) {
        const QString voice = hooks.connectedVoiceChannel();
        const QList<Channel> channels = m_store.channels(serverId);
        // Voice is left only when the connected channel belongs to this server.
        if (std::any_of(channels.begin(), channels.end(), [&](const Channel& c) { return c.id == voice; }))
            hooks.leaveVoice();
    }

    setBusy(true);
    QFuture<void> call = owner ? m_client.api().servers.deleteServer(serverId) : m_client.api().servers.leave(serverId);
    call.then(this, [this, serverId, owner, fromSidebar, wasActive] {
            // The group hook is optional and runs before the store drops the server.
            if (m_selection.hooks().leaveServerGroup)
                m_selection.hooks().leaveServerGroup(serverId);
            m_store.removeServer(serverId);
            m_client.toasts()->success(m_client.i18n()->translate(owner ? QStringLiteral("serverManage.success.delete")
                                                                        : QStringLiteral("serverManage.success.leave")));
            // From the sidebar the friends workspace opens; otherwise, if the server was active,
            // the first remaining server is selected, and nothing is selected when none remain.
            if (fromSidebar)
                m_client.workspace()->setActiveWorkspace(QStringLiteral("friends"));
            else if (wasActive && !m_store.servers().isEmpty())
                m_selection.selectServer(m_store.servers().first().id);
            setBusy(false);
            Q_EMIT removeFinished(true);
        })
        .onFailed(this, [this, owner] {
            const std::exception_ptr failure = std::current_exception();
            m_client.toastError(failure, owner ? QStringLiteral("serverManage.error.delete") : QStringLiteral("serverManage.error.leave"));
            setBusy(false);
            Q_EMIT removeFinished(false);
        });
}

void ServerActions::loadMoreMembers()
{
    const QString serverId = m_store.activeServerId();
    const DirectoryState state = m_store.memberDirectoryState(serverId);
    // Nothing is sent with no active server, a page already loading, or an empty cursor, which
    // means no further page.
    if (serverId.isEmpty() || state.loading || state.nextCursor.isEmpty())
        return;
    m_store.setMemberDirectoryLoading(serverId, true);
    m_client.api().servers.getMemberDirectoryPage(serverId, state.nextCursor)
        .then(this, [this, serverId](const QJsonValue& answer) {
            // The whole decoded page, with its next cursor, is handed to the store.
            m_store.appendMemberDirectoryPage(serverId, MemberDirectoryPage::fromJson(answer.toObject()));
        })
        .onFailed(this, [this, serverId] {
            const std::exception_ptr failure = std::current_exception();
            // The cursor stays, so the button can try again.
            m_store.setMemberDirectoryLoading(serverId, false);
            m_client.toastError(failure, QStringLiteral("social.memberDirectoryLoadFailed"));
        });
}

} // namespace velmora::messaging
