#pragma once

#include "hub/HubProtocol.h"
#include "hub/Scheduler.h"

#include <QException>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QPromise>
#include <QUrl>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora::core {

class WebSocketStream;

// A failed start, a failed invocation or a lost connection, with the text the protocol gives it
// (e.g. "... Unauthorized: Status code '401'" for a refused negotiation).
class HubError : public QException {
public:
    enum class Kind {
        Connection, // no connection, or it ended before the answer came
        Refused,    // the server answered the invocation with an error
        TimedOut,   // no answer within the invocation time-out
    };
    explicit HubError(QString message, Kind kind = Kind::Connection) : m_message(std::move(message)), m_kind(kind) {}
    const QString& message() const { return m_message; }
    Kind kind() const { return m_kind; }
    void raise() const override { throw *this; }
    HubError* clone() const override { return new HubError(*this); }
    const char* what() const noexcept override { return "hub connection error"; }

private:
    QString m_message;
    Kind m_kind;
};

// The text of a failure carried by a hub future (HubError, ApiError or any other QException).
// Handlers catch QException: Qt hands onFailed() the thrown object, never an exception_ptr.
QString hubErrorText(const QException& failure);

using Remover = std::function<void()>;

// The arguments of an invocation for a handler that reads them as parsed JSON (HubConnection::
// onRaw): simdjson's views when the record took the fast path, the QJsonArray otherwise. Valid only
// while the handler runs.
class HubArguments {
public:
    explicit HubArguments(const hubprotocol::RawInvocation& raw) : m_raw(&raw) {}
    explicit HubArguments(const QJsonArray& json) : m_json(&json) {}

    // The parsed arguments, or null when the record was decoded by QJsonDocument.
    const RawJsonArray* raw() const { return m_raw ? &m_raw->arguments : nullptr; }
    // The arguments as a Handler gets them (on the fast path decoded again, on first use).
    const QJsonArray& json() const { return m_raw ? m_raw->jsonArguments() : *m_json; }

private:
    const hubprotocol::RawInvocation* m_raw = nullptr;
    const QJsonArray* m_json = nullptr;
};

// Our SignalR client: negotiation version 1 (bearer header), the WebSockets transport (token in
// the `access_token` query), the JSON hub protocol, keep-alive and server time-out, and automatic
// reconnection on a schedule of delays once a connection was established. Everything runs on the
// event loop of the thread that owns it.
class HubConnection : public QObject {
    Q_OBJECT

public:
    enum class State { Disconnected, Connecting, Connected, Reconnecting, Disconnecting };
    Q_ENUM(State)

    struct Options {
        QUrl url; // the hub endpoint, e.g. {origin}/hubs/chat
        // Called before every negotiation; an empty token sends no credentials.
        std::function<QFuture<QString>()> accessTokenFactory;
        std::vector<int> reconnectDelaysMs{0, 1000, 3000, 5000, 10000};
        int keepAliveIntervalMs = 15000;
        int serverTimeoutMs = 30000;
        int handshakeTimeoutMs = 15000;
    };

    using Handler = std::function<void(const QJsonArray& arguments)>;
    using RawHandler = std::function<void(const HubArguments& arguments)>;

    // How long an invocation waits for its completion before it fails on its own. Group joins and
    // pings are answered within milliseconds; 20 s leaves a server under heavy load plenty of room,
    // and ends a membership pass that waits on an answer the server dropped (every later group
    // change waits behind it) well before a user gives up, and before the 30 s server time-out.
    static constexpr int kInvocationTimeoutMs = 20000;
    // The largest message (and frame) the transport accepts from the service. The largest record
    // the hub sends is a message event: 4000 characters of text and as much again in the reply
    // preview (at most 6 bytes each once escaped), five attachments, a link preview and the
    // reactions, about 100 KB at worst. 1 MiB keeps ten times that in hand while a broken or
    // hostile peer cannot make the client buffer more; a larger message closes the socket
    // (code 1009) and the usual reconnection follows.
    static constexpr qsizetype kMaxIncomingMessageBytes = 1024 * 1024;

    HubConnection(Options options, QNetworkAccessManager* network, Scheduler& scheduler, QObject* parent = nullptr);
    ~HubConnection() override;

    State state() const { return m_state; }
    QString connectionId() const { return m_connectionId; }

