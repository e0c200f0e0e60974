/*
 * REST endpoints for direct and group conversations and for voice calls inside them.
 * registerRoutes binds each handler to an authenticated route. Most handlers first pass
 * requireMember, which returns 404 to non-members, then write through the Database, often in a
 * transaction. They then announce the result through ConversationRecords and ChatHub. Leaving a
 * group ends the leaver's call, then hands ownership on or deletes the conversation. Joining a
 * call first ends the user's channel voice and any other call, so each user is in at most one
 * voice session.
 */
#include "ConversationEndpoints.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "ConversationRecords.h"
#include "Database.h"
#include "Records.h"
#include "SocialGraph.h"
#include "VoiceEndpoints.h"

#include <QJsonArray>
#include <QLoggingCategory>

// Info and above are logged for this category by default; debug messages are off unless enabled.
Q_LOGGING_CATEGORY(lcConversations, "velmora.devserver.conversations", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Compared with the trimmed name's QString size, so surrounding spaces never count toward the
// limit.
constexpr int kMaxNameLength = 64;
// The cap includes the owner: newGroup compares members + 1 and addMembers compares current +
// added against it.
constexpr int kMaxGroupMembers = 10;

// A group name from the body: null when absent or blank.
QVariant optionalName(const QJsonObject &body)
{
    // An absent or JSON null name yields a null QString variant, which rename and addMembers test
    // with isNull(). "  Team  " yields "Team", and a 65-character name after trimming is rejected.
    const QJsonValue value = body.value(QStringLiteral("name"));
    if (value.isUndefined() || value.isNull())
        return QVariant(QMetaType::fromType<QString>());
    // Numbers, arrays and objects fail here as an invalid request, before any trimming or length
    // check.
    if (!value.isString())
        throw ApiError::invalidRequest(QStringLiteral("name must be a string."));
    const QString name = value.toString().trimmed();
    if (name.size() > kMaxNameLength)
        throw ApiError::badRequest(QStringLiteral("conversations.name_invalid"),
                                   QStringLiteral("A group name can have at most %1 characters.").arg(kMaxNameLength));
    // A name that is blank after trimming, such as "   ", is treated like an absent one rather
    // than stored as empty.
    return name.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(name);
}

// Returned rather than thrown so each caller can throw it at its own check.
ApiError notGroup()
{
    return ApiError::badRequest(QStringLiteral("conversations.not_group"), QStringLiteral("Only group conversations can do this."));
}

// Shared by newGroup and addMembers, whose counts both include the caller.
ApiError tooManyMembers()
{
    return ApiError::badRequest(QStringLiteral("conversations.member_limit_exceeded"),
                                QStringLiteral("A group can have at most %1 members.").arg(kMaxGroupMembers));
}
} // namespace

