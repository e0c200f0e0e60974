/*
 * Issues and checks the service's credentials against the Database. Access tokens are HS256 JWTs,
 * verified from their signature and exp claim alone. Refresh tokens and handoff codes are random
 * secrets stored only as SHA-256 hex digests. The same key signs storage policies and links
 * through sign and verifySignature. Consuming a secret reads its row, then sets used through a
 * conditional update, so each secret yields its user id at most once.
 */
#include "TokenService.h"

#include "Database.h"
#include "Jwt.h"
#include "PasswordHasher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUuid>

namespace velmora::devserver {

namespace {
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
} // namespace

TokenService::TokenService(Database &db, QByteArray signingKey, int accessTtlSeconds, int refreshTtlSeconds)
    : m_db(db), m_key(std::move(signingKey)), m_accessTtl(accessTtlSeconds), m_refreshTtl(refreshTtlSeconds)
{
}

qint64 TokenService::now()
{
    // Seconds since the Unix epoch. Every expiry here and in storage policies uses this unit.
    return QDateTime::currentSecsSinceEpoch();
}

QString TokenService::digest(const QString &secret)
{
    // Lowercase hex of SHA-256 over the UTF-8 text, 64 characters. Lookups hash the presented
    // secret the same way and compare digests.
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString TokenService::randomToken() const
{
    // 32 random bytes give a 43-character base64url string without padding.
    return QString::fromLatin1(PasswordHasher::randomBytes(32).toBase64(kBase64Url));
}

QByteArray TokenService::sign(const QByteArray &data) const
{
    return jwt::hmacSha256(data, m_key);
}

bool TokenService::verifySignature(const QByteArray &data, const QByteArray &signatureBase64Url) const
{
    const auto decoded = QByteArray::fromBase64Encoding(signatureBase64Url, QByteArray::Base64UrlEncoding);
    // A malformed encoding fails at once. Otherwise the decoded bytes are compared in constant
    // time with a freshly computed HMAC.
    return decoded && jwt::constantTimeEquals(*decoded, sign(data));
}

TokenService::Pair TokenService::issuePair(const QString &userId, const QString &username)
{
    // One timestamp feeds iat, exp and the refresh expiry, so they agree.
    const qint64 issuedAt = now();
    Pair pair;
    // The random jti makes two tokens issued in the same second differ.
    pair.accessToken = jwt::encodeHs256(QJsonObject{{QStringLiteral("sub"), userId},
                                                    {QStringLiteral("name"), username},
                                                    {QStringLiteral("iat"), issuedAt},
                                                    {QStringLiteral("exp"), issuedAt + m_accessTtl},
                                                    {QStringLiteral("jti"), QUuid::createUuid().toString(QUuid::WithoutBraces)}},
                                        m_key);
    pair.refreshToken = randomToken();
    // Only the digest is stored; the plain refresh token exists only in the returned pair.
    m_db.execute(QStringLiteral("INSERT INTO refresh_tokens (token_hash, user_id, expires_at) VALUES (?, ?, ?)"),
                 {digest(pair.refreshToken), userId, issuedAt + m_refreshTtl});
    return pair;
}

QString TokenService::verifyAccessToken(const QString &token) const
{
    const std::optional<QJsonObject> claims = jwt::decodeHs256(token, m_key);
    if (!claims)
        return {};
    const QJsonValue exp = claims->value(QStringLiteral("exp"));
    // A token without a numeric exp is refused, and one whose exp equals now counts as expired.
    if (!exp.isDouble() || qint64(exp.toDouble()) <= now())
        return {};
    return claims->value(QStringLiteral("sub")).toString();
}

QString TokenService::consumeRefreshToken(const QString &token)
{
    if (token.isEmpty())
        return {};
    const QString hash = digest(token);
    const QSqlRecord row = m_db.selectOne(
        QStringLiteral("SELECT user_id, expires_at, used FROM refresh_tokens WHERE token_hash = ?"), {hash});
    // Unknown, already used or expired (expires_at at or before now) all give an empty result.
    if (row.isEmpty() || row.value(2).toInt() != 0 || row.value(1).toLongLong() <= now())
        return {};
    // The UPDATE's condition makes spending atomic even if two refreshes race.
    if (m_db.execute(QStringLiteral("UPDATE refresh_tokens SET used = 1 WHERE token_hash = ? AND used = 0"), {hash}) != 1)
        return {};
    return row.value(0).toString();
}

QString TokenService::createHandoffCode(const QString &userId, int ttlSeconds)
{
    const QString code = randomToken();
    m_db.execute(QStringLiteral("INSERT INTO handoff_codes (code_hash, user_id, expires_at) VALUES (?, ?, ?)"),
                 {digest(code), userId, now() + ttlSeconds});
    return code;
}

QString TokenService::consumeHandoffCode(const QString &code)
{
    const QString hash = digest(code);
    const QSqlRecord row =
        m_db.selectOne(QStringLiteral("SELECT user_id, expires_at, used FROM handoff_codes WHERE code_hash = ?"), {hash});
    if (row.isEmpty() || row.value(2).toInt() != 0 || row.value(1).toLongLong() <= now())
        return {};
    // The same conditional update as for refresh tokens, so a caller that loses a race gets an
    // empty string.
    if (m_db.execute(QStringLiteral("UPDATE handoff_codes SET used = 1 WHERE code_hash = ? AND used = 0"), {hash}) != 1)
        return {};
    return row.value(0).toString();
}

} // namespace velmora::devserver
