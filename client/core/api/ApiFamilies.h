/*
 * Turns the service's REST endpoints into small classes that build paths, query items and JSON
 * bodies, then hand them to one ApiClient whose futures they return or reshape. Each family holds
 * a reference to that client, and ServiceApi builds them all over the same one. Free helpers shape
 * the results and optional fields: discardAnswer and allOf reduce answers to success or failure,
 * while optionalText and nullWhenBlank decide whether a value is left out, sent as null or sent as
 * given. MessageCalls keeps the per-message operations behind a scope prefix that ConversationApi
 * and MessageApi each set. NotificationApi also reads answers that arrive in several shapes.
 */
#pragma once

#include "api/ApiClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace velmora::core {

// The service's endpoints grouped by family. Each call resolves to the parsed JSON answer (records
// are decoded by the feature that asked), or to nothing where the service answers without a body
// that matters. Identifiers are inserted into paths as they are.

using Json = QJsonObject;

// Keeps only the success or failure of a call whose answer body is not needed. A failed request
// still fails the returned future with its ApiError.
inline QFuture<void> discardAnswer(QFuture<QJsonValue> future)
{
    return future.then([](const QJsonValue&) {});
}

// Finishes when every future has finished; fails with the first failure among them.
inline QFuture<void> allOf(QList<QFuture<void>> futures)
{
    // whenAll finishes even when parts fail, and it hands the parts back in the order given.
    // Waiting on each part in that order rethrows the failure of the earliest listed part, which
    // is not necessarily the one that failed first in time.
    return QtFuture::whenAll(futures.begin(), futures.end()).then([](QList<QFuture<void>> parts) {
        for (QFuture<void>& part : parts)
            part.waitForFinished(); // rethrows a stored failure
    });
}

// A reaction is either a custom emoji (server or user emoji) or a Unicode emoji text.
struct ReactionKey {
    // Takes precedence over unicodeEmoji: when both are set, only this id is sent, in both the
    // JSON and the query form.
    QString customEmojiId;
    QString unicodeEmoji;

    Json toJson() const
    {
        return customEmojiId.isEmpty() ? Json{{"unicodeEmoji", unicodeEmoji}} : Json{{"customEmojiId", customEmojiId}};
    }
    QueryItems toQuery() const
    {
        // An empty customEmojiId sends unicodeEmoji even when that is empty too.
        if (customEmojiId.isEmpty())
            return {{QStringLiteral("unicodeEmoji"), unicodeEmoji}};
        return {{QStringLiteral("customEmojiId"), customEmojiId}};
    }
};

// A file about to be uploaded: asks the service for an upload session.
struct UploadRequest {
    QString fileName;
    QString contentType;
    // Sent as a JSON number, which holds whole byte counts exactly up to 2^53.
    qint64 size = 0;
    Json toJson() const { return {{"fileName", fileName}, {"contentType", contentType}, {"size", size}}; }
};