// Every route is registered with Authenticated access. The handler lambdas capture this, so this
// object has to outlive the router's use of them.
void ConversationEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // The handler is taken as a pointer to a member function, so each route line names only
    // method, path and handler.
    auto on = [&](const char *method, const char *path, HttpResponse (ConversationEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("GET", "/conversations", &ConversationEndpoints::list);
    on("GET", "/conversations/{conversationId}", &ConversationEndpoints::get);
    on("POST", "/conversations/direct/{userId}", &ConversationEndpoints::openDirect);
    on("POST", "/conversations/group", &ConversationEndpoints::newGroup);
    on("POST", "/conversations/{conversationId}/members", &ConversationEndpoints::addMembers);
    on("PATCH", "/conversations/{conversationId}", &ConversationEndpoints::rename);
    on("DELETE", "/conversations/{conversationId}/membership", &ConversationEndpoints::leave);
    on("POST", "/conversations/{conversationId}/voice/join", &ConversationEndpoints::joinVoice);
    on("POST", "/conversations/{conversationId}/voice/leave", &ConversationEndpoints::leaveVoice);
    on("GET", "/conversations/{conversationId}/voice/participants", &ConversationEndpoints::voiceParticipants);
    on("POST", "/conversations/{conversationId}/voice/ping", &ConversationEndpoints::pingVoice);
}

// The caller's membership row and the conversation are fetched together. An unknown id and a
// conversation the caller is not in both give the same 404 with notFoundCode. The voice endpoints
// pass their own code for this.
ConversationEndpoints::Conversation ConversationEndpoints::requireMember(Services &services, const QString &conversationId,
                                                                         const QString &userId, const char *notFoundCode)
{
    const QSqlRecord row = services.db->selectOne(
        QStringLiteral("SELECT c.type, c.name, m.is_owner FROM conversations c JOIN conversation_members m "
                       "ON m.conversation_id = c.id WHERE c.id = ? AND m.user_id = ?"),
        {conversationId, userId});
    if (row.isEmpty())
        throw ApiError(404, QString::fromLatin1(notFoundCode), QStringLiteral("Conversation not found."));
    // A NULL name becomes an empty string, and any nonzero is_owner counts as owner.
    return Conversation{conversationId, row.value(0).toString(), row.value(1).toString(), row.value(2).toInt() != 0};
}

// Returns the first member other than userId, or an empty string when there is none. Callers use
// it only on direct conversations, which hold exactly two members.
QString ConversationEndpoints::otherMember(Services &services, const QString &conversationId, const QString &userId)
{
    return services.db->scalar(QStringLiteral("SELECT user_id FROM conversation_members WHERE conversation_id = ? AND user_id <> ?"),
                               {conversationId, userId})
        .toString();
}

// The conversation row and both member rows are inserted inside one transaction, which is
// committed only after all three inserts. direct_key stores SocialGraph::pairKey of the two users.
QString ConversationEndpoints::createDirect(Services &services, const QString &a, const QString &b)
{
    const QString id = Records::newId();
    const QString now = Records::nowIso();
    Database::Transaction transaction(*services.db);
    services.db->execute(QStringLiteral("INSERT INTO conversations (id, type, direct_key, created_at, updated_at) VALUES (?, 'direct', ?, ?, ?)"),
                         {id, SocialGraph::pairKey(a, b), now, now});
    for (const QString &member : {a, b})
        services.db->execute(QStringLiteral("INSERT INTO conversation_members (conversation_id, user_id, joined_at) VALUES (?, ?, ?)"),
                             {id, member, now});
    transaction.commit();
    return id;
}

// The owner row is written first with is_owner 1. Other members use INSERT OR IGNORE, so an id
// repeated in memberIds, or the owner listed again, is skipped instead of failing the transaction.
// All rows share one joined_at, so rowid keeps their insertion order.
QString ConversationEndpoints::createGroup(Services &services, const QString &ownerId, const QStringList &memberIds, const QString &name)
{
    const QString id = Records::newId();
    const QString now = Records::nowIso();
    Database::Transaction transaction(*services.db);
    services.db->execute(QStringLiteral("INSERT INTO conversations (id, type, name, created_at, updated_at) VALUES (?, 'group', ?, ?, ?)"),
                           {id, name.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(name), now, now});
    services.db->execute(QStringLiteral("INSERT INTO conversation_members (conversation_id, user_id, is_owner, joined_at) VALUES (?, ?, 1, ?)"),
                           {id, ownerId, now});
    for (const QString &member : memberIds)
        services.db->execute(QStringLiteral("INSERT OR IGNORE INTO conversation_members (conversation_id, user_id, joined_at) VALUES (?, ?, ?)"),
                               {id, member, now});
    transaction.commit();
    return id;
}

// Validates an array of user ids. The caller is dropped and duplicates are removed, so ["b", "b",
// "me"] from "me" yields ["b"]. An empty result, including a list holding only the caller, gives
// members_required. Each remaining id must exist (404) and be a friend of the caller (403);
// checking stops at the first id that fails.
QStringList ConversationEndpoints::friendsFromBody(const QJsonObject &body, const QString &field, const QString &callerId)
{
    const QJsonValue value = body.value(field);
    if (!value.isArray())
        throw ApiError::invalidRequest(QStringLiteral("%1 must be a list of user ids.").arg(field));
    QStringList ids;
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isString())
            throw ApiError::invalidRequest(QStringLiteral("%1 must be a list of user ids.").arg(field));
        if (entry.toString() != callerId && !ids.contains(entry.toString()))
            ids.append(entry.toString());
    }
    if (ids.isEmpty())
        throw ApiError::badRequest(QStringLiteral("conversations.members_required"), QStringLiteral("Choose at least one friend."));
    SocialGraph graph(*m_services.db);
    for (const QString &id : ids) {
        // scalar yields an invalid variant when no row matches, which marks an unknown user.
        if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {id}).isValid())
            throw ApiError(404, QStringLiteral("conversations.user_not_found"), QStringLiteral("The selected user could not be found."));
        if (!graph.areFriends(callerId, id))
            throw ApiError(403, QStringLiteral("conversations.members_not_friends"),
                           QStringLiteral("Group conversations can only include your friends."));
    }
    return ids;
}

