#include "hub/HubProtocol.h"

#include <cmath>

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::core::hubprotocol {

namespace {

QByteArray record(const QJsonObject& object)
{
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    bytes.append(kRecordSeparator);
    return bytes;
}

std::optional<QJsonObject> parseObject(QByteArrayView bytes, QString* why)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), bytes.size()), &error);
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
    QString& problem = why ? *why : reason;
    const std::optional<QJsonObject> parsed = parseObject(bytes, &problem);
    if (!parsed)
        return std::nullopt;
    const QJsonObject& object = *parsed;
    const QJsonValue typeValue = object.value(QLatin1StringView("type"));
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
        if (!optionalString(object, QLatin1StringView("invocationId"), &message.invocationId, &problem))
            return std::nullopt;
        const QJsonValue target = object.value(QLatin1StringView("target"));
        if (!target.isString() || target.toString().isEmpty()) {
            problem = QStringLiteral("invocation without a 'target'");
            return std::nullopt;
        }
        message.target = target.toString();
        const QJsonValue arguments = object.value(QLatin1StringView("arguments"));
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
        message.hasResult = object.contains(QLatin1StringView("result"));
        message.hasError = object.contains(QLatin1StringView("error"));
        if (message.hasResult && message.hasError) {
            problem = QStringLiteral("completion with both 'result' and 'error'");
            return std::nullopt;
        }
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
        message.hasError = !message.error.isEmpty();
        const QJsonValue allow = object.value(QLatin1StringView("allowReconnect"));
        if (!allow.isUndefined() && !allow.isNull() && !allow.isBool()) {
            problem = QStringLiteral("'allowReconnect' is not a boolean");
            return std::nullopt;
        }
        message.allowReconnect = allow.toBool(false);
        break;
    }
    default:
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
    if (!object)
        return {QStringLiteral("Error parsing handshake response: ") + why};
    if (object->contains(QLatin1StringView("type")))
        return {QStringLiteral("Expected a handshake response from the server.")};
    const QJsonValue error = object->value(QLatin1StringView("error"));
    if (!error.isUndefined() && !error.isNull())
        return {QStringLiteral("Server returned handshake error: ") + error.toVariant().toString()};
    return {};
}

void FrameReader::reset(bool expectHandshake)
{
    m_buffer.clear();
    m_expectHandshake = expectHandshake;
    m_discardingOversized = false;
    m_handshakeRefused = false;
}

FeedResult FrameReader::feed(QByteArrayView data)
{
    FeedResult result;
    if (m_handshakeRefused)
        return result; // nothing after a refused handshake is ours to read, in this message or later ones
    qsizetype offset = 0;
    while (offset < data.size()) {
        const qsizetype end = data.indexOf(kRecordSeparator, offset);
        if (end < 0) {
            // The rest is the start of a record that a later message completes.
            const qsizetype tail = data.size() - offset;
            if (m_discardingOversized)
                break;
            if (m_buffer.size() + tail > m_maxRecordBytes) {
                result.dropped.append(QStringLiteral("record larger than %1 bytes").arg(m_maxRecordBytes));
                m_buffer.clear();
                m_discardingOversized = true;
                break;
            }
            m_buffer.append(data.sliced(offset));
            break;
        }
        QByteArrayView piece = data.sliced(offset, end - offset);
        offset = end + 1;
        if (m_discardingOversized) {
            // The separator ends the oversized record; decoding resumes after it.
            m_discardingOversized = false;
            continue;
        }
        QByteArrayView whole = piece;
        if (!m_buffer.isEmpty()) {
            if (m_buffer.size() + piece.size() > m_maxRecordBytes) {
                result.dropped.append(QStringLiteral("record larger than %1 bytes").arg(m_maxRecordBytes));
                m_buffer.clear();
                continue;
            }
            m_buffer.append(piece);
            whole = m_buffer;
        } else if (piece.size() > m_maxRecordBytes) {
            result.dropped.append(QStringLiteral("record larger than %1 bytes").arg(m_maxRecordBytes));
            continue;
        }
        if (m_expectHandshake) {
            m_expectHandshake = false;
            result.handshake = parseHandshakeResponse(whole);
        } else if (whole.trimmed().isEmpty()) {
            result.dropped.append(QStringLiteral("empty record"));
        } else {
            QString why;
            if (std::optional<Message> message = parseMessage(whole, &why))
                result.messages.push_back(std::move(*message));
            else
                result.dropped.append(why);
        }
        m_buffer.clear();
        if (result.handshake && !result.handshake->ok()) {
            m_handshakeRefused = true;
            break;
        }
    }
    return result;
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

QByteArray encodePing() { return QByteArrayLiteral("{\"type\":6}") + kRecordSeparator; }
QByteArray encodeClose() { return QByteArrayLiteral("{\"type\":7}") + kRecordSeparator; }

} // namespace velmora::core::hubprotocol