inline std::optional<QString> optionalText(const QString& value)
{
    // An empty or null string becomes nullopt, which leaves the key out of the query string.
    // Whitespace-only text is kept and sent.
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

// Null when blank (report and ban reasons).
inline QJsonValue nullWhenBlank(const QString& value)
{
    // Blankness is judged after trimming, but a non-blank value is sent untrimmed: "  " becomes
    // null, while " spam " is sent with its spaces.
    return value.trimmed().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// Like every family here, it holds only a reference, so the ApiClient passed in must outlive it.
class AuthApi {
public:
    explicit AuthApi(ApiClient& api) : m_api(api) {}
    // username, displayName (left out when blank), email, password, acceptedLegalDocuments [{slug, version}]
    QFuture<QJsonValue> registerAccount(const QString& username, const QString& displayName, const QString& email,
                                        const QString& password, const QJsonArray& acceptedLegalDocuments)
    {
        Json body{{"username", username}, {"email", email}, {"password", password},
                  {"acceptedLegalDocuments", acceptedLegalDocuments}};
        // The trimmed display name is sent, while username, email and password go exactly as
        // given.
        if (!displayName.trimmed().isEmpty())
            body.insert("displayName", displayName.trimmed());
        return m_api.post("/auth/register", body);
    }
    QFuture<QJsonValue> login(const QString& identifier, const QString& password)
    {
        return m_api.post("/auth/login", Json{{"identifier", identifier}, {"password", password}});
    }
    QFuture<QJsonValue> exchangeHandoff(const QString& code) { return m_api.post("/auth/handoff/exchange", Json{{"code", code}}); }
    QFuture<QJsonValue> refresh(const QString& token) { return m_api.post("/auth/refresh", Json{{"token", token}}); }

private:
    ApiClient& m_api;
};

class LegalApi {
public:
    explicit LegalApi(ApiClient& api) : m_api(api) {}
    QFuture<QJsonValue> getCatalog() { return m_api.get("/legal/catalog"); }

private:
    ApiClient& m_api;
};

class ServerApi {
public:
    explicit ServerApi(ApiClient& api) : m_api(api) {}
    // Default limit for getMemberDirectoryPage. The limit is sent on every page, the first
    // included.
    static constexpr int kDirectoryPageSize = 120;

    QFuture<QJsonValue> getAll() { return m_api.get("/servers"); }
    QFuture<QJsonValue> getServer(const QString& serverId) { return m_api.get(s(serverId)); }
    QFuture<QJsonValue> create(const QString& name) { return m_api.post("/servers", Json{{"name", name}}); }
    QFuture<QJsonValue> update(const QString& serverId, const Json& changes) { return m_api.patch(s(serverId), changes); }
    // The icon and the background each take two calls. The first is an upload-session request with
    // the file's name, type and size. The second is a complete call carrying an objectKey.
    QFuture<QJsonValue> createIconUploadSession(const QString& serverId, const UploadRequest& file)
    {
        return m_api.post(s(serverId) + "/icon/upload-session", file.toJson());
    }
    QFuture<QJsonValue> finalizeIconUpload(const QString& serverId, const QString& objectKey)
    {
        return m_api.post(s(serverId) + "/icon/complete", Json{{"objectKey", objectKey}});
    }
    QFuture<QJsonValue> deleteIcon(const QString& serverId) { return m_api.del(s(serverId) + "/icon"); }
    QFuture<QJsonValue> createBackgroundUploadSession(const QString& serverId, const UploadRequest& file)
    {
        return m_api.post(s(serverId) + "/background/upload-session", file.toJson());
    }
    QFuture<QJsonValue> finalizeBackgroundUpload(const QString& serverId, const QString& objectKey)
    {
        return m_api.post(s(serverId) + "/background/complete", Json{{"objectKey", objectKey}});
    }
    QFuture<QJsonValue> deleteBackground(const QString& serverId) { return m_api.del(s(serverId) + "/background"); }
    // Deleting the server and leaving it are both DELETEs. Leaving targets the caller's membership
    // path, not the server itself.
    QFuture<void> deleteServer(const QString& serverId) { return discardAnswer(m_api.del(s(serverId))); }
    QFuture<void> leave(const QString& serverId) { return discardAnswer(m_api.del(s(serverId) + "/membership")); }

    QFuture<QJsonValue> getChannels(const QString& serverId) { return m_api.get(s(serverId) + "/channels"); }
    QFuture<QJsonValue> getChannelCategories(const QString& serverId)
    {
        return m_api.get(s(serverId) + "/channels/categories");
    }
    // type is "text" or "voice"; categoryId empty for none.
    QFuture<QJsonValue> createChannel(const QString& serverId, const QString& name, const QString& topic,
                                      const QString& type, const QString& categoryId)
    {
        // categoryId is always present in the body: an empty id is sent as JSON null, not left
        // out.
        return m_api.post(s(serverId) + "/channels",
                          Json{{"name", name}, {"topic", topic}, {"type", type},
                               {"categoryId", categoryId.isEmpty() ? QJsonValue() : QJsonValue(categoryId)}});
    }
    QFuture<QJsonValue> updateChannel(const QString& serverId, const QString& channelId, const QString& name,
                                      const QString& topic)
    {
        // Both name and topic are always sent, even when empty.
        return m_api.patch(s(serverId) + "/channels/" + channelId, Json{{"name", name}, {"topic", topic}});
    }
    QFuture<void> deleteChannel(const QString& serverId, const QString& channelId)
    {
        return discardAnswer(m_api.del(s(serverId) + "/channels/" + channelId));
    }
    QFuture<QJsonValue> createCategory(const QString& serverId, const QString& name)
    {
        return m_api.post(s(serverId) + "/channels/categories", Json{{"name", name}});
    }
    QFuture<QJsonValue> updateCategory(const QString& serverId, const QString& categoryId, const QString& name)
    {
        return m_api.patch(s(serverId) + "/channels/categories/" + categoryId, Json{{"name", name}});
    }
    QFuture<void> deleteCategory(const QString& serverId, const QString& categoryId)
    {
        return discardAnswer(m_api.del(s(serverId) + "/channels/categories/" + categoryId));
    }
    // categories: [{id, position}], channels: [{id, categoryId, position}]
    QFuture<void> reorderChannelLayout(const QString& serverId, const QJsonArray& categories, const QJsonArray& channels)
    {
        // The whole layout goes in one PUT, and both arrays are sent even when one of them is
        // empty.
        return discardAnswer(
            m_api.put(s(serverId) + "/channels/layout", Json{{"categories", categories}, {"channels", channels}}));
    }

    QFuture<QJsonValue> getMembers(const QString& serverId) { return m_api.get(s(serverId) + "/members"); }
    // The cursor is sent only when continuing.
    QFuture<QJsonValue> getMemberDirectoryPage(const QString& serverId, const QString& cursor = {},
                                               int limit = kDirectoryPageSize)
    {
        // getMemberDirectoryPage("s1") asks /servers/s1/members/directory with limit=120 and no
        // cursor. A later page passes the cursor from the previous answer as it stands.
        return m_api.get(s(serverId) + "/members/directory",
                         {{"limit", QString::number(limit)}, {"cursor", optionalText(cursor)}});
    }
    QFuture<QJsonValue> getChannelReadStates(const QString& serverId) { return m_api.get(s(serverId) + "/read-states"); }
    QFuture<QJsonValue> getRoles(const QString& serverId) { return m_api.get(s(serverId) + "/roles"); }
    QFuture<QJsonValue> getCommands(const QString& serverId) { return m_api.get(s(serverId) + "/commands"); }
    QFuture<QJsonValue> getEmojis(const QString& serverId) { return m_api.get(s(serverId) + "/emojis"); }
    QFuture<QJsonValue> createEmojiUploadSession(const QString& serverId, const UploadRequest& file)
    {
        return m_api.post(s(serverId) + "/emojis/upload-session", file.toJson());
    }
    // Unlike icons and backgrounds, an emoji has no separate complete call: the objectKey goes
    // straight into this create request, together with the name and the animated flag.
    QFuture<QJsonValue> createEmoji(const QString& serverId, const QString& name, const QString& objectKey, bool isAnimated)
    {
        return m_api.post(s(serverId) + "/emojis", Json{{"name", name}, {"objectKey", objectKey}, {"isAnimated", isAnimated}});
    }
    QFuture<QJsonValue> updateEmoji(const QString& serverId, const QString& emojiId, const QString& name)
    {
        return m_api.patch(s(serverId) + "/emojis/" + emojiId, Json{{"name", name}});
    }
    QFuture<void> deleteEmoji(const QString& serverId, const QString& emojiId)
    {
        return discardAnswer(m_api.del(s(serverId) + "/emojis/" + emojiId));
    }
    // With no fields given, the body is an empty JSON object.
    QFuture<QJsonValue> createRole(const QString& serverId, const Json& fields = {})
    {
        return m_api.post(s(serverId) + "/roles", fields);
    }
    // name, colorHex, permissions, displaySeparately, mentionable
    QFuture<QJsonValue> updateRole(const QString& serverId, const QString& roleId, const Json& fields)
    {
        return m_api.patch(s(serverId) + "/roles/" + roleId, fields);
    }
    QFuture<void> deleteRole(const QString& serverId, const QString& roleId)
    {
        return discardAnswer(m_api.del(s(serverId) + "/roles/" + roleId));
    }
    QFuture<void> reorderRoles(const QString& serverId, const QStringList& roleIds)
    {
        // roleIds go as a JSON array in the order given. updateMemberRoles below sends its list
        // the same way under the member's path.
        return discardAnswer(m_api.put(s(serverId) + "/roles/order", Json{{"roleIds", QJsonArray::fromStringList(roleIds)}}));
    }
    QFuture<void> updateMemberRoles(const QString& serverId, const QString& userId, const QStringList& roleIds)
    {
        return discardAnswer(m_api.put(m(serverId, userId) + "/roles", Json{{"roleIds", QJsonArray::fromStringList(roleIds)}}));
    }
    QFuture<void> updateMemberMute(const QString& serverId, const QString& userId, bool isMuted)
    {
        return discardAnswer(m_api.put(m(serverId, userId) + "/mute", Json{{"isMuted", isMuted}}));
    }
    QFuture<void> applyMemberTimeout(const QString& serverId, const QString& userId, const QJsonValue& durationMinutes,
                                     const QJsonValue& untilUtc, const QString& reason)
    {
        // durationMinutes and untilUtc are passed through untouched, so the caller supplies both,
        // null or not. Only the reason is normalised.
        return discardAnswer(m_api.put(m(serverId, userId) + "/timeout",
                                       Json{{"durationMinutes", durationMinutes}, {"untilUtc", untilUtc},
                                            {"reason", nullWhenBlank(reason)}}));
    }
    QFuture<void> clearMemberTimeout(const QString& serverId, const QString& userId)
    {
        return discardAnswer(m_api.del(m(serverId, userId) + "/timeout"));
    }
    QFuture<void> applyMemberBan(const QString& serverId, const QString& userId, const QString& reason)
    {
        // isActive is always true here. Lifting a ban is the DELETE in clearMemberBan instead.
        return discardAnswer(m_api.put(m(serverId, userId) + "/ban", Json{{"reason", nullWhenBlank(reason)}, {"isActive", true}}));
    }
    QFuture<void> clearMemberBan(const QString& serverId, const QString& userId)
    {
        return discardAnswer(m_api.del(m(serverId, userId) + "/ban"));
    }
    QFuture<void> moveMemberVoiceChannel(const QString& serverId, const QString& userId, const QString& channelId)
    {
        return discardAnswer(m_api.put(m(serverId, userId) + "/voice-channel", Json{{"channelId", channelId}}));
    }
    QFuture<void> kickMember(const QString& serverId, const QString& userId)
    {
        // Kicking is a DELETE on the member path itself, with no reason sent.
        return discardAnswer(m_api.del(m(serverId, userId)));
    }
    QFuture<QJsonValue> getBans(const QString& serverId) { return m_api.get(s(serverId) + "/bans"); }
    QFuture<QJsonValue> getModerationLogs(const QString& serverId) { return m_api.get(s(serverId) + "/moderation/logs"); }
    // Channel overrides live under "channels", category overrides under "categories".
    QFuture<QJsonValue> getChannelPermissions(const QString& serverId, const QString& channelId)
    {
        return m_api.get(s(serverId) + "/channels/" + channelId + "/permissions");
    }
    QFuture<void> replaceChannelPermissions(const QString& serverId, const QString& channelId, const QJsonArray& overrides)
    {
        return discardAnswer(m_api.put(s(serverId) + "/channels/" + channelId + "/permissions", Json{{"overrides", overrides}}));
    }
    QFuture<QJsonValue> getCategoryPermissions(const QString& serverId, const QString& categoryId)
    {
        return m_api.get(s(serverId) + "/categories/" + categoryId + "/permissions");
    }
    QFuture<void> replaceCategoryPermissions(const QString& serverId, const QString& categoryId,
                                             const QJsonArray& overrides)
    {
        return discardAnswer(
            m_api.put(s(serverId) + "/categories/" + categoryId + "/permissions", Json{{"overrides", overrides}}));
    }
    QFuture<QJsonValue> updateOwnMentionPreference(const QString& serverId, bool mentionsEnabled)
    {
        // Changes only the caller's own membership in the server, sending the flag as a JSON bool.
        return m_api.put(s(serverId) + "/membership/mentions", Json{{"mentionsEnabled", mentionsEnabled}});
    }
    QFuture<QJsonValue> getVoiceState(const QString& serverId) { return m_api.get(s(serverId) + "/voice-state"); }
    // 24-hour invites, or unlimited ones (expiresInHours null).
    QFuture<QJsonValue> createInvite(const QString& serverId, bool isUnlimited)
    {
        // Both keys are always sent, and isUnlimited mirrors the argument, so false gives
        // {expiresInHours: 24, isUnlimited: false}.
        return m_api.post(s(serverId) + "/invites",
                          Json{{"expiresInHours", isUnlimited ? QJsonValue() : QJsonValue(24)}, {"isUnlimited", isUnlimited}});
    }
    QFuture<QJsonValue> getInvites(const QString& serverId) { return m_api.get(s(serverId) + "/invites"); }
    QFuture<void> deleteInvite(const QString& serverId, const QString& inviteId)
    {
        return discardAnswer(m_api.del(s(serverId) + "/invites/" + inviteId));
    }
    QFuture<QJsonValue> sendDirectInvite(const QString& serverId, const QString& targetUserId)
    {
        return m_api.post(s(serverId) + "/invites/direct-messages", Json{{"targetUserId", targetUserId}});
    }

private:
    // The ids are joined to fixed text, so s("abc") gives "/servers/abc" and m("abc", "u1") gives
    // "/servers/abc/members/u1".
    static QString s(const QString& serverId) { return QStringLiteral("/servers/") + serverId; }
    static QString m(const QString& serverId, const QString& userId) { return s(serverId) + "/members/" + userId; }
    ApiClient& m_api;
};

class InviteApi {
public:
    explicit InviteApi(ApiClient& api) : m_api(api) {}
    QFuture<QJsonValue> get(const QString& code) { return m_api.get("/invites/" + code); }
    // Passes Undefined rather than the empty object that post would otherwise default to.
    QFuture<QJsonValue> join(const QString& code) { return m_api.post("/invites/" + code + "/join", QJsonValue::Undefined); }

private:
    ApiClient& m_api;
};

class UserApi {
public:
    explicit UserApi(ApiClient& api) : m_api(api) {}
    QFuture<QJsonValue> getMe() { return m_api.get("/users/me"); }
    // Any of displayName, status, allowDirectMessagesFromNonFriends.
    QFuture<QJsonValue> updateMe(const Json& changes) { return m_api.patch("/users/me", changes); }
    // The avatar follows the same two steps as server icons: an upload session first, then
    // complete with an objectKey.
    QFuture<QJsonValue> createAvatarUploadSession(const UploadRequest& file)
    {
        return m_api.post("/users/me/avatar/upload-session", file.toJson());
    }
    QFuture<QJsonValue> finalizeAvatarUpload(const QString& objectKey)
    {
        return m_api.post("/users/me/avatar/complete", Json{{"objectKey", objectKey}});
    }
    QFuture<QJsonValue> deleteAvatar() { return m_api.del("/users/me/avatar"); }
    QFuture<QJsonValue> getEmojis() { return m_api.get("/users/me/emojis"); }
    QFuture<QJsonValue> getProfileSummary(const QString& userId) { return m_api.get("/users/" + userId + "/profile"); }
    QFuture<QJsonValue> getNote(const QString& userId) { return m_api.get("/users/" + userId + "/note"); }
    QFuture<QJsonValue> saveNote(const QString& userId, const QString& content)
    {
        // The content is sent as given, so empty content is still sent.
        return m_api.put("/users/" + userId + "/note", Json{{"content", content}});
    }

private:
    ApiClient& m_api;
};

class FriendsApi {
public:
    explicit FriendsApi(ApiClient& api) : m_api(api) {}
    QFuture<QJsonValue> getOverview() { return m_api.get("/friends"); }
    // q is always present, even when the query is empty, because a plain QString converts to an
    // engaged optional. Only optionalText drops empty values.
    QFuture<QJsonValue> search(const QString& query) { return m_api.get("/friends/search", {{"q", query}}); }
    QFuture<QJsonValue> sendRequest(const QString& targetUserId)
    {
        return m_api.post("/friends/requests", Json{{"targetUserId", targetUserId}});
    }
    QFuture<QJsonValue> acceptRequest(const QString& friendshipId)
    {
        return m_api.post("/friends/requests/" + friendshipId + "/accept", QJsonValue::Undefined);
    }
    QFuture<void> rejectRequest(const QString& friendshipId)
    {
        // Rejecting is a POST on the request, and cancelling below is a DELETE of it. Both ignore
        // the answer body.
        return discardAnswer(m_api.post("/friends/requests/" + friendshipId + "/reject", QJsonValue::Undefined));
    }
    QFuture<void> cancelRequest(const QString& friendshipId)
    {
        return discardAnswer(m_api.del("/friends/requests/" + friendshipId));
    }
    // Friends and blocks are addressed by user id, while pending requests are addressed by
    // friendship id.
    QFuture<void> removeFriend(const QString& userId) { return discardAnswer(m_api.del("/friends/" + userId)); }
    QFuture<QJsonValue> blockUser(const QString& targetUserId)
    {
        return m_api.post("/friends/blocks", Json{{"targetUserId", targetUserId}});
    }
    QFuture<void> unblockUser(const QString& userId) { return discardAnswer(m_api.del("/friends/blocks/" + userId)); }

private:
    ApiClient& m_api;
};

// Message calls shared by channels ("/channels/{id}") and conversations ("/conversations/{id}").
class MessageCalls {
public:
    // kPageSize is the default limit of getMessages. kContextSize is the default count on each
    // side in getMessageContext.
    static constexpr int kPageSize = 50;
    static constexpr int kContextSize = 25;

    // The newest page sends only the limit; older pages also send the id to page before.
    QFuture<QJsonValue> getMessages(const QString& scopeId, const QString& before = {}, int limit = kPageSize)
    {
        // On ConversationApi, getMessages("c1", "m9") asks /conversations/c1/messages with
        // before=m9 and limit=50. An empty before is left out, and the limit is always sent.
        return m_api.get(root(scopeId) + "/messages", {{"before", optionalText(before)}, {"limit", QString::number(limit)}});
    }
    QFuture<QJsonValue> getMessageContext(const QString& scopeId, const QString& messageId, int before = kContextSize,
                                          int after = kContextSize)
    {
        // Both counts are always sent. The defaults ask for 25 before and 25 after the given
        // message.
        return m_api.get(msg(scopeId, messageId) + "/context",
                         {{"before", QString::number(before)}, {"after", QString::number(after)}});
    }
    // suppressLinkPreview is sent (true) only when asked.
    QFuture<QJsonValue> edit(const QString& scopeId, const QString& messageId, const QString& content,
                             bool suppressLinkPreview = false)
    {
        Json body{{"content", content}};
        if (suppressLinkPreview)
            body.insert("suppressLinkPreview", true);
        return m_api.patch(msg(scopeId, messageId), body);
    }
    QFuture<void> remove(const QString& scopeId, const QString& messageId)
    {
        return discardAnswer(m_api.del(msg(scopeId, messageId)));
    }
    QFuture<void> report(const QString& scopeId, const QString& messageId, const QString& reason = {})
    {
        // A null reason, the default, sends {} with no reason key. An empty or blank but non-null
        // string sends reason: null. Any other text is sent as is.
        return discardAnswer(m_api.post(msg(scopeId, messageId) + "/report",
                                        reason.isNull() ? Json{} : Json{{"reason", nullWhenBlank(reason)}}));
    }
    // Removes every reaction on the message in one DELETE, unlike removeReaction, which targets
    // the caller's own reaction only.
    QFuture<void> clearAllReactions(const QString& scopeId, const QString& messageId)
    {
        return discardAnswer(m_api.del(msg(scopeId, messageId) + "/reactions"));
    }
    QFuture<QJsonValue> getReactionDetails(const QString& scopeId, const QString& messageId, const ReactionKey& key)
    {
        // Here the key goes into the query string as customEmojiId or unicodeEmoji, not into a
        // body.
        return m_api.get(msg(scopeId, messageId) + "/reactions/details", key.toQuery());
    }
    QFuture<QJsonValue> addReaction(const QString& scopeId, const QString& messageId, const ReactionKey& key)
    {
        return m_api.put(msg(scopeId, messageId) + "/reactions/me", key.toJson());
    }
    // The key travels in the body of the DELETE.
    QFuture<QJsonValue> removeReaction(const QString& scopeId, const QString& messageId, const ReactionKey& key)
    {
        return m_api.del(msg(scopeId, messageId) + "/reactions/me", key.toJson());
    }

protected:
    // Protected, so only subclasses construct it. The scope must end in "/" because root() appends
    // the id directly.
    MessageCalls(ApiClient& api, QString scope) : m_api(api), m_scope(std::move(scope)) {}
    QString root(const QString& scopeId) const { return m_scope + scopeId; }
    QString msg(const QString& scopeId, const QString& messageId) const
    {
        // With scope "/channels/", msg("c1", "m9") gives "/channels/c1/messages/m9", the base of
        // every per-message path.
        return root(scopeId) + "/messages/" + messageId;
    }
    ApiClient& m_api;

private:
    // Private, so subclasses reach it only through root() and msg().
    QString m_scope;
};

class ConversationApi : public MessageCalls {
public:
    explicit ConversationApi(ApiClient& api) : MessageCalls(api, QStringLiteral("/conversations/")) {}
    QFuture<QJsonValue> getAll() { return m_api.get("/conversations"); }
    // root(id) alone is the conversation's own path, used here for reading and in
    // updateConversation for renaming.
    QFuture<QJsonValue> getConversation(const QString& id) { return m_api.get(root(id)); }
    QFuture<QJsonValue> createDirectConversation(const QString& userId)
    {
        // Names the other user in the path and passes no body fields.
        return m_api.post("/conversations/direct/" + userId, QJsonValue::Undefined);
    }
    QFuture<QJsonValue> createGroupConversation(const QStringList& memberUserIds, const QString& name = {})
    {
        Json body{{"memberUserIds", QJsonArray::fromStringList(memberUserIds)}};
        // The trimmed name is sent, and a blank name leaves the key out. addMembers below treats
        // its name the same way.
        if (!name.trimmed().isEmpty())
            body.insert("name", name.trimmed());
        return m_api.post("/conversations/group", body);
    }
    QFuture<QJsonValue> addMembers(const QString& id, const QStringList& userIds, const QString& name = {})
    {
        Json body{{"userIds", QJsonArray::fromStringList(userIds)}};
        if (!name.trimmed().isEmpty())
            body.insert("name", name.trimmed());
        return m_api.post(root(id) + "/members", body);
    }
    QFuture<QJsonValue> updateConversation(const QString& id, const QString& name)
    {
        // Unlike the create calls, the name here is sent as given, untrimmed and even when empty.
        return m_api.patch(root(id), Json{{"name", name}});
    }
    // linkPreview only when resolved; suppressLinkPreview (true) only when suppressed.
    QFuture<QJsonValue> sendMessage(const QString& id, const QString& content, const Json& linkPreview = {},
                                    bool suppressLinkPreview = false)
    {
        Json body{{"content", content}};
        // With the defaults, sendMessage("c1", "hi") sends just {content: "hi"}.
        if (!linkPreview.isEmpty())
            body.insert("linkPreview", linkPreview);
        if (suppressLinkPreview)
            body.insert("suppressLinkPreview", true);
        return m_api.post(root(id) + "/messages", body);
    }
    QFuture<QJsonValue> joinVoice(const QString& id) { return m_api.post(root(id) + "/voice/join", QJsonValue::Undefined); }
    QFuture<void> leaveVoice(const QString& id)
    {
        return discardAnswer(m_api.post(root(id) + "/voice/leave", QJsonValue::Undefined));
    }
    QFuture<QJsonValue> getVoiceParticipants(const QString& id) { return m_api.get(root(id) + "/voice/participants"); }
    QFuture<void> pingVoice(const QString& id)
    {
        // Each call sends a single ping, and nothing here repeats it, so any schedule of pings
        // belongs to the caller.
        return discardAnswer(m_api.post(root(id) + "/voice/ping", QJsonValue::Undefined));
    }
};

class MessageApi : public MessageCalls {
public:
    explicit MessageApi(ApiClient& api) : MessageCalls(api, QStringLiteral("/channels/")) {}
    // Attachments use the same upload-session step as icons. There is no complete call: the
    // objectKey and fileName travel inside send's attachments array instead.
    QFuture<QJsonValue> createAttachmentUploadSession(const QString& channelId, const UploadRequest& file)
    {
        return m_api.post(root(channelId) + "/messages/attachments/upload-session", file.toJson());
    }
    QFuture<QJsonValue> getAttachmentAccessUrl(const QString& channelId, const QString& messageId,
                                               const QString& attachmentId)
    {
        return m_api.get(msg(channelId, messageId) + "/attachments/" + attachmentId + "/access-url");
    }
    // attachments: [{objectKey, fileName}]; replyToMessageId empty for none.
    QFuture<QJsonValue> send(const QString& channelId, const QString& content, const QString& replyToMessageId,
                             const QJsonArray& attachments, const Json& linkPreview = {}, bool suppressLinkPreview = false)
    {
        // replyToMessageId and attachments are always in the body: no reply is sent as JSON null,
        // and no files as an empty array.
        Json body{{"content", content},
                  {"replyToMessageId", replyToMessageId.isEmpty() ? QJsonValue() : QJsonValue(replyToMessageId)},
                  {"attachments", attachments}};
        if (!linkPreview.isEmpty())
            body.insert("linkPreview", linkPreview);
        if (suppressLinkPreview)
            body.insert("suppressLinkPreview", true);
        return m_api.post(root(channelId) + "/messages", body);
    }
    QFuture<void> executeCommand(const QString& channelId, const QString& commandId, const QString& rawInput)
    {
        // Only success or failure is returned, and the answer body of the command call is not
        // read.
        return discardAnswer(m_api.post(root(channelId) + "/interactions/commands",
                                        Json{{"commandId", commandId}, {"rawInput", rawInput}}));
    }
    QFuture<QJsonValue> removeUserReaction(const QString& channelId, const QString& messageId, const QString& userId,
                                           const ReactionKey& key)
    {
        // Removes another user's reaction. As in removeReaction, the key goes in the DELETE body,
        // here under that user's path.
        return m_api.del(msg(channelId, messageId) + "/reactions/users/" + userId, key.toJson());
    }
    QFuture<QJsonValue> getReadState(const QString& channelId) { return m_api.get(root(channelId) + "/read-state"); }
    QFuture<QJsonValue> updateReadState(const QString& channelId, const QString& lastReadMessageId)
    {
        // lastReadMessageId is sent as given, even when empty.
        return m_api.put(root(channelId) + "/read-state", Json{{"lastReadMessageId", lastReadMessageId}});
    }
    QFuture<QJsonValue> getPins(const QString& channelId) { return m_api.get(root(channelId) + "/pins"); }
    QFuture<QJsonValue> pin(const QString& channelId, const QString& messageId)
    {
        // Pinning is a PUT with no body fields, and unpinning below is a DELETE on the same path.
        return m_api.put(msg(channelId, messageId) + "/pin", QJsonValue::Undefined);
    }
    QFuture<QJsonValue> unpin(const QString& channelId, const QString& messageId)
    {
        return m_api.del(msg(channelId, messageId) + "/pin");
    }
    // authorId, beforeMessageId and limit only when given.
    QFuture<QJsonValue> search(const QString& channelId, const QString& query, const QString& authorId = {},
                               const QString& beforeMessageId = {}, std::optional<int> limit = std::nullopt)
    {
        // search("c1", "cat") sends only q. Each optional item joins the query when set; for
        // example, a limit of 20 adds limit=20.
        return m_api.get(root(channelId) + "/messages/search",
                         {{"q", query},
                          {"authorId", optionalText(authorId)},
                          {"beforeMessageId", optionalText(beforeMessageId)},
                          {"limit", limit ? std::optional(QString::number(*limit)) : std::nullopt}});
    }
    // Voice channels go through the bare client.
    QFuture<QJsonValue> joinVoice(const QString& channelId)
    {
        return m_api.post(root(channelId) + "/voice/join", QJsonValue::Undefined);
    }
    QFuture<void> leaveVoice(const QString& channelId)
    {
        return discardAnswer(m_api.post(root(channelId) + "/voice/leave", QJsonValue::Undefined));
    }
};

class LinkPreviewApi {
public:
    explicit LinkPreviewApi(ApiClient& api) : m_api(api) {}
    QFuture<QJsonValue> resolve(const QString& url) { return m_api.post("/link-previews/resolve", Json{{"url", url}}); }

private:
    ApiClient& m_api;
};

// The notification centre's three counts as one snapshot.
struct NotificationCenter {
    QJsonArray notifications;
    QHash<QString, int> channelTagCounts; // positive counts only
    int unreadCount = 0;
};

class NotificationApi {
public:
    explicit NotificationApi(ApiClient& api) : m_api(api) {}
    // The answer may be a bare list or an object with `notifications`.
    QFuture<QJsonArray> getNotifications();
    // 0 when the answer has no numeric `unreadCount`.
    QFuture<int> getUnreadCount();
    // Zero and negative counts are dropped, whatever form the answer takes.
    QFuture<QHash<QString, int>> getChannelTagCounts();
    QFuture<NotificationCenter> getCenter();
    // Takes the body as given. The four wrappers below each send one form of it: notificationIds,
    // channelId, conversationId, or markAll set to true.
    QFuture<QJsonValue> markRead(const Json& exactlyOneForm) { return m_api.post("/notifications/read", exactlyOneForm); }
    QFuture<void> markAsRead(const QStringList& notificationIds)
    {
        return discardAnswer(markRead(Json{{"notificationIds", QJsonArray::fromStringList(notificationIds)}}));
    }
    QFuture<void> markChannelAsRead(const QString& channelId) { return discardAnswer(markRead(Json{{"channelId", channelId}})); }
    QFuture<void> markConversationAsRead(const QString& conversationId)
    {
        return discardAnswer(markRead(Json{{"conversationId", conversationId}}));
    }
    QFuture<void> markAllAsRead() { return discardAnswer(markRead(Json{{"markAll", true}})); }

    // Static and needing no client, so they can parse an answer whatever fetched it.
    static QJsonArray notificationsFrom(const QJsonValue& answer);
    static int unreadCountFrom(const QJsonValue& answer);
    static QHash<QString, int> tagCountsFrom(const QJsonValue& answer);

private:
    ApiClient& m_api;
};

// Every family over one client, as the rest of the client reaches them.
struct ServiceApi {
    // Members are built in declaration order, api first, and each family takes the same client by
    // reference, so that client must outlive this struct.
    explicit ServiceApi(ApiClient& client)
        : api(client), auth(client), legal(client), servers(client), invites(client), users(client), friends(client),
          conversations(client), messages(client), linkPreviews(client), notifications(client)
    {
    }
    ApiClient& api;
    AuthApi auth;
    LegalApi legal;
    ServerApi servers;
    InviteApi invites;
    UserApi users;
    FriendsApi friends;
    ConversationApi conversations;
    MessageApi messages;
    LinkPreviewApi linkPreviews;
    NotificationApi notifications;
};

} // namespace velmora::core
