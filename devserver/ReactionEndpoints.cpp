/*
 * Serves reactions on channel messages over five authenticated routes. Each handler first calls
 * requireMessage(), which checks the caller's channel permissions through MessageEndpoints and
 * confirms the message exists in that channel. It then changes or reads the message_reactions
 * table through a Channel-scoped Reactions. Finally it calls answer(), which broadcasts a change
 * and returns the caller's own view of the reaction list.
 */
#include "ReactionEndpoints.h"

#include "ApiError.h"
#include "Database.h"
#include "EmojiEndpoints.h"

namespace velmora::devserver {

void ReactionEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // Adapts a member-function handler to the router's callable form; the lambda captures this and
    // the member pointer.
    auto on = [&](const char *method, const char *path, HttpResponse (ReactionEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("DELETE", "/channels/{channelId}/messages/{messageId}/reactions", &ReactionEndpoints::clear);
    on("GET", "/channels/{channelId}/messages/{messageId}/reactions/details", &ReactionEndpoints::details);
    on("PUT", "/channels/{channelId}/messages/{messageId}/reactions/me", &ReactionEndpoints::add);
    on("DELETE", "/channels/{channelId}/messages/{messageId}/reactions/me", &ReactionEndpoints::removeOwn);
    on("DELETE", "/channels/{channelId}/messages/{messageId}/reactions/users/{userId}", &ReactionEndpoints::removeUser);
}

// ViewChannel and ReadMessageHistory are always required, and the caller's extra names are
// appended. The channel check runs before the message lookup. The message must belong to this very
// channel and not be soft-deleted, or a 404 is thrown. The message id is returned through the
// out-parameter.
MessageEndpoints::Channel ReactionEndpoints::requireMessage(HttpRequest &request, const QStringList &permissions, QString *messageId)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    QStringList needed{QStringLiteral("ViewChannel"), QStringLiteral("ReadMessageHistory")};
    needed += permissions;
    const auto channel = MessageEndpoints::requireChannel(m_services, channelId, request.userId, needed);
    *messageId = request.param(QStringLiteral("messageId"));
    if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM messages WHERE id = ? AND channel_id = ? AND is_deleted = 0"),
                               {*messageId, channelId}).isValid())
        throw ApiError(404, QStringLiteral("messages.message_not_found"), QStringLiteral("Message not found."));
    return channel;
}

// Publishes only when changed is true, but the caller always gets the current list. The broadcast
// builds one payload per viewer, so reactedByCurrentUser is correct for each reader.
HttpResponse ReactionEndpoints::answer(const MessageEndpoints::Channel &channel, const QString &messageId, const QString &userId, bool changed)
{
    Reactions reactions(*m_services.db, Reactions::Scope::Channel);
    if (changed)
        MessageEndpoints::publishPerUser(m_services, channel, QStringLiteral("MessageReactionUpdated"), [&](const QString &viewer) {
            return QJsonArray{QJsonObject{{QStringLiteral("channelId"), channel.id},
                                          {QStringLiteral("messageId"), messageId},
                                          {QStringLiteral("reactions"), reactions.entries(messageId, viewer)}}};
        });
    return HttpResponse::json(QJsonObject{{QStringLiteral("reactions"), reactions.entries(messageId, userId)}});
}

// Needs no right beyond reading the message. Without a key in the query string an empty onlyKey is
// passed and every emoji is listed; users are always included here.
HttpResponse ReactionEndpoints::details(HttpRequest &request)
{
    QString messageId;
    requireMessage(request, {}, &messageId);
    const auto key = Reactions::parse(request.query);
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("reactions"),
         Reactions(*m_services.db, Reactions::Scope::Channel).entries(messageId, request.userId, true, key ? key->value : QString())}});
}

// Unicode keys were already checked against the offered set by parse(); custom ones are checked
// here against the channel. add() returns false when the insert is ignored, and then no event goes
// out.
HttpResponse ReactionEndpoints::add(HttpRequest &request)
{
    QString messageId;
    const auto channel = requireMessage(request, {QStringLiteral("AddReactions")}, &messageId);
    const QJsonObject body = request.jsonBody();
    const auto key = Reactions::parse(body.value(QStringLiteral("unicodeEmoji")), body.value(QStringLiteral("customEmojiId")));
    if (key.custom && !EmojiEndpoints::usableInChannel(m_services, channel, key.value))
        throw ApiError::invalidRequest(QStringLiteral("This emoji cannot be used here."));
    const bool changed = Reactions(*m_services.db, Reactions::Scope::Channel).add(messageId, request.userId, key.value);
    return answer(channel, messageId, request.userId, changed);
}

// Only the base read rights are needed, and a custom emoji is not re-checked for usability.
// Removing a reaction that was never placed yields changed = false.
HttpResponse ReactionEndpoints::removeOwn(HttpRequest &request)
{
    QString messageId;
    const auto channel = requireMessage(request, {}, &messageId);
    const QJsonObject body = request.jsonBody();
    const auto key = Reactions::parse(body.value(QStringLiteral("unicodeEmoji")), body.value(QStringLiteral("customEmojiId")));
    const bool changed = Reactions(*m_services.db, Reactions::Scope::Channel).remove(messageId, request.userId, key.value);
    return answer(channel, messageId, request.userId, changed);
}

// Deletes the reaction of the user named in the path, but the response lists reactedByCurrentUser
// from the caller's point of view.
HttpResponse ReactionEndpoints::removeUser(HttpRequest &request)
{
    QString messageId;
    const QString userId = request.param(QStringLiteral("userId"));
    // Taking back one's own reaction needs no right; anyone else's needs ManageReactions.
    const auto channel = requireMessage(request, userId == request.userId ? QStringList() : QStringList{QStringLiteral("ManageReactions")},
                                        &messageId);
    const QJsonObject body = request.jsonBody();
    const auto key = Reactions::parse(body.value(QStringLiteral("unicodeEmoji")), body.value(QStringLiteral("customEmojiId")));
    const bool changed = Reactions(*m_services.db, Reactions::Scope::Channel).remove(messageId, userId, key.value);
    return answer(channel, messageId, request.userId, changed);
}

// The event is sent only when at least one row was deleted. The reaction list built by answer() is
// discarded, and the caller gets 204.
HttpResponse ReactionEndpoints::clear(HttpRequest &request)
{
    QString messageId;
    const auto channel = requireMessage(request, {QStringLiteral("ManageReactions")}, &messageId);
    const bool changed = Reactions(*m_services.db, Reactions::Scope::Channel).clear(messageId) > 0;
    answer(channel, messageId, request.userId, changed);
    return HttpResponse::noContent();
}

} // namespace velmora::devserver
