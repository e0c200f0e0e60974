/*
 * Builds and checks the HS256 JSON web tokens that admit a user to a media room. mint turns a
 * LivekitGrant into claims, writing some optional fields only when they differ from what verify
 * assumes in their absence; verify reverses this, checking signature, issuer key, time window,
 * identity and room join. LivekitCredentials::mint fills a grant from a user, a room and a list of
 * publish sources, valid from now for tokenTtlSeconds.
 */
#include "AccessToken.h"

#include "Jwt.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

namespace velmora::devserver {

namespace {
// The tolerance applies at both ends: with exp 1000 a token passes at now 1060 and fails at 1061;
// with nbf 1000 it passes from now 940 on.
constexpr qint64 kClockSkewSeconds = 60;
} // namespace

QString AccessToken::mint(const LivekitGrant &grant, const QString &apiKey, const QByteArray &apiSecret)
{
    QJsonObject video{{QStringLiteral("roomJoin"), true},
                      {QStringLiteral("room"), grant.room},
                      {QStringLiteral("canPublish"), grant.canPublish},
                      {QStringLiteral("canSubscribe"), grant.canSubscribe}};
    // Only canPublishData is omitted when true; canPublish and canSubscribe are always written, so
    // verify treats the permissions as stated.
    if (!grant.canPublishData)
        video.insert(QStringLiteral("canPublishData"), false);
    if (!grant.canPublishSources.isEmpty())
        video.insert(QStringLiteral("canPublishSources"), QJsonArray::fromStringList(grant.canPublishSources));
    QJsonObject claims{{QStringLiteral("iss"), apiKey},
                       {QStringLiteral("sub"), grant.identity},
                       {QStringLiteral("nbf"), grant.notBefore},
                       {QStringLiteral("exp"), grant.expires},
                       {QStringLiteral("video"), video}};
    if (!grant.name.isEmpty())
        claims.insert(QStringLiteral("name"), grant.name);
    return jwt::encodeHs256(claims, apiSecret);
}

std::optional<LivekitGrant> AccessToken::verify(const QString &token, const QString &apiKey, const QByteArray &apiSecret,
                                                qint64 now, QString *error)
{
    // error is written on every failure without a null check, so callers must pass a valid
    // pointer.
    const auto fail = [error](const char *why) {
        *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (token.isEmpty())
        return fail("no access token");
    const std::optional<QJsonObject> claims = jwt::decodeHs256(token, apiSecret);
    if (!claims)
        return fail("invalid token: bad signature or malformed");
    if (claims->value(QStringLiteral("iss")).toString() != apiKey)
        return fail("invalid token: unknown API key");
    LivekitGrant grant;
    grant.expires = claims->value(QStringLiteral("exp")).toInteger();
    grant.notBefore = claims->value(QStringLiteral("nbf")).toInteger();
    // A missing or zero exp reads as 0 and is rejected as expired.
    if (grant.expires <= 0 || now > grant.expires + kClockSkewSeconds)
        return fail("invalid token: expired");
    if (now + kClockSkewSeconds < grant.notBefore)
        return fail("invalid token: not valid yet");
    grant.identity = claims->value(QStringLiteral("sub")).toString();
    // Without sub, the jti claim serves as the identity.
    if (grant.identity.isEmpty())
        grant.identity = claims->value(QStringLiteral("jti")).toString();
    if (grant.identity.isEmpty())
        return fail("invalid token: no identity");
    grant.name = claims->value(QStringLiteral("name")).toString();
    const QJsonObject video = claims->value(QStringLiteral("video")).toObject();
    grant.room = video.value(QStringLiteral("room")).toString();
    if (!video.value(QStringLiteral("roomJoin")).toBool() || grant.room.isEmpty())
        return fail("permissions denied: the token grants no room join");
    // When none of the publish/subscribe permissions is stated, all are granted.
    const QJsonValue publish = video.value(QStringLiteral("canPublish"));
    const QJsonValue subscribe = video.value(QStringLiteral("canSubscribe"));
    const QJsonValue publishData = video.value(QStringLiteral("canPublishData"));
    // Once any one flag is stated, the missing ones count as false: a video claim with only
    // canPublish true yields canSubscribe false.
    const bool anyStated = publish.isBool() || subscribe.isBool() || publishData.isBool();
    grant.canPublish = anyStated ? publish.toBool() : true;
    grant.canSubscribe = anyStated ? subscribe.toBool() : true;
    grant.canPublishData = anyStated ? publishData.toBool() : true;
    const QJsonValue sources = video.value(QStringLiteral("canPublishSources"));
    // An empty source array leaves canPublish false even when the claim said true.
    if (sources.isArray()) {
        for (const QJsonValue &source : sources.toArray())
            grant.canPublishSources.append(source.toString());
        // A source list supersedes canPublish.
        grant.canPublish = !grant.canPublishSources.isEmpty();
    }
    return grant;
}

QString LivekitCredentials::mint(const QString &identity, const QString &name, const QString &room,
                                 const QStringList &publishSources) const
{
    LivekitGrant grant;
    grant.identity = identity;
    grant.name = name;
    grant.room = room;
    // canPublish follows the source list, so an empty list gives a token that may publish nothing.
    grant.canPublish = !publishSources.isEmpty();
    grant.canPublishSources = publishSources;
    grant.notBefore = QDateTime::currentSecsSinceEpoch();
    grant.expires = grant.notBefore + tokenTtlSeconds;
    return AccessToken::mint(grant, apiKey, apiSecret);
}

} // namespace velmora::devserver