// Newest activity comes first. COALESCE falls back to updated_at for conversations without any
// message yet. Each row costs one summary call.
HttpResponse ConversationEndpoints::list(HttpRequest &request)
{
    ConversationRecords records(m_services);
    QJsonArray summaries;
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT c.id FROM conversations c JOIN conversation_members m ON m.conversation_id = c.id "
                            "WHERE m.user_id = ? ORDER BY COALESCE(c.last_message_at, c.updated_at) DESC"),
             {request.userId}))
        summaries.append(records.summary(row.value(0).toString()));
    return HttpResponse::json(summaries);
}

// Membership is checked before the summary is built, so a non-member gets 404 and not the
// conversation.
HttpResponse ConversationEndpoints::get(HttpRequest &request)
{
    const Conversation conversation = requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    return HttpResponse::json(ConversationRecords(m_services).summary(conversation.id));
}

// Self is refused with 400 and an unknown user with 404. An existing conversation is returned with
// 200; a new one with 201.
HttpResponse ConversationEndpoints::openDirect(HttpRequest &request)
{
    const QString me = request.userId;
    const QString other = request.param(QStringLiteral("userId"));
    if (other == me)
        throw ApiError::badRequest(QStringLiteral("conversations.self_direct"), QStringLiteral("You cannot start a conversation with yourself."));
    const QSqlRecord user = m_services.db->selectOne(QStringLiteral("SELECT is_bot FROM users WHERE id = ?"), {other});
    if (user.isEmpty())
        throw ApiError(404, QStringLiteral("conversations.user_not_found"), QStringLiteral("The selected user could not be found."));
    SocialGraph graph(*m_services.db);
    ConversationRecords records(m_services);
    // An existing line opens whatever stands between the two now; sending is what a block stops.
    const QString existing = graph.directConversationId(me, other);
    if (!existing.isEmpty())
        return HttpResponse::json(records.summary(existing));
    // The bot and block checks apply only when a new conversation would be created, because an
    // existing one was returned above.
    if (user.value(0).toInt() != 0)
        throw ApiError::badRequest(QStringLiteral("conversations.target_invalid"), QStringLiteral("Bots do not take direct messages."));
    if (!graph.directMessagesAllowed(me, other))
        throw ApiError(403, QStringLiteral("messages.direct_message_blocked"), QStringLiteral("This user is not accepting messages from you."));
    // The conversation is announced before the FriendshipUpdated event, which carries its new id
    // to both friends.
    const QString id = createDirect(m_services, me, other);
    records.announceChange(id);
    // Friends carry their direct conversation's id in the overview.
    if (graph.areFriends(me, other))
        m_services.hub->sendToUsers({me, other}, QStringLiteral("FriendshipUpdated"),
                                    QJsonArray{QJsonObject{{QStringLiteral("status"), QStringLiteral("accepted")},
                                                           {QStringLiteral("directConversationId"), id}}});
    return HttpResponse::json(records.summary(id), 201);
}

// Example: nine friends plus the owner make 10, which passes; ten friends make 11, which gives
// member_limit_exceeded. A null name becomes an empty string through toString(), which createGroup
// stores as NULL.
HttpResponse ConversationEndpoints::newGroup(HttpRequest &request)
{
    const QJsonObject body = request.jsonBody();
    const QVariant name = optionalName(body);
    const QStringList members = friendsFromBody(body, QStringLiteral("memberUserIds"), request.userId);
    if (members.size() + 1 > kMaxGroupMembers)
        throw tooManyMembers();
    const QString id = createGroup(m_services, request.userId, members, name.toString());
    ConversationRecords records(m_services);
    records.announceChange(id);
    records.notifyMembers(id, QStringLiteral("conversation_member_added"), request.userId);
    return HttpResponse::json(records.summary(id), 201);
}

