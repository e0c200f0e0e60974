/*
 * Converts the bridge records between JSON objects and bytes with a fixed key order. An optional
 * field that is absent or has the wrong JSON type reads as nullopt, and nullopt is written as an
 * explicit JSON null. A round trip therefore turns a missing key into `"key": null`.
 */
#include "HostRecords.h"

#include "util/OrderedJson.h"

using velmora::core::orderedJsonObject;

namespace velmora::desktop {

namespace {

// Only a JSON string counts; a number or null under the key reads as none.
std::optional<QString> optionalString(const QJsonObject& json, QLatin1StringView key)
{
    const QJsonValue value = json.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// Any JSON number is accepted and truncated toward zero, e.g. 12.9 becomes 12. A numeric string
// such as "12" reads as none.
std::optional<qint64> optionalInteger(const QJsonObject& json, QLatin1StringView key)
{
    const QJsonValue value = json.value(key);
    return value.isDouble() ? std::optional(static_cast<qint64>(value.toDouble())) : std::nullopt;
}

QJsonValue orNull(const std::optional<QString>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(const std::optional<qint64>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

AppUpdateInfo AppUpdateInfo::fromJson(const QJsonObject& json)
{
    // Required fields use `toString()`, so a missing or non-string `version` becomes an empty
    // string rather than failing.
    return {json.value(QLatin1String("version")).toString(),
            json.value(QLatin1String("currentVersion")).toString(),
            optionalString(json, QLatin1String("notes")), optionalString(json, QLatin1String("pubDate"))};
}

QByteArray AppUpdateInfo::toJson() const
{
    return orderedJsonObject({{QLatin1String("version"), version},
                              {QLatin1String("currentVersion"), currentVersion},
                              {QLatin1String("notes"), orNull(notes)},
                              {QLatin1String("pubDate"), orNull(pubDate)}});
}

AppUpdateProgressPayload AppUpdateProgressPayload::fromJson(const QJsonObject& json)
{
    // Only `kind` is required; the byte counts stay none whenever the host leaves them out.
    return {json.value(QLatin1String("kind")).toString(), optionalString(json, QLatin1String("version")),
            optionalInteger(json, QLatin1String("contentLength")),
            optionalInteger(json, QLatin1String("chunkLength")),
            optionalInteger(json, QLatin1String("downloadedBytes"))};
}

QByteArray AppUpdateProgressPayload::toJson() const
{
    return orderedJsonObject({{QLatin1String("kind"), kind},
                              {QLatin1String("version"), orNull(version)},
                              {QLatin1String("contentLength"), orNull(contentLength)},
                              {QLatin1String("chunkLength"), orNull(chunkLength)},
                              {QLatin1String("downloadedBytes"), orNull(downloadedBytes)}});
}

TrayActionPayload TrayActionPayload::fromJson(const QJsonObject& json)
{
    // `presence` is kept as any string here; which values are allowed is decided where the action
    // is handled.
    return {json.value(QLatin1String("kind")).toString(), optionalString(json, QLatin1String("presence"))};
}

QByteArray TrayActionPayload::toJson() const
{
    return orderedJsonObject({{QLatin1String("kind"), kind}, {QLatin1String("presence"), orNull(presence)}});
}

} // namespace velmora::desktop
