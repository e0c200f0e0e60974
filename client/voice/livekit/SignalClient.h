#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace livekit {
class SignalRequest;
class SignalResponse;
} // namespace livekit

namespace velmora::voice {

// The signalling connection of a room: one WebSocket carrying one protobuf message per binary
// frame (SignalRequest out, SignalResponse in). Keeps the session alive with pings at the interval
// the join answer gives and reports the connection lost when nothing arrives within its time-out.
// Frames that do not parse are logged and dropped.
class SignalClient : public QObject {
    Q_OBJECT
public:
    explicit SignalClient(QObject* parent = nullptr);
    ~SignalClient() override;

    // The /rtc URL with its query for a fresh join (http→ws, https→wss, path + "rtc").
    static QUrl joinUrl(const QString& serverUrl, const QString& token, bool autoSubscribe, const QString& version);

    void open(const QString& serverUrl, const QString& token, bool autoSubscribe, const QString& version);
    // Sends `leave` (client initiated) and closes normally. No signals afterwards.
    void leave();
    // Closes without a leave; no signals afterwards.
    void close();
    bool isOpen() const;

    void send(const livekit::SignalRequest& request);
    void sendTrickle(const QString& candidateInit, int target);
    // Starts the keep-alive: a ping every `intervalSeconds`, lost after `timeoutSeconds` of silence.
    void startKeepAlive(int intervalSeconds, int timeoutSeconds);
    qint64 lastRttMs() const { return m_rtt; }

Q_SIGNALS:
    void opened();
    void response(const livekit::SignalResponse& response);
    // The socket closed or failed, or the keep-alive timed out (not after leave()/close()).
    void lost(const QString& reason);

private:
    void onBinary(const QByteArray& frame);
    void sendPing();

    QWebSocket m_socket;
    QTimer m_pingTimer;
    QTimer m_timeoutTimer;
    qint64 m_rtt = 0;
    bool m_closing = false;
};

} // namespace velmora::voice
