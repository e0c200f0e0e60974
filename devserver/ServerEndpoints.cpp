/*
 * Serves the HTTP API for servers and their channels, categories, layout, members, roles, read
 * states, bot commands and voice occupancy. Each handler under /servers/{serverId} first resolves
 * the caller's access through requireMember(). It then checks a permission server-wide, or against
 * channel and category rules through requireChannelPermission() and requireCategoryPermission().
 * Changes go through the shared Database, and server, channel and category deletion run in a
 * transaction. Changes are announced to connected clients through ChatHub groups, mostly as the
 * ChannelLayoutChanged event from layoutChanged(). createServer() takes Services directly and is
 * also called by Seeder.
 */
#include "ServerEndpoints.h"

#include "MessageEndpoints.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "Database.h"
#include "Records.h"
#include "VoiceEndpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServerEndpoints, "velmora.devserver.servers", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Channel rows are read by index in this order: 0 is id, 1 server_id, 2 category_id. Reordering
// these columns would break every value(n) lookup on a channel row.
const QString kChannelColumns = QStringLiteral("id, server_id, category_id, name, topic, type, position");

// Reads "name", trims it, and throws a bad-request ApiError with the given code when the result is
// empty or too long. Whitespace only counts as empty, and with maxLength 100 a 101-character name
// fails. Length is measured in QString UTF-16 units.
QString requiredName(const QJsonObject &body, int maxLength, const QString &code, const QString &what)
{
    const QString name = body.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        throw ApiError::badRequest(code, QStringLiteral("The %1 name cannot be empty.").arg(what));
    if (name.size() > maxLength)
        throw ApiError::badRequest(code, QStringLiteral("The %1 name is longer than %2 characters.").arg(what).arg(maxLength));
    return name;
}

// A missing, non-string, empty or whitespace-only topic yields JSON null, so sending "" clears a
// topic. Only text above 120 characters after trimming is rejected.
QJsonValue optionalTopic(const QJsonObject &body)
{
    const QString topic = body.value(QStringLiteral("topic")).toString().trimmed();
    if (topic.size() > 120)
        throw ApiError::invalidRequest(QStringLiteral("The topic is longer than 120 characters."));
    return topic.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(topic);
}

// JSON null becomes a null QVariant of string type, so the bound parameter stores SQL NULL. Any
// other value is bound as its string form.
QVariant toVariant(const QJsonValue &value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value.toString());
}
} // namespace

