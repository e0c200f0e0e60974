/*
 * Client end of a hub protocol over WebSocket. start negotiates over HTTP, following redirects,
 * opens a socket and sends a handshake. After that, decoded records go to target handlers and
 * pending invocations. One Attempt at a time carries the negotiate and handshake, and on success
 * its socket becomes m_socket. m_transportGeneration lets each Reader tell whether its bytes still
 * belong to the live socket. While connected, the Scheduler drives pings and a server timeout. A
 * lost connection fails pending invocations, retries with the configured delays and then closes.
 * Removers check m_alive and do nothing once the object is gone.
 */
#include "hub/HubConnection.h"
#include "hub/WebSocketStream.h"

#include "api/ApiError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

Q_LOGGING_CATEGORY(lcHubClient, "velmora.hub", QtWarningMsg)

namespace velmora::core {

using namespace hubprotocol;

namespace {

// A negotiate reached after 99 redirects may not redirect again, so at most 99 hops are followed.
constexpr int kMaxNegotiateRedirects = 100;
// Every pending invocation is failed with this text whenever the transport is released.
const QString kCanceledByClose = QStringLiteral("Invocation canceled due to the underlying connection being closed.");

template<typename T>
QFuture<T> failedFuture(const QString& message)
{
    // Returns an already-failed future, so a state error reaches callers as a future exception
    // rather than a throw.
    QPromise<T> promise;
    promise.start();
    promise.setException(HubError(message));
    promise.finish();
    return promise.future();
}

// {hub}/negotiate with the hub's own query kept and negotiateVersion=1 added.
QUrl negotiateUrl(const QUrl& hub)
{
    // A hub path /chat with query x=1 becomes /chat/negotiate with x=1&negotiateVersion=1. A path
    // /chat/ gives the same result, and a negotiateVersion already present is kept as given.
    QUrl url = hub;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("negotiate"));
    QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("negotiateVersion")))
        query.addQueryItem(QStringLiteral("negotiateVersion"), QStringLiteral("1"));
    url.setQuery(query);
    return url;
}

} // namespace

QString hubErrorText(const QException& failure)
{
    // A HubError gives its own text, and an ApiError gives only its status, such as Status code
    // '401'. Any other exception contributes only its what() text.
    if (const auto* hub = dynamic_cast<const HubError*>(&failure))
        return hub->message();
    if (const auto* api = dynamic_cast<const ApiError*>(&failure))
        return QStringLiteral("Status code '%1'").arg(api->status());
    return QString::fromUtf8(failure.what());
}

// One negotiate-and-handshake run. Every callback compares its attempt with m_attempt, so an
// attempt that failed, was stopped or was replaced stays silent, and its done never runs twice.
struct HubConnection::Attempt {
    std::function<void(const QString& error)> done;
    // Guarded: when the client is torn down mid-negotiation the network manager may delete the
    // reply before this connection stops.
    QPointer<QNetworkReply> reply;
    // Set when openTransport creates the socket. On a successful handshake it becomes m_socket;
    // otherwise failAttempt or stop aborts it.
    WebSocketStream* socket = nullptr;
    QString connectionId;
    ScheduledCall handshakeTimeout;
};

HubConnection::HubConnection(Options options, QNetworkAccessManager* network, Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_network(network)
    , m_scheduler(scheduler)
{
}

HubConnection::~HubConnection()
{
    // Quietly: nobody is told about a connection that is being destroyed.
    m_reconnectingListeners.items.clear();
    m_reconnectedListeners.items.clear();
    m_closeListeners.items.clear();
    m_handlers.clear();
    // With listeners and handlers already cleared, stop still aborts any attempt or socket and
    // fails the start promise and pending invocations.
    if (m_state != State::Disconnected)
        stop();
}

void HubConnection::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

template<typename F>
Remover HubConnection::addListener(Listeners<F>& list, F handler)
{
    // Ids come from one counter shared with target handlers, so a remover erases only its own
    // entry even when the same function was added twice.
    const quint64 id = ++m_nextListenerId;
    list.items.emplace_back(id, std::move(handler));
    // The remover keeps only a weak reference to the liveness token. Once the connection is
    // destroyed the token expires, and calling the remover touches nothing.
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive, &list, id] {
        if (alive.expired())
            return;
        std::erase_if(list.items, [id](const auto& item) { return item.first == id; });
    };
}

