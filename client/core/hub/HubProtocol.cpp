/*
 * Encodes and decodes SignalR JSON hub records. FrameReader cuts incoming bytes at the record
 * separator and buffers an unfinished record up to a size limit. It treats the first record of a
 * connection as the handshake response and hands every later record to a RecordSink. Each record
 * goes through parseMessage(), which validates it with QJsonDocument; invocations whose target the
 * sink wants raw first try decodeRaw(), which parses with simdjson and falls back whenever it
 * cannot prove both parsers agree. The encode functions build outgoing records, each ending in the
 * separator.
 */
#include "hub/HubProtocol.h"

#include "hub/RawJsonSimd.h"

#include <QScopeGuard>

#include <cmath>

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::core::hubprotocol {

namespace {

// Serialises without whitespace and appends the separator, so the result is one complete record
// ready to send.
QByteArray record(const QJsonObject& object)
{
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    bytes.append(kRecordSeparator);
    return bytes;
}

std::optional<QJsonObject> parseObject(QByteArrayView bytes, QString* why)
{
    QJsonParseError error{};
    // fromRawData wraps the view's bytes without copying them into a new QByteArray; the wrapper
    // lives only for this call.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), bytes.size()), &error);
    // why is written without a null check on every failure, so callers must pass a valid pointer;
    // parseMessage() passes its own fallback string for that reason.
    if (error.error != QJsonParseError::NoError) {
        *why = QStringLiteral("invalid JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        *why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

// An optional string field: absent is fine, present must be a string.
bool optionalString(const QJsonObject& object, QLatin1StringView name, QString* out, QString* why)
{
    const QJsonValue value = object.value(name);
    // A JSON null counts as absent: {"invocationId": null} succeeds and leaves *out untouched.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString()) {
        *why = QStringLiteral("'%1' is not a string").arg(name);
        return false;
    }
    *out = value.toString();
    return true;
}

} // namespace

std::optional<Message> parseMessage(QByteArrayView bytes, QString* why)
{
    QString reason;
    // Binds the reason to the caller's string, or to a local one when why is null, so every
    // failure path below can write it unconditionally.
    QString& problem = why ? *why : reason;
    const std::optional<QJsonObject> parsed = parseObject(bytes, &problem);
    if (!parsed)
        return std::nullopt;
    const QJsonObject& object = *parsed;
    const QJsonValue typeValue = object.value(QLatin1StringView("type"));
    // QJsonValue::isDouble() holds for any JSON number, so a type written as 1 passes here.
    if (!typeValue.isDouble()) {
        problem = QStringLiteral("missing or non-numeric 'type'");
        return std::nullopt;
    }
    const double typeNumber = typeValue.toDouble();
    // Only small whole numbers name a message type; anything else (a fraction, or a number no int
    // holds, whose conversion would be undefined) is an unknown type.
    const int type = typeNumber >= 0 && typeNumber <= 100 && typeNumber == std::trunc(typeNumber) ? int(typeNumber) : -1;
    Message message;
    switch (type) {
    case int(MessageType::Invocation): {
        message.type = MessageType::Invocation;
        // The id is optional: without one the sender expects no completion. The target below must
        // be a non-empty string.
        if (!optionalString(object, QLatin1StringView("invocationId"), &message.invocationId, &problem))
            return std::nullopt;
        const QJsonValue target = object.value(QLatin1StringView("target"));
        if (!target.isString() || target.toString().isEmpty()) {
            problem = QStringLiteral("invocation without a 'target'");
            return std::nullopt;
        }
        message.target = target.toString();
        const QJsonValue arguments = object.value(QLatin1StringView("arguments"));
        // An empty array is accepted; only a missing or non-array value is refused.
        if (!arguments.isArray()) {
            problem = QStringLiteral("invocation without an 'arguments' array");
            return std::nullopt;
        }
        message.arguments = arguments.toArray();
        break;
    }
    case int(MessageType::Completion): {
        message.type = MessageType::Completion;
        const QJsonValue id = object.value(QLatin1StringView("invocationId"));
        if (!id.isString() || id.toString().isEmpty()) {
            problem = QStringLiteral("completion without an 'invocationId'");
            return std::nullopt;
        }
        message.invocationId = id.toString();
        // contains() rather than a value test, so "result": null still sets hasResult; with no
        // result field, message.result stays undefined.
        message.hasResult = object.contains(QLatin1StringView("result"));
        message.hasError = object.contains(QLatin1StringView("error"));
        if (message.hasResult && message.hasError) {
            problem = QStringLiteral("completion with both 'result' and 'error'");
            return std::nullopt;
        }
        // A completion with neither field is accepted as one with no result, both flags false.
        if (message.hasError && !object.value(QLatin1StringView("error")).isString()) {
            problem = QStringLiteral("completion 'error' is not a string");
            return std::nullopt;
        }
        message.result = object.value(QLatin1StringView("result"));
        message.error = object.value(QLatin1StringView("error")).toString();
        break;
    }
    case int(MessageType::StreamItem):
    case int(MessageType::StreamInvocation):
    case int(MessageType::CancelInvocation):
        // Valid protocol messages for streaming, which this client never asks for.
        message.type = MessageType(int(typeNumber));
        message.invocationId = object.value(QLatin1StringView("invocationId")).toString();
        break;
    case int(MessageType::Ping):
        message.type = MessageType::Ping;
        break;
    case int(MessageType::Close): {
        message.type = MessageType::Close;
        if (!optionalString(object, QLatin1StringView("error"), &message.error, &problem))
            return std::nullopt;
        // An empty error string counts as no error.
        message.hasError = !message.error.isEmpty();
        const QJsonValue allow = object.value(QLatin1StringView("allowReconnect"));
        // Absent or null means reconnecting is not allowed, through toBool(false) below.
        if (!allow.isUndefined() && !allow.isNull() && !allow.isBool()) {
            problem = QStringLiteral("'allowReconnect' is not a boolean");
            return std::nullopt;
        }
        message.allowReconnect = allow.toBool(false);
        break;
    }
    default:
        // Also reached for the whole numbers 0 and 8 to 100, and for every number mapped to -1;
        // the reason prints the number as sent, e.g. 1.5.
        problem = QStringLiteral("unknown message type %1").arg(typeNumber);
        return std::nullopt;
    }
    if (typeNumber != double(int(typeNumber))) {
        problem = QStringLiteral("unknown message type %1").arg(typeNumber);
        return std::nullopt;
    }
    return message;
}

HandshakeResponse parseHandshakeResponse(QByteArrayView bytes)
{
    QString why;
    const std::optional<QJsonObject> object = parseObject(bytes, &why);
    // A record that is not a JSON object fails the handshake, with parseObject's reason appended.
    if (!object)
        return {QStringLiteral("Error parsing handshake response: ") + why};
    // The handshake response carries no type field, so a record that has one is an ordinary hub
    // message arriving where the response should be.
    if (object->contains(QLatin1StringView("type")))
        return {QStringLiteral("Expected a handshake response from the server.")};
    const QJsonValue error = object->value(QLatin1StringView("error"));
    // Any non-null error value fails, even an empty string, since the prefix keeps the error text
    // non-empty; toVariant() also renders a non-string error, such as a number, as text.
    if (!error.isUndefined() && !error.isNull())
        return {QStringLiteral("Server returned handshake error: ") + error.toVariant().toString()};
    return {};
}

const QJsonArray& RawInvocation::jsonArguments() const
{
    // Decoded lazily by running the whole record through parseMessage() again, so the result
    // matches the ordinary path exactly. A record that fails there caches an empty array rather
    // than being retried.
    if (!m_json) {
        QString why;
        std::optional<Message> message = parseMessage(record, &why);
        m_json = message ? std::move(message->arguments) : QJsonArray();
    }
    return *m_json;
}

namespace {

namespace dom = simdjson::dom;

// Whether the document holds a number that QJsonDocument refuses although simdjson takes it: a
// non-zero number that underflows to zero (1e-400, 0.000…1) is an error there. Zero itself is
// fine for both, but the two cannot be told apart here, so every zero written as a fraction or
// with an exponent sends its record the ordinary way.
bool holdsZeroFraction(const dom::element& element)
{
    switch (element.type()) {
    case dom::element_type::ARRAY:
        for (const dom::element item : dom::array(element))
            if (holdsZeroFraction(item))
                return true;
        return false;
    case dom::element_type::OBJECT:
        for (const dom::key_value_pair field : dom::object(element))
            if (holdsZeroFraction(field.value))
                return true;
        return false;
    case dom::element_type::DOUBLE:
        // simdjson types integer literals such as 0 as INT64 or UINT64, so only forms like 0.0,
        // 0e3 or 1e-400 reach this test.
        return double(element) == 0;
    default:
        return false;
    }
}

} // namespace

// Holds the simdjson parser, which keeps its buffers from one record to the next.
struct FrameReader::RawParser {
    dom::parser parser;
};

FrameReader::FrameReader(qsizetype maxRecordBytes) : m_maxRecordBytes(maxRecordBytes) {}
FrameReader::~FrameReader() = default;
FrameReader::FrameReader(FrameReader&&) noexcept = default;
FrameReader& FrameReader::operator=(FrameReader&&) noexcept = default;

// Clears a half-received record, the backlog and the discard and refusal states, so nothing from
// the previous connection carries into the next.
void FrameReader::reset(bool expectHandshake)
{
    m_buffer.clear();
    m_backlog.clear();
    m_expectHandshake = expectHandshake;
    m_discardingOversized = false;
    m_handshakeRefused = false;
}

FeedResult FrameReader::feed(QByteArrayView data)
{
    // A sink that keeps everything: it never wants raw invocations, so each invocation arrives as
    // a Message, and it always answers true, so the whole input is read.
    struct Collect : RecordSink {
        FeedResult result;
        bool handshake(const HandshakeResponse& response) override
        {
            result.handshake = response;
            return true;
        }
        bool message(Message&& message) override
        {
            result.messages.push_back(std::move(message));
            return true;
        }
        void dropped(const QString& why) override { result.dropped.append(why); }
    } collect;
    feed(data, collect);
    return std::move(collect.result);
}

void FrameReader::feed(QByteArrayView data, RecordSink& sink)
{
    if (m_feeding) {
        // From inside a sink call: the input being read comes first.
        m_backlog.append(data);
        return;
    }
    m_feeding = true;
    // The guard clears m_feeding on every exit, including an exception thrown by a sink.
    const auto done = qScopeGuard([this] { m_feeding = false; });
    bool goOn = feedOnce(data, sink);
    // Each round takes the whole backlog, so bytes queued during that round wait for the next one.
    while (goOn && !m_backlog.isEmpty()) {
        const QByteArray more = std::exchange(m_backlog, {});
        goOn = feedOnce(more, sink);
    }
    // Once a sink answers false the connection is gone, so input queued meanwhile is thrown away
    // rather than read later.
    m_backlog.clear();
}

bool FrameReader::feedOnce(QByteArrayView data, RecordSink& sink)
{
    if (m_handshakeRefused)
        return false; // nothing after a refused handshake is ours to read, in this message or later ones
    qsizetype offset = 0;
    while (offset < data.size()) {
        // Each iteration handles one separator-terminated piece, which may finish a record begun
        // in an earlier call.
        const qsizetype end = data.indexOf(kRecordSeparator, offset);
        if (end < 0) {
            // The rest is the start of a record that a later message completes.
            const qsizetype tail = data.size() - offset;
            // Still inside a dropped record: the rest of its bytes are thrown away.
            if (m_discardingOversized)
                break;
            // Worked case with a limit of 10: 6 bytes buffered plus a 5-byte tail make 11, so the
            // record is dropped and everything up to its separator is skipped, in this call and
            // later ones.
            if (m_buffer.size() + tail > m_maxRecordBytes) {
                sink.dropped(QStringLiteral("record larger than %1 bytes").arg(m_maxRecordBytes));
                m_buffer.clear();
                m_discardingOversized = true;
                break;
            }
            m_buffer.append(data.sliced(offset));
            break;
        }
        QByteArrayView piece = data.sliced(offset, end - offset);
        // Steps past the separator, so the next search starts at the following record.
        offset = end + 1;
        if (m_discardingOversized) {
            // The separator ends the oversized record; decoding resumes after it.
            m_discardingOversized = false;
            continue;
        }
        // A record completed from the buffer is taken out of it, so that the sink may reset or
        // feed this reader meanwhile.
        QByteArray assembled;
        QByteArrayView whole = piece;
        if (!m_buffer.isEmpty()) {
            // This record's separator is already here, so only this record is dropped and no
            // discard state is needed.
            if (m_buffer.size() + piece.size() > m_maxRecordBytes) {
                sink.dropped(QStringLiteral("record larger than %1 bytes").arg(m_maxRecordBytes));
                m_buffer.clear();
                continue;
            }
            m_buffer.append(piece);
            assembled = std::exchange(m_buffer, {});
            whole = assembled;
        } else if (piece.size() > m_maxRecordBytes) {
            sink.dropped(QStringLiteral("record larger than %1 bytes").arg(m_maxRecordBytes));
            continue;
        }
        // A false answer ends this input; the bytes after this record are not read.
        if (!decode(whole, sink))
            return false;
    }
    return true;
}

bool FrameReader::decode(QByteArrayView record, RecordSink& sink)
{
    // Only the first record is the handshake, whatever it contains; a refusal makes feedOnce()
    // ignore everything afterwards until reset().
    if (m_expectHandshake) {
        m_expectHandshake = false;
        const HandshakeResponse response = parseHandshakeResponse(record);
        m_handshakeRefused = !response.ok();
        // Stops on refusal even when the sink would go on.
        return sink.handshake(response) && response.ok();
    }
    // Whitespace-only records, such as the empty piece between two adjacent separators, are
    // reported rather than parsed.
    if (record.trimmed().isEmpty()) {
        sink.dropped(QStringLiteral("empty record"));
        return true;
    }
    // The cheap wantsRaw() check comes first, so a sink that wants nothing raw never pays for a
    // simdjson parse.
    if (sink.wantsRaw()) {
        bool handled = false;
        const bool goOn = decodeRaw(record, sink, &handled);
        // handled stays false whenever decodeRaw() declined, and the record then falls through to
        // parseMessage().
        if (handled)
            return goOn;
    }
    QString why;
    if (std::optional<Message> message = parseMessage(record, &why))
        return sink.message(std::move(*message));
    sink.dropped(why);
    return true;
}

// The fast path takes only what it can prove QJsonDocument decodes to the same invocation: a
// document simdjson accepts (it refuses lone surrogates, unescaped control characters, invalid
// escapes and numbers out of range, all of which QJsonDocument is more lenient with, but accepts
// nothing that QJsonDocument refuses, short of the underflowing numbers looked for here) whose
// envelope is a well-formed invocation. Everything else is left to parseMessage().
bool FrameReader::decodeRaw(QByteArrayView record, RecordSink& sink, bool* handled)
{
    // Created on first raw use and kept, so later records reuse its buffers.
    if (!m_raw)
        m_raw = std::make_unique<RawParser>();
    dom::element root;
    // true lets simdjson copy the record into a padded buffer, as the view's bytes carry no
    // padding. A parse error returns with handled unset, sending the record the ordinary way.
    if (m_raw->parser.parse(record.data(), size_t(record.size()), true).get(root))
        return true;
    if (root.type() != dom::element_type::OBJECT)
        return true;
    const RawJsonObject envelope = rawJsonValue(root).toObject();
    const RawJsonValue type = envelope.value(QLatin1StringView("type"));
    // Numbers compare as doubles, so a type written as 1.0 also qualifies, as in parseMessage().
    if (!type.isDouble() || type.toDouble() != double(MessageType::Invocation))
        return true;
    const RawJsonValue id = envelope.value(QLatin1StringView("invocationId"));
    // Mirrors optionalString(): an absent or null id is fine, and any other non-string sends the
    // record the ordinary way.
    if (!id.isUndefined() && !id.isNull() && !id.isString())
        return true;
    const RawJsonValue target = envelope.value(QLatin1StringView("target"));
    const RawJsonValue arguments = envelope.value(QLatin1StringView("arguments"));
    if (!target.isString() || !arguments.isArray())
        return true;
    RawInvocation invocation;
    invocation.target = target.toString();
    // The walk over the whole tree in holdsZeroFraction() comes last, after the cheaper checks and
    // only for targets the sink wants.
    if (invocation.target.isEmpty() || !sink.wantsRaw(invocation.target) || holdsZeroFraction(root))
        return true;
    // A missing or null id gives a null QString here.
    invocation.invocationId = id.toString();
    invocation.arguments = arguments.toArray();
    // The view points into the caller's input, so the RawInvocation is only usable during the sink
    // call.
    invocation.record = record;
    *handled = true;
    return sink.invocation(invocation);
}

QByteArray encodeHandshakeRequest()
{
    return QByteArrayLiteral("{\"protocol\":\"json\",\"version\":1}") + kRecordSeparator;
}

QByteArray encodeInvocation(const QString& invocationId, const QString& target, const QJsonArray& arguments)
{
    QJsonObject object{{QStringLiteral("type"), int(MessageType::Invocation)},
                       {QStringLiteral("target"), target},
                       {QStringLiteral("arguments"), arguments}};
    // Without an id the server owes no completion, so the field is left out rather than sent
    // empty.
    if (!invocationId.isEmpty())
        object.insert(QStringLiteral("invocationId"), invocationId);
    return record(object);
}

QByteArray encodeCompletionError(const QString& invocationId, const QString& error)
{
    return record({{QStringLiteral("type"), int(MessageType::Completion)},
                   {QStringLiteral("invocationId"), invocationId},
                   {QStringLiteral("error"), error}});
}

// Fixed texts whose type numbers equal MessageType::Ping and MessageType::Close.
QByteArray encodePing() { return QByteArrayLiteral("{\"type\":6}") + kRecordSeparator; }
QByteArray encodeClose() { return QByteArrayLiteral("{\"type\":7}") + kRecordSeparator; }

} // namespace velmora::core::hubprotocol