// Any member of a direct conversation may add people; in a group only the owner may. Adding to a
// direct conversation never changes it: a new group is created with the caller as owner, and the
// optional name goes to that group.
HttpResponse ConversationEndpoints::addMembers(HttpRequest &request)
{
    const Conversation conversation = requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    if (!conversation.isDirect() && !conversation.callerIsOwner)
        throw ApiError::forbidden();
    const QJsonObject body = request.jsonBody();
    const QVariant name = optionalName(body);
    const QStringList added = friendsFromBody(body, QStringLiteral("userIds"), request.userId);
    SocialGraph graph(*m_services.db);
    const QStringList current = graph.conversationMemberIds(conversation.id);
    for (const QString &id : added)
        if (current.contains(id))
            throw ApiError(409, QStringLiteral("conversations.already_member"), QStringLiteral("The selected user is already in this conversation."));
    // current includes the caller. For a direct conversation with two members, 8 added reach 10
    // and pass, while 9 are refused. The check runs before either branch, so it also bounds the
    // new group.
    if (current.size() + added.size() > kMaxGroupMembers)
        throw tooManyMembers();
    ConversationRecords records(m_services);
    if (conversation.isDirect()) {
        // The pair's history stays between the two: the newcomers start a new group with them,
        // which a block between the pair rules out.
        const QString other = otherMember(m_services, conversation.id, request.userId);
        if (graph.blockedEitherWay(request.userId, other))
            throw ApiError(403, QStringLiteral("messages.direct_message_blocked"), QStringLiteral("This user is not accepting messages from you."));
        // other cannot be in added, because the loop above refused anyone already in the
        // conversation, so no member row is duplicated.
        const QString groupId = createGroup(m_services, request.userId, QStringList{other} + added, name.toString());
        records.announceChange(groupId);
        records.notifyMembers(groupId, QStringLiteral("conversation_member_added"), request.userId);
        return HttpResponse::json(records.summary(groupId), 201);
    }
    const QString now = Records::nowIso();
    Database::Transaction transaction(*m_services.db);
    for (const QString &id : added)
        m_services.db->execute(QStringLiteral("INSERT INTO conversation_members (conversation_id, user_id, joined_at) VALUES (?, ?, ?)"),
                               {conversation.id, id, now});
    // An absent or blank name leaves the group's current name as it is.
    if (!name.isNull())
        m_services.db->execute(QStringLiteral("UPDATE conversations SET name = ? WHERE id = ?"), {name, conversation.id});
    m_services.db->execute(QStringLiteral("UPDATE conversations SET updated_at = ? WHERE id = ?"), {now, conversation.id});
    transaction.commit();
    records.announceChange(conversation.id);
    // The ids just added are passed as the last argument, after the actor.
    records.notifyMembers(conversation.id, QStringLiteral("conversation_member_added"), request.userId, {}, {}, added);
    return HttpResponse::json(records.summary(conversation.id));
}

// The direct check comes first, so a direct conversation answers not_group even to a member who is
// not owner. Renaming also bumps updated_at, which moves the group up in list().
HttpResponse ConversationEndpoints::rename(HttpRequest &request)
{
    const Conversation conversation = requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    if (conversation.isDirect())
        throw notGroup();
    if (!conversation.callerIsOwner)
        throw ApiError::forbidden();
    const QJsonObject body = request.jsonBody();
    const QVariant name = optionalName(body);
    // Unlike in addMembers, an absent or blank name is an error here.
    if (name.isNull())
        throw ApiError::badRequest(QStringLiteral("conversations.name_required"), QStringLiteral("The group name cannot be empty."));
    m_services.db->execute(QStringLiteral("UPDATE conversations SET name = ?, updated_at = ? WHERE id = ?"),
                           {name, Records::nowIso(), conversation.id});
    ConversationRecords records(m_services);
    records.announceChange(conversation.id);
    return HttpResponse::json(records.summary(conversation.id));
}

