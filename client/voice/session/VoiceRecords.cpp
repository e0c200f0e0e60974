/*
 * Converts voice data between JSON (from the service or from session storage) and the client
 * structs, and derives two display values from plain inputs. Participants and join grants are read
 * leniently: missing or wrongly typed fields fall back to empty text or to defaults instead of
 * failing. The resume record round-trips through compact JSON in session storage, where an empty
 * server id is written as null and read back as empty. avatarColorFor and voiceBadgeFor depend
 * only on their arguments.
 */
#include "VoiceRecords.h"

#include "storage/SessionStorage.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora::voice {

namespace {
// Returns the original, untrimmed text, but treats non-strings, null and whitespace-only strings
// as empty, so "  " reads as no value.
QString nonBlankText(const QJsonValue& value)
{
    return value.isString() && !value.toString().trimmed().isEmpty() ? value.toString() : QString();
}
// The writing side of nonBlankText: an empty string becomes JSON null, so a serialized record
// reads back with that field empty.
QJsonValue nullable(const QString& text) { return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text); }
} // namespace

// Only the three identity fields are read, and the flags keep their false defaults. A missing or
// non-string userId gives an empty id, and the name falls back to that id; for example
// {userId:"u1"} gives displayName "u1".
VoiceParticipant VoiceParticipant::fromSnapshot(const QJsonObject& json)
{
    VoiceParticipant p;
    p.userId = json.value(QLatin1String("userId")).toString();
    const QString name = json.value(QLatin1String("displayName")).toString();
    p.displayName = name.isEmpty() ? p.userId : name;
    p.avatarUrl = nonBlankText(json.value(QLatin1String("avatarUrl")));
    return p;
}

QJsonObject VoiceParticipant::toJson() const
{
    return {{"userId", userId},
            {"displayName", displayName},
            {"avatarUrl", nullable(avatarUrl)},
            {"isMuted", isMuted},
            {"isSpeaking", isSpeaking},
            {"isScreenSharing", isScreenSharing},
            {"screenShareLabel", nullable(screenShareLabel)}};
}

QVariantMap VoiceParticipant::toVariantMap() const { return toJson().toVariantMap(); }

// A participants value that is not an array reads as no participants, and a non-object entry
// becomes a participant with empty fields. toBool(default) also falls back to the default when the
// flag is present but is not a boolean.
VoiceJoinGrant VoiceJoinGrant::fromJson(const QJsonObject& json, bool forConversation)
{
    VoiceJoinGrant grant;
    grant.token = json.value(QLatin1String("token")).toString();
    grant.url = json.value(QLatin1String("url")).toString();
    for (const QJsonValue& entry : json.value(QLatin1String("participants")).toArray())
        grant.participants.append(VoiceParticipant::fromSnapshot(entry.toObject()));
    grant.canPublishMicrophone = json.value(QLatin1String("canPublishMicrophone")).toBool(true);
    grant.canShareScreen = json.value(QLatin1String("canShareScreen")).toBool(!forConversation);
    return grant;
}

// Every failure gives nullopt rather than a partial record, so read() treats corrupt storage the
// same as a missing record.
std::optional<VoiceResumeRecord> VoiceResumeRecord::parse(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject json = document.object();
    const QString scope = json.value(QLatin1String("scope")).toString();
    const QString roomId = nonBlankText(json.value(QLatin1String("roomId")));
    if ((scope != QLatin1String("channel") && scope != QLatin1String("conversation")) || roomId.isEmpty())
        return std::nullopt;
    return VoiceResumeRecord{scope, roomId, nonBlankText(json.value(QLatin1String("serverId")))};
}

QString VoiceResumeRecord::serialize() const
{
    const QJsonObject json{{"scope", scope}, {"roomId", roomId}, {"serverId", nullable(serverId)}};
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// A missing key and unparsable text both give nullopt.
std::optional<VoiceResumeRecord> VoiceResumeRecord::read(const core::SessionStorage& storage)
{
    const std::optional<QString> text = storage.getItem(kKey);
    return text ? parse(*text) : std::nullopt;
}

void VoiceResumeRecord::write(core::SessionStorage& storage) const { storage.setItem(kKey, serialize()); }

void VoiceResumeRecord::remove(core::SessionStorage& storage) { storage.removeItem(kKey); }

// Worked example: for "AB", h becomes 65, then 66 + (65 << 5) - 65 = 2081, and 2081 % 6 = 5 picks
// the last colour. The sign is dropped before the modulo so the index stays within 0..5.
QString avatarColorFor(const QString& userId)
{
    static const char* const kColors[] = {"#4b8eff", "#5a78c9", "#3f567a", "#6f88c9", "#44629d", "#516ca8"};
    qint64 h = 0;
    for (const QChar c : userId) {
        const auto shifted = static_cast<qint32>(static_cast<quint32>(h) << 5);
        h = qint64(c.unicode()) + shifted - h;
    }
    return QString::fromLatin1(kColors[(h < 0 ? -h : h) % 6]);
}

// The checks run in order: no scope wins over connecting, and connecting wins over any quality.
// Example: scope "conversation" with quality "good" gives 3 bars, style "online" and the
// conversation label with the good wording. An unrecognised quality such as "unknown" falls
// through to 1 neutral bar.
VoiceBadge voiceBadgeFor(const QString& scope, bool connecting, const QString& quality)
{
    if (scope.isEmpty())
        return {0, QStringLiteral("neutral"), QStringLiteral("Ses sunucusu • bağlı değil")};
    if (connecting)
        return {0, QStringLiteral("neutral"), QStringLiteral("Ses sunucusu • bağlanıyor")};
    const QString place = scope == QLatin1String("conversation") ? QStringLiteral("Sesli sohbet") : QStringLiteral("Ses sunucusu");
    const auto badge = [&](int bars, const char* style, const QString& word) {
        return VoiceBadge{bars, QString::fromLatin1(style), place + QStringLiteral(" • ") + word};
    };
    if (quality == QLatin1String("excellent"))
        return badge(4, "online", QStringLiteral("çok iyi"));
    if (quality == QLatin1String("good"))
        return badge(3, "online", QStringLiteral("iyi"));
    if (quality == QLatin1String("poor"))
        return badge(2, "online", QStringLiteral("zayıf"));
    if (quality == QLatin1String("reconnecting"))
        return badge(0, "neutral", QStringLiteral("yeniden bağlanılıyor"));
    if (quality == QLatin1String("lost"))
        return badge(4, "offline", QStringLiteral("bağlantı koptu"));
    return badge(1, "neutral", QStringLiteral("ölçülüyor"));
}

} // namespace velmora::voice