    // Negotiates, opens the transport and completes the handshake. Fails with HubError. Only from
    // Disconnected; a start during any other state fails at once.
    QFuture<void> start();
    // Ends the connection and any reconnection in progress. Pending invocations fail; a start in
    // progress fails with "The connection was stopped ...". Emits no lifecycle callbacks of its own
    // beyond onClose.
    void stop();

    // Invocation that waits for the server's completion: resolves to its result (null for a void
    // method) or fails with HubError carrying the server's error text.
    QFuture<QJsonValue> invoke(const QString& target, const QJsonArray& arguments = {});
    // Fire-and-forget invocation. Fails at once when not connected.
    QFuture<void> send(const QString& target, const QJsonArray& arguments = {});

    // Handlers for server-to-client invocations; several per target are allowed, called in the
    // order they were added.
    Remover on(const QString& target, Handler handler);
    // A handler that reads the arguments as parsed JSON: the records of its target are parsed with
    // simdjson and never become a QJsonArray unless a Handler of the same target needs one.
    Remover onRaw(const QString& target, RawHandler handler);
    Remover onReconnecting(std::function<void(const QString& error)> handler);
    Remover onReconnected(std::function<void(const QString& connectionId)> handler);
    Remover onClose(std::function<void(const QString& error)> handler);

    // Counters for diagnostics and benchmarks.
    quint64 receivedMessages() const { return m_receivedMessages; }
    quint64 droppedRecords() const { return m_droppedRecords; }

Q_SIGNALS:
    void stateChanged(velmora::core::HubConnection::State state);

private:
    struct Attempt;
    class Reader;
    struct HandlerEntry {
        quint64 id = 0;
        Handler json;
        RawHandler raw;
    };
    template<typename F>
    struct Listeners {
        std::vector<std::pair<quint64, F>> items;
    };

    void setState(State state);
    void beginAttempt(std::function<void(const QString& error)> done);
    void negotiate(const std::shared_ptr<Attempt>& attempt, const QUrl& url, const QString& token, int redirects);
    void openTransport(const std::shared_ptr<Attempt>& attempt, const QUrl& url, const QString& connectionToken,
                       const QString& token);
    void failAttempt(const std::shared_ptr<Attempt>& attempt, const QString& error);
    void onTransportMessage(QByteArrayView data);
    void dispatch(const hubprotocol::Message& message);
    void dispatchInvocation(const QString& target, const QString& invocationId, const HubArguments& arguments);
    Remover addHandler(const QString& target, HandlerEntry entry);
    void sendRecord(const QByteArray& record);
    void armKeepAlive();
    void armServerTimeout();
    void connectionLost(const QString& error, bool allowReconnect);
    void scheduleReconnect(int attemptIndex, const QString& reason);
    void closeCompletely(const QString& error);
    void failPending(const QString& error);
    void releaseSocket();
    template<typename F>
    Remover addListener(Listeners<F>& list, F handler);

    Options m_options;
    QNetworkAccessManager* m_network;
    Scheduler& m_scheduler;
    State m_state = State::Disconnected;
    QString m_connectionId;
    std::shared_ptr<Attempt> m_attempt;      // the start or reconnection attempt in flight
    std::shared_ptr<QPromise<void>> m_startPromise;
    WebSocketStream* m_socket = nullptr;          // the established transport
    hubprotocol::FrameReader m_reader{kMaxIncomingMessageBytes};
    QHash<QString, std::shared_ptr<QPromise<QJsonValue>>> m_pending;
    std::unordered_map<QString, ScheduledCall> m_invocationTimeouts; // by invocation id
    quint64 m_nextInvocationId = 0;
    quint64 m_nextListenerId = 0;
    // A QList so that a dispatch takes a snapshot for the price of a reference count.
    QHash<QString, QList<HandlerEntry>> m_handlers;
    int m_rawHandlers = 0;
    Listeners<std::function<void(const QString&)>> m_reconnectingListeners;
    Listeners<std::function<void(const QString&)>> m_reconnectedListeners;
    Listeners<std::function<void(const QString&)>> m_closeListeners;
    ScheduledCall m_keepAlive;
    ScheduledCall m_serverTimeout;
    ScheduledCall m_reconnectDelay;
    qint64 m_lastSentMs = 0;
    qint64 m_lastReceivedMs = 0;
    quint64 m_receivedMessages = 0;
    quint64 m_droppedRecords = 0;
    // Bumped whenever the transport is replaced or released, so callbacks of an old one are ignored.
    quint64 m_transportGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora::core
