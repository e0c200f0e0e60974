#pragma once

#include "hub/HubConnection.h"
#include "hub/Scheduler.h"
#include "realtime/RealtimeHandlers.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <unordered_map>
#include <vector>

class QNetworkAccessManager;

namespace velmora::core {

class AuthStore;
class ConnectionStore;
class Localization;
class Presence;
class Session;
class ToastStore;

// The client's one realtime hub connection: starting it with a valid token (one refresh and one
// more try when the hub says unauthorised), keeping it measured and its group memberships in line
// with what the client wants to receive (servers, the open channel, the open conversation), typing
// indicators, and the first handling of every server event before the handler registry.
class RealtimeClient : public QObject {
    Q_OBJECT

public:
    static constexpr int kLatencyIntervalMs = 20000;
    static constexpr int kTypingExpiryMs = 3000;

    struct Deps {
        Session& session;
        AuthStore& auth;
        ConnectionStore& connection;
        Presence& presence;
        RealtimeHandlers& handlers;
        ToastStore& toasts;
        Localization& i18n;
        QNetworkAccessManager* network;
        Scheduler& scheduler;
        QUrl hubUrl; // {API origin}/hubs/chat
    };
    explicit RealtimeClient(Deps deps, QObject* parent = nullptr);
    ~RealtimeClient() override;

    RealtimeHandlers& handlers() { return m_handlers; }

    // Never fails: the outcome is the connection store's status. Callers during a start share it.
    QFuture<void> startSignalR();
    void stopSignalR();
    QFuture<void> restartSignalR();

    Q_INVOKABLE void joinServer(const QString& serverId);
    Q_INVOKABLE void leaveServer(const QString& serverId);
    Q_INVOKABLE void joinChannel(const QString& channelId);
    Q_INVOKABLE void leaveChannel(const QString& channelId);
    Q_INVOKABLE void joinConversation(const QString& conversationId);
    Q_INVOKABLE void leaveConversation(const QString& conversationId);
    // Only while connected; failures have no visible effect. Composers call these through a
    // TypingThrottle.
    void sendTyping(const QString& channelId);
    void sendConversationTyping(const QString& conversationId);

    // Started and not stopped since (a connection exists or a start runs).
    bool isActive() const { return m_connection || m_starting; }
    // The hub connection, or none before the first start.
    HubConnection* connection() const { return m_connection; }
    QStringList desiredServerIds() const { return m_desiredServers; }
    QStringList joinedServerIds() const { return m_joinedServers; }
    QString desiredChannelId() const { return m_desiredChannel; }
    QString joinedChannelId() const { return m_joinedChannel; }
    QString desiredConversationId() const { return m_desiredConversation; }
    QString joinedConversationId() const { return m_joinedConversation; }

    // Membership reconciliation: one pass at a time, each invocation awaited before the next; the
    // first failure ends the pass and fails the returned future. Nothing while not connected.
    QFuture<void> reconcileMemberships();

    static bool isUnauthorized(const QString& error);

Q_SIGNALS:
    // A group change the hub confirmed ("JoinServer", "LeaveChannel", ... and the id).
    void membershipConfirmed(const QString& method, const QString& id);

private:
    struct Step {
        QString method;
        QString id;
    };
    std::optional<Step> nextStep() const;
    void runReconcilePass();
    void reconcileStep(quint64 generation, std::shared_ptr<std::vector<std::shared_ptr<QPromise<void>>>> waiters);
    void reconcileInBackground();
    // The hub answered a group change with an error: the wish is dropped (a refused leave counts
    // as left) so that the pass can go on.
    void groupRefused(const QString& method, const QString& id, const QString& error);
    // Joins what is desired now: starts the hub when it is down, else reconciles the groups.
    void applyDesiredGroups();
    void runStart();
    void finishStart();
    void afterConnected(quint64 generation, bool retried);
    void startFailed(quint64 generation, const QString& error, bool retried);
    void tearDown(bool keepDesired);
    void buildConnection();
    bool connected() const;
    void measureLatency(quint64 generation);
    void scheduleLatency(quint64 generation);
    void handleEvent(const QString& event, const QJsonArray& arguments);
    void handleMessageEvent(const QString& event, const HubArguments& arguments);
    void onTyping(const QString& scopeId, const QJsonObject& payload);
    void removeServer(const QString& serverId);

    Deps m_deps;
    RealtimeHandlers& m_handlers;
    HubConnection* m_connection = nullptr;
    std::vector<Remover> m_connectionRemovers;
    quint64 m_generation = 0; // bumped whenever the connection is torn down or replaced
    bool m_starting = false;
    quint64 m_startGeneration = 0; // the generation the start in flight works for
    bool m_startAgain = false;
    std::vector<std::shared_ptr<QPromise<void>>> m_startWaiters;
    bool m_reconciling = false;
    std::vector<std::shared_ptr<QPromise<void>>> m_reconcileWaiters;
    ScheduledCall m_pingTimeout;
    std::unordered_map<QString, ScheduledCall> m_typingTimers; // "scope:user"
    QStringList m_desiredServers;
    QStringList m_joinedServers;
    QString m_desiredChannel;
    QString m_joinedChannel;
    QString m_desiredConversation;
    QString m_joinedConversation;
};

// At most one typing notice per composer every 2000 ms.
class TypingThrottle {
public:
    static constexpr int kIntervalMs = 2000;
    TypingThrottle(RealtimeClient& realtime, Scheduler& scheduler) : m_realtime(realtime), m_scheduler(scheduler) {}
    // Answers whether a notice went out.
    bool channelKeystroke(const QString& channelId);
    bool conversationKeystroke(const QString& conversationId);

private:
    bool due();
    RealtimeClient& m_realtime;
    Scheduler& m_scheduler;
    std::optional<qint64> m_lastSentMs;
};

} // namespace velmora::core
