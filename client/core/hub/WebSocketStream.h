#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QUrl>

class QTcpSocket;

namespace velmora::core {

// The client side of a WebSocket (RFC 6455) for the hub, reading received payloads as the bytes
// they arrive in. QWebSocket turns every text message into a QString and the hub would turn it
// back into UTF-8; the hub reads records separated by a marker byte and keeps partial records
// itself, so the payload of text and binary messages is handed over piece by piece, straight out
// of the read buffer, without assembling whole messages.
//
// Opens ws:// and wss:// (also http:// and https://) addresses through the application's proxy
// settings; checks the upgrade answer; answers pings; closes with 1002 on a protocol fault and
// with 1009 when one message grows past the bound; sends text messages masked, as a client must.
class WebSocketStream : public QObject {
    Q_OBJECT
public:
    explicit WebSocketStream(qsizetype maxMessageBytes, QObject* parent = nullptr);
    ~WebSocketStream() override;

    void open(const QUrl& url);
    // The whole message in one frame; ignored unless connected.
    void sendTextMessage(QByteArrayView utf8);
    // Starts the closing handshake; disconnected() follows when the peer answers or drops.
    void close(quint16 code = 1000, const QString& reason = QString());
    // Drops the connection at once, without the closing handshake and without signals.
    void abort();

    // ConnectedState only between the upgrade and the start of closing.
    QAbstractSocket::SocketState state() const { return m_state; }
    // The code and reason of the close frame received (or sent, when we closed first); 1006 when
    // the connection ended without one.
    quint16 closeCode() const { return m_closeCode; }
    QString closeReason() const { return m_closeReason; }
    QString errorString() const { return m_errorString; }

Q_SIGNALS:
    void connected();
    // A piece of the payload of a text or binary message, valid during the call only.
    void payloadReceived(QByteArrayView data);
    void disconnected();
    void errorOccurred(QAbstractSocket::SocketError error);

private:
    void onTransportConnected();
    void onReadyRead();
    void onTransportDisconnected();
    void onTransportError(QAbstractSocket::SocketError error);
    bool readUpgradeAnswer(QByteArrayView data);
    bool readFrames(QByteArrayView data);
    bool controlFrame(quint8 opcode, QByteArrayView payload);
    void writeFrame(quint8 opcode, QByteArrayView payload);
    void fail(quint16 code, const QString& reason);
    void failOpening(QAbstractSocket::SocketError error, const QString& text);

    qsizetype m_maxMessageBytes;
    QTcpSocket* m_socket = nullptr;
    QAbstractSocket::SocketState m_state = QAbstractSocket::UnconnectedState;
    QUrl m_url;
    QByteArray m_key;
    QByteArray m_answer;   // the upgrade answer until its blank line
    QByteArray m_header;   // a frame header split between reads
    QByteArray m_control;  // the payload of a control frame split between reads
    QByteArray m_readBuffer;
    qint64 m_payloadLeft = 0; // of the current frame
    quint8 m_frameOpcode = 0;
    bool m_frameFinal = false;
    bool m_inMessage = false;
    qint64 m_messageBytes = 0;
    bool m_closeSent = false;
    bool m_closeReceived = false;
    bool m_disconnectedSent = false;
    bool m_reading = false;
    quint16 m_closeCode = 1006;
    QString m_closeReason;
    QString m_errorString;
};

} // namespace velmora::core
