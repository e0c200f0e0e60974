#pragma once

#include "hub/RawJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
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

// An invocation decoded on the fast path: its record parsed by simdjson, the arguments handed over
// as parsed JSON instead of a QJsonArray. Valid only during the RecordSink::invocation() call.
struct RawInvocation {
    QString target;
    QString invocationId; // null when the sender waits for no completion
    RawJsonArray arguments;
    QByteArrayView record; // the record's text

    // The arguments exactly as Message::arguments holds them on the other path (QJsonDocument's
    // decoding of the same record), decoded on first use.
    const QJsonArray& jsonArguments() const;

private:
    mutable std::optional<QJsonArray> m_json;
};

// Where FrameReader::feed(data, sink) hands what it reads, record by record as each completes.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Whether any target is wanted raw: when none is, no record is parsed twice.
    virtual bool wantsRaw() const { return false; }
    // Whether the invocations of `target` go to invocation() rather than message().
    virtual bool wantsRaw(const QString& target) const
    {
        Q_UNUSED(target);
        return false;
    }
    // Each answers whether to go on reading this input: false when the connection it came from is
    // gone, and the rest of the input with it.
    virtual bool handshake(const HandshakeResponse& response) = 0;
    virtual bool message(Message&& message) = 0;
    virtual bool invocation(const RawInvocation& invocation)
    {
        Q_UNUSED(invocation);
        return true;
    }
    virtual void dropped(const QString& why) = 0;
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

    explicit FrameReader(qsizetype maxRecordBytes = kDefaultMaxRecordBytes);
    ~FrameReader();
    FrameReader(FrameReader&&) noexcept;
    FrameReader& operator=(FrameReader&&) noexcept;

    // Starts over for a new connection: the first record will be the handshake response.
    void reset(bool expectHandshake = true);
    // Reads everything in `data` and answers what it decoded (every invocation as a Message).
    FeedResult feed(QByteArrayView data);
    // Hands each record to `sink` as soon as it is complete. An invocation of a target the sink
    // wants raw is parsed with simdjson and handed over as a RawInvocation, provided QJsonDocument
    // would decode the record to the same invocation; any other record, and any record simdjson
    // refuses or that needs a closer look, is decoded exactly as feed(data) decodes it. Input fed
    // while a sink call runs (a handler that spins the event loop) is read after the current input.
    void feed(QByteArrayView data, RecordSink& sink);
    qsizetype bufferedBytes() const { return m_buffer.size(); }

private:
    struct RawParser;
    bool feedOnce(QByteArrayView data, RecordSink& sink);
    bool decode(QByteArrayView record, RecordSink& sink);
    bool decodeRaw(QByteArrayView record, RecordSink& sink, bool* handled);

    QByteArray m_buffer;
    std::unique_ptr<RawParser> m_raw;
    QByteArray m_backlog;
    bool m_feeding = false;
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