Remover HubConnection::on(const QString& target, Handler handler)
{
    return addHandler(target, {0, std::move(handler), {}});
}

Remover HubConnection::onRaw(const QString& target, RawHandler handler)
{
    return addHandler(target, {0, {}, std::move(handler)});
}

Remover HubConnection::addHandler(const QString& target, HandlerEntry entry)
{
    const quint64 id = entry.id = ++m_nextListenerId;
    // m_rawHandlers counts live raw entries so the reader can ask cheaply whether any raw decoding
    // is wanted. The remover decrements it only if it actually found its entry.
    const bool raw = bool(entry.raw);
    m_rawHandlers += raw ? 1 : 0;
    m_handlers[target].append(std::move(entry));
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive, target, id, raw] {
        if (alive.expired())
            return;
        auto it = m_handlers.find(target);
        if (it == m_handlers.end())
            return;
        if (it->removeIf([id](const HandlerEntry& item) { return item.id == id; }) > 0 && raw)
            --m_rawHandlers;
        // An emptied target is erased, so wantsRaw(target) and dispatchInvocation treat it as
        // having no handlers.
        if (it->isEmpty())
            m_handlers.erase(it);
    };
}

// Hands what the frame reader decodes to the connection, for as long as the transport it was read
// from is the connection's.
class HubConnection::Reader : public RecordSink {
public:
    // A Reader is built on the stack for each incoming chunk and carries the generation current at
    // that moment; m_reader keeps any partial input between chunks.
    Reader(HubConnection& connection, quint64 generation) : m_connection(connection), m_generation(generation) {}

    std::function<bool(const HandshakeResponse&)> onHandshake;
    void setGeneration(quint64 generation) { m_generation = generation; }
    // Turns false once releaseSocket or a new handshake bumps m_transportGeneration, for example
    // after a handler stopped the connection.
    bool current() const { return m_generation == m_connection.m_transportGeneration; }

    bool wantsRaw() const override { return m_connection.m_rawHandlers > 0; }
    bool wantsRaw(const QString& target) const override
    {
        const auto it = m_connection.m_handlers.constFind(target);
        if (it == m_connection.m_handlers.constEnd())
            return false;
        return std::any_of(it->cbegin(), it->cend(), [](const HandlerEntry& entry) { return bool(entry.raw); });
    }
    bool handshake(const HandshakeResponse& response) override { return onHandshake ? onHandshake(response) : true; }
    // A handler may stop or replace the connection; the rest of the input belongs to it.
    bool message(Message&& message) override
    {
        if (!current())
            return false;
        m_connection.dispatch(message);
        // Checked again after dispatch, because the handler may have stopped or replaced the
        // connection.
        return current();
    }
    bool invocation(const RawInvocation& invocation) override
    {
        if (!current())
            return false;
        m_connection.dispatchInvocation(invocation.target, invocation.invocationId, HubArguments(invocation));
        return current();
    }
    void dropped(const QString& why) override
    {
        // A dropped record is only counted and logged; the connection stays up.
        ++m_connection.m_droppedRecords;
        qCWarning(lcHubClient).noquote() << "[signalr] dropped a hub record:" << why;
    }

private:
    HubConnection& m_connection;
    quint64 m_generation;
};

Remover HubConnection::onReconnecting(std::function<void(const QString&)> handler)
{
    return addListener(m_reconnectingListeners, std::move(handler));
}

Remover HubConnection::onReconnected(std::function<void(const QString&)> handler)
{
    return addListener(m_reconnectedListeners, std::move(handler));
}

Remover HubConnection::onClose(std::function<void(const QString&)> handler)
{
    return addListener(m_closeListeners, std::move(handler));
}

QFuture<void> HubConnection::start()
{
    // Only a fully disconnected connection may start, so a second start while one is pending or
    // established fails at once.
    if (m_state != State::Disconnected)
        return failedFuture<void>(QStringLiteral("Cannot start a connection that is not in the 'Disconnected' state."));
    setState(State::Connecting);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_startPromise = promise;
    // stop() swaps m_startPromise out and settles the promise itself. The identity check then
    // makes a late result from the aborted attempt do nothing.
    beginAttempt([this, promise](const QString& error) {
        if (m_startPromise != promise)
            return; // stopped meanwhile; stop() settled it
        m_startPromise.reset();
        if (error.isEmpty()) {
            setState(State::Connected);
        } else {
            qCWarning(lcHubClient).noquote() << "[signalr] failed to start the connection:" << error;
            setState(State::Disconnected);
            promise->setException(HubError(error));
        }
        promise->finish();
    });
    return promise->future();
}

