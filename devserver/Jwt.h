#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora::devserver::jwt {

// Compact HS256 JSON Web Tokens: base64url(header) "." base64url(payload) "." base64url(HMAC-SHA256),
// no padding. The header is always {"alg":"HS256","typ":"JWT"}; payload keys come out sorted, which
// keeps minted tokens byte-for-byte reproducible.
QString encodeHs256(const QJsonObject &payload, const QByteArray &key);

// The payload of a token whose header names HS256 and whose signature matches under key; nothing
// for anything else (wrong shape, other algorithm, bad signature, payload that is not an object).
// Time claims are the caller's business.
std::optional<QJsonObject> decodeHs256(const QString &token, const QByteArray &key);

QByteArray hmacSha256(const QByteArray &data, const QByteArray &key);
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

} // namespace velmora::devserver::jwt
