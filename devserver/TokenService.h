#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace velmora::devserver {

class Database;

// Access tokens are HS256 JWTs ({sub, name, iat, exp, jti}); refresh tokens and handoff codes are
// random bearer strings of which only a SHA-256 digest is stored. A refresh token works once: using
// it marks it spent and hands out a new pair.
class TokenService
{
public:
    TokenService(Database &db, QByteArray signingKey, int accessTtlSeconds, int refreshTtlSeconds);

    struct Pair
    {
        QString accessToken;
        QString refreshToken;
    };
    Pair issuePair(const QString &userId, const QString &username);

    // The user id of a valid, unexpired access token, or an empty string.
    QString verifyAccessToken(const QString &token) const;

    // Spends a refresh token; the user id it belonged to, or empty when unknown, spent or expired.
    QString consumeRefreshToken(const QString &token);

    QString createHandoffCode(const QString &userId, int ttlSeconds = 120);
    QString consumeHandoffCode(const QString &code);

    // HMAC-SHA256 under the service key, for presigned storage URLs and upload policies.
    QByteArray sign(const QByteArray &data) const;
    bool verifySignature(const QByteArray &data, const QByteArray &signatureBase64Url) const;

    static QString digest(const QString &secret);
    static qint64 now();

private:
    QString randomToken() const;

    Database &m_db;
    QByteArray m_key;
    int m_accessTtl;
    int m_refreshTtl;
};

} // namespace velmora::devserver