void HubConnection::beginAttempt(std::function<void(const QString&)> done)
{
    // Making this the current attempt invalidates any earlier one, because every later callback
    // checks identity with m_attempt.
    auto attempt = std::make_shared<Attempt>();
    attempt->done = std::move(done);
    m_attempt = attempt;
    // Without a factory the token is empty, so neither an Authorization header nor access_token is
    // sent.
    QFuture<QString> token = m_options.accessTokenFactory ? m_options.accessTokenFactory()
                                                          : QtFuture::makeReadyFuture(QString());
    // The continuation runs on this object's thread. If the attempt was replaced or stopped while
    // the token was pending, negotiation is skipped. A failed factory fails the attempt with the
    // failure's text.
    token.then(this, [this, attempt](const QString& accessToken) {
             if (m_attempt == attempt)
                 negotiate(attempt, m_options.url, accessToken, 0);
         })
        .onFailed(this, [this, attempt](const QException& failure) {
            failAttempt(attempt, QStringLiteral("Failed to get an access token: ") + hubErrorText(failure));
        });
}

void HubConnection::negotiate(const std::shared_ptr<Attempt>& attempt, const QUrl& url, const QString& token,
                              int redirects)
{
    QNetworkRequest request(negotiateUrl(url));
    request.setRawHeader("X-Requested-With", "XMLHttpRequest");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain;charset=UTF-8"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = m_network->post(request, QByteArray());
    attempt->reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, attempt, reply, url, token, redirects] {
        reply->deleteLater();
        if (attempt->reply == reply)
            attempt->reply = nullptr;
        if (m_attempt != attempt)
            return;
        // Status 0 means no HTTP answer at all, so the reply's own error string is reported.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0) {
            failAttempt(attempt, QStringLiteral("Failed to complete negotiation with the server: ") + reply->errorString());
            return;
        }
        if (status != 200) {
            QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            // For example, a 401 without a reason phrase yields Error: Unauthorized: Status code
            // '401'.
            if (reason.isEmpty())
                reason = status == 401 ? QStringLiteral("Unauthorized") : QStringLiteral("Error");
            failAttempt(attempt, QStringLiteral("Failed to complete negotiation with the server: Error: %1: Status code '%2'")
                                     .arg(reason)
                                     .arg(status));
            return;
        }
        // A body that is not a JSON object reads as an empty object, which then fails the
        // transport check below.
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        if (answer.contains(QStringLiteral("error"))) {
            failAttempt(attempt, answer.value(QStringLiteral("error")).toVariant().toString());
            return;
        }
        if (answer.contains(QStringLiteral("ProtocolVersion"))) {
            failAttempt(attempt, QStringLiteral("Detected a connection attempt to an ASP.NET SignalR Server. "
                                                "This client only supports connecting to an ASP.NET Core SignalR Server."));
            return;
        }
        if (answer.contains(QStringLiteral("url"))) {
            if (redirects + 1 >= kMaxNegotiateRedirects) {
                failAttempt(attempt, QStringLiteral("Negotiate redirection limit exceeded."));
                return;
            }
            // A redirect may carry its own token, which replaces the current one for later hops
            // and for the socket; otherwise the current token is kept.
            const QString redirectToken = answer.contains(QStringLiteral("accessToken"))
                                              ? answer.value(QStringLiteral("accessToken")).toString()
                                              : token;
            // The redirect URL becomes the URL that later hops and openTransport use, in place of
            // m_options.url.
            negotiate(attempt, QUrl(answer.value(QStringLiteral("url")).toString()), redirectToken, redirects + 1);
            return;
        }
        bool webSockets = false;
        // Only a WebSockets entry that lists the Text transfer format counts; any other transport
        // offered is ignored.
        for (const QJsonValue& transport : answer.value(QStringLiteral("availableTransports")).toArray()) {
            const QJsonObject entry = transport.toObject();
            if (entry.value(QStringLiteral("transport")).toString() == QLatin1String("WebSockets")
                && entry.value(QStringLiteral("transferFormats")).toArray().contains(QStringLiteral("Text")))
                webSockets = true;
        }
        if (!webSockets) {
            failAttempt(attempt, QStringLiteral("Unable to connect to the server with any of the available transports. "
                                                "WebSockets failed: the server does not offer it."));
            return;
        }
        attempt->connectionId = answer.value(QStringLiteral("connectionId")).toString();
        // From negotiate version 1 on, the server's connectionToken goes into the socket URL;
        // older answers use connectionId for both.
        const QString connectionToken = answer.value(QStringLiteral("negotiateVersion")).toInt() >= 1
                                            ? answer.value(QStringLiteral("connectionToken")).toString()
                                            : attempt->connectionId;
        openTransport(attempt, url, connectionToken, token);
    });
}

