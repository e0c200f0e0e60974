/*
 * Serves joining and leaving voice channels and keeps the voice_participants table in step with
 * who sits where. join checks the channel, the user's rights and timeout, frees any other seat the
 * user holds, records the new seat and answers with a relay token whose publish rights come from
 * the channel's Speak and Stream permissions. Seats added by join or removed through
 * removeFromChannel are announced by publishVoiceState, which sends VoiceStateChanged through
 * MessageEndpoints::publish. The static helpers take Services directly, so other code can list
 * participants or free seats without an instance.
 */
#include "VoiceEndpoints.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "ConversationEndpoints.h"
#include "Database.h"
#include "MessageEndpoints.h"
#include "Records.h"

#include <QDateTime>
#include <QLoggingCategory>

// Info is the lowest level enabled by default for this category, so the join and seat-release
// lines below appear without extra logging rules.
Q_LOGGING_CATEGORY(lcVoiceEndpoints, "velmora.devserver.voice", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Maps an SQL NULL to a JSON null rather than an empty string, so a missing avatar stays
// distinguishable from an empty one.
QJsonValue nullableText(const QVariant &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString());
}

// Thrown by join and leave before requireChannel runs, so a missing channel answers 404 with this
// voice-specific code.
ApiError channelNotFound()
{
    return {404, QStringLiteral("voice.channel_not_found"), QStringLiteral("Voice channel not found.")};
}
} // namespace

void VoiceEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    router.add("POST", QStringLiteral("/channels/{channelId}/voice/join"), A::Authenticated,
               [this](HttpRequest &r) { return join(r); });
    router.add("POST", QStringLiteral("/channels/{channelId}/voice/leave"), A::Authenticated,
               [this](HttpRequest &r) { return leave(r); });
}

// Rows are ordered by joined_at, with rowid breaking ties, so two users stored with the same
// timestamp keep their insertion order.
QJsonArray VoiceEndpoints::channelParticipants(Services &services, const QString &channelId)
{
    QJsonArray participants;
    for (const QSqlRecord &row : services.db->select(
             QStringLiteral("SELECT u.id, u.username, u.display_name, u.avatar_url FROM voice_participants v "
                            "JOIN users u ON u.id = v.user_id WHERE v.channel_id = ? ORDER BY v.joined_at, v.rowid"),
             {channelId}))
        participants.append(QJsonObject{{QStringLiteral("userId"), row.value(0).toString()},
                                        {QStringLiteral("username"), row.value(1).toString()},
                                        {QStringLiteral("displayName"), row.value(2).toString()},
                                        {QStringLiteral("avatarUrl"), nullableText(row.value(3))}});
    return participants;
}

HttpResponse VoiceEndpoints::join(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM channels WHERE id = ?"), {channelId}).isValid())
        throw channelNotFound();
    // The returned channel supplies the type, server and granted permissions used below for the
    // type check, the timeout lookup and the token's rights.
    const auto channel = MessageEndpoints::requireChannel(m_services, channelId, request.userId,
                                                          {QStringLiteral("ViewChannel"), QStringLiteral("Connect")});
    if (channel.type != QLatin1String("voice"))
        throw ApiError::badRequest(QStringLiteral("voice.channel_type_invalid"),
                                   QStringLiteral("The selected channel is not a voice channel."));
    // The timeout and user checks come before any seat is changed, so a refused join leaves the
    // user's existing seats untouched.
    if (m_services.permissions->restrictions(channel.serverId, request.userId).timedOut)
        throw ApiError(403, QStringLiteral("voice.join_blocked_by_timeout"),
                       QStringLiteral("You cannot join voice because of a timeout restriction."));
    const QJsonObject user = m_services.records->user(request.userId);
    if (user.isEmpty())
        throw ApiError(404, QStringLiteral("voice.user_unavailable"), QStringLiteral("The user information could not be loaded."));

    // One voice channel per user: any other channel he sits in loses him first.
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT channel_id FROM voice_participants WHERE user_id = ? AND channel_id <> ?"),
             {request.userId, channelId}))
        removeFromChannel(m_services, row.value(0).toString(), request.userId);
    // leaveCalls is called after the other channel seats are freed and before the new seat is
    // written.
    ConversationEndpoints::leaveCalls(m_services, request.userId);
    // Rejoining a channel the user already sits in adds no second row and publishes no second
    // "joined" event, yet a fresh token and the current participant list are still returned.
    const bool alreadyIn = m_services.db->scalar(
        QStringLiteral("SELECT 1 FROM voice_participants WHERE channel_id = ? AND user_id = ?"), {channelId, request.userId}).isValid();
    if (!alreadyIn) {
        m_services.db->execute(QStringLiteral("INSERT INTO voice_participants (channel_id, user_id, joined_at) VALUES (?, ?, ?)"),
                               {channelId, request.userId, Records::nowIso()});
        publishVoiceState(m_services, channelId, request.userId, QStringLiteral("joined"));
    }

    const bool canSpeak = channel.permissions.contains(QStringLiteral("Speak"));
    const bool canStream = channel.permissions.contains(QStringLiteral("Stream"));
    const QString displayName = user.value(QStringLiteral("displayName")).toString();
    // The token carries the same rights as the answer, so the relay refuses what the client may not do.
    QStringList sources;
    // With Speak only, sources is [microphone]; with Stream only, [screen_share,
    // screen_share_audio]; with neither it stays empty, and LivekitCredentials::mint then sets
    // canPublish false.
    if (canSpeak)
        sources << QStringLiteral("microphone");
    if (canStream)
        sources << QStringLiteral("screen_share") << QStringLiteral("screen_share_audio");
    const QString token = m_services.livekit.mint(request.userId, displayName, channelRoomName(channelId), sources);
    qCInfo(lcVoiceEndpoints) << "voice join" << channelId << request.userId;
    // Participants are read after the insert, so the caller appears in the list he receives.
    return HttpResponse::json(QJsonObject{{QStringLiteral("url"), m_services.livekit.url},
                                          {QStringLiteral("token"), token},
                                          {QStringLiteral("participants"), channelParticipants(m_services, channelId)},
                                          {QStringLiteral("canPublishMicrophone"), canSpeak},
                                          {QStringLiteral("canShareScreen"), canStream}});
}

