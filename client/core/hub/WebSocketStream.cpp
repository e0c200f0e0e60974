/*
 * Implements a client WebSocket over a QTcpSocket or QSslSocket that the stream owns. open()
 * connects, onTransportConnected() sends the HTTP upgrade request, and onReadyRead() feeds each
 * read to readUpgradeAnswer() until the 101 answer is checked, then to readFrames(). readFrames()
 * is a resumable parser: its partial header, partial control payload and remaining payload count
 * are kept in members between reads, so a frame may split at any byte. Data payload is emitted as
 * it arrives, while control frames are gathered and answered in controlFrame(). m_closeSent limits
 * close frames to one, and m_disconnectedSent suppresses disconnected() and late errors after
 * abort() or failOpening().
 */
#include "WebSocketStream.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include <QtEndian>

namespace velmora::core {

namespace {

// Opcodes 0x8 and above are control frames, which readFrames tests with `>= kClose`.
constexpr quint8 kContinuation = 0x0;
constexpr quint8 kText = 0x1;
constexpr quint8 kBinary = 0x2;
constexpr quint8 kClose = 0x8;
constexpr quint8 kPing = 0x9;
constexpr quint8 kPong = 0xA;

// Close status codes: protocol error, message too big, and the code recorded when a close frame
// carries none.
constexpr quint16 kProtocolError = 1002;
constexpr quint16 kTooBig = 1009;
constexpr quint16 kNoStatus = 1005;

// Bound on the upgrade answer buffered before its blank line; a longer answer fails the open.
constexpr qsizetype kMaxAnswerBytes = 16 * 1024;
// Size of the single reused read buffer, and the limit placed on the socket's own read buffer.
constexpr qsizetype kReadChunkBytes = 64 * 1024;

// Bytes of a frame header given its first two bytes.
qsizetype headerLength(quint8 second)
{
    // The low seven bits choose the extended length (126 adds two bytes, 127 adds eight), and the
    // mask bit adds four. For example, 0xFE (masked, 126) gives 2+2+4 = 8, and the largest case
    // gives 14, the size of the header array in readFrames.
    const quint8 length = second & 0x7F;
    return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((second & 0x80) ? 4 : 0);
}

bool isSecure(const QUrl& url)
{
    return url.scheme() == QLatin1String("wss") || url.scheme() == QLatin1String("https");
}

QByteArray acceptFor(const QByteArray& key)
{
    // The server must answer with the Base64 SHA-1 of the sent key joined to the fixed value RFC
    // 6455 defines; readUpgradeAnswer compares this with Sec-WebSocket-Accept.
    return QCryptographicHash::hash(key + QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                    QCryptographicHash::Sha1)
        .toBase64();
}

// Whether a comma-separated header value holds `token` (case-insensitive).
bool hasToken(QByteArrayView value, QByteArrayView token)
{
    // Each comma-separated item is trimmed before the compare, so "keep-alive, Upgrade" matches
    // "upgrade".
    qsizetype at = 0;
    while (at <= value.size()) {
        qsizetype end = value.indexOf(',', at);
        if (end < 0)
            end = value.size();
        if (value.sliced(at, end - at).trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

// The bound applies to the total payload of one message across all its fragments, and it is
// checked at each frame header.
WebSocketStream::WebSocketStream(qsizetype maxMessageBytes, QObject* parent)
    : QObject(parent), m_maxMessageBytes(maxMessageBytes)
{
}

WebSocketStream::~WebSocketStream()
{
    // Detaching the signals first keeps the abort from calling back into the stream's slots while
    // it is being destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void WebSocketStream::open(const QUrl& url)
{
    // Once a socket has been made, even after a failure, further open() calls do nothing.
    if (m_socket)
        return;
    m_url = url;
    m_state = QAbstractSocket::ConnectingState;
    const bool secure = isSecure(url);
#if QT_CONFIG(ssl)
    // With TLS, the upgrade request must wait until encryption is up, so encrypted() rather than
    // connected() triggers it.
    if (secure) {
        auto* socket = new QSslSocket(this);
        m_socket = socket;
        connect(socket, &QSslSocket::encrypted, this, &WebSocketStream::onTransportConnected);
    }
#endif
    // Without TLS support, a secure address still gets a socket object but the open fails. The
    // error is queued, so the caller sees it after open() returns rather than from inside it.
    if (!m_socket) {
        m_socket = new QTcpSocket(this);
        if (secure) {
            m_state = QAbstractSocket::UnconnectedState;
            m_errorString = QStringLiteral("TLS is not available for %1").arg(url.toDisplayString());
            QMetaObject::invokeMethod(this, [this] { Q_EMIT errorOccurred(QAbstractSocket::SslInternalError); },
                                      Qt::QueuedConnection);
            return;
        }
        connect(m_socket, &QTcpSocket::connected, this, &WebSocketStream::onTransportConnected);
    }
    // Disables Nagle's algorithm, so small frames such as pongs go out at once.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The socket's own buffer is held to one read's worth: its chunks are then reused from read to
    // read instead of growing with whatever the kernel holds (fresh memory, page faults) and being
    // freed again.
    m_socket->setReadBufferSize(kReadChunkBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &WebSocketStream::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &WebSocketStream::onTransportDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &WebSocketStream::onTransportError);
    // When the URL names no port, the default follows the scheme: 443 for wss and https, 80
    // otherwise.
    const quint16 port = quint16(url.port(secure ? 443 : 80));
#if QT_CONFIG(ssl)
    if (secure) {
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(url.host(), port);
        return;
    }
#endif
    m_socket->connectToHost(url.host(), port);
}

void WebSocketStream::onTransportConnected()
{
    // The key is 16 random bytes, filled as four 32-bit words and then Base64-encoded. It is kept
    // in m_key to check the server's accept value.
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
    m_key = nonce.toBase64();
    QByteArray resource = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (resource.isEmpty())
        resource = "/";
    if (m_url.hasQuery())
        resource += '?' + m_url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 host contains colons, so it is bracketed. The port is added only when the URL names
    // one, giving for example [::1]:8080.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port() != -1)
        host += ':' + QByteArray::number(m_url.port());
    QByteArray request = "GET " + resource + " HTTP/1.1\r\nHost: " + host
                         + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + m_key
                         + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    m_socket->write(request);
}

void WebSocketStream::onReadyRead()
{
    // Allocated on the first read and reused for every later one.
    if (m_readBuffer.isEmpty())
        m_readBuffer.resize(kReadChunkBytes);
    // A receiver that spins the event loop must not have the buffer it reads overwritten: the
    // outer call reads on after it returns.
    if (m_reading)
        return;
    m_reading = true;
    // Reading stops when the socket is drained or when a handler returns false. False means the
    // stream failed, is closing, or was closed by a receiver, and the rest must not be parsed.
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const qint64 read = m_socket->read(m_readBuffer.data(), m_readBuffer.size());
        if (read <= 0)
            break;
        const QByteArrayView data(m_readBuffer.constData(), read);
        bool more = false;
        // Outside the connecting, connected and closing states, read bytes are dropped.
        if (m_state == QAbstractSocket::ConnectingState)
            more = readUpgradeAnswer(data);
        else if (m_state == QAbstractSocket::ConnectedState || m_state == QAbstractSocket::ClosingState)
            more = readFrames(data);
        if (!more)
            break;
    }
    m_reading = false;
}

bool WebSocketStream::readUpgradeAnswer(QByteArrayView data)
{
    m_answer.append(data);
    // Bytes after the blank line already belong to the first frames, and they are parsed once the
    // upgrade is accepted.
    const qsizetype end = m_answer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_answer.size() > kMaxAnswerBytes) {
            failOpening(QAbstractSocket::UnknownSocketError, QStringLiteral("The WebSocket upgrade answer is too long."));
            return false;
        }
        return true;
    }
    const QByteArray rest = m_answer.mid(end + 4);
    const QList<QByteArray> lines = m_answer.left(end).split('\n');
    m_answer.clear();
    // For example, "HTTP/1.1 101 Switching Protocols" splits into at least two parts, with "101"
    // as the second.
    const QByteArray status = lines.first().trimmed();
    const QList<QByteArray> statusParts = status.split(' ');
    if (statusParts.size() < 2 || !statusParts.first().startsWith("HTTP/1.") || statusParts.at(1) != "101") {
        failOpening(QAbstractSocket::ConnectionRefusedError,
                    QStringLiteral("The server refused the WebSocket upgrade: %1").arg(QString::fromLatin1(status)));
        return false;
    }
    QByteArray upgrade, connection, accept;
    bool extensions = false;
    // Header lines start at index 1. Lines without a colon, or starting with one, are skipped, and
    // trimming removes the '\r' left by splitting on '\n'.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value;
        else if (name == "connection")
            connection = value;
        else if (name == "sec-websocket-accept")
            accept = value;
        else if (name == "sec-websocket-extensions" && !value.isEmpty())
            extensions = true;
    }
    // Any negotiated extension is refused: none were offered, and frames are parsed without them.
    if (upgrade.compare("websocket", Qt::CaseInsensitive) != 0 || !hasToken(connection, "upgrade")
        || accept != acceptFor(m_key) || extensions) {
        failOpening(QAbstractSocket::UnknownSocketError, QStringLiteral("The WebSocket upgrade answer is not valid."));
        return false;
    }
    m_state = QAbstractSocket::ConnectedState;
    Q_EMIT connected();
    // A receiver of connected() may have closed or aborted the stream, and then the remaining
    // bytes are not parsed.
    if (m_state != QAbstractSocket::ConnectedState)
        return false;
    return rest.isEmpty() || readFrames(rest);
}

bool WebSocketStream::readFrames(QByteArrayView data)
{
    while (!data.isEmpty()) {
        // Nothing from the peer is read after its close frame.
        if (m_closeReceived)
            return false;
        // Inside a payload, take as much of it as this read holds. Control payloads gather in
        // m_control until complete, while data payloads are emitted piece by piece, so a frame
        // spread over two reads yields two payloadReceived calls.
        if (m_payloadLeft > 0) {
            const qsizetype take = qsizetype(qMin<qint64>(m_payloadLeft, data.size()));
            const QByteArrayView piece = data.first(take);
            data = data.sliced(take);
            m_payloadLeft -= take;
            if (m_frameOpcode >= kClose) {
                m_control.append(piece);
                if (m_payloadLeft == 0) {
                    const QByteArray payload = std::exchange(m_control, {});
                    if (!controlFrame(m_frameOpcode, payload))
                        return false;
                }
                continue;
            }
            // The message ends when the last byte of its final frame is handed over, so
            // m_inMessage is cleared before the emit.
            if (m_payloadLeft == 0 && m_frameFinal)
                m_inMessage = false;
            Q_EMIT payloadReceived(piece);
            // The receiver may close or abort the stream during the emit.
            if (m_state != QAbstractSocket::ConnectedState && m_state != QAbstractSocket::ClosingState)
                return false;
            continue;
        }

        // A frame header, whole in `data` or gathered over reads.
        uchar header[14];
        qsizetype headerSize = 0;
        // Fast path: no header is pending and this read holds the whole header, so it is copied
        // directly. Otherwise bytes go into m_header, first the two that fix its length and then
        // the rest, and the method returns true to wait for more when the read runs out.
        if (m_header.isEmpty() && data.size() >= 2 && data.size() >= headerLength(quint8(data[1]))) {
            headerSize = headerLength(quint8(data[1]));
            memcpy(header, data.data(), size_t(headerSize));
            data = data.sliced(headerSize);
        } else {
            while (m_header.size() < 2 && !data.isEmpty()) {
                m_header.append(data.front());
                data = data.sliced(1);
            }
            if (m_header.size() < 2)
                return true;
            const qsizetype need = headerLength(quint8(m_header[1])) - m_header.size();
            const qsizetype take = qMin(need, data.size());
            m_header.append(data.first(take));
            data = data.sliced(take);
            if (take < need)
                return true;
            headerSize = m_header.size();
            memcpy(header, m_header.constData(), size_t(headerSize));
            m_header.clear();
        }
        const bool final = header[0] & 0x80;
        const quint8 opcode = header[0] & 0x0F;
        // RSV1 to RSV3 must be zero because no extension is in use.
        if (header[0] & 0x70) {
            fail(kProtocolError, QStringLiteral("A WebSocket frame uses reserved bits."));
            return false;
        }
        // A server must never mask its frames.
        if (header[1] & 0x80) {
            fail(kProtocolError, QStringLiteral("The server sent a masked WebSocket frame."));
            return false;
        }
        qint64 length = header[1] & 0x7F;
        if (length == 126) {
            length = qFromBigEndian<quint16>(header + 2);
        } else if (length == 127) {
            const quint64 wide = qFromBigEndian<quint64>(header + 2);
            // The top bit of a 64-bit length must be zero.
            if (wide >> 63) {
                fail(kProtocolError, QStringLiteral("A WebSocket frame has an invalid length."));
                return false;
            }
            length = qint64(wide);
        }
        if (opcode >= kClose) {
            // A control frame must be final, carry at most 125 bytes, and be a close, ping or
            // pong, so opcodes 0xB to 0xF fail. An empty control frame is handled at once, since
            // no payload read will follow it.
            if (!final || length > 125 || (opcode != kClose && opcode != kPing && opcode != kPong)) {
                fail(kProtocolError, QStringLiteral("A WebSocket control frame is not valid."));
                return false;
            }
            m_frameOpcode = opcode;
            m_payloadLeft = length;
            if (length == 0 && !controlFrame(opcode, {}))
                return false;
            continue;
        }
        // A continuation is valid only inside a message, and a text or binary frame may only start
        // one. Opcodes 3 to 7 match neither and fail.
        const bool inOrder = opcode == kContinuation ? m_inMessage : (opcode == kText || opcode == kBinary) && !m_inMessage;
        if (!inOrder) {
            fail(kProtocolError, QStringLiteral("A WebSocket data frame is out of order or of an unknown kind."));
            return false;
        }
        if (opcode != kContinuation) {
            m_inMessage = true;
            m_messageBytes = 0;
        }
        // The check subtracts so that a huge 64-bit length cannot overflow a sum. For example,
        // with a bound of 1000 and 900 bytes so far, a 200-byte continuation fails with 1009.
        if (length > m_maxMessageBytes - m_messageBytes) {
            fail(kTooBig, QStringLiteral("A WebSocket message is larger than %1 bytes.").arg(m_maxMessageBytes));
            return false;
        }
        m_messageBytes += length;
        m_frameOpcode = opcode;
        m_frameFinal = final;
        m_payloadLeft = length;
        // An empty final frame ends its message at once, since no payload piece will follow to
        // clear m_inMessage.
        if (length == 0 && final)
            m_inMessage = false;
    }
    return true;
}

bool WebSocketStream::controlFrame(quint8 opcode, QByteArrayView payload)
{
    // A ping is answered with its own payload, unless we have already sent a close.
    if (opcode == kPing) {
        if (!m_closeSent)
            writeFrame(kPong, payload);
        return true;
    }
    if (opcode == kPong)
        return true;
    // Close: answer with the same code (unless we closed first), then the server ends the TCP
    // connection and disconnected() follows.
    m_closeReceived = true;
    // A one-byte payload cannot hold a code. An empty payload is recorded as 1005.
    if (payload.size() == 1) {
        fail(kProtocolError, QStringLiteral("A WebSocket close frame is not valid."));
        return false;
    }
    const quint16 code = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.data()) : kNoStatus;
    const QString reason = payload.size() > 2 ? QString::fromUtf8(payload.sliced(2)) : QString();
    if (!m_closeSent) {
        m_closeCode = code;
        m_closeReason = reason;
        // The reply echoes only the two-byte code. When we closed first, the code and reason we
        // sent are kept.
        writeFrame(kClose, payload.first(qMin<qsizetype>(payload.size(), 2)));
        m_closeSent = true;
    }
    m_state = QAbstractSocket::ClosingState;
    m_socket->disconnectFromHost();
    // Returning false stops parsing this read.
    return false;
}

void WebSocketStream::writeFrame(quint8 opcode, QByteArrayView payload)
{
    if (!m_socket)
        return;
    QByteArray frame;
    frame.reserve(payload.size() + 14);
    // Every frame sent is final and has the mask bit set. The length goes in seven bits below 126,
    // in 16 bits up to 65535, and in 64 bits beyond.
    frame.append(char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        const quint16 length = qToBigEndian(quint16(payload.size()));
        frame.append(reinterpret_cast<const char*>(&length), 2);
    } else {
        frame.append(char(0x80 | 127));
        const quint64 length = qToBigEndian(quint64(payload.size()));
        frame.append(reinterpret_cast<const char*>(&length), 8);
    }
    // A fresh random mask for each frame; payload byte i is XORed with mask byte i mod 4.
    const quint32 maskWord = QRandomGenerator::global()->generate();
    char mask[4];
    memcpy(mask, &maskWord, 4);
    frame.append(mask, 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    char* out = frame.data() + start;
    for (qsizetype i = 0; i < payload.size(); ++i)
        out[i] ^= mask[i & 3];
    m_socket->write(frame);
}

void WebSocketStream::sendTextMessage(QByteArrayView utf8)
{
    // Also ignored once closing has begun.
    if (m_state == QAbstractSocket::ConnectedState && !m_closeSent)
        writeFrame(kText, utf8);
}

void WebSocketStream::close(quint16 code, const QString& reason)
{
    // With no open connection there is no handshake to perform, so close() drops the connection
    // the same way abort() does.
    if (m_state != QAbstractSocket::ConnectedState) {
        abort();
        return;
    }
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian(code, payload.data());
    // The close payload may hold at most 125 bytes: 2 for the code and up to 123 of reason.
    payload.append(reason.toUtf8().left(123));
    writeFrame(kClose, payload);
    m_closeSent = true;
    m_closeCode = code;
    m_closeReason = reason;
    m_state = QAbstractSocket::ClosingState;
}

void WebSocketStream::abort()
{
    // Together with detaching the signals, this keeps the socket's later disconnect from being
    // reported.
    m_state = QAbstractSocket::UnconnectedState;
    m_disconnectedSent = true;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void WebSocketStream::fail(quint16 code, const QString& reason)
{
    m_errorString = reason;
    // A close frame is sent only from ConnectedState and only once; in any other state the
    // connection is just ended.
    if (!m_closeSent && m_state == QAbstractSocket::ConnectedState) {
        QByteArray payload(2, Qt::Uninitialized);
        qToBigEndian(code, payload.data());
        payload.append(reason.toUtf8().left(123));
        writeFrame(kClose, payload);
        m_closeSent = true;
        m_closeCode = code;
        m_closeReason = reason;
    }
    m_state = QAbstractSocket::ClosingState;
    m_socket->disconnectFromHost();
}

void WebSocketStream::failOpening(QAbstractSocket::SocketError error, const QString& text)
{
    m_errorString = text;
    // A failed open reports only errorOccurred, never disconnected().
    m_state = QAbstractSocket::UnconnectedState;
    m_disconnectedSent = true;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    Q_EMIT errorOccurred(error);
}

void WebSocketStream::onTransportDisconnected()
{
    m_state = QAbstractSocket::UnconnectedState;
    // disconnected() is emitted at most once, and never after abort() or failOpening().
    if (std::exchange(m_disconnectedSent, true))
        return;
    Q_EMIT disconnected();
}

void WebSocketStream::onTransportError(QAbstractSocket::SocketError error)
{
    // The peer ending the TCP connection after the closing handshake is how a WebSocket ends.
    if (error == QAbstractSocket::RemoteHostClosedError && (m_closeReceived || m_closeSent))
        return;
    // Errors after abort() or failOpening() go unreported.
    if (m_disconnectedSent)
        return;
    m_errorString = m_socket ? m_socket->errorString() : QString();
    Q_EMIT errorOccurred(error);
}

} // namespace velmora::core