// Only groups can be left. leaveCall runs before the membership row is deleted and outside the
// transaction, ending the caller's call in this conversation and announcing it.
HttpResponse ConversationEndpoints::leave(HttpRequest &request)
{
    const Conversation conversation = requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    if (conversation.isDirect())
        throw notGroup();
    leaveCall(m_services, conversation.id, request.userId);
    Database &db = *m_services.db;
    Database::Transaction transaction(db);
    db.execute(QStringLiteral("DELETE FROM conversation_members WHERE conversation_id = ? AND user_id = ?"), {conversation.id, request.userId});
    // The heir is the earliest joiner still present. rowid breaks ties, which matters for groups
    // from createGroup: all their rows share one joined_at, so the first member listed after the
    // owner inherits.
    const QString heir = db.scalar(QStringLiteral("SELECT user_id FROM conversation_members WHERE conversation_id = ? ORDER BY joined_at, rowid LIMIT 1"),
                                   {conversation.id}).toString();
    // Reactions are deleted before messages because their subquery selects messages of this
    // conversation; deleting messages first would leave those reactions unmatched.
    if (heir.isEmpty()) {
        // The last one out takes the conversation with him.
        for (const char *sql : {"DELETE FROM conversation_reactions WHERE message_id IN (SELECT id FROM conversation_messages WHERE conversation_id = ?)",
                                "DELETE FROM conversation_messages WHERE conversation_id = ?", "DELETE FROM conversations WHERE id = ?"})
            db.execute(QString::fromLatin1(sql), {conversation.id});
    } else {
        // Ownership moves only when the owner leaves; an ordinary member leaving leaves the owner
        // in place.
        if (conversation.callerIsOwner)
            db.execute(QStringLiteral("UPDATE conversation_members SET is_owner = 1 WHERE conversation_id = ? AND user_id = ?"), {conversation.id, heir});
        db.execute(QStringLiteral("UPDATE conversations SET updated_at = ? WHERE id = ?"), {Records::nowIso(), conversation.id});
    }
    transaction.commit();
    // The hub changes come after the commit. announceChange runs only when the conversation still
    // exists.
    m_services.hub->removeUserFromGroups(request.userId, {ChatHub::conversationGroup(conversation.id)});
    if (!heir.isEmpty())
        ConversationRecords(m_services).announceChange(conversation.id);
    return HttpResponse::noContent();
}

// Returns false and sends nothing when the user was not in this conversation's call. Otherwise the
// members get a "left" event carrying the user's display name and avatar.
bool ConversationEndpoints::leaveCall(Services &services, const QString &conversationId, const QString &userId)
{
    if (services.db->execute(QStringLiteral("DELETE FROM conversation_voice_participants WHERE conversation_id = ? AND user_id = ?"),
                             {conversationId, userId}) == 0)
        return false;
    const QJsonObject user = services.records->user(userId);
    ConversationRecords(services).sendToMembers(conversationId, QStringLiteral("ConversationVoiceStateChanged"),
                                                QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("left")},
                                                                       {QStringLiteral("conversationId"), conversationId},
                                                                       {QStringLiteral("userId"), userId},
                                                                       {QStringLiteral("displayName"), user.value(QStringLiteral("displayName"))},
                                                                       {QStringLiteral("avatarUrl"), user.value(QStringLiteral("avatarUrl"))}}});
    return true;
}

// Each matching call gets its own leaveCall, so the members of each call receive their own "left"
// event.
void ConversationEndpoints::leaveCalls(Services &services, const QString &userId, const QString &exceptConversationId)
{
    // No exception is an empty id, never NULL: "conversation_id <> NULL" would match no row.
    for (const QSqlRecord &row : services.db->select(
             QStringLiteral("SELECT conversation_id FROM conversation_voice_participants WHERE user_id = ? AND conversation_id <> ?"),
             {userId, exceptConversationId.isNull() ? QStringLiteral("") : exceptConversationId}))
        leaveCall(services, row.value(0).toString(), userId);
}

// Rejoining the same call keeps the existing participant row and sends no second "joined" event,
// but a fresh token is still minted. The response lists every participant, the caller included.
HttpResponse ConversationEndpoints::joinVoice(HttpRequest &request)
{
    const Conversation conversation =
        requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId, "voice.conversation_not_found");
    // A block between the two members of a direct conversation refuses the call; groups have no
    // such check.
    if (conversation.isDirect()
        && SocialGraph(*m_services.db).blockedEitherWay(request.userId, otherMember(m_services, conversation.id, request.userId)))
        throw ApiError(403, QStringLiteral("voice.conversation_call_blocked"), QStringLiteral("A call cannot be started for this conversation."));
    const QJsonObject user = m_services.records->user(request.userId);
    if (user.isEmpty())
        throw ApiError(404, QStringLiteral("voice.user_unavailable"), QStringLiteral("The user information could not be loaded."));

    // One voice session per user: a channel or another call loses him first.
    VoiceEndpoints::removeUser(m_services, request.userId);
    // Passing this conversation's id keeps the call being joined while every other call of the
    // user ends.
    leaveCalls(m_services, request.userId, conversation.id);
    // Checked after the other calls are left, so only a row for this conversation can match.
    const bool alreadyIn = m_services.db->scalar(
        QStringLiteral("SELECT 1 FROM conversation_voice_participants WHERE conversation_id = ? AND user_id = ?"),
        {conversation.id, request.userId}).isValid();
    if (!alreadyIn) {
        m_services.db->execute(QStringLiteral("INSERT INTO conversation_voice_participants (conversation_id, user_id, joined_at) VALUES (?, ?, ?)"),
                               {conversation.id, request.userId, Records::nowIso()});
        ConversationRecords(m_services).sendToMembers(
            conversation.id, QStringLiteral("ConversationVoiceStateChanged"),
            QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("joined")},
                                   {QStringLiteral("conversationId"), conversation.id},
                                   {QStringLiteral("userId"), request.userId},
                                   {QStringLiteral("displayName"), user.value(QStringLiteral("displayName"))},
                                   {QStringLiteral("avatarUrl"), user.value(QStringLiteral("avatarUrl"))}}});
    }
    // Calls carry voice only: the token allows the microphone and nothing else.
    const QString token = m_services.livekit.mint(request.userId, user.value(QStringLiteral("displayName")).toString(),
                                                  roomName(conversation.id), {QStringLiteral("microphone")});
    // Logged on every join, including a rejoin.
    qCInfo(lcConversations) << "conversation call join" << conversation.id << request.userId;
    return HttpResponse::json(QJsonObject{{QStringLiteral("url"), m_services.livekit.url},
                                          {QStringLiteral("token"), token},
                                          {QStringLiteral("participants"), participantsOf(conversation.id)},
                                          {QStringLiteral("canPublishMicrophone"), true},
                                          {QStringLiteral("canShareScreen"), false}});
}