HttpResponse VoiceEndpoints::leave(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM channels WHERE id = ?"), {channelId}).isValid())
        throw channelNotFound();
    // Called with an empty permission list, unlike join's ViewChannel and Connect.
    MessageEndpoints::requireChannel(m_services, channelId, request.userId, {});
    // The false result for a user who was not seated is ignored, so leaving still answers 204.
    removeFromChannel(m_services, channelId, request.userId);
    return HttpResponse::noContent();
}

bool VoiceEndpoints::removeFromChannel(Services &services, const QString &channelId, const QString &userId)
{
    // The deleted row count decides the event: when nothing was deleted the user was not seated
    // and no "left" event goes out.
    if (services.db->execute(QStringLiteral("DELETE FROM voice_participants WHERE channel_id = ? AND user_id = ?"),
                             {channelId, userId}) < 1)
        return false;
    publishVoiceState(services, channelId, userId, QStringLiteral("left"));
    return true;
}

void VoiceEndpoints::removeUser(Services &services, const QString &userId, const QString &serverId)
{
    // An empty serverId selects every seat of the user; otherwise the join with channels keeps
    // only seats in that server's channels.
    const auto seats = serverId.isEmpty()
                           ? services.db->select(QStringLiteral("SELECT channel_id FROM voice_participants WHERE user_id = ?"), {userId})
                           : services.db->select(QStringLiteral("SELECT v.channel_id FROM voice_participants v JOIN channels c ON c.id = v.channel_id "
                                                                "WHERE v.user_id = ? AND c.server_id = ?"),
                                                 {userId, serverId});
    for (const QSqlRecord &seat : seats) {
        qCInfo(lcVoiceEndpoints) << "voice seat released" << seat.value(0).toString() << userId;
        removeFromChannel(services, seat.value(0).toString(), userId);
    }
}

// Rows are deleted directly, without publishVoiceState, so no VoiceStateChanged events go out for
// these seats.
void VoiceEndpoints::clearAll(Services &services)
{
    services.db->execute(QStringLiteral("DELETE FROM voice_participants"));
    services.db->execute(QStringLiteral("DELETE FROM conversation_voice_participants"));
}

void VoiceEndpoints::publishVoiceState(Services &services, const QString &channelId, const QString &userId, const QString &action)
{
    // A channel row that no longer exists ends the call with nothing published.
    const QSqlRecord row = services.db->selectOne(QStringLiteral("SELECT server_id, category_id FROM channels WHERE id = ?"), {channelId});
    if (row.isEmpty())
        return;
    MessageEndpoints::Channel channel;
    channel.id = channelId;
    channel.serverId = row.value(0).toString();
    channel.categoryId = row.value(1).toString();
    // Display name and avatar are read at publish time, so the event carries the user's current
    // profile.
    const QJsonObject user = services.records->user(userId);
    MessageEndpoints::publish(services, channel, QStringLiteral("VoiceStateChanged"),
                              QJsonArray{QJsonObject{{QStringLiteral("action"), action},
                                                     {QStringLiteral("serverId"), channel.serverId},
                                                     {QStringLiteral("channelId"), channelId},
                                                     {QStringLiteral("userId"), userId},
                                                     {QStringLiteral("displayName"), user.value(QStringLiteral("displayName"))},
                                                     {QStringLiteral("avatarUrl"), user.value(QStringLiteral("avatarUrl"))}}});
}

} // namespace velmora::devserver
