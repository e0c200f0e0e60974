/*
 * Handles HTTP routes for a server's icon and background pictures and for custom emojis. Pictures
 * and emojis follow the same two steps: an upload session is opened after checking the declared
 * type and size, and a completing call then checks the stored bytes, marks the uploads row
 * attached and records the picture address in the database. Each handler first checks membership
 * and then the permission for the change. Every change broadcasts ServerUpdated to the server's
 * group. The static usable* helpers let other endpoints decide whether a given emoji may be used.
 */
#include "EmojiEndpoints.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "Database.h"
#include "Reactions.h"
#include "Records.h"
#include "ServerEndpoints.h"
#include "StorageEndpoints.h"

#include <QRegularExpression>

namespace velmora::devserver {

namespace {
// Server pictures accept JPEG but not GIF, while emojis accept GIF but not JPEG. The same lists
// are used both for the declared type and for the type found in the stored bytes.
const QStringList kServerPictureTypes{QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp")};
const QStringList kEmojiTypes{QStringLiteral("image/png"), QStringLiteral("image/gif"), QStringLiteral("image/webp")};

ApiError mediaInvalid(const QString &message)
{
    return ApiError::badRequest(QStringLiteral("moderation.server_media_invalid"), message);
}

QString emojiName(const QJsonObject &body)
{
    // Because of the anchors, the whole trimmed name must match. For example, " party_1 " is
    // accepted as "party_1", while "a" (too short) and "ok-go" (hyphen) are rejected.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]{2,32}$"));
    const QString name = body.value(QStringLiteral("name")).toString().trimmed();
    if (!pattern.match(name).hasMatch())
        throw ApiError::invalidRequest(QStringLiteral("An emoji name is 2 to 32 letters, digits or underscores."));
    return name;
}

// The declared type and size of a picture session, before anything is stored.
void checkDeclared(const QJsonObject &body, const QStringList &types, qint64 maxBytes)
{
    // The declared contentType is trimmed and lowercased before the lookup, so "IMAGE/PNG "
    // passes. A missing contentType becomes an empty string and is rejected.
    if (!types.contains(body.value(QStringLiteral("contentType")).toString().trimmed().toLower()))
        throw mediaInvalid(QStringLiteral("The file must be one of: %1.").arg(types.join(QStringLiteral(", "))));
    // A missing or non-numeric size reads as 0 and passes here. With kEmojiMaxBytes, 524288 passes
    // and 524289 answers 413, with maxBytes in the details.
    if (body.value(QStringLiteral("size")).toDouble() > double(maxBytes))
        throw ApiError(413, QStringLiteral("moderation.server_media_invalid"), QStringLiteral("The file can be at most %1 bytes.").arg(maxBytes),
                       QJsonObject{{QStringLiteral("maxBytes"), maxBytes}});
}

// Reads columns by position in kEmojiColumns order: 0 id, 1 name, 2 image URL, 3 animated flag, 4
// owning server's name. The server name is filled in only for external entries; own-server entries
// get null.
QJsonObject emojiRecord(const QSqlRecord &row, bool external)
{
    return {{QStringLiteral("id"), row.value(0).toString()},
            {QStringLiteral("name"), row.value(1).toString()},
            {QStringLiteral("imageUrl"), row.value(2).toString()},
            {QStringLiteral("isAnimated"), row.value(3).toInt() != 0},
            {QStringLiteral("isExternal"), external},
            {QStringLiteral("sourceServerName"), external ? QJsonValue(row.value(4).toString()) : QJsonValue(QJsonValue::Null)}};
}

const QString kEmojiColumns = QStringLiteral("e.id, e.name, e.image_url, e.is_animated, s.name, e.server_id");
} // namespace

void EmojiEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // Each route captures this, so the EmojiEndpoints object must outlive the router that calls
    // these lambdas. Every route here requires an authenticated caller.
    auto on = [&](const char *method, const char *path, HttpResponse (EmojiEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("POST", "/servers/{serverId}/icon/upload-session", &EmojiEndpoints::iconSession);
    on("POST", "/servers/{serverId}/icon/complete", &EmojiEndpoints::completeIcon);
    on("DELETE", "/servers/{serverId}/icon", &EmojiEndpoints::deleteIcon);
    on("POST", "/servers/{serverId}/background/upload-session", &EmojiEndpoints::backgroundSession);
    on("POST", "/servers/{serverId}/background/complete", &EmojiEndpoints::completeBackground);
    on("DELETE", "/servers/{serverId}/background", &EmojiEndpoints::deleteBackground);
    on("GET", "/servers/{serverId}/emojis", &EmojiEndpoints::serverEmojis);
    on("POST", "/servers/{serverId}/emojis/upload-session", &EmojiEndpoints::emojiSession);
    on("POST", "/servers/{serverId}/emojis", &EmojiEndpoints::createEmoji);
    on("PATCH", "/servers/{serverId}/emojis/{emojiId}", &EmojiEndpoints::renameEmoji);
    on("DELETE", "/servers/{serverId}/emojis/{emojiId}", &EmojiEndpoints::deleteEmoji);
    on("GET", "/users/me/emojis", &EmojiEndpoints::userEmojis);
}

// Returns false for an emoji id that does not exist. An emoji of the channel's own server is
// always allowed. Any other emoji needs UseExternalEmoji in this channel's permissions and
// membership of the emoji's server.
bool EmojiEndpoints::usableInChannel(Services &services, const MessageEndpoints::Channel &channel, const QString &emojiId)
{
    const QVariant owner = services.db->scalar(QStringLiteral("SELECT server_id FROM server_emojis WHERE id = ?"), {emojiId});
    if (!owner.isValid())
        return false;
    if (owner.toString() == channel.serverId)
        return true;
    return channel.permissions.contains(QStringLiteral("UseExternalEmoji"))
           && services.permissions->serverAccess(owner.toString(), channel.access.userId).isMember;
}

bool EmojiEndpoints::usableByUser(Services &services, const QString &userId, const QString &emojiId)
{
    // True only when some members row ties this user to the emoji's server. Whether the user holds
    // any permission there is not consulted.
    return services.db->scalar(QStringLiteral("SELECT 1 FROM server_emojis e JOIN members m ON m.server_id = e.server_id "
                                              "WHERE e.id = ? AND m.user_id = ?"),
                               {emojiId, userId})
        .isValid();
}

void EmojiEndpoints::serverUpdated(const QString &serverId)
{
    // Only clients in the server's group receive this; the payload carries just the server id, so
    // clients fetch the server again to see what changed.
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerUpdated"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
}

// The declared type and size are checked before a session exists, so an oversized or wrong-type
// request leaves nothing behind. The same byte limit is passed on to the session.
HttpResponse EmojiEndpoints::pictureSession(HttpRequest &request, const QString &kind)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageServerSettings"));
    const QJsonObject body = request.jsonBody();
    checkDeclared(body, kServerPictureTypes, kServerPictureMaxBytes);
    return StorageEndpoints::createSession(m_services, request.userId, kind, serverId, body, kServerPictureMaxBytes);
}

HttpResponse EmojiEndpoints::iconSession(HttpRequest &request) { return pictureSession(request, QStringLiteral("server-icon")); }

HttpResponse EmojiEndpoints::backgroundSession(HttpRequest &request) { return pictureSession(request, QStringLiteral("server-background")); }

HttpResponse EmojiEndpoints::completePicture(HttpRequest &request, const QString &kind, const QString &column)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageServerSettings"));
    // The uploads lookup must match the key, the kind and this server. A key uploaded for another
    // server, or as an emoji, therefore fails the same way as an unknown key. A null stored_size
    // is treated as a file that has not been stored yet.
    const QString objectKey = request.jsonBody().value(QStringLiteral("objectKey")).toString();
    const QSqlRecord upload = m_services.db->selectOne(
        QStringLiteral("SELECT stored_size, attached FROM uploads WHERE object_key = ? AND kind = ? AND scope_id = ?"),
        {objectKey, kind, serverId});
    if (objectKey.isEmpty() || upload.isEmpty() || upload.value(0).isNull())
        throw mediaInvalid(QStringLiteral("No uploaded picture matches this key."));
    // If the upload is already attached, nothing is written and no event is sent, so repeating the
    // completion just returns the current server.
    if (upload.value(1).toInt() == 0) {
        // Checks the type of the stored bytes, not only the declared type, so a file declared as
        // PNG but holding something else is refused here.
        if (StorageEndpoints::storedImageType(m_services, objectKey, kServerPictureTypes).isEmpty())
            throw mediaInvalid(QStringLiteral("The picture must be a PNG, JPEG or WebP image."));
        // The previous attached key is read before the new upload is marked attached; read
        // afterwards, this query could return the new key instead of the old one.
        const QVariant previous = m_services.db->scalar(
            QStringLiteral("SELECT object_key FROM uploads WHERE kind = ? AND scope_id = ? AND attached = 1"), {kind, serverId});
        m_services.db->execute(QStringLiteral("UPDATE uploads SET attached = 1 WHERE object_key = ?"), {objectKey});
        // The column name is spliced into the SQL text, so it can only be one of the two literals
        // the completeIcon and completeBackground callers pass.
        m_services.db->execute(QStringLiteral("UPDATE servers SET %1 = ? WHERE id = ?").arg(column),
                               {StorageEndpoints::pictureUrl(m_services, objectKey), serverId});
        // The old object is deleted only after the server row points at the new address, so the
        // server never points at a deleted picture.
        if (previous.isValid())
            StorageEndpoints::deleteObject(m_services, previous.toString());
        serverUpdated(serverId);
    }
    return HttpResponse::json(m_services.records->server(serverId, access));
}

HttpResponse EmojiEndpoints::completeIcon(HttpRequest &request)
{
    return completePicture(request, QStringLiteral("server-icon"), QStringLiteral("icon_url"));
}

HttpResponse EmojiEndpoints::completeBackground(HttpRequest &request)
{
    return completePicture(request, QStringLiteral("server-background"), QStringLiteral("background_url"));
}

HttpResponse EmojiEndpoints::removePicture(HttpRequest &request, const QString &kind, const QString &column)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageServerSettings"));
    // Clears the column and sends ServerUpdated even when no picture was set, so removing twice
    // still succeeds.
    const QVariant previous = m_services.db->scalar(
        QStringLiteral("SELECT object_key FROM uploads WHERE kind = ? AND scope_id = ? AND attached = 1"), {kind, serverId});
    m_services.db->execute(QStringLiteral("UPDATE servers SET %1 = NULL WHERE id = ?").arg(column), {serverId});
    if (previous.isValid())
        StorageEndpoints::deleteObject(m_services, previous.toString());
    serverUpdated(serverId);
    return HttpResponse::json(m_services.records->server(serverId, access));
}