// Every route requires an authenticated caller, so handlers can rely on request.userId. The
// closures capture this, so the object must stay alive for as long as the router can call them.
void ServerEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    auto on = [&](const char *method, const char *path, HttpResponse (ServerEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("GET", "/servers", &ServerEndpoints::listServers);
    on("POST", "/servers", &ServerEndpoints::create);
    on("GET", "/servers/{serverId}", &ServerEndpoints::get);
    on("PATCH", "/servers/{serverId}", &ServerEndpoints::update);
    on("DELETE", "/servers/{serverId}", &ServerEndpoints::remove);
    on("DELETE", "/servers/{serverId}/membership", &ServerEndpoints::leave);
    on("GET", "/servers/{serverId}/channels", &ServerEndpoints::channels);
    on("POST", "/servers/{serverId}/channels", &ServerEndpoints::createChannel);
    on("PATCH", "/servers/{serverId}/channels/{channelId}", &ServerEndpoints::updateChannel);
    on("DELETE", "/servers/{serverId}/channels/{channelId}", &ServerEndpoints::deleteChannel);
    on("GET", "/servers/{serverId}/channels/categories", &ServerEndpoints::categories);
    on("POST", "/servers/{serverId}/channels/categories", &ServerEndpoints::createCategory);
    on("PATCH", "/servers/{serverId}/channels/categories/{categoryId}", &ServerEndpoints::updateCategory);
    on("DELETE", "/servers/{serverId}/channels/categories/{categoryId}", &ServerEndpoints::deleteCategory);
    on("PUT", "/servers/{serverId}/channels/layout", &ServerEndpoints::reorderLayout);
    on("GET", "/servers/{serverId}/members", &ServerEndpoints::members);
    on("GET", "/servers/{serverId}/members/directory", &ServerEndpoints::memberDirectory);
    on("GET", "/servers/{serverId}/roles", &ServerEndpoints::roles);
    on("GET", "/servers/{serverId}/read-states", &ServerEndpoints::readStates);
    on("GET", "/servers/{serverId}/commands", &ServerEndpoints::commands);
    on("GET", "/servers/{serverId}/voice-state", &ServerEndpoints::voiceState);
}

// Non-members are answered with serverNotFound rather than forbidden. The returned Access feeds
// the later permission checks of each handler.
Permissions::Access ServerEndpoints::requireMember(Services &services, const QString &serverId, const QString &userId)
{
    Permissions::Access access = services.permissions->serverAccess(serverId, userId);
    if (!access.isMember)
        throw ApiError::serverNotFound();
    return access;
}

// A server-wide check only: channel and category rules are not consulted here.
void ServerEndpoints::requirePermission(const Permissions::Access &access, const QString &permission)
{
    if (!access.has(permission))
        throw ApiError::forbidden();
}

// Inserts the server, its default @everyone role at position 0 with
// Permissions::defaultEveryone(), and the owner's membership, all with the same timestamp. It
// opens no transaction itself; create() and Seeder::seed() wrap it in one. With starterChannels,
// it also adds two categories holding a general text channel and a General voice channel.
QString ServerEndpoints::createServer(Services &services, const QString &ownerId, const QString &name, bool starterChannels)
{
    Database &db = *services.db;
    const QString serverId = Records::newId();
    const QString now = Records::nowIso();
    db.execute(QStringLiteral("INSERT INTO servers (id, name, owner_id, created_at) VALUES (?, ?, ?, ?)"),
               {serverId, name, ownerId, now});
    db.execute(QStringLiteral("INSERT INTO roles (id, server_id, name, permissions, position, is_default) VALUES (?, ?, '@everyone', ?, 0, 1)"),
               {Records::newId(), serverId, Permissions::store(Permissions::defaultEveryone())});
    db.execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"), {serverId, ownerId, now});
    if (starterChannels) {
        const QString text = Records::newId();
        const QString voice = Records::newId();
        db.execute(QStringLiteral("INSERT INTO categories (id, server_id, name, position) VALUES (?, ?, ?, 0)"),
                   {text, serverId, QStringLiteral("Text Channels")});
        db.execute(QStringLiteral("INSERT INTO categories (id, server_id, name, position) VALUES (?, ?, ?, 1)"),
                   {voice, serverId, QStringLiteral("Voice Channels")});
        db.execute(QStringLiteral("INSERT INTO channels (id, server_id, category_id, name, type, position, created_at) VALUES (?, ?, ?, 'general', 'text', 0, ?)"),
                   {Records::newId(), serverId, text, now});
        db.execute(QStringLiteral("INSERT INTO channels (id, server_id, category_id, name, type, position, created_at) VALUES (?, ?, ?, 'General', 'voice', 0, ?)"),
                   {Records::newId(), serverId, voice, now});
    }
    return serverId;
}

// The payload carries only the server id, so clients learn that the layout changed but not what
// changed.
void ServerEndpoints::layoutChanged(const QString &serverId)
{
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ChannelLayoutChanged"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
}

// The row must come from channelRow(), whose columns are in kChannelColumns order: value(1) is
// server_id, value(0) the channel id and value(2) the category id.
void ServerEndpoints::requireChannelPermission(const Permissions::Access &access, const QSqlRecord &channel,
                                               const QString &permission)
{
    // Channel and category rules apply: a role may edit channels in general and not this one, or
    // only this one. A channel the caller cannot see is not his to change either.
    const auto granted = m_services.permissions->channelPermissions(access, channel.value(1).toString(), channel.value(0).toString(),
                                                                    channel.value(2).toString());
    if (!granted.contains(QStringLiteral("ViewChannel")) || !granted.contains(permission))
        throw ApiError::forbidden();
}

// Category ownership is checked before permissions, so an id belonging to another server gets 404
// and is never evaluated here.
void ServerEndpoints::requireCategoryPermission(const Permissions::Access &access, const QString &serverId,
                                                const QString &categoryId, const QString &permission)
{
    if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM categories WHERE id = ? AND server_id = ?"), {categoryId, serverId}).isValid())
        throw ApiError(404, QStringLiteral("messages.request_invalid"), QStringLiteral("Category not found."));
    if (!m_services.permissions->categoryPermissions(access, categoryId).contains(permission))
        throw ApiError::forbidden();
}

// Matching on both ids means a channel of another server is reported as not found, just like a
// missing one.
QSqlRecord ServerEndpoints::channelRow(const QString &serverId, const QString &channelId)
{
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT %1 FROM channels WHERE id = ? AND server_id = ?").arg(kChannelColumns), {channelId, serverId});
    if (row.isEmpty())
        throw ApiError(404, QStringLiteral("messages.request_invalid"), QStringLiteral("Channel not found."));
    return row;
}

// The join restricts rows to the caller's memberships, so no requireMember() is needed. Servers
// come in join order, then by age, and each record is built with the caller's access to that
// server.
HttpResponse ServerEndpoints::listServers(HttpRequest &request)
{
    QJsonArray list;
    const auto rows = m_services.db->select(
        QStringLiteral("SELECT s.id FROM servers s JOIN members m ON m.server_id = s.id WHERE m.user_id = ? ORDER BY m.joined_at, s.created_at"),
        {request.userId});
    for (const QSqlRecord &row : rows) {
        const QString serverId = row.value(0).toString();
        list.append(m_services.records->server(serverId, m_services.permissions->serverAccess(serverId, request.userId)));
    }
    return HttpResponse::json(list);
}

// The name is validated before the transaction opens, so a rejected name writes nothing.
// createServer() gets no starterChannels argument here, so its declared default applies. The reply
// is 201 with the record built for the owner's access.
HttpResponse ServerEndpoints::create(HttpRequest &request)
{
    const QString name = requiredName(request.jsonBody(), 100, QStringLiteral("moderation.server_name_required"), QStringLiteral("server"));
    Database::Transaction transaction(*m_services.db);
    const QString serverId = createServer(m_services, request.userId, name);
    transaction.commit();
    qCInfo(lcServerEndpoints) << "server created" << serverId;
    return HttpResponse::json(m_services.records->server(serverId, m_services.permissions->serverAccess(serverId, request.userId)), 201);
}

HttpResponse ServerEndpoints::get(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    return HttpResponse::json(m_services.records->server(serverId, requireMember(m_services, serverId, request.userId)));
}

// Only the name can change. A body without "name" still broadcasts ServerUpdated and returns the
// record, and the Access read before the update is reused for the reply.
HttpResponse ServerEndpoints::update(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = requireMember(m_services, serverId, request.userId);
    requirePermission(access, QStringLiteral("ManageServerSettings"));
    const QJsonObject body = request.jsonBody();
    if (body.contains(QStringLiteral("name"))) {
        const QString name = requiredName(body, 100, QStringLiteral("moderation.server_name_required"), QStringLiteral("server"));
        m_services.db->execute(QStringLiteral("UPDATE servers SET name = ? WHERE id = ?"), {name, serverId});
    }
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerUpdated"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
    return HttpResponse::json(m_services.records->server(serverId, access));
}

// Only the owner may delete the server.
HttpResponse ServerEndpoints::remove(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = requireMember(m_services, serverId, request.userId);
    if (!access.isOwner)
        throw ApiError::forbidden(QStringLiteral("Only the owner can delete the server."));
    // Channel ids are collected before the deletion because the channel hub groups must be dropped
    // afterwards, when the channels table no longer lists them.
    QStringList channelIds;
    for (const QSqlRecord &row : m_services.db->select(QStringLiteral("SELECT id FROM channels WHERE server_id = ?"), {serverId}))
        channelIds.append(row.value(0).toString());
    {
        Database::Transaction transaction(*m_services.db);
        Database &db = *m_services.db;
        // Rows are removed in dependency order inside one transaction. Attachments go first
        // through their messages, then the channel-scoped tables, then the server-scoped tables,
        // and the server row last.
        db.execute(QStringLiteral("DELETE FROM attachments WHERE message_id IN (SELECT m.id FROM messages m JOIN channels c ON c.id = m.channel_id WHERE c.server_id = ?)"), {serverId});
        db.execute(QStringLiteral("DELETE FROM messages WHERE channel_id IN (SELECT id FROM channels WHERE server_id = ?)"), {serverId});
        db.execute(QStringLiteral("DELETE FROM read_states WHERE channel_id IN (SELECT id FROM channels WHERE server_id = ?)"), {serverId});
        db.execute(QStringLiteral("DELETE FROM voice_participants WHERE channel_id IN (SELECT id FROM channels WHERE server_id = ?)"), {serverId});
        for (const char *table : {"channels", "categories", "roles", "members", "member_roles", "permission_overrides", "bot_commands", "invites"})
            db.execute(QStringLiteral("DELETE FROM %1 WHERE server_id = ?").arg(QLatin1String(table)), {serverId});
        db.execute(QStringLiteral("DELETE FROM servers WHERE id = ?"), {serverId});
        transaction.commit();
    }
    // ServerRemoved goes to the server group before it is dropped, so the members still connected
    // receive it.
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerRemoved"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
    m_services.hub->dropGroup(ChatHub::serverGroup(serverId));
    for (const QString &channelId : channelIds)
        m_services.hub->dropGroup(ChatHub::channelGroup(channelId));
    qCInfo(lcServerEndpoints) << "server deleted" << serverId;
    return HttpResponse::noContent();
}

// The owner cannot leave (409). Membership and role assignments are deleted, and the user is taken
// out of the server group and every channel group. The user's own connections get ServerRemoved,
// and the remaining members get ServerMembersChanged. The user is removed from the groups before
// that broadcast, so the leaver does not receive it.
HttpResponse ServerEndpoints::leave(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = requireMember(m_services, serverId, request.userId);
    if (access.isOwner)
        throw ApiError(409, QStringLiteral("moderation.owner_cannot_leave"), QStringLiteral("The server owner cannot leave the server."));
    // A seat in the server's voice channels goes with the membership.
    VoiceEndpoints::removeUser(m_services, request.userId, serverId);
    m_services.db->execute(QStringLiteral("DELETE FROM members WHERE server_id = ? AND user_id = ?"), {serverId, request.userId});
    m_services.db->execute(QStringLiteral("DELETE FROM member_roles WHERE server_id = ? AND user_id = ?"), {serverId, request.userId});
    QStringList groups{ChatHub::serverGroup(serverId)};
    for (const QSqlRecord &row : m_services.db->select(QStringLiteral("SELECT id FROM channels WHERE server_id = ?"), {serverId}))
        groups.append(ChatHub::channelGroup(row.value(0).toString()));
    m_services.hub->removeUserFromGroups(request.userId, groups);
    m_services.hub->sendToUser(request.userId, QStringLiteral("ServerRemoved"), QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerMembersChanged"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
    return HttpResponse::noContent();
}

HttpResponse ServerEndpoints::channels(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = requireMember(m_services, serverId, request.userId);
    QJsonArray list;
    const auto rows = m_services.db->select(
        QStringLiteral("SELECT %1 FROM channels WHERE server_id = ? ORDER BY position, name").arg(kChannelColumns), {serverId});
    // Each channel's effective permission set is computed on its own. Channels without ViewChannel
    // are left out, and the others carry their set into the record.
    for (const QSqlRecord &row : rows) {
        const auto granted = m_services.permissions->channelPermissions(access, serverId, row.value(0).toString(), row.value(2).toString());
        if (granted.contains(QStringLiteral("ViewChannel")))
            list.append(m_services.records->channel(row, granted));
    }
    return HttpResponse::json(list);
}

// Needs server-wide CreateChannels. The body may give a type, which defaults to text and must be
// text or voice, an optional categoryId and an optional topic.
HttpResponse ServerEndpoints::createChannel(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = requireMember(m_services, serverId, request.userId);
    requirePermission(access, QStringLiteral("CreateChannels"));
    const QJsonObject body = request.jsonBody();
    const QString name = requiredName(body, 100, QStringLiteral("messages.request_invalid"), QStringLiteral("channel"));
    const QString type = body.value(QStringLiteral("type")).toString(QStringLiteral("text"));
    if (type != QLatin1String("text") && type != QLatin1String("voice"))
        throw ApiError::invalidRequest(QStringLiteral("The channel type must be text or voice."));
    const QString categoryId = body.value(QStringLiteral("categoryId")).toString();
    // A category id from another server or an unknown one is a 400, while a category whose rules
    // withhold CreateChannels is a 403.
    if (!categoryId.isEmpty()
        && !m_services.db->scalar(QStringLiteral("SELECT 1 FROM categories WHERE id = ? AND server_id = ?"), {categoryId, serverId}).isValid())
        throw ApiError::invalidRequest(QStringLiteral("The category does not belong to this server."));
    // A category's rules can withhold creating channels in it.
    if (!categoryId.isEmpty() && !m_services.permissions->categoryPermissions(access, categoryId).contains(QStringLiteral("CreateChannels")))
        throw ApiError::forbidden();
    // New channels go to the end of their category. With positions 0, 1 and 2 the next is 3, and
    // an empty group gives 0. COALESCE(category_id, '') lets an empty categoryId match top-level
    // channels.
    const int position = m_services.db->scalar(
        QStringLiteral("SELECT COALESCE(MAX(position) + 1, 0) FROM channels WHERE server_id = ? AND COALESCE(category_id, '') = ?"),
        {serverId, categoryId}).toInt();
    const QString channelId = Records::newId();
    m_services.db->execute(QStringLiteral("INSERT INTO channels (id, server_id, category_id, name, topic, type, position, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                           {channelId, serverId, categoryId.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(categoryId), name,
                            toVariant(optionalTopic(body)), type, position, Records::nowIso()});
    layoutChanged(serverId);
    // The row is reread so the reply shows the stored values. The permission set uses the
    // request's categoryId, which is empty for a top-level channel.
    const QSqlRecord row = channelRow(serverId, channelId);
    return HttpResponse::json(m_services.records->channel(row, m_services.permissions->channelPermissions(access, serverId, channelId, categoryId)), 201);
}

// The permission is checked against the stored row before anything changes. name and topic are
// updated independently, and an absent field leaves its column untouched. A name that fails
// validation throws before its UPDATE runs, but a valid topic in the same body has not been
// written yet either. layoutChanged() is sent even when the body changes nothing.
HttpResponse ServerEndpoints::updateChannel(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString channelId = request.param(QStringLiteral("channelId"));
    const auto access = requireMember(m_services, serverId, request.userId);
    requireChannelPermission(access, channelRow(serverId, channelId), QStringLiteral("EditChannels"));
    const QJsonObject body = request.jsonBody();
    if (body.contains(QStringLiteral("name")))
        m_services.db->execute(QStringLiteral("UPDATE channels SET name = ? WHERE id = ?"),
                               {requiredName(body, 100, QStringLiteral("messages.request_invalid"), QStringLiteral("channel")), channelId});
    if (body.contains(QStringLiteral("topic")))
        m_services.db->execute(QStringLiteral("UPDATE channels SET topic = ? WHERE id = ?"), {toVariant(optionalTopic(body)), channelId});
    layoutChanged(serverId);
    const QSqlRecord row = channelRow(serverId, channelId);
    return HttpResponse::json(m_services.records->channel(
        row, m_services.permissions->channelPermissions(access, serverId, channelId, row.value(2).toString())));
}

// Needs DeleteChannels, with the channel and category rules applied. Attachments are deleted
// through their messages first, then the channel's rows in the four tables, then the channel
// itself, all in one transaction. The hub group is dropped only after the commit.
HttpResponse ServerEndpoints::deleteChannel(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString channelId = request.param(QStringLiteral("channelId"));
    const auto access = requireMember(m_services, serverId, request.userId);
    requireChannelPermission(access, channelRow(serverId, channelId), QStringLiteral("DeleteChannels"));
    Database::Transaction transaction(*m_services.db);
    Database &db = *m_services.db;
    db.execute(QStringLiteral("DELETE FROM attachments WHERE message_id IN (SELECT id FROM messages WHERE channel_id = ?)"), {channelId});
    for (const char *table : {"messages", "read_states", "voice_participants", "permission_overrides"})
        db.execute(QStringLiteral("DELETE FROM %1 WHERE channel_id = ?").arg(QLatin1String(table)), {channelId});
    db.execute(QStringLiteral("DELETE FROM channels WHERE id = ?"), {channelId});
    transaction.commit();
    m_services.hub->dropGroup(ChatHub::channelGroup(channelId));
    layoutChanged(serverId);
    return HttpResponse::noContent();
}

// Unlike channels, categories are not filtered by visibility: any member sees them all, ordered by
// position, then name.
HttpResponse ServerEndpoints::categories(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    requireMember(m_services, serverId, request.userId);
    QJsonArray list;
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT id, server_id, name, position FROM categories WHERE server_id = ? ORDER BY position, name"), {serverId}))
        list.append(m_services.records->category(row));
    return HttpResponse::json(list);
}

// Needs server-wide CreateChannels. The new category goes after the last one: with positions 0, 1
// and 2 it gets 3, and a server without categories gives 0.
HttpResponse ServerEndpoints::createCategory(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    requirePermission(requireMember(m_services, serverId, request.userId), QStringLiteral("CreateChannels"));
    const QString name = requiredName(request.jsonBody(), 100, QStringLiteral("messages.request_invalid"), QStringLiteral("category"));
    const QString categoryId = Records::newId();
    const int position = m_services.db->scalar(QStringLiteral("SELECT COALESCE(MAX(position) + 1, 0) FROM categories WHERE server_id = ?"), {serverId}).toInt();
    m_services.db->execute(QStringLiteral("INSERT INTO categories (id, server_id, name, position) VALUES (?, ?, ?, ?)"),
                           {categoryId, serverId, name, position});
    layoutChanged(serverId);
    return HttpResponse::json(m_services.records->category(m_services.db->selectOne(
                                  QStringLiteral("SELECT id, server_id, name, position FROM categories WHERE id = ?"), {categoryId})),
                              201);
}

// A body without a valid name is rejected, since name is the only field this handler changes.
HttpResponse ServerEndpoints::updateCategory(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString categoryId = request.param(QStringLiteral("categoryId"));
    requireCategoryPermission(requireMember(m_services, serverId, request.userId), serverId, categoryId,
                              QStringLiteral("EditChannels"));
    const QString name = requiredName(request.jsonBody(), 100, QStringLiteral("messages.request_invalid"), QStringLiteral("category"));
    m_services.db->execute(QStringLiteral("UPDATE categories SET name = ? WHERE id = ? AND server_id = ?"), {name, categoryId, serverId});
    layoutChanged(serverId);
    return HttpResponse::json(m_services.records->category(m_services.db->selectOne(
        QStringLiteral("SELECT id, server_id, name, position FROM categories WHERE id = ?"), {categoryId})));
}

// Needs DeleteChannels under the category's own rules. The category row, its channels' link to it
// and its permission overrides change together in one transaction.
HttpResponse ServerEndpoints::deleteCategory(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString categoryId = request.param(QStringLiteral("categoryId"));
    requireCategoryPermission(requireMember(m_services, serverId, request.userId), serverId, categoryId,
                              QStringLiteral("DeleteChannels"));
    Database::Transaction transaction(*m_services.db);
    m_services.db->execute(QStringLiteral("DELETE FROM categories WHERE id = ? AND server_id = ?"), {categoryId, serverId});
    // Its channels stay, at the top level.
    m_services.db->execute(QStringLiteral("UPDATE channels SET category_id = NULL WHERE category_id = ?"), {categoryId});
    m_services.db->execute(QStringLiteral("DELETE FROM permission_overrides WHERE category_id = ?"), {categoryId});
    transaction.commit();
    layoutChanged(serverId);
    return HttpResponse::noContent();
}

// Both arrays are optional, and a missing one changes nothing. Each entry needs a numeric position
// and must update exactly one row of this server, otherwise a 400 is thrown before commit() and no
// earlier entry is kept.
HttpResponse ServerEndpoints::reorderLayout(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    requirePermission(requireMember(m_services, serverId, request.userId), QStringLiteral("ManageChannelOrder"));
    const QJsonObject body = request.jsonBody();
    Database::Transaction transaction(*m_services.db);
    for (const QJsonValue &value : body.value(QStringLiteral("categories")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (!entry.value(QStringLiteral("position")).isDouble()
            || m_services.db->execute(QStringLiteral("UPDATE categories SET position = ? WHERE id = ? AND server_id = ?"),
                                      {entry.value(QStringLiteral("position")).toInt(), entry.value(QStringLiteral("id")).toString(), serverId}) != 1)
            throw ApiError::invalidRequest(QStringLiteral("Unknown category or missing position in the layout."));
    }
    for (const QJsonValue &value : body.value(QStringLiteral("channels")).toArray()) {
        const QJsonObject entry = value.toObject();
        // A channel entry without categoryId moves the channel to the top level; it does not keep
        // its current category.
        const QString categoryId = entry.value(QStringLiteral("categoryId")).toString();
        if (!categoryId.isEmpty()
            && !m_services.db->scalar(QStringLiteral("SELECT 1 FROM categories WHERE id = ? AND server_id = ?"), {categoryId, serverId}).isValid())
            throw ApiError::invalidRequest(QStringLiteral("A channel was moved into an unknown category."));
        if (!entry.value(QStringLiteral("position")).isDouble()
            || m_services.db->execute(QStringLiteral("UPDATE channels SET position = ?, category_id = ? WHERE id = ? AND server_id = ?"),
                                      {entry.value(QStringLiteral("position")).toInt(),
                                       categoryId.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(categoryId),
                                       entry.value(QStringLiteral("id")).toString(), serverId}) != 1)
            throw ApiError::invalidRequest(QStringLiteral("Unknown channel or missing position in the layout."));
    }
    transaction.commit();
    layoutChanged(serverId);
    return HttpResponse::noContent();
}

// The very large limit returns every member in one response, with no cursor.
HttpResponse ServerEndpoints::members(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    requireMember(m_services, serverId, request.userId);
    return HttpResponse::json(m_services.records->members(serverId, QString(), 1000000, nullptr));
}

HttpResponse ServerEndpoints::memberDirectory(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    requireMember(m_services, serverId, request.userId);
    // The default page size is 120, and an explicit limit must parse as an integer from 1 to 500.
    int limit = 120;
    if (request.query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit < 1 || limit > 500)
            throw ApiError::invalidRequest(QStringLiteral("limit must be between 1 and 500."));
    }
    // The cursor is the user name of the last member handed out (members are listed by user name).
    QString after;
    const QString cursor = request.query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
    if (!cursor.isEmpty()) {
        // The cursor is base64url, and invalid characters abort the decoding. After decoding it
        // must start with "u:" and carry at least one user name byte.
        const auto decoded = QByteArray::fromBase64Encoding(cursor.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || !(*decoded).startsWith("u:") || (*decoded).size() < 3)
            throw ApiError::badRequest(QStringLiteral("moderation.member_list_cursor_invalid"),
                                       QStringLiteral("The member list pagination cursor is invalid."));
        after = QString::fromUtf8((*decoded).mid(2));
    }
    QString last;
    // One extra member is requested only to learn whether another page exists.
    QJsonArray page = m_services.records->members(serverId, after, limit + 1, &last);
    QJsonValue next = QJsonValue::Null;
    // With limit 120 and 121 rows returned, the 121st is removed. The next cursor then encodes the
    // 120th user name, and the following page starts after it.
    if (page.size() > limit) {
        page.removeLast();
        const QString lastShown = page.last().toObject().value(QStringLiteral("username")).toString();
        // For example, user name "bob" is encoded as "u:bob" in base64url without padding. On the
        // last page nextCursor stays null.
        next = QString::fromLatin1(("u:" + lastShown.toUtf8()).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }
    return HttpResponse::json(QJsonObject{{QStringLiteral("members"), page}, {QStringLiteral("nextCursor"), next}});
}

// Roles come highest position first, with ties ordered by name.
HttpResponse ServerEndpoints::roles(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    requireMember(m_services, serverId, request.userId);
    QJsonArray list;
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT id, name, color_hex, permissions, position, is_default, display_separately, mentionable "
                            "FROM roles WHERE server_id = ? ORDER BY position DESC, name"),
             {serverId}))
        list.append(m_services.records->role(row));
    return HttpResponse::json(list);
}

