/*
 * Runs the client's single hub connection: it fetches a token, connects, retries once after a
 * session refresh when the hub answers unauthorised, and reports status and latency to the
 * connection store. A generation counter is bumped on every teardown, and each asynchronous
 * callback compares the generation it captured with the current one, so work begun for a replaced
 * or stopped connection finishes without effect. Start callers are collected as waiters and
 * settled together once the start ends. Group memberships are kept by comparing desired ids with
 * joined ids and invoking one hub method per step until they match. Incoming events are checked
 * and adjusted here first, then dispatched to the handler registry.
 */
#include "realtime/RealtimeClient.h"

#include "i18n/Localization.h"
#include "realtime/ConnectionStore.h"
#include "realtime/Presence.h"
#include "session/AuthStore.h"
#include "session/Session.h"
#include "shell/ToastStore.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcRealtime, "velmora.realtime")

namespace velmora::core {

namespace {

// Finishes every promise in the list. A non-empty error first sets a HubError on each promise, so
// its future fails. With the default empty error, every future completes normally.
template<typename Waiters>
void settle(Waiters& waiters, const QString& error = {})
{
    for (const auto& promise : waiters) {
        if (!error.isEmpty())
            promise->setException(HubError(error));
        promise->finish();
    }
}

// Example: "  Ann " gives "Ann", while "   " or "" gives the fallback.
QString trimmedOr(const QString& value, const QString& fallback)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

} // namespace

// m_deps is declared before m_handlers, so m_deps.handlers is already set when the reference is
// bound, and both name the same registry.
RealtimeClient::RealtimeClient(Deps deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_handlers(m_deps.handlers)
{
}

RealtimeClient::~RealtimeClient()
{
    // The generation is bumped and the connection handlers are detached before the waiters are
    // settled. Pending start and reconcile callers then complete without an error rather than
    // waiting on promises that would never finish.
    ++m_generation;
    for (const Remover& remove : std::exchange(m_connectionRemovers, {}))
        remove();
    settle(m_startWaiters);
    settle(m_reconcileWaiters);
}

bool RealtimeClient::isUnauthorized(const QString& error)
{
    // This is a text match on the hub's error message: either the word or the quoted 401 status
    // phrase counts.
    return error.contains(QLatin1String("Unauthorized")) || error.contains(QLatin1String("Status code '401'"));
}

bool RealtimeClient::connected() const
{
    // False when no connection exists, and also while it is connecting or reconnecting.
    return m_connection && m_connection->state() == HubConnection::State::Connected;
}

// ---- start, stop, restart -------------------------------------------------------------------

QFuture<void> RealtimeClient::startSignalR()
{
    // Each caller gets its own promise, and finishStart settles all of them. With no start
    // running, one begins. If a start is running for an older generation (a stop or restart has
    // happened since), m_startAgain queues a fresh run. Otherwise the caller simply joins the
    // start in flight.
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    m_startWaiters.push_back(waiter);
    if (!m_starting)
        runStart();
    else if (m_startGeneration != m_generation)
        m_startAgain = true; // the start in flight was stopped: it ends without connecting
    return waiter->future();
}

void RealtimeClient::finishStart()
{
    m_starting = false;
    // When a rerun is queued, the waiters stay in m_startWaiters and are settled only when that
    // later run finishes. m_starting is cleared first so that runStart can set it again.
    if (std::exchange(m_startAgain, false)) {
        runStart();
        return;
    }
    auto waiters = std::exchange(m_startWaiters, {});
    settle(waiters);
}

void RealtimeClient::runStart()
{
    m_starting = true;
    // Recorded so the token callback can tell whether a stop or restart happened while it waited.
    m_startGeneration = m_generation;
    m_deps.session.getValidAccessToken(false, Session::kHubMarginSeconds)
        .then(this, [this](const QString& token) {
            if (m_startGeneration != m_generation) {
                // Stopped or restarted while the token was on its way: this start connects nothing.
                finishStart();
                return;
            }
            // An empty token means there is no usable session: the status becomes disconnected and
            // nothing connects.
            if (token.isEmpty()) {
                m_deps.connection.setStatus(ConnectionStore::kDisconnected);
                m_deps.connection.setLatency(std::nullopt);
                finishStart();
                return;
            }
            // A live connection only needs its groups brought in line. A reconcile failure is
            // logged, and the start still ends normally.
            if (connected()) {
                reconcileMemberships().then(this, [this] { finishStart(); }).onFailed(this, [this](const QException& failure) {
                    qCWarning(lcRealtime).noquote() << "[signalr] membership update failed:" << hubErrorText(failure);
                    finishStart();
                });
                return;
            }
            // tearDown bumps m_generation, so m_startGeneration is assigned again afterwards.
            // Without that, startSignalR would treat this start as stale and queue a needless
            // rerun.
            tearDown(true);
            buildConnection();
            const quint64 generation = m_startGeneration = m_generation;
            m_deps.connection.setStatus(ConnectionStore::kConnecting);
            m_connection->start()
                .then(this, [this, generation] { afterConnected(generation, false); })
                .onFailed(this, [this, generation](const QException& failure) {
                    startFailed(generation, hubErrorText(failure), false);
                });
        })
        .onFailed(this, [this] {
            // A failed token fetch is reported as disconnected, not as an error.
            m_deps.connection.setStatus(ConnectionStore::kDisconnected);
            finishStart();
        });
}

void RealtimeClient::afterConnected(quint64 generation, bool retried)
{
    // A stale generation only ends the start; the status belongs to whatever replaced this
    // connection.
    if (generation != m_generation) {
        finishStart();
        return;
    }
    m_deps.connection.setStatus(ConnectionStore::kConnected);
    measureLatency(generation);
    // Presence is synced before the groups are joined. unwrap flattens the nested future, so a
    // failure in either step reaches startFailed with the same retried flag. An unauthorised
    // reconcile failure can therefore also trigger the one refresh.
    m_deps.presence.syncPresence()
        .then(this, [this, generation] {
            if (generation != m_generation)
                return QtFuture::makeReadyFuture();
            return reconcileMemberships();
        })
        .unwrap()
        .then(this, [this] { finishStart(); })
        .onFailed(this, [this, generation, retried](const QException& failure) {
            startFailed(generation, hubErrorText(failure), retried);
        });
}

void RealtimeClient::startFailed(quint64 generation, const QString& error, bool retried)
{
    if (generation != m_generation) {
        finishStart();
        return;
    }
    m_pingTimeout.cancel();
    m_deps.connection.setLatency(std::nullopt);
    // Any failure other than unauthorised shows as the error status, without a retry.
    if (!isUnauthorized(error)) {
        qCWarning(lcRealtime).noquote() << "[signalr] connection failed:" << error;
        m_deps.connection.setStatus(ConnectionStore::kError);
        finishStart();
        return;
    }
    // Only one refresh per start: a second unauthorised answer ends as disconnected.
    if (retried) {
        m_deps.connection.setStatus(ConnectionStore::kDisconnected);
        finishStart();
        return;
    }
    qCInfo(lcRealtime) << "[signalr] hub refused the token; refreshing the session once";
    m_deps.session.refreshSession()
        .then(this, [this, generation](const std::optional<TokenPair>& pair) {
            if (generation != m_generation) {
                finishStart();
                return;
            }
            // No token pair from the refresh means the session could not be renewed, which is
            // treated as signed out.
            if (!pair) {
                m_deps.connection.setStatus(ConnectionStore::kDisconnected);
                m_deps.connection.setLatency(std::nullopt);
                finishStart();
                return;
            }
            // The same connection object is reused and the generation is unchanged, so the
            // registered handlers stay in place. It is stopped first because the failure may have
            // come after it connected, for example during reconciliation.
            if (m_connection->state() != HubConnection::State::Disconnected)
                m_connection->stop();
            m_connection->start()
                .then(this, [this, generation] { afterConnected(generation, true); })
                .onFailed(this, [this, generation](const QException& failure) {
                    startFailed(generation, hubErrorText(failure), true);
                });
        })
        .onFailed(this, [this] {
            m_deps.connection.setStatus(ConnectionStore::kDisconnected);
            finishStart();
        });
}

void RealtimeClient::tearDown(bool keepDesired)
{
    // The bump comes first so that every callback still pending for the old connection sees a
    // stale generation. Joined groups are cleared because a new connection is in no group.
    // keepDesired keeps the wishes so the next start rejoins them.
    ++m_generation;
    m_joinedServers.clear();
    m_joinedChannel.clear();
    m_joinedConversation.clear();
    m_pingTimeout.cancel();
    m_deps.connection.setLatency(std::nullopt);
    if (!keepDesired) {
        m_desiredServers.clear();
        m_desiredChannel.clear();
        m_desiredConversation.clear();
    }
    // Handlers are detached before stop(), so the closing connection's events no longer reach this
    // object. Deletion is deferred so that a callback still running on the old connection does not
    // find it deleted.
    for (const Remover& remove : std::exchange(m_connectionRemovers, {}))
        remove();
    if (HubConnection* old = std::exchange(m_connection, nullptr)) {
        if (old->state() != HubConnection::State::Disconnected)
            old->stop();
        old->deleteLater();
    }
}

void RealtimeClient::stopSignalR()
{
    tearDown(false);
    // The start in flight then ends through its generation check and does not run again.
    if (m_starting)
        m_startAgain = false;
    m_deps.connection.setStatus(ConnectionStore::kDisconnected);
    m_deps.connection.setLatency(std::nullopt);
    m_deps.presence.showOwnMemberStatus(QStringLiteral("offline"));
}

QFuture<void> RealtimeClient::restartSignalR()
{
    // Uses the restart token margin. An empty token stops everything, including the desired
    // groups. The final onFailed handler swallows a failed token fetch, so the returned future
    // does not fail.
    return m_deps.session.getValidAccessToken(false, Session::kHubRestartMarginSeconds)
        .then(this, [this](const QString& token) {
            if (token.isEmpty()) {
                stopSignalR();
                return QtFuture::makeReadyFuture();
            }
            tearDown(true);
            // A start in flight belongs to the connection just torn down: run a fresh one after it.
            if (m_starting)
                m_startAgain = true;
            return startSignalR();
        })
        .unwrap()
        .onFailed([] {});
}

void RealtimeClient::buildConnection()
{
    HubConnection::Options options;
    options.url = m_deps.hubUrl;
    // The factory asks the session on every connect and reconnect, so each attempt carries a
    // currently valid token.
    options.accessTokenFactory = [session = &m_deps.session] {
        return session->getValidAccessToken(false, Session::kHubMarginSeconds);
    };
    m_connection = new HubConnection(std::move(options), m_deps.network, m_deps.scheduler, this);
    // The message events, by far the most frequent, take the hub's fast path: their payloads reach
    // the stores that read them through JsonFields straight from the parsed record.
    static const QStringList messageEvents{QStringLiteral("NewMessage"), QStringLiteral("MessageUpdated"),
                                           QStringLiteral("ConversationMessageCreated"),
                                           QStringLiteral("ConversationMessageUpdated")};
    // Every server event gets one handler whose remover is stored, so tearDown can detach all of
    // them. The listed message events are registered raw; all other events get decoded JSON
    // arrays.
    for (const QString& event : RealtimeHandlers::serverEvents()) {
        if (messageEvents.contains(event))
            m_connectionRemovers.push_back(m_connection->onRaw(
                event, [this, event](const HubArguments& arguments) { handleMessageEvent(event, arguments); }));
        else
            m_connectionRemovers.push_back(
                m_connection->on(event, [this, event](const QJsonArray& arguments) { handleEvent(event, arguments); }));
    }

    // While reconnecting, the user's own chosen presence is shown rather than offline, and latency
    // is cleared until the connection is measured again.
    m_connectionRemovers.push_back(m_connection->onReconnecting([this](const QString&) {
        m_pingTimeout.cancel();
        m_deps.connection.setStatus(ConnectionStore::kConnecting);
        m_deps.connection.setLatency(std::nullopt);
        m_deps.presence.showOwnMemberStatus(m_deps.presence.preference());
    }));
    m_connectionRemovers.push_back(m_connection->onReconnected([this](const QString&) {
        // A new connection is in no group.
        m_joinedServers.clear();
        m_joinedChannel.clear();
        m_joinedConversation.clear();
        // The captured generation lets a teardown during the rejoin cancel the steps that follow.
        // Latency is measured only after the rejoin succeeds; afterConnected measures right away
        // instead.
        const quint64 generation = m_generation;
        m_deps.connection.setStatus(ConnectionStore::kConnected);
        m_deps.presence.syncPresence()
            .then(this, [this, generation] {
                if (generation != m_generation)
                    return QtFuture::makeReadyFuture();
                return reconcileMemberships();
            })
            .unwrap()
            .then(this, [this, generation] {
                if (generation == m_generation)
                    measureLatency(generation);
            })
            .onFailed(this, [this, generation](const QException& failure) {
                if (generation != m_generation)
                    return;
                qCWarning(lcRealtime).noquote() << "[signalr] rejoining after reconnection failed:" << hubErrorText(failure);
                m_deps.connection.setStatus(ConnectionStore::kError);
                m_deps.connection.setLatency(std::nullopt);
            });
    }));
    // Desired groups survive a close, so a later start joins them again.
    m_connectionRemovers.push_back(m_connection->onClose([this](const QString& error) {
        if (!error.isEmpty())
            qCWarning(lcRealtime).noquote() << "[signalr] connection closed:" << error;
        m_joinedServers.clear();
        m_joinedChannel.clear();
        m_joinedConversation.clear();
        m_pingTimeout.cancel();
        m_deps.connection.setStatus(ConnectionStore::kDisconnected);
        m_deps.connection.setLatency(std::nullopt);
        m_deps.presence.showOwnMemberStatus(QStringLiteral("offline"));
    }));
}

// ---- memberships -----------------------------------------------------------------------------

std::optional<RealtimeClient::Step> RealtimeClient::nextStep() const
{
    // Returns one hub call at a time, or nothing when joined matches desired. Leaves come before
    // joins: channel, conversation, servers, then server joins, channel, conversation. Example:
    // joined channel A, desired channel B, desired server S not joined gives LeaveChannel A, then
    // JoinServer S, then JoinChannel B. An empty desired channel with a joined channel yields a
    // leave.
    if (!m_joinedChannel.isEmpty() && m_joinedChannel != m_desiredChannel)
        return Step{QStringLiteral("LeaveChannel"), m_joinedChannel};
    if (!m_joinedConversation.isEmpty() && m_joinedConversation != m_desiredConversation)
        return Step{QStringLiteral("LeaveConversation"), m_joinedConversation};
    for (const QString& id : m_joinedServers)
        if (!m_desiredServers.contains(id))
            return Step{QStringLiteral("LeaveServer"), id};
    for (const QString& id : m_desiredServers)
        if (!m_joinedServers.contains(id))
            return Step{QStringLiteral("JoinServer"), id};
    if (!m_desiredChannel.isEmpty() && m_desiredChannel != m_joinedChannel)
        return Step{QStringLiteral("JoinChannel"), m_desiredChannel};
    if (!m_desiredConversation.isEmpty() && m_desiredConversation != m_joinedConversation)
        return Step{QStringLiteral("JoinConversation"), m_desiredConversation};
    return std::nullopt;
}

QFuture<void> RealtimeClient::reconcileMemberships()
{
    // A caller arriving during a pass waits for the next pass, which endPass starts. Its wishes
    // are therefore checked by a pass that began after it asked.
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    m_reconcileWaiters.push_back(waiter);
    if (!m_reconciling)
        runReconcilePass();
    return waiter->future();
}

void RealtimeClient::runReconcilePass()
{
    m_reconciling = true;
    // The waiters queued so far move into a list shared by every step of this pass. Later arrivals
    // collect again in m_reconcileWaiters.
    auto waiters = std::make_shared<std::vector<std::shared_ptr<QPromise<void>>>>(std::exchange(m_reconcileWaiters, {}));
    reconcileStep(m_generation, waiters);
}

void RealtimeClient::reconcileStep(quint64 generation, std::shared_ptr<std::vector<std::shared_ptr<QPromise<void>>>> waiters)
{
    auto endPass = [this, waiters](const QString& error) {
        m_reconciling = false;
        settle(*waiters, error);
        // Wishes that arrived during this pass get a pass of their own.
        if (!m_reconcileWaiters.empty())
            runReconcilePass();
    };
    // The pass ends successfully when the generation changed, the hub is not connected, or nothing
    // is left to do. A reconcile therefore never fails while disconnected.
    const std::optional<Step> step = generation == m_generation && connected() ? nextStep() : std::nullopt;
    if (!step) {
        endPass({});
        return;
    }
    // The local joined state changes only after the hub confirms, and only for the current
    // generation. Leaves clear the state only if the same id is still joined. The next step is
    // chained from the callback, so the invocations run strictly one after another.
    m_connection->invoke(step->method, {step->id})
        .then(this, [this, generation, waiters, step = *step](const QJsonValue&) {
            if (generation == m_generation) {
                if (step.method == QLatin1String("LeaveChannel")) {
                    if (m_joinedChannel == step.id)
                        m_joinedChannel.clear();
                } else if (step.method == QLatin1String("LeaveConversation")) {
                    if (m_joinedConversation == step.id)
                        m_joinedConversation.clear();
                } else if (step.method == QLatin1String("LeaveServer")) {
                    m_joinedServers.removeAll(step.id);
                } else if (step.method == QLatin1String("JoinServer")) {
                    if (!m_joinedServers.contains(step.id))
                        m_joinedServers.append(step.id);
                } else if (step.method == QLatin1String("JoinChannel")) {
                    m_joinedChannel = step.id;
                } else {
                    m_joinedConversation = step.id;
                }
                Q_EMIT membershipConfirmed(step.method, step.id);
            }
            reconcileStep(generation, waiters);
        })
        .onFailed(this, [this, generation, waiters, step = *step](const QException& failure) {
            // Only a Refused answer for the current generation is skipped. Transport failures and
            // stale refusals end the pass, fail its waiters with the error text, and start a new
            // pass if more callers are waiting.
            const auto* hubError = dynamic_cast<const HubError*>(&failure);
            if (hubError && hubError->kind() == HubError::Kind::Refused && generation == m_generation) {
                // The hub answered, and said no: this group is given up and the pass goes on,
                // so one stale id cannot block every group after it on every pass.
                groupRefused(step.method, step.id, hubError->message());
                reconcileStep(generation, waiters);
                return;
            }
            m_reconciling = false;
            settle(*waiters, hubErrorText(failure));
            if (!m_reconcileWaiters.empty())
                runReconcilePass();
        });
}

void RealtimeClient::groupRefused(const QString& method, const QString& id, const QString& error)
{
    qCWarning(lcRealtime).noquote() << "[signalr]" << method << id << "refused by the hub; giving it up:" << error;
    // A refused join drops the wish, and a refused leave counts as left. Either way nextStep stops
    // proposing the same call.
    if (method == QLatin1String("JoinServer")) {
        // Deleted or left while the client was away: the server list is fetched again.
        m_desiredServers.removeAll(id);
        if (m_handlers.serverRefused)
            m_handlers.serverRefused(id);
    } else if (method == QLatin1String("JoinChannel")) {
        if (m_desiredChannel == id)
            m_desiredChannel.clear();
    } else if (method == QLatin1String("JoinConversation")) {
        if (m_desiredConversation == id)
            m_desiredConversation.clear();
    } else if (method == QLatin1String("LeaveServer")) {
        m_joinedServers.removeAll(id);
    } else if (method == QLatin1String("LeaveChannel")) {
        if (m_joinedChannel == id)
            m_joinedChannel.clear();
    } else if (method == QLatin1String("LeaveConversation")) {
        if (m_joinedConversation == id)
            m_joinedConversation.clear();
    }
}

void RealtimeClient::reconcileInBackground()
{
    // Fire and forget: the failure is only logged.
    reconcileMemberships().onFailed(this, [](const QException& failure) {
        qCWarning(lcRealtime).noquote() << "[signalr] membership update failed:" << hubErrorText(failure);
    });
}

void RealtimeClient::applyDesiredGroups()
{
    // Without a stored token, only the wish is recorded; a later start joins it.
    if (m_deps.session.storedAccessToken().isEmpty())
        return;
    // A connecting or reconnecting connection is not disconnected, so it gets a reconcile. That
    // pass ends at once because connected() is false, and the groups are joined by the reconnect
    // handler or afterConnected instead.
    if (!m_connection || m_connection->state() == HubConnection::State::Disconnected)
        startSignalR(); // its reconciliation joins
    else
        reconcileInBackground();
}

void RealtimeClient::joinServer(const QString& serverId)
{
    // Adding an id that is already desired changes nothing but still triggers the apply.
    if (!m_desiredServers.contains(serverId))
        m_desiredServers.append(serverId);
    applyDesiredGroups();
}

void RealtimeClient::joinChannel(const QString& channelId)
{
    // Only one channel is desired at a time. Setting a new one makes the reconciler leave the
    // previous channel first.
    m_desiredChannel = channelId;
    applyDesiredGroups();
}

void RealtimeClient::joinConversation(const QString& conversationId)
{
    m_desiredConversation = conversationId;
    applyDesiredGroups();
}

void RealtimeClient::leaveChannel(const QString& channelId)
{
    // Only the current wish is cleared. A hub call is made only when that channel is actually
    // joined; an empty id never triggers one.
    if (m_desiredChannel == channelId)
        m_desiredChannel.clear();
    if (!channelId.isEmpty() && m_joinedChannel == channelId)
        reconcileInBackground();
}

void RealtimeClient::leaveConversation(const QString& conversationId)
{
    if (m_desiredConversation == conversationId)
        m_desiredConversation.clear();
    if (!conversationId.isEmpty() && m_joinedConversation == conversationId)
        reconcileInBackground();
}

void RealtimeClient::leaveServer(const QString& serverId)
{
    m_desiredServers.removeAll(serverId);
    // With no live connection there is nothing to leave on the hub, so the joined list is trimmed
    // locally.
    if (!m_connection || m_connection->state() == HubConnection::State::Disconnected)
        m_joinedServers.removeAll(serverId);
    else
        reconcileInBackground();
}

// ---- latency and typing ----------------------------------------------------------------------

void RealtimeClient::measureLatency(quint64 generation)
{
    // Round trip of a Ping invocation, measured on the scheduler's clock and clamped at 0. A
    // failed ping clears the latency but still schedules the next one, so the measurement loop
    // keeps running while connected.
    m_pingTimeout.cancel();
    if (generation != m_generation || !connected()) {
        m_deps.connection.setLatency(std::nullopt);
        return;
    }
    const qint64 started = m_deps.scheduler.nowMs();
    m_connection->invoke(QStringLiteral("Ping"))
        .then(this, [this, generation, started](const QJsonValue&) {
            if (generation != m_generation)
                return;
            m_deps.connection.setLatency(int(qMax<qint64>(0, m_deps.scheduler.nowMs() - started)));
            scheduleLatency(generation);
        })
        .onFailed(this, [this, generation] {
            if (generation != m_generation)
                return;
            m_deps.connection.setLatency(std::nullopt);
            scheduleLatency(generation);
        });
}

void RealtimeClient::scheduleLatency(quint64 generation)
{
    if (!connected())
        return;
    // Stores the new call in place of the previous one. The captured generation makes the next
    // measurement stop after a teardown.
    m_pingTimeout = m_deps.scheduler.schedule(kLatencyIntervalMs, [this, generation] { measureLatency(generation); });
}

void RealtimeClient::sendTyping(const QString& channelId)
{
    // Cancellation and failure both resolve to an empty value, so a failed typing notice stays
    // silent.
    if (connected())
        m_connection->invoke(QStringLiteral("StartTyping"), {channelId})
            .onCanceled(this, [] { return QJsonValue(); })
            .onFailed(this, [](const QException&) { return QJsonValue(); });
}

void RealtimeClient::sendConversationTyping(const QString& conversationId)
{
    if (connected())
        m_connection->invoke(QStringLiteral("StartConversationTyping"), {conversationId})
            .onCanceled(this, [] { return QJsonValue(); })
            .onFailed(this, [](const QException&) { return QJsonValue(); });
}

void RealtimeClient::onTyping(const QString& scopeId, const QJsonObject& payload)
{
    const QString userId = payload.value(QStringLiteral("userId")).toString();
    // An event missing the scope or the user is dropped without touching the store.
    if (scopeId.isEmpty() || userId.isEmpty()) {
        qCWarning(lcRealtime) << "[signalr] typing event without scope or user dropped";
        return;
    }
    m_deps.connection.setTyping(scopeId, {scopeId, userId, payload.value(QStringLiteral("username")).toString(),
                                          payload.value(QStringLiteral("displayName")).toString()});
    // The key is made from the scope and the user, e.g. "c1:u7". A newer event for the same pair
    // replaces the stored call. When the call fires, it clears that user's indicator and erases
    // the entry.
    const QString key = scopeId + QLatin1Char(':') + userId;
    m_typingTimers[key] = m_deps.scheduler.schedule(kTypingExpiryMs, [this, key, scopeId, userId] {
        m_deps.connection.clearTyping(scopeId, userId);
        m_typingTimers.erase(key);
    });
}

// ---- server events ---------------------------------------------------------------------------

void RealtimeClient::removeServer(const QString& serverId)
{
    // Voice in the server is left, then the open channel if it belongs to that server, then the
    // server itself. The channel leave sits first among the reconciler's steps.
    if (m_handlers.leaveVoiceInServer)
        m_handlers.leaveVoiceInServer(serverId);
    if (!m_desiredChannel.isEmpty() && m_handlers.serverOfChannel
        && m_handlers.serverOfChannel(m_desiredChannel) == serverId)
        leaveChannel(m_desiredChannel);
    leaveServer(serverId);
}

void RealtimeClient::handleMessageEvent(const QString& event, const HubArguments& arguments)
{
    // Decoded by QJsonDocument after all, or a store wants the QJsonObject: the ordinary way.
    const RawJsonArray* raw = arguments.raw();
    // The decoded path is used when no raw record exists or when some handler for this event takes
    // a QJsonObject.
    if (!raw || m_handlers.hasJsonHandlers(event)) {
        handleEvent(event, arguments.json());
        return;
    }
    const RawJsonValue first = raw->first();
    if (!first.isObject()) {
        qCWarning(lcRealtime).noquote() << "[signalr] dropped" << event << "without an object payload";
        return;
    }
    const RawJsonObject payload = first.toObject();
    if (m_handlers.dispatch(event, EventPayload(payload)) == 0)
        qCDebug(lcRealtime).noquote() << "[signalr]" << event << "has no store yet";
}

void RealtimeClient::handleEvent(const QString& event, const QJsonArray& arguments)
{
    // at(0) on an empty array yields an undefined value. The two exempt events then proceed with
    // an empty payload object.
    const QJsonValue first = arguments.at(0);
    const bool takesNoPayload = event == QLatin1String("PlatformAccessRevoked") || event == QLatin1String("UserBlockUpdated");
    if (!takesNoPayload && !first.isObject()) {
        qCWarning(lcRealtime).noquote() << "[signalr] dropped" << event << "without an object payload";
        return;
    }
    const QJsonObject payload = first.toObject();
    const QString currentUserId = m_deps.auth.user() ? m_deps.auth.user()->id : QString();

    if (event == QLatin1String("TypingStarted")) {
        onTyping(payload.value(QStringLiteral("channelId")).toString(), payload);
    } else if (event == QLatin1String("ConversationTypingStarted")) {
        onTyping(payload.value(QStringLiteral("conversationId")).toString(), payload);
    } else if (event == QLatin1String("PresenceChanged") || event == QLatin1String("FriendPresenceChanged")) {
        QJsonObject normalised = payload;
        // The status is normalised before any handler sees it. A friend's change is also
        // dispatched as PresenceChanged. The early return prevents a third, generic dispatch.
        normalised.insert(QStringLiteral("status"), normalizePresence(payload.value(QStringLiteral("status")).toString()));
        if (event == QLatin1String("FriendPresenceChanged"))
            m_handlers.dispatch(QStringLiteral("PresenceChanged"), normalised); // member lists too
        m_handlers.dispatch(event, normalised);
        return;
    } else if (event == QLatin1String("UserProfileUpdated")) {
        // Only the signed-in user's own profile updates the session. The event is still dispatched
        // to handlers at the end.
        if (!currentUserId.isEmpty() && payload.value(QStringLiteral("userId")).toString() == currentUserId) {
            QJsonObject changes{{QStringLiteral("displayName"), payload.value(QStringLiteral("displayName"))},
                                {QStringLiteral("avatarUrl"), payload.value(QStringLiteral("avatarUrl"))}};
            if (payload.value(QStringLiteral("username")).isString())
                changes.insert(QStringLiteral("username"), payload.value(QStringLiteral("username")));
            m_deps.session.updateUser(changes);
        }
    } else if (event == QLatin1String("ServerRemoved")) {
        removeServer(payload.value(QStringLiteral("serverId")).toString());
    } else if (event == QLatin1String("ServerBanStateChanged")) {
        // Only an active ban on the signed-in user acts; any other ban change returns without
        // dispatch.
        if (currentUserId.isEmpty() || payload.value(QStringLiteral("userId")).toString() != currentUserId
            || !payload.value(QStringLiteral("isActive")).toBool())
            return;
        const QString serverId = payload.value(QStringLiteral("serverId")).toString();
        removeServer(serverId);
        // The servers store removes it exactly as for a removed server.
        m_handlers.dispatch(QStringLiteral("ServerRemoved"), {{QStringLiteral("serverId"), serverId}});
    } else if (event == QLatin1String("PlatformAccessRevoked")) {
        qCInfo(lcRealtime) << "[signalr] platform access revoked; signing out";
        m_handlers.dispatch(event, payload);
        // Not from inside the connection's own dispatch: sign-out stops this connection.
        QMetaObject::invokeMethod(this, [this] { m_deps.session.logout(); }, Qt::QueuedConnection);
        return;
    } else if (event == QLatin1String("ConversationVoicePingReceived")) {
        // A ping the user sent themselves shows no toast and is not dispatched.
        if (payload.value(QStringLiteral("actorUserId")).toString() == currentUserId)
            return;
        m_deps.toasts.info(m_deps.i18n.translate(
            QStringLiteral("signalr.voicePingInvite"),
            QJsonObject{{QStringLiteral("actor"), trimmedOr(payload.value(QStringLiteral("actorDisplayName")).toString(),
                                                            m_deps.i18n.translate(QStringLiteral("common.unknown")))},
                        {QStringLiteral("label"),
                         trimmedOr(payload.value(QStringLiteral("conversationName")).toString(),
                                   m_deps.i18n.translate(QStringLiteral("signalr.voicePingDefaultLabel")))}}));
    }
    if (m_handlers.dispatch(event, payload) == 0)
        qCDebug(lcRealtime).noquote() << "[signalr]" << event << "has no store yet";
}

// ---- typing throttle -------------------------------------------------------------------------

bool TypingThrottle::due()
{
    const qint64 now = m_scheduler.nowMs();
    // One timestamp covers both kinds of notice. Example: sent at 10000, a keystroke at 11500 is
    // refused (1500 < 2000), while one at 12000 is due and becomes the new mark. The first
    // keystroke is always due.
    if (m_lastSentMs && now - *m_lastSentMs < kIntervalMs)
        return false;
    // The mark is taken even when the client is not connected and sendTyping sends nothing.
    m_lastSentMs = now;
    return true;
}

bool TypingThrottle::channelKeystroke(const QString& channelId)
{
    if (!due())
        return false;
    m_realtime.sendTyping(channelId);
    return true;
}

bool TypingThrottle::conversationKeystroke(const QString& conversationId)
{
    if (!due())
        return false;
    m_realtime.sendConversationTyping(conversationId);
    return true;
}

} // namespace velmora::core