// Answers 204 whether or not the caller was in the call.
HttpResponse ConversationEndpoints::leaveVoice(HttpRequest &request)
{
    const Conversation conversation =
        requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId, "voice.conversation_not_found");
    leaveCall(m_services, conversation.id, request.userId);
    return HttpResponse::noContent();
}

// Member-only, so non-members cannot see who is on a call.
HttpResponse ConversationEndpoints::voiceParticipants(HttpRequest &request)
{
    const Conversation conversation =
        requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId, "voice.conversation_not_found");
    return HttpResponse::json(participantsOf(conversation.id));
}

// Ordered by join time with rowid breaking ties. The inner join skips participant rows whose user
// row is gone. A NULL avatar_url stays JSON null rather than becoming an empty string.
QJsonArray ConversationEndpoints::participantsOf(const QString &conversationId)
{
    QJsonArray participants;
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT u.id, u.username, u.display_name, u.avatar_url FROM conversation_voice_participants v "
                            "JOIN users u ON u.id = v.user_id WHERE v.conversation_id = ? ORDER BY v.joined_at, v.rowid"),
             {conversationId}))
        participants.append(QJsonObject{{QStringLiteral("userId"), row.value(0).toString()},
                                        {QStringLiteral("username"), row.value(1).toString()},
                                        {QStringLiteral("displayName"), row.value(2).toString()},
                                        {QStringLiteral("avatarUrl"), row.value(3).isNull() ? QJsonValue(QJsonValue::Null)
                                                                                            : QJsonValue(row.value(3).toString())}});
    return participants;
}

// Rings the members without requiring the caller to be in the call. The same block rule as
// joinVoice applies. The caller's id is passed as the last argument of sendToMembers.
HttpResponse ConversationEndpoints::pingVoice(HttpRequest &request)
{
    const Conversation conversation =
        requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId, "voice.conversation_not_found");
    if (conversation.isDirect()
        && SocialGraph(*m_services.db).blockedEitherWay(request.userId, otherMember(m_services, conversation.id, request.userId)))
        throw ApiError(403, QStringLiteral("voice.conversation_call_blocked"), QStringLiteral("A call cannot be started for this conversation."));
    const QJsonObject user = m_services.records->user(request.userId);
    ConversationRecords(m_services).sendToMembers(
        conversation.id, QStringLiteral("ConversationVoicePingReceived"),
        QJsonArray{QJsonObject{{QStringLiteral("conversationId"), conversation.id},
                               {QStringLiteral("actorUserId"), request.userId},
                               {QStringLiteral("actorDisplayName"), user.value(QStringLiteral("displayName"))},
                               {QStringLiteral("conversationName"), conversation.name.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                                                : QJsonValue(conversation.name)}}},
        request.userId);
    // After the realtime event, members also get a notification of type conversation_voice_ping
    // with the caller as actor.
    ConversationRecords(m_services).notifyMembers(conversation.id, QStringLiteral("conversation_voice_ping"), request.userId);
    return HttpResponse::noContent();
}

} // namespace velmora::devserver