// Only text channels the caller can view are included, one read state snapshot each, in position
// order.
HttpResponse ServerEndpoints::readStates(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = requireMember(m_services, serverId, request.userId);
    QJsonArray list;
    const auto rows = m_services.db->select(
        QStringLiteral("SELECT %1 FROM channels WHERE server_id = ? AND type = 'text' ORDER BY position").arg(kChannelColumns), {serverId});
    for (const QSqlRecord &row : rows) {
        const QString channelId = row.value(0).toString();
        if (!m_services.permissions->channelPermissions(access, serverId, channelId, row.value(2).toString()).contains(QStringLiteral("ViewChannel")))
            continue;
        list.append(MessageEndpoints::readStateSnapshot(m_services, request.userId, channelId));
    }
    return HttpResponse::json(list);
}

// Invalid or non-array JSON in options yields an empty array. A NULL avatar URL stays JSON null
// rather than an empty string.
HttpResponse ServerEndpoints::commands(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    requireMember(m_services, serverId, request.userId);
    QJsonArray list;
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT id, name, description, bot_display_name, bot_avatar_url, options FROM bot_commands WHERE server_id = ? ORDER BY name"),
             {serverId})) {
        list.append(QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                                {QStringLiteral("name"), row.value(1).toString()},
                                {QStringLiteral("description"), row.value(2).toString()},
                                {QStringLiteral("botDisplayName"), row.value(3).toString()},
                                {QStringLiteral("botAvatarUrl"), row.value(4).isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(row.value(4).toString())},
                                {QStringLiteral("options"), QJsonDocument::fromJson(row.value(5).toByteArray()).array()}});
    }
    return HttpResponse::json(list);
}

// Lists the voice channels the caller can view, in position order, each with its current
// participants from VoiceEndpoints.
HttpResponse ServerEndpoints::voiceState(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = requireMember(m_services, serverId, request.userId);
    QJsonArray list;
    for (const QSqlRecord &channel : m_services.db->select(
             QStringLiteral("SELECT id, category_id FROM channels WHERE server_id = ? AND type = 'voice' ORDER BY position"), {serverId})) {
        // Who sits in a channel is as private as the channel itself.
        if (!m_services.permissions->channelPermissions(access, serverId, channel.value(0).toString(), channel.value(1).toString())
                 .contains(QStringLiteral("ViewChannel")))
            continue;
        list.append(QJsonObject{{QStringLiteral("channelId"), channel.value(0).toString()},
                                {QStringLiteral("participants"), VoiceEndpoints::channelParticipants(m_services, channel.value(0).toString())}});
    }
    return HttpResponse::json(list);
}

} // namespace velmora::devserver