HttpResponse EmojiEndpoints::deleteIcon(HttpRequest &request)
{
    return removePicture(request, QStringLiteral("server-icon"), QStringLiteral("icon_url"));
}

HttpResponse EmojiEndpoints::deleteBackground(HttpRequest &request)
{
    return removePicture(request, QStringLiteral("server-background"), QStringLiteral("background_url"));
}

HttpResponse EmojiEndpoints::serverEmojis(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    QJsonArray list;
    // The server's own emojis come first, ordered by creation time; rowid breaks ties between
    // emojis created at the same moment.
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT %1 FROM server_emojis e JOIN servers s ON s.id = e.server_id WHERE e.server_id = ? "
                            "ORDER BY e.created_at, e.rowid").arg(kEmojiColumns),
             {serverId}))
        list.append(emojiRecord(row, false));
    // Emojis of the caller's other servers, which he may use here with UseExternalEmoji.
    if (access.has(QStringLiteral("UseExternalEmoji"))) {
        for (const QSqlRecord &row : m_services.db->select(
                 QStringLiteral("SELECT %1 FROM server_emojis e JOIN servers s ON s.id = e.server_id "
                                "JOIN members m ON m.server_id = e.server_id WHERE m.user_id = ? AND e.server_id <> ? "
                                "ORDER BY s.name, e.created_at, e.rowid").arg(kEmojiColumns),
                 {request.userId, serverId}))
            list.append(emojiRecord(row, true));
    }
    return HttpResponse::json(list);
}

