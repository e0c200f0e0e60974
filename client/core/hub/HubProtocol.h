#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velmora::core {

// The SignalR JSON hub protocol: every record is one JSON object followed by the record separator
// 0x1E. A WebSocket message may carry several records or a part of one, so records are cut from a
// running buffer rather than taken one per message.
namespace hubprotocol {

inline constexpr char kRecordSeparator = '\x1e';

enum class MessageType {
    Invocation = 1,
    StreamItem = 2,
    Completion = 3,
    StreamInvocation = 4,
    CancelInvocation = 5,
    Ping = 6,
    Close = 7,
};

// One decoded hub message. Only the fields of its type are meaningful.
struct Message {
    MessageType type = MessageType::Ping;
    QString invocationId;     // Invocation (when the sender waits for a completion), Completion
    QString target;           // Invocation
    QJsonArray arguments;     // Invocation
    QJsonValue result;        // Completion with a result
    bool hasResult = false;
    QString error;            // Completion or Close with an error
    bool hasError = false;
    bool allowReconnect = false; // Close
};

// The answer to our handshake request: empty error on success.
struct HandshakeResponse {
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// What one call to FrameReader::feed() produced.
struct FeedResult {
    std::optional<HandshakeResponse> handshake; // set once, for the first record of a connection
    std::vector<Message> messages;
    QStringList dropped; // why each dropped record was dropped (no record content, it may be private)
};

// Decodes one record (without its separator). Returns the message, or nothing with the reason in
// `why` when the record is not a message this client understands.
std::optional<Message> parseMessage(QByteArrayView record, QString* why);
HandshakeResponse parseHandshakeResponse(QByteArrayView record);

// Cuts records out of the incoming byte stream of one connection and decodes them. Pure: no I/O,
// no timers, so it can be driven by a table or a fuzzer. A malformed record is dropped and
// reported; the records after it are still decoded.
class FrameReader {
public:
    // An unterminated record longer than this is discarded (a peer that never sends a separator
    // must not grow the buffer without end).
    static constexpr qsizetype kDefaultMaxRecordBytes = 32 * 1024 * 1024;

    explicit FrameReader(qsizetype maxRecordBytes = kDefaultMaxRecordBytes) : m_maxRecordBytes(maxRecordBytes) {}

    // Starts over for a new connection: the first record will be the handshake response.
    void reset(bool expectHandshake = true);
    FeedResult feed(QByteArrayView data);
    qsizetype bufferedBytes() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    qsizetype m_maxRecordBytes;
    bool m_expectHandshake = true;
    bool m_discardingOversized = false;
    bool m_handshakeRefused = false;
};

QByteArray encodeHandshakeRequest();
QByteArray encodeInvocation(const QString& invocationId, const QString& target, const QJsonArray& arguments);
QByteArray encodeCompletionError(const QString& invocationId, const QString& error);
QByteArray encodePing();
QByteArray encodeClose();

} // namespace hubprotocol
} // namespace velmora::core
