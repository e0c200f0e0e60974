#pragma once

#include "HttpRouter.h"
#include "Services.h"

#include <QJsonArray>

namespace velmora::devserver {

// Voice channels: joining hands out a grant for the media relay (its URL and a token for the
// channel's room, what the user may publish there, who is already in) and records the user in the
// channel; leaving removes the record. Each change reaches the channel's viewers as
// VoiceStateChanged. A user is in at most one voice channel: joining another leaves the first.
class VoiceEndpoints
{
public:
    explicit VoiceEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    // Who is in a voice channel, in joining order: {userId, username, displayName, avatarUrl}.
    static QJsonArray channelParticipants(Services &services, const QString &channelId);
    // The media room of a voice channel.
    static QString channelRoomName(const QString &channelId) { return QStringLiteral("channel:") + channelId; }

    // Takes the user out of every voice channel (of one server when serverId is given), telling
    // each channel's viewers: his client is gone, or he is no longer a member.
    static void removeUser(Services &services, const QString &userId, const QString &serverId = {});
    // Empties every voice channel and conversation call: at start nobody is connected, so any seat
    // left from the last run belongs to nobody.
    static void clearAll(Services &services);
    // Removes the user from the channel and tells its viewers; false when he was not in it.
    static bool removeFromChannel(Services &services, const QString &channelId, const QString &userId);

private:
    HttpResponse join(HttpRequest &request);
    HttpResponse leave(HttpRequest &request);

    static void publishVoiceState(Services &services, const QString &channelId, const QString &userId, const QString &action);

    Services &m_services;
};

} // namespace velmora::devserver
