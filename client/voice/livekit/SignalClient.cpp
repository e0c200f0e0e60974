/*
 * Runs a room's signalling over one WebSocket: open() connects to the URL from joinUrl(), and each
 * outgoing SignalRequest and incoming SignalResponse is one binary protobuf frame. The caller
 * starts the keep-alive separately with startKeepAlive(). After that, every parsed frame re-arms
 * the silence timer, pong answers update the round-trip time, and all other answers go out through
 * response(). The shared m_closing flag makes close(), leave(), the destructor and the time-out
 * path silence every later signal, so lost() is emitted at most once per connection.
 */
#include "livekit/SignalClient.h"

#include <livekit_signal.pb.h>

#include <QDateTime>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcSignal, "velmora.voice.signal")

namespace {
// The signalling protocol version we implement: generic request answers, leave actions.
constexpr int kProtocolVersion = 15;
} // namespace

SignalClient::SignalClient(QObject* parent)
    : QObject(parent)
{
    // Pings need no millisecond accuracy; a coarse timer may fire within about 5% of the interval.
    m_pingTimer.setTimerType(Qt::CoarseTimer);
    // Fires once per stretch of silence; onBinary() re-arms it on each parsed frame.
    m_timeoutTimer.setSingleShot(true);
    connect(&m_pingTimer, &QTimer::timeout, this, &SignalClient::sendPing);
    // close() sets m_closing before the socket goes down, so the disconnected handler returns
    // early and lost() comes only from here.
    connect(&m_timeoutTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcSignal) << "no signalling message within the ping time-out";
        close();
        Q_EMIT lost(QStringLiteral("ping timeout"));
    });
    // A close() issued while still connecting leaves m_closing set, so opened() is not reported
    // for that connection.
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        if (!m_closing)
            Q_EMIT opened();
    });
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, &SignalClient::onBinary);
    // The protocol uses binary frames only, so text frames are logged and ignored.
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [](const QString& text) {
        qCWarning(lcSignal) << "text frame on the signalling socket dropped (" << text.size() << "characters)";
    });
    // An unrequested drop: m_closing is set before emitting, so frames still queued are ignored
    // and lost() is not repeated.
    connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        m_pingTimer.stop();
        m_timeoutTimer.stop();
        if (m_closing)
            return;
        m_closing = true;
        // An empty close reason falls back to the socket error text; for example, code 1006 with
        // no reason reports the error string.
        const QString reason = m_socket.closeReason().isEmpty() ? m_socket.errorString() : m_socket.closeReason();
        Q_EMIT lost(QStringLiteral("signal closed (%1): %2").arg(int(m_socket.closeCode())).arg(reason));
    });
}

// m_closing is set before abort(), so the disconnected handler emits nothing during destruction.
SignalClient::~SignalClient()
{
    m_closing = true;
    m_socket.abort();
}

// A server URL with scheme https and path "/base" becomes scheme wss and path "/base/rtc"; ws and
// wss stay as they are.
QUrl SignalClient::joinUrl(const QString& serverUrl, const QString& token, bool autoSubscribe, const QString& version)
{
    QUrl url(serverUrl, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    else if (scheme == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    // The trailing slash is added only when missing, so "/base/" and "/base" both end in
    // "/base/rtc", and an empty path gives "/rtc".
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("rtc"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), token);
    query.addQueryItem(QStringLiteral("auto_subscribe"), autoSubscribe ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("version"), version);
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocolVersion));
    query.addQueryItem(QStringLiteral("client_protocol"), QStringLiteral("0"));
    url.setQuery(query);
    return url;
}

void SignalClient::open(const QString& serverUrl, const QString& token, bool autoSubscribe, const QString& version)
{
    // Clears the flag left by an earlier close(), otherwise the new connection could neither send
    // nor report.
    m_closing = false;
    m_socket.open(joinUrl(serverUrl, token, autoSubscribe, version));
}

bool SignalClient::isOpen() const
{
    // Stays false once closing has started, even while the socket is still connected, so send()
    // drops requests from that point on.
    return m_socket.state() == QAbstractSocket::ConnectedState && !m_closing;
}

// The leave request goes out only on a live connection; close() runs in every case.
void SignalClient::leave()
{
    if (isOpen()) {
        livekit::SignalRequest request;
        request.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
        request.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
        send(request);
    }
    close();
}

// The flag comes first, so the disconnected signal this triggers is not reported as a loss.
void SignalClient::close()
{
    m_closing = true;
    m_pingTimer.stop();
    m_timeoutTimer.stop();
    // A connected socket gets a normal close handshake; any other state, such as still connecting,
    // is aborted.
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.close(QWebSocketProtocol::CloseCodeNormal);
    else
        m_socket.abort();
}

// Requests made while not open are dropped without notice.
void SignalClient::send(const livekit::SignalRequest& request)
{
    if (!isOpen())
        return;
    std::string bytes;
    request.SerializeToString(&bytes);
    m_socket.sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

void SignalClient::sendTrickle(const QString& candidateInit, int target)
{
    livekit::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidateInit.toStdString());
    // The int is passed through unchanged as the protobuf SignalTarget value.
    request.mutable_trickle()->set_target(livekit::SignalTarget(target));
    send(request);
}

// A value of zero or less turns off that part. The first ping goes out at once instead of one
// interval later, and the silence timer started here is re-armed by onBinary().
void SignalClient::startKeepAlive(int intervalSeconds, int timeoutSeconds)
{
    if (intervalSeconds > 0) {
        m_pingTimer.start(intervalSeconds * 1000);
        sendPing();
    }
    if (timeoutSeconds > 0) {
        m_timeoutTimer.setInterval(timeoutSeconds * 1000);
        m_timeoutTimer.start();
    }
}

// Sends two pings with the same timestamp: the plain ping field, and ping_req carrying the last
// measured round-trip time (0 until the first pong).
void SignalClient::sendPing()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    livekit::SignalRequest legacy;
    legacy.set_ping(now);
    send(legacy);
    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(now);
    ping.mutable_ping_req()->set_rtt(m_rtt);
    send(ping);
}

void SignalClient::onBinary(const QByteArray& frame)
{
    if (m_closing)
        return;
    livekit::SignalResponse message;
    if (!message.ParseFromArray(frame.constData(), int(frame.size()))) {
        qCWarning(lcSignal) << "malformed signalling frame dropped (" << frame.size() << "bytes)";
        return;
    }
    // A frame re-arms the silence timer only after startKeepAlive() gave it an interval and while
    // pings are running.
    if (m_timeoutTimer.interval() > 0 && m_pingTimer.isActive())
        m_timeoutTimer.start();
    if (message.has_pong_resp()) {
        // Round trip from the echoed send time: a ping sent at 1000 ms since the epoch and
        // answered at 1120 ms gives 120, which the next ping_req carries.
        m_rtt = QDateTime::currentMSecsSinceEpoch() - message.pong_resp().last_ping_timestamp();
        return;
    }
    // The plain pong is consumed here without updating the round-trip time.
    if (message.message_case() == livekit::SignalResponse::kPong)
        return;
    Q_EMIT response(message);
}

} // namespace velmora::voice
