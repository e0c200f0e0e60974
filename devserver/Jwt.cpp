/*
 * Mints and checks compact HS256 JSON Web Tokens. `encodeHs256` signs base64url(header) "."
 * base64url(compact payload JSON) with HMAC-SHA256 and appends the base64url signature.
 * `decodeHs256` checks the signature over the first two segments as received, and only then
 * decodes and reads the header and payload.
 */
#include "Jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

#include <sodium.h>

namespace velmora::devserver::jwt {

namespace {
// Base64url without trailing '=' padding, as compact tokens require.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
}

QByteArray hmacSha256(const QByteArray &data, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

// Sizes are compared first because `sodium_memcmp` compares a fixed length; it takes the same time
// wherever the bytes differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QString encodeHs256(const QJsonObject &payload, const QByteArray &key)
{
    // The header never changes, so it is encoded once and reused for every token.
    static const QByteArray header = QByteArrayLiteral(R"({"alg":"HS256","typ":"JWT"})").toBase64(kBase64Url);
    const QByteArray signingInput = header + '.' + QJsonDocument(payload).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    return QString::fromLatin1(signingInput + '.' + hmacSha256(signingInput, key).toBase64(kBase64Url));
}

std::optional<QJsonObject> decodeHs256(const QString &token, const QByteArray &key)
{
    const QByteArray raw = token.toLatin1();
    const QList<QByteArray> parts = raw.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const auto signature = QByteArray::fromBase64Encoding(parts[2], QByteArray::Base64UrlEncoding);
    // The signature is checked before the header or payload is parsed, so unsigned input never
    // reaches the JSON parser.
    if (!signature || !constantTimeEquals(*signature, hmacSha256(parts[0] + '.' + parts[1], key)))
        return std::nullopt;
    const auto header = QByteArray::fromBase64Encoding(parts[0], QByteArray::Base64UrlEncoding);
    const auto payload = QByteArray::fromBase64Encoding(parts[1], QByteArray::Base64UrlEncoding);
    if (!header || !payload)
        return std::nullopt;
    // A header that is not JSON yields an empty object here, so its "alg" reads as an empty string
    // and the token is refused.
    if (QJsonDocument::fromJson(*header).object().value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*payload);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace velmora::devserver::jwt