HttpResponse EmojiEndpoints::emojiSession(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    // Emoji uploads need ManageCustomEmoji, whereas pictures need ManageServerSettings.
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageCustomEmoji"));
    const QJsonObject body = request.jsonBody();
    checkDeclared(body, kEmojiTypes, kEmojiMaxBytes);
    return StorageEndpoints::createSession(m_services, request.userId, QStringLiteral("emoji"), serverId, body, kEmojiMaxBytes);
}

HttpResponse EmojiEndpoints::createEmoji(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageCustomEmoji"));
    const QJsonObject body = request.jsonBody();
    // The name is validated before the upload is looked up, so a bad name answers invalidRequest
    // even when the key is also wrong.
    const QString name = emojiName(body);
    const QString objectKey = body.value(QStringLiteral("objectKey")).toString();
    const QSqlRecord upload = m_services.db->selectOne(
        QStringLiteral("SELECT stored_size, attached FROM uploads WHERE object_key = ? AND kind = 'emoji' AND scope_id = ?"),
        {objectKey, serverId});
    // Unlike server pictures, an already attached key is refused here, so one upload cannot back
    // two emojis.
    if (objectKey.isEmpty() || upload.isEmpty() || upload.value(0).isNull() || upload.value(1).toInt() != 0)
        throw mediaInvalid(QStringLiteral("No uploaded emoji file matches this key."));
    const QString type = StorageEndpoints::storedImageType(m_services, objectKey, kEmojiTypes);
    if (type.isEmpty())
        throw mediaInvalid(QStringLiteral("An emoji must be a PNG, GIF or WebP image."));
    // The comparison ignores case, so "Party" collides with an existing "party" and answers 409.
    if (m_services.db->scalar(QStringLiteral("SELECT 1 FROM server_emojis WHERE server_id = ? AND name = ? COLLATE NOCASE"), {serverId, name}).isValid())
        throw ApiError(409, QStringLiteral("messages.request_invalid"), QStringLiteral("This server already has an emoji with that name."));
    const QString id = Records::newId();
    // The upload is marked attached before the emoji row is inserted, and both writes run before
    // the event is sent.
    m_services.db->execute(QStringLiteral("UPDATE uploads SET attached = 1 WHERE object_key = ?"), {objectKey});
    m_services.db->execute(
        QStringLiteral("INSERT INTO server_emojis (id, server_id, name, object_key, image_url, is_animated, creator_id, created_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, serverId, name, objectKey, StorageEndpoints::pictureUrl(m_services, objectKey),
         body.value(QStringLiteral("isAnimated")).toBool() ? 1 : 0, request.userId, Records::nowIso()});
    serverUpdated(serverId);
    // The new row is read back through the join so the response has the same shape as the list
    // endpoints.
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT %1 FROM server_emojis e JOIN servers s ON s.id = e.server_id WHERE e.id = ?").arg(kEmojiColumns), {id});
    return HttpResponse::json(emojiRecord(row, false), 201);
}

