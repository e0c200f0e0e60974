#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora::core {

// The signed-in user's record, as the service sends it and as it is kept under the `user` key.
struct User {
    QString id;
    QString username;
    QString displayName;
    QString email;
    QString avatarUrl; // empty for none
    QString status = QStringLiteral("offline");
    bool isPlatformAdmin = false;
    bool allowDirectMessagesFromNonFriends = true;

    // Missing or mistyped fields take the defaults above.
    static User fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QVariantMap toVariantMap() const { return toJson().toVariantMap(); }
    bool operator==(const User&) const = default;
};

// The answer of sign-in, registration, handoff exchange and refresh.
struct TokenPair {
    User user;
    QString accessToken;
    QString refreshToken;

    // Nothing when either token is missing.
    static std::optional<TokenPair> fromJson(const QJsonObject& json);
};

// The `exp` of a JWT (seconds since the epoch), or nothing when the payload cannot be decoded or has
// no numeric `exp` (such a token is treated as never expiring).
std::optional<qint64> tokenExpiry(const QString& token);

} // namespace velmora::core
