/*
 * Decodes and encodes the messaging service's message records between JSON and plain structs. One
 * set of template decoders reads through the JsonFields accessors, so a QJsonObject from a service
 * answer and a hub event payload in either form yield the same record. Decoding a message also
 * turns its createdAt text into milliseconds once. A hand-written reader handles the service's
 * fixed UTC form, and QDateTime is the fallback. The toJson methods write the same field names
 * back, with JSON null for the nullable texts, and MessagePage wraps the history and context list
 * answers.
 */
#include "MessageRecords.h"

#include <QDateTime>

#include <cmath>
#include <limits>
#include <optional>

namespace velmora::messaging {

namespace {

using core::JsonFields;
using core::RawJsonObject;

// A null QString becomes JSON null, while an empty but non-null one stays a string, so the
// nullable fields round-trip as sent.
QJsonValue nullable(const QString& value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// A JSON number as a whole number: fractions cut toward zero, anything beyond 64 bits held at the
// nearest end (a plain conversion of such a double is undefined).
qint64 wholeNumber(double value)
{
    // NaN fails every comparison below, so without this test it would reach the cast.
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

// Reads two ASCII digits as a number, so "05" gives 5. It returns -1 when either character is not
// a digit, and the caller's range tests then reject that value.
int twoDigits(const QChar* at)
{
    const char16_t a = at[0].unicode();
    const char16_t b = at[1].unicode();
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9')
        return -1;
    return (a - u'0') * 10 + (b - u'0');
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
qint64 daysFromCivil(int year, int month, int day)
{
    // Counts years from March, so January and February belong to the previous year and a leap day
    // falls last in the year.
    year -= month <= 2 ? 1 : 0;
    // Floors the division for negative years, so each 400-year era of 146097 days starts on a
    // whole era.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    // Gives the day within the March-based year: March maps to 0 and February to 11. For May, (153
    // * 2 + 2) / 5 = 61, the 31 days of March plus the 30 of April.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Trace for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4
    // * 146097 + 135080 = 719468, so the subtraction gives 0.
    return qint64(era) * 146097 + dayOfEra - 719468;
}

// The form the service writes every time, "2024-05-01T12:00:00.000Z" (or without the
// milliseconds), read by hand: the general parser costs more than the rest of a message together.
// Anything else, or any field out of its range, is left to QDateTime (nothing).
std::optional<qint64> utcTimestampMs(const QString& iso)
{
    // The length is 20 characters without milliseconds and 24 with them; every fixed position read
    // below relies on one of these two lengths.
    const qsizetype size = iso.size();
    if (size != 20 && size != 24)
        return std::nullopt;
    const QChar* at = iso.constData();
    if (at[4] != u'-' || at[7] != u'-' || at[10] != u'T' || at[13] != u':' || at[16] != u':' || at[size - 1] != u'Z')
        return std::nullopt;
    const int century = twoDigits(at);
    const int yearInCentury = twoDigits(at + 2);
    const int month = twoDigits(at + 5);
    const int day = twoDigits(at + 8);
    const int hour = twoDigits(at + 11);
    const int minute = twoDigits(at + 14);
    const int second = twoDigits(at + 17);
    int msec = 0;
    if (size == 24) {
        const int tens = twoDigits(at + 20);
        const char16_t last = at[22].unicode();
        // Only three millisecond digits are read: "123" gives tens 12 and last 3, so 12 * 10 + 3 =
        // 123.
        if (at[19] != u'.' || tens < 0 || last < u'0' || last > u'9')
            return std::nullopt;
        msec = tens * 10 + (last - u'0');
    }
    // A -1 from twoDigits fails these lower bounds, and a century below 19 sends years before 1900
    // to the fallback.
    if (century < 19 || yearInCentury < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const int year = century * 100 + yearInCentury;
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Applies the Gregorian leap rule: 2024 and 2000 are leap years and 1900 is not, so 1900-02-29
    // is rejected here.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0))
        return std::nullopt;
    // Example: "1970-01-02T00:00:01Z" gives 86400 + 1 seconds, returned as 86401000 ms.
    const qint64 seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return seconds * 1000 + msec;
}

// The decoders, written once over JsonFields: QJsonObject for service answers and for hub records
// decoded by QJsonDocument, RawJsonObject for hub records on the fast path.

template<typename Fields>
ReplyReference decodeReply(const Fields& json)
{
    ReplyReference r;
    r.id = json.string(QLatin1String("id"));
    r.authorId = json.string(QLatin1String("authorId"));
    r.authorDisplayName = json.string(QLatin1String("authorDisplayName"));
    r.authorAvatarUrl = json.string(QLatin1String("authorAvatarUrl"));
    r.content = json.string(QLatin1String("content"));
    r.isDeleted = json.boolean(QLatin1String("isDeleted"));
    return r;
}

template<typename Fields>
MessageAttachment decodeAttachment(const Fields& json)
{
    MessageAttachment a;
    a.id = json.string(QLatin1String("id"));
    a.fileName = json.string(QLatin1String("fileName"));
    a.contentType = json.string(QLatin1String("contentType"));
    a.sizeBytes = wholeNumber(json.number(QLatin1String("sizeBytes")));
    a.isImage = json.boolean(QLatin1String("isImage"));
    a.url = json.string(QLatin1String("url"));
    return a;
}

template<typename Fields>
LinkPreview decodeLinkPreview(const Fields& json)
{
    LinkPreview p;
    p.url = json.string(QLatin1String("url"));
    p.siteName = json.string(QLatin1String("siteName"));
    p.title = json.string(QLatin1String("title"));
    p.description = json.string(QLatin1String("description"));
    p.imageUrl = json.string(QLatin1String("imageUrl"));
    return p;
}

template<typename Fields>
ChannelMessage decodeMessage(const Fields& json)
{
    ChannelMessage m;
    m.id = json.string(QLatin1String("id"));
    m.channelId = json.repeatedString(QLatin1String("channelId"));
    m.conversationId = json.repeatedString(QLatin1String("conversationId"));
    m.authorId = json.repeatedString(QLatin1String("authorId"));
    m.authorDisplayName = json.repeatedString(QLatin1String("authorDisplayName"));
    m.authorAvatarUrl = json.repeatedString(QLatin1String("authorAvatarUrl"));
    m.authorUsername = json.repeatedString(QLatin1String("authorUsername"));
    m.content = json.string(QLatin1String("content"));
    m.createdAt = json.string(QLatin1String("createdAt"));
    m.editedAt = json.string(QLatin1String("editedAt"));
    m.isDeleted = json.boolean(QLatin1String("isDeleted"));
    m.pinnedAt = json.string(QLatin1String("pinnedAt"));
    // replyTo stays empty unless the field holds an object.
    if (const auto reply = json.object(QLatin1String("replyTo")))
        m.replyTo = decodeReply(*reply);
    json.forEachObject(QLatin1String("attachments"),
                       [&m](const auto& item) { m.attachments.append(decodeAttachment(item)); });
    m.reactions = json.jsonArray(QLatin1String("reactions"));
    if (const auto preview = json.object(QLatin1String("linkPreview")))
        m.linkPreview = decodeLinkPreview(*preview);
    // Computed once here from the decoded text, so later readers of createdAtMs never parse.
    m.createdAtMs = timestampMs(m.createdAt);
    return m;
}

// Reads a string field through JsonFields, so JumpTarget and MessagePage treat missing and
// non-string values the same way the decoders do.
QString text(const QJsonObject& json, QLatin1String field)
{
    return JsonFields<QJsonObject>(json).string(field);
}

} // namespace

qint64 timestampMs(const QString& iso)
{
    // Empty text gives 0 without trying either parser.
    if (iso.isEmpty())
        return 0;
    if (const std::optional<qint64> utc = utcTimestampMs(iso))
        return *utc;
    // Other ISO forms reach QDateTime here, for example those with an offset instead of the
    // trailing Z.
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // Unparseable text also yields 0, so 0 stands both for no time and for a bad time.
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

ReplyReference ReplyReference::fromJson(const QJsonObject& json)
{
    return decodeReply(JsonFields<QJsonObject>(json));
}

QJsonObject ReplyReference::toJson() const
{
    // Only authorAvatarUrl goes through nullable; the other texts are written as strings.
    return {{"id", id},
            {"authorId", authorId},
            {"authorDisplayName", authorDisplayName},
            {"authorAvatarUrl", nullable(authorAvatarUrl)},
            {"content", content},
            {"isDeleted", isDeleted}};
}

MessageAttachment MessageAttachment::fromJson(const QJsonObject& json)
{
    return decodeAttachment(JsonFields<QJsonObject>(json));
}

QJsonObject MessageAttachment::toJson() const
{
    return {{"id", id},         {"fileName", fileName}, {"contentType", contentType},
            {"sizeBytes", sizeBytes}, {"isImage", isImage}, {"url", url}};
}

LinkPreview LinkPreview::fromJson(const QJsonObject& json)
{
    return decodeLinkPreview(JsonFields<QJsonObject>(json));
}

QJsonObject LinkPreview::toJson() const
{
    return {{"url", url},
            {"siteName", nullable(siteName)},
            {"title", nullable(title)},
            {"description", nullable(description)},
            {"imageUrl", nullable(imageUrl)}};
}

ChannelMessage ChannelMessage::fromJson(const QJsonObject& json)
{
    return decodeMessage(JsonFields<QJsonObject>(json));
}

ChannelMessage ChannelMessage::fromPayload(const core::EventPayload& payload)
{
    // The generic lambda instantiates decodeMessage for whichever form the payload holds, so both
    // forms follow the same field rules.
    return payload.visit([](const auto& json) { return decodeMessage(json); });
}

QJsonObject ChannelMessage::toJson() const
{
    QJsonArray files;
    for (const MessageAttachment& a : attachments)
        files.append(a.toJson());
    // replyTo and linkPreview are written as null when absent, and attachments keep their list
    // order.
    QJsonObject json{{"id", id},
                     {"channelId", channelId},
                     {"authorId", authorId},
                     {"authorDisplayName", authorDisplayName},
                     {"authorAvatarUrl", nullable(authorAvatarUrl)},
                     {"content", content},
                     {"createdAt", createdAt},
                     {"editedAt", nullable(editedAt)},
                     {"isDeleted", isDeleted},
                     {"pinnedAt", nullable(pinnedAt)},
                     {"replyTo", replyTo ? QJsonValue(replyTo->toJson()) : QJsonValue(QJsonValue::Null)},
                     {"attachments", files},
                     {"reactions", reactions},
                     {"linkPreview", linkPreview ? QJsonValue(linkPreview->toJson()) : QJsonValue(QJsonValue::Null)}};
    // Written only when it was decoded, so a record without authorUsername encodes without the
    // key.
    if (!authorUsername.isNull())
        json.insert(QLatin1String("authorUsername"), authorUsername);
    // A conversation message carries conversationId in place of channelId and pinnedAt. A channel
    // message never gets the conversationId key.
    if (!conversationId.isNull()) {
        json.remove(QLatin1String("channelId"));
        json.remove(QLatin1String("pinnedAt"));
        json.insert(QLatin1String("conversationId"), conversationId);
    }
    return json;
}

JumpTarget JumpTarget::fromJson(const QJsonObject& json)
{
    return {text(json, QLatin1String("serverId")), text(json, QLatin1String("channelId")),
            text(json, QLatin1String("messageId")), text(json, QLatin1String("source"))};
}

QJsonObject JumpTarget::toJson() const
{
    QJsonObject json{{"channelId", channelId}, {"messageId", messageId}, {"source", source}};
    // An empty serverId leaves the key out entirely.
    if (!serverId.isEmpty())
        json.insert(QLatin1String("serverId"), serverId);
    return json;
}

namespace {
// Skips items that are not objects; the reserve uses the full array size as an upper bound.
QList<ChannelMessage> messagesOf(const QJsonObject& json)
{
    QList<ChannelMessage> list;
    const QJsonArray items = json.value(QLatin1String("messages")).toArray();
    list.reserve(items.size());
    for (const QJsonValue& item : items)
        if (item.isObject())
            list.append(ChannelMessage::fromJson(item.toObject()));
    return list;
}
} // namespace

MessagePage MessagePage::fromHistory(const QJsonObject& json)
{
    MessagePage page;
    page.messages = messagesOf(json);
    page.hasMore = json.value(QLatin1String("hasMore")).toBool();
    page.oldestId = text(json, QLatin1String("oldestId"));
    return page;
}

MessagePage MessagePage::fromContext(const QJsonObject& json)
{
    MessagePage page;
    page.messages = messagesOf(json);
    // The context answer names the flag hasOlder; it lands in hasMore so both page kinds are read
    // the same way.
    page.hasMore = json.value(QLatin1String("hasOlder")).toBool();
    // The context answer carries no oldestId, so the id of the first listed message is used
    // instead. When the list is empty, oldestId stays a null string.
    page.oldestId = page.messages.isEmpty() ? QString() : page.messages.first().id;
    page.messageId = text(json, QLatin1String("messageId"));
    return page;
}

} // namespace velmora::messaging
