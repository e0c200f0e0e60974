/*
 * Reads user records and token pairs from the service's JSON, writes user records back to JSON,
 * and reads the expiry time from a JWT payload. While reading, a field is overwritten only when
 * the JSON value has the expected type.
 */
#include "session/User.h"

#include <QJsonDocument>

namespace velmora::core {

User User::fromJson(const QJsonObject& json)
{
    User user;
    // Only string values are copied. For example, "status": null or a number leaves "offline" in
    // place.
    auto text = [&](const char* key, QString& field) {
        if (json.value(QLatin1String(key)).isString())
            field = json.value(QLatin1String(key)).toString();
    };
    text("id", user.id);
    text("username", user.username);
    text("displayName", user.displayName);
    text("email", user.email);
    text("avatarUrl", user.avatarUrl);
    text("status", user.status);
    // Flags that are not JSON booleans keep their defaults.
    if (json.value(QLatin1String("isPlatformAdmin")).isBool())
        user.isPlatformAdmin = json.value(QLatin1String("isPlatformAdmin")).toBool();
    if (json.value(QLatin1String("allowDirectMessagesFromNonFriends")).isBool())
        user.allowDirectMessagesFromNonFriends = json.value(QLatin1String("allowDirectMessagesFromNonFriends")).toBool();
    return user;
}

QJsonObject User::toJson() const
{
    // An empty avatarUrl is written as JSON null. fromJson skips null, so a round trip yields an
    // empty URL again.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("username"), username},
            {QStringLiteral("displayName"), displayName},
            {QStringLiteral("email"), email},
            {QStringLiteral("avatarUrl"), avatarUrl.isEmpty() ? QJsonValue() : QJsonValue(avatarUrl)},
            {QStringLiteral("status"), status},
            {QStringLiteral("isPlatformAdmin"), isPlatformAdmin},
            {QStringLiteral("allowDirectMessagesFromNonFriends"), allowDirectMessagesFromNonFriends}};
}

std::optional<TokenPair> TokenPair::fromJson(const QJsonObject& json)
{
    // Tokens are trimmed, so a token made only of whitespace counts as missing.
    const QString access = json.value(QLatin1String("accessToken")).toString().trimmed();
    const QString refresh = json.value(QLatin1String("refreshToken")).toString().trimmed();
    if (access.isEmpty() || refresh.isEmpty())
        return std::nullopt;
    // A missing or non-object "user" gives a User with all defaults, and the token pair is still
    // returned.
    return TokenPair{User::fromJson(json.value(QLatin1String("user")).toObject()), access, refresh};
}

std::optional<qint64> tokenExpiry(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    // The payload is the second dot-separated part, so at least two parts are needed.
    if (parts.size() < 2)
        return std::nullopt;
    // base64url without padding; QByteArray's decoder accepts the alphabet and missing padding.
    const auto decoded = QByteArray::fromBase64Encoding(parts.at(1).toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // An undecodable or non-object payload gives an empty object, so "exp" is undefined and the
    // function returns nothing.
    const QJsonValue exp = QJsonDocument::fromJson(*decoded).object().value(QLatin1String("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    // Fractional seconds are cut off: 12.9 becomes 12.
    return static_cast<qint64>(exp.toDouble());
}

} // namespace velmora::core
