#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::devserver {

// What a LiveKit access token grants one participant: join one room under an identity, publish
// (optionally only some sources) and subscribe.
struct LivekitGrant
{
    QString identity; // JWT "sub"; our user id
    QString name;     // display name
    QString room;
    bool canPublish = true;
    bool canSubscribe = true;
    bool canPublishData = true;
    // "microphone", "camera", "screen_share", "screen_share_audio"; empty: every source.
    QStringList canPublishSources;
    qint64 notBefore = 0; // seconds since the epoch
    qint64 expires = 0;

    bool mayPublishSource(const QString &source) const
    {
        return canPublish && (canPublishSources.isEmpty() || canPublishSources.contains(source));
    }
};

// LiveKit access tokens: HS256 JWTs signed with the API secret, the API key as "iss", the
// identity as "sub", "name", "nbf"/"exp" and the "video" grant.
namespace AccessToken {

QString mint(const LivekitGrant &grant, const QString &apiKey, const QByteArray &apiSecret);

// The grant of a token signed with apiSecret and issued by apiKey, valid at now (one minute of
// clock skew either way) and granting roomJoin for a named room. Otherwise nothing, and *error
// says why (in words fit for a 401 body; never the token itself).
std::optional<LivekitGrant> verify(const QString &token, const QString &apiKey, const QByteArray &apiSecret, qint64 now,
                                   QString *error);

} // namespace AccessToken

// Where grants point clients and how they are signed: the embedded relay or an external server.
struct LivekitCredentials
{
    QString url; // ws://127.0.0.1:<port> of the embedded relay, or the configured external server
    QString apiKey;
    QByteArray apiSecret;
    int tokenTtlSeconds = 6 * 3600;

    // A token for identity/name in room, valid from now for tokenTtlSeconds. publishSources empty:
    // may not publish at all.
    QString mint(const QString &identity, const QString &name, const QString &room,
                 const QStringList &publishSources = {QStringLiteral("microphone"), QStringLiteral("screen_share"),
                                                      QStringLiteral("screen_share_audio")}) const;
};

} // namespace velmora::devserver