void HubConnection::openTransport(const std::shared_ptr<Attempt>& attempt, const QUrl& hubUrl,
                                  const QString& connectionToken, const QString& token)
{
    QUrl url = hubUrl;
    // Any scheme other than https becomes ws, so http becomes ws and https becomes wss; the path
    // and the existing query are kept.
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QUrlQuery query(url);
    if (!connectionToken.isEmpty())
        query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(connectionToken)));
    if (!token.isEmpty())
        query.addQueryItem(QStringLiteral("access_token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    url.setQuery(query);

    // Payloads are read as they arrive, but a WebSocket message is still bounded: past the bound
    // the socket closes with code 1009 and reconnection follows.
    auto* socket = new WebSocketStream(kMaxIncomingMessageBytes, this);
    attempt->socket = socket;
    // The shared record reader is reset before the new socket delivers anything, so bytes left
    // over from an earlier transport are not joined to it.
    m_reader.reset(true);
    connect(socket, &WebSocketStream::connected, this, [this, attempt, socket] {
        if (m_attempt != attempt || attempt->socket != socket)
            return;
        // The handshake timer starts only after the request is sent, and the attempt fails if no
        // response arrives within handshakeTimeoutMs.
        socket->sendTextMessage(encodeHandshakeRequest());
        attempt->handshakeTimeout = m_scheduler.schedule(m_options.handshakeTimeoutMs, [this, attempt] {
            failAttempt(attempt, QStringLiteral("Server timeout elapsed without receiving a handshake response."));
        });
    });
    auto received = [this, attempt, socket](QByteArrayView data) {
        // Once this socket is the live transport, its data goes to onTransportMessage. Before
        // that, only the current attempt's socket is read, and only for its handshake.
        if (socket == m_socket) {
            onTransportMessage(data);
            return;
        }
        if (m_attempt != attempt || attempt->socket != socket)
            return;
        Reader reader(*this, m_transportGeneration);
        // The callback captures the local reader by reference; it runs only inside the feed call
        // below.
        reader.onHandshake = [this, attempt, socket, &reader](const HandshakeResponse& response) {
            if (!response.ok()) {
                failAttempt(attempt, response.error);
                return false;
            }
            // Established: the socket becomes the connection's transport.
            m_attempt.reset();
            attempt->handshakeTimeout.cancel();
            m_socket = socket;
            // Bumping the generation and handing it to this reader lets records after the
            // handshake in the same chunk reach dispatch. Readers built for any older transport
            // now report not current.
            reader.setGeneration(++m_transportGeneration);
            m_connectionId = attempt->connectionId;
            // Both timestamps start now, so the keep-alive and the server timeout count from the
            // handshake.
            m_lastReceivedMs = m_lastSentMs = m_scheduler.nowMs();
            armKeepAlive();
            armServerTimeout();
            attempt->done(QString());
            // The records after the handshake in the same message are the connection's.
            return reader.current();
        };
        m_reader.feed(data, reader);
    };
    // Text and binary payloads alike, piece by piece as they arrive: the reader keeps partial records.
    connect(socket, &WebSocketStream::payloadReceived, this, received);
    connect(socket, &WebSocketStream::disconnected, this, [this, attempt, socket] {
        // A close of the live transport is a lost connection with reconnect allowed, while a close
        // during the handshake fails only the attempt. Sockets dropped by failAttempt or stop were
        // disconnected from this object and are never heard from.
        if (socket == m_socket) {
            QString error = QStringLiteral("WebSocket closed with status code: %1 (%2).")
                                .arg(int(socket->closeCode()))
                                .arg(socket->closeReason().isEmpty() ? QStringLiteral("no reason given") : socket->closeReason());
            connectionLost(error, true);
        } else if (m_attempt == attempt && attempt->socket == socket) {
            failAttempt(attempt, socket->closeReason().isEmpty()
                                     ? QStringLiteral("WebSocket closed before the handshake completed.")
                                     : QStringLiteral("WebSocket closed before the handshake completed: ") + socket->closeReason());
        }
    });
    connect(socket, &WebSocketStream::errorOccurred, this, [this, attempt, socket](QAbstractSocket::SocketError) {
        if (m_attempt == attempt && attempt->socket == socket)
            failAttempt(attempt, QStringLiteral("WebSocket failed to connect: ") + socket->errorString());
        else if (socket == m_socket)
            connectionLost(QStringLiteral("WebSocket error: ") + socket->errorString(), true);
    });
    socket->open(url);
}

// Only the current attempt can fail, so a late timeout or socket signal for a replaced attempt is
// ignored. Everything the attempt owns is torn down before done runs.
void HubConnection::failAttempt(const std::shared_ptr<Attempt>& attempt, const QString& error)
{
    if (m_attempt != attempt)
        return;
    m_attempt.reset();
    attempt->handshakeTimeout.cancel();
    if (QNetworkReply* reply = std::exchange(attempt->reply, nullptr))
        reply->abort();
    if (WebSocketStream* socket = std::exchange(attempt->socket, nullptr)) {
        // Disconnecting first keeps the abort from reaching this object's disconnected or
        // errorOccurred handlers.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    attempt->done(error);
}

void HubConnection::onTransportMessage(QByteArrayView data)
{
    // Any traffic counts as a sign of life, even a partial record.
    m_lastReceivedMs = m_scheduler.nowMs();
    Reader reader(*this, m_transportGeneration);
    m_reader.feed(data, reader);
}

void HubConnection::dispatchInvocation(const QString& target, const QString& invocationId, const HubArguments& arguments)
{
    ++m_receivedMessages;
    const auto it = m_handlers.constFind(target);
    if (it == m_handlers.constEnd()) {
        qCDebug(lcHubClient).noquote() << "[signalr] no client method with the name" << target;
    } else {
        const QList<HandlerEntry> handlers = *it; // a handler may remove itself
        for (const HandlerEntry& entry : handlers) {
            if (entry.raw)
                entry.raw(arguments);
            else
                entry.json(arguments.json());
        }
    }
    // This client returns no results to the server.
    if (!invocationId.isEmpty() && m_state == State::Connected)
        sendRecord(encodeCompletionError(invocationId, QStringLiteral("Client didn't provide a result.")));
}

void HubConnection::dispatch(const Message& message)
{
    // Invocations are counted in dispatchInvocation, so this path returns before the counter
    // below.
    if (message.type == MessageType::Invocation) {
        dispatchInvocation(message.target, message.invocationId, HubArguments(message.arguments));
        return;
    }
    ++m_receivedMessages;
    switch (message.type) {
    case MessageType::Completion: {
        // take removes the entry, so a duplicate completion for the same id finds nothing and is
        // only logged.
        const std::shared_ptr<QPromise<QJsonValue>> promise = m_pending.take(message.invocationId);
        m_invocationTimeouts.erase(message.invocationId);
        if (!promise) {
            // Also the late answer of an invocation that timed out.
            qCDebug(lcHubClient).noquote() << "[signalr] completion for an unknown invocation" << message.invocationId;
            break;
        }
        // A server error becomes a Refused HubError, and a completion without a result resolves
        // with JSON null.
        if (message.hasError)
            promise->setException(HubError(message.error, HubError::Kind::Refused));
        else
            promise->addResult(message.hasResult ? message.result : QJsonValue(QJsonValue::Null));
        promise->finish();
        break;
    }
    case MessageType::Close:
        // A close record without an error gives an empty reason, and the server's allowReconnect
        // decides whether a reconnect follows.
        connectionLost(message.hasError ? QStringLiteral("Server returned an error on close: ") + message.error
                                        : QString(),
                       message.allowReconnect);
        break;
    // Pings need no reply, because their arrival already refreshed m_lastReceivedMs.
    case MessageType::Ping:
    case MessageType::Invocation:
        break;
    default:
        qCDebug(lcHubClient) << "[signalr] ignored a streaming message";
        break;
    }
}

void HubConnection::sendRecord(const QByteArray& record)
{
    // With no live transport, the record is dropped without any error.
    if (!m_socket)
        return;
    // Each record sent pushes back the next ping.
    m_lastSentMs = m_scheduler.nowMs();
    m_socket->sendTextMessage(record);
}

void HubConnection::armKeepAlive()
{
    // The timer covers only what remains of the interval since the last send. With a 15000 ms
    // interval and a record sent 4000 ms ago, it fires in 11000 ms and pings only if nothing else
    // went out meanwhile.
    const qint64 due = m_options.keepAliveIntervalMs - (m_scheduler.nowMs() - m_lastSentMs);
    m_keepAlive = m_scheduler.schedule(qMax<qint64>(0, due), [this] {
        if (m_state != State::Connected && m_state != State::Connecting && m_state != State::Reconnecting)
            return;
        if (!m_socket)
            return;
        if (m_scheduler.nowMs() - m_lastSentMs >= m_options.keepAliveIntervalMs)
            sendRecord(encodePing());
        // The timer re-arms after every tick until the state or socket check fails or
        // releaseSocket cancels it.
        armKeepAlive();
    });
}

void HubConnection::armServerTimeout()
{
    // The same scheme applies to received traffic. With a 30000 ms timeout and data last seen
    // 10000 ms ago, the timer fires in 20000 ms; anything received in between only moves the
    // deadline on.
    const qint64 due = m_options.serverTimeoutMs - (m_scheduler.nowMs() - m_lastReceivedMs);
    m_serverTimeout = m_scheduler.schedule(qMax<qint64>(0, due), [this] {
        if (!m_socket)
            return;
        if (m_scheduler.nowMs() - m_lastReceivedMs >= m_options.serverTimeoutMs) {
            connectionLost(QStringLiteral("Server timeout elapsed without receiving a message from the server."), true);
            return;
        }
        armServerTimeout();
    });
}

void HubConnection::releaseSocket()
{
    // Bumping the generation first makes every Reader still decoding for the old socket report not
    // current, so its remaining records never reach dispatch.
    ++m_transportGeneration;
    m_keepAlive.cancel();
    m_serverTimeout.cancel();
    WebSocketStream* socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->sendTextMessage(encodeClose());
        socket->close(1000);
        // A peer that never completes the close handshake must not keep the socket alive.
        connect(socket, &WebSocketStream::disconnected, socket, &QObject::deleteLater);
        // Whichever comes first, the peer's close or this one-second timer, deletes the socket.
        // The timer is parented to the socket, so it goes away with it.
        QTimer::singleShot(1000, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

void HubConnection::failPending(const QString& error)
{
    m_invocationTimeouts.clear();
    // Promises are settled from a detached copy, so an invocation made from a continuation during
    // this loop lands in the new, empty map.
    const auto pending = std::exchange(m_pending, {});
    for (const auto& promise : pending) {
        promise->setException(HubError(error));
        promise->finish();
    }
}

void HubConnection::connectionLost(const QString& error, bool allowReconnect)
{
    // Only an established connection can be lost. While Connecting or Reconnecting, a failure
    // belongs to the attempt instead.
    if (m_state != State::Connected)
        return;
    // The peer's socket is gone or going; no close record is owed to it.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    releaseSocket();
    failPending(kCanceledByClose);
    // When the caller disallows a reconnect or no delays are configured, the connection closes and
    // onClose listeners get the error.
    if (!allowReconnect || m_options.reconnectDelaysMs.empty()) {
        closeCompletely(error);
        return;
    }
    qCWarning(lcHubClient).noquote() << "[signalr] connection lost, reconnecting:" << (error.isEmpty() ? QStringLiteral("closed") : error);
    setState(State::Reconnecting);
    // Listeners run from a copy, so one may remove itself. The state is checked afterwards because
    // a listener may have called stop.
    const auto listeners = m_reconnectingListeners.items;
    for (const auto& [id, listener] : listeners)
        listener(error);
    if (m_state == State::Reconnecting)
        scheduleReconnect(0, error);
}

void HubConnection::scheduleReconnect(int attemptIndex, const QString& reason)
{
    // Index n uses the nth delay. Past the end, for example index 3 with three delays, the
    // connection closes with the last attempt's error.
    if (attemptIndex >= int(m_options.reconnectDelaysMs.size())) {
        qCWarning(lcHubClient).noquote() << "[signalr] reconnect retries have been exhausted after" << attemptIndex
                                   << "attempts";
        closeCompletely(reason);
        return;
    }
    // The pending delay is kept so stop or a full close can cancel it, and a timer that fires
    // anyway does nothing unless the state is still Reconnecting.
    m_reconnectDelay = m_scheduler.schedule(m_options.reconnectDelaysMs.at(size_t(attemptIndex)), [this, attemptIndex] {
        if (m_state != State::Reconnecting)
            return;
        beginAttempt([this, attemptIndex](const QString& error) {
            if (m_state != State::Reconnecting)
                return;
            if (!error.isEmpty()) {
                qCWarning(lcHubClient).noquote() << "[signalr] reconnect attempt" << attemptIndex + 1 << "failed:" << error;
                scheduleReconnect(attemptIndex + 1, error);
                return;
            }
            // onReconnected listeners get the connection id stored by the successful handshake.
            setState(State::Connected);
            const auto listeners = m_reconnectedListeners.items;
            for (const auto& [id, listener] : listeners)
                listener(m_connectionId);
        });
    });
}

void HubConnection::closeCompletely(const QString& error)
{
    m_reconnectDelay.cancel();
    releaseSocket();
    failPending(kCanceledByClose);
    setState(State::Disconnected);
    const auto listeners = m_closeListeners.items;
    for (const auto& [id, listener] : listeners)
        listener(error);
}

void HubConnection::stop()
{
    if (m_state == State::Disconnected)
        return;
    // Close listeners are told only when the connection had been established; stopping during the
    // first start settles the start promise instead.
    const bool wasEstablished = m_state == State::Connected || m_state == State::Reconnecting;
    setState(State::Disconnecting);
    m_reconnectDelay.cancel();
    // An attempt in flight, whether the first start or a reconnect, is torn down here and its done
    // never runs.
    if (std::shared_ptr<Attempt> attempt = std::exchange(m_attempt, {})) {
        attempt->handshakeTimeout.cancel();
        if (QNetworkReply* reply = std::exchange(attempt->reply, nullptr))
            reply->abort();
        if (WebSocketStream* socket = std::exchange(attempt->socket, nullptr)) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    if (std::shared_ptr<QPromise<void>> start = std::exchange(m_startPromise, {})) {
        start->setException(HubError(QStringLiteral("The connection was stopped during negotiation.")));
        start->finish();
    }
    releaseSocket();
    failPending(kCanceledByClose);
    setState(State::Disconnected);
    if (wasEstablished) {
        const auto listeners = m_closeListeners.items;
        for (const auto& [id, listener] : listeners)
            listener(QString());
    }
}

QFuture<QJsonValue> HubConnection::invoke(const QString& target, const QJsonArray& arguments)
{
    if (m_state != State::Connected || !m_socket)
        return failedFuture<QJsonValue>(QStringLiteral("Cannot send data if the connection is not in the 'Connected' State."));
    // Ids are increasing decimal numbers, unique for this object's lifetime.
    const QString id = QString::number(m_nextInvocationId++);
    auto promise = std::make_shared<QPromise<QJsonValue>>();
    promise->start();
    m_pending.insert(id, promise);
    // Each invocation gets its own timer, which a completion erases. On expiry the promise fails
    // as TimedOut, and a completion arriving after that is only logged.
    m_invocationTimeouts[id] = m_scheduler.schedule(kInvocationTimeoutMs, [this, id, target] {
        m_invocationTimeouts.erase(id);
        const std::shared_ptr<QPromise<QJsonValue>> pending = m_pending.take(id);
        if (!pending)
            return;
        qCWarning(lcHubClient).noquote() << "[signalr] no answer to" << target << "within" << kInvocationTimeoutMs << "ms";
        pending->setException(HubError(QStringLiteral("Invocation of '%1' timed out after %2 ms without an answer.")
                                           .arg(target)
                                           .arg(kInvocationTimeoutMs),
                                       HubError::Kind::TimedOut));
        pending->finish();
    });
    sendRecord(encodeInvocation(id, target, arguments));
    return promise->future();
}

QFuture<void> HubConnection::send(const QString& target, const QJsonArray& arguments)
{
    if (m_state != State::Connected || !m_socket)
        return failedFuture<void>(QStringLiteral("Cannot send data if the connection is not in the 'Connected' State."));
    // An empty id makes this an invocation the server does not answer. The returned future is
    // ready at once and says nothing about delivery.
    sendRecord(encodeInvocation(QString(), target, arguments));
    return QtFuture::makeReadyFuture();
}

} // namespace velmora::core