HttpResponse EmojiEndpoints::renameEmoji(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString emojiId = request.param(QStringLiteral("emojiId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageCustomEmoji"));
    const QString name = emojiName(request.jsonBody());
    // The lookup also matches the server id, so an emoji of another server answers 404 even when
    // the caller manages that other server.
    if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM server_emojis WHERE id = ? AND server_id = ?"), {emojiId, serverId}).isValid())
        throw ApiError(404, QStringLiteral("messages.request_invalid"), QStringLiteral("Emoji not found."));
    // The row being renamed is left out of the name check, so a case-only rename such as "party"
    // to "Party" is allowed.
    if (m_services.db->scalar(QStringLiteral("SELECT 1 FROM server_emojis WHERE server_id = ? AND name = ? COLLATE NOCASE AND id <> ?"),
                              {serverId, name, emojiId}).isValid())
        throw ApiError(409, QStringLiteral("messages.request_invalid"), QStringLiteral("This server already has an emoji with that name."));
    m_services.db->execute(QStringLiteral("UPDATE server_emojis SET name = ? WHERE id = ?"), {name, emojiId});
    serverUpdated(serverId);
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT %1 FROM server_emojis e JOIN servers s ON s.id = e.server_id WHERE e.id = ?").arg(kEmojiColumns), {emojiId});
    return HttpResponse::json(emojiRecord(row, false));
}

HttpResponse EmojiEndpoints::deleteEmoji(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString emojiId = request.param(QStringLiteral("emojiId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageCustomEmoji"));
    // The object key is read before the row is deleted because nothing else can give it
    // afterwards; a missing or foreign emoji answers 404.
    const QVariant objectKey = m_services.db->scalar(QStringLiteral("SELECT object_key FROM server_emojis WHERE id = ? AND server_id = ?"),
                                                     {emojiId, serverId});
    if (!objectKey.isValid())
        throw ApiError(404, QStringLiteral("messages.request_invalid"), QStringLiteral("Emoji not found."));
    m_services.db->execute(QStringLiteral("DELETE FROM server_emojis WHERE id = ?"), {emojiId});
    // Reactions that used the emoji are cleared next, then the stored file is removed, and only
    // then are clients told.
    Reactions::forgetEmoji(*m_services.db, emojiId);
    StorageEndpoints::deleteObject(m_services, objectKey.toString());
    serverUpdated(serverId);
    return HttpResponse::noContent();
}

// Lists every emoji of every server the caller belongs to. Each entry is marked external and
// carries its server's name, because there is no current server to compare against.
HttpResponse EmojiEndpoints::userEmojis(HttpRequest &request)
{
    QJsonArray list;
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT %1 FROM server_emojis e JOIN servers s ON s.id = e.server_id "
                            "JOIN members m ON m.server_id = e.server_id WHERE m.user_id = ? ORDER BY s.name, e.created_at, e.rowid")
                 .arg(kEmojiColumns),
             {request.userId}))
        list.append(emojiRecord(row, true));
    return HttpResponse::json(list);
}

} // namespace velmora::devserver
