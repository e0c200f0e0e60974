// Reactions, custom emojis, server pictures and message search against the local service: who may
// add, remove and clear, the live MessageReactionUpdated with each reader's own marks, custom
// emojis from the server's catalogue (and nobody else's), the emoji and picture uploads checked by
// content, ServerUpdated to members, and word search with author and page cursors.
#include "Database.h"
#include "DevServerHarness.h"

#include <QHttpMultiPart>
#include <QTest>

using namespace velmora::devserver;
using testing::Answer;
using testing::Harness;
using testing::HubPeer;

namespace {

const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
const QString kThumbsUp = QString::fromUtf8("\xF0\x9F\x91\x8D");
const QString kFire = QString::fromUtf8("\xF0\x9F\x94\xA5");

QJsonObject entryOf(const QJsonArray &reactions, const QString &key)
{
    for (const QJsonValue &value : reactions)
        if (value.toObject().value("key").toString() == key)
            return value.toObject();
    return {};
}

} // namespace

class TestReactionEndpoints : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    Harness::Account m_owner, m_member, m_other;
    QString m_serverId, m_channelId;

    // Prefixes the path with /api and sends the JSON body with the account's token; every /api
    // request in these slots goes through this overload or the body-less one below.
    Answer api(const QByteArray &verb, const QString &path, const QJsonObject &body, const Harness::Account &who)
    {
        return m_h->request(verb, QStringLiteral("/api") + path, body, who.token);
    }
    // Variant for GET and DELETE without a body: it sends an empty byte array instead of a JSON
    // object, still carrying the account's token.
    Answer api(const QByteArray &verb, const QString &path, const Harness::Account &who)
    {
        return m_h->request(verb, QStringLiteral("/api") + path, QByteArray(""), who.token);
    }
    // Posts a plain message with no reply and no attachments as the given author into the shared
    // channel, and returns the new id, or an empty string when the answer carries no id.
    QString post(const Harness::Account &author, const QString &content)
    {
        return api("POST", QStringLiteral("/channels/%1/messages").arg(m_channelId),
                   QJsonObject{{"content", content}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}}, author)
            .json().value("id").toString();
    }
    // Base path of a message's reactions in the shared channel; callers append /me, /users/<id> or
    // /details, or use it bare to clear all reactions.
    QString reactions(const QString &messageId) { return QStringLiteral("/channels/%1/messages/%2/reactions").arg(m_channelId, messageId); }
    // Sends the upload form described by an upload-session answer. Each entry of its fields object
    // becomes a text part, in the object's key order, then the bytes follow as the part named
    // file. The form is posted to uploadUrl without any token, and the HTTP status is returned
    // after waiting up to ten seconds.
    int postForm(const QJsonObject &session, const QByteArray &content)
    {
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        const QJsonObject fields = session.value("fields").toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
            part.setBody(it.value().toString().toUtf8());
            multipart->append(part);
        }
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\"; filename=\"f.png\""));
        file.setBody(content);
        multipart->append(file);
        QNetworkAccessManager network;
        QNetworkReply *reply = network.post(QNetworkRequest(QUrl(session.value("uploadUrl").toString())), multipart);
        // Parenting the multipart to the reply keeps it alive while the body is still being sent
        // after post returns, and frees it with the reply.
        multipart->setParent(reply);
        // The network manager is local to this call, so the method blocks on finished before
        // reading the status instead of returning the reply.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    // GETs an absolute address with no token and returns the HTTP status. It checks that a
    // returned picture address can be fetched (200) and that it is gone after removal (404).
    int fetchStatus(const QString &url)
    {
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
        // deleteLater only defers deletion to the event loop, so the status attribute can still be
        // read on the next line.
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    // Uploads the bytes as an emoji of the server and creates it; the created record.
    QJsonObject createEmoji(const QString &serverId, const QString &name, const QByteArray &bytes = kPng)
    {
        // The session is always requested as the owner with a .png name and image/png type,
        // whatever the bytes hold; the declared size is their real length.
        const Answer session = api("POST", QStringLiteral("/servers/%1/emojis/upload-session").arg(serverId),
                                   QJsonObject{{"fileName", name + ".png"}, {"contentType", "image/png"}, {"size", bytes.size()}}, m_owner);
        // A refused session or form upload gives an empty object, so callers see an empty id.
        if (session.status != 200 || postForm(session.json(), bytes) != 204)
            return {};
        // The creation answer's JSON is returned whether or not it succeeded, so on refusal
        // callers can read its code field, as the duplicate-name check does.
        return api("POST", QStringLiteral("/servers/%1/emojis").arg(serverId),
                   QJsonObject{{"name", name}, {"objectKey", session.json().value("objectKey")}, {"isAnimated", false}}, m_owner)
            .json();
    }
    // Creates the server through the API as its owner, then makes each listed account a member by
    // inserting a members row straight into the database. An empty list leaves the owner alone in
    // it. Returns the new id, or an empty string if the answer had none.
    QString createServer(const Harness::Account &owner, const QString &name, const QList<Harness::Account> &members)
    {
        const QString serverId = api("POST", "/servers", QJsonObject{{"name", name}}, owner).json().value("id").toString();
        for (const Harness::Account &member : members)
            m_h->server().services().db->execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                                                 {serverId, member.id, QStringLiteral("2025-01-01T00:00:00.000Z")});
        return serverId;
    }

private Q_SLOTS:
    // Runs once before all slots and builds the shared state. The accounts, the server and its
    // text channel are reused by every later slot, so each slot posts its own fresh message to
    // work on.
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
        m_owner = m_h->createAccount("owner");
        m_member = m_h->createAccount("member");
        m_other = m_h->createAccount("other");
        m_serverId = createServer(m_owner, "Reactions", {m_member, m_other});
        // The loop overwrites on each match, so with several text channels the last one listed is
        // used; with none the check below stops the whole test.
        for (const QJsonValue &c : api("GET", QStringLiteral("/servers/%1/channels").arg(m_serverId), m_owner).array())
            if (c.toObject().value("type").toString() == QLatin1String("text"))
                m_channelId = c.toObject().value("id").toString();
        QVERIFY(!m_channelId.isEmpty());
    }

    // Two members react with the same emoji; each reader's copy marks only his own reaction, live
    // and in the history; adding twice changes nothing; the key must be exactly one offered emoji.
    void ownReactionsAndLiveUpdates()
    {
        const QString messageId = post(m_owner, "react to me");
        // Other joins the channel's live group before the member reacts, so the
        // MessageReactionUpdated broadcast reaches him; he reads it while the member reads the
        // direct answer.
        HubPeer otherHub;
        QVERIFY(otherHub.connectTo(*m_h, m_other.token));
        otherHub.call("JoinChannel", {m_channelId});

        // The member's own answer marks his reaction (reactedByCurrentUser true). The broadcast
        // seen by other has the same count of 1 but the flag is false, because it is computed for
        // each reader.
        const Answer added = api("PUT", reactions(messageId) + "/me", QJsonObject{{"unicodeEmoji", kThumbsUp}}, m_member);
        QCOMPARE(added.status, 200);
        QJsonObject entry = entryOf(added.json().value("reactions").toArray(), kThumbsUp);
        QCOMPARE(entry.value("count").toInt(), 1);
        QCOMPARE(entry.value("kind").toString(), QStringLiteral("unicode"));
        QVERIFY(entry.value("reactedByCurrentUser").toBool());
        const QJsonObject live = otherHub.waitForEvent("MessageReactionUpdated", [&](const QJsonObject &p) { return p.value("messageId").toString() == messageId; });
        QCOMPARE(live.value("channelId").toString(), m_channelId);
        entry = entryOf(live.value("reactions").toArray(), kThumbsUp);
        QCOMPARE(entry.value("count").toInt(), 1);
        QVERIFY(!entry.value("reactedByCurrentUser").toBool());

        // Once other has reacted, the member's repeated PUT gives a count of 2, not 3: a second
        // add by the same user is not counted again.
        api("PUT", reactions(messageId) + "/me", QJsonObject{{"unicodeEmoji", kThumbsUp}}, m_other);
        QCOMPARE(entryOf(api("PUT", reactions(messageId) + "/me", QJsonObject{{"unicodeEmoji", kThumbsUp}}, m_member).json().value("reactions").toArray(),
                         kThumbsUp).value("count").toInt(), 2);
        // The message posted at the top of this slot is the newest in the channel and is taken as
        // the page's last entry; with both reactions the member's copy still marks his own.
        const QJsonArray page = api("GET", QStringLiteral("/channels/%1/messages").arg(m_channelId), m_member).json().value("messages").toArray();
        entry = entryOf(page.last().toObject().value("reactions").toArray(), kThumbsUp);
        QCOMPARE(entry.value("count").toInt(), 2);
        QVERIFY(entry.value("reactedByCurrentUser").toBool());

        // The details name both, the reader marked.
        const QJsonArray details = api("GET", reactions(messageId) + "/details?unicodeEmoji=" + QUrl::toPercentEncoding(kThumbsUp), m_member)
                                       .json().value("reactions").toArray();
        // One emoji was asked for, so there is one entry; its users list has the reader first with
        // isCurrentUser set, and other second.
        QCOMPARE(details.size(), 1);
        const QJsonArray users = details.first().toObject().value("users").toArray();
        QCOMPARE(users.size(), 2);
        QCOMPARE(users.at(0).toObject().value("userId").toString(), m_member.id);
        QVERIFY(users.at(0).toObject().value("isCurrentUser").toBool());

        // Each body is refused with 400: a plain letter that is no emoji, a unicode key sent
        // together with a custom id, and no key at all.
        for (const QJsonObject &bad : {QJsonObject{{"unicodeEmoji", "A"}}, QJsonObject{{"unicodeEmoji", kFire}, {"customEmojiId", "x"}}, QJsonObject{}})
            QCOMPARE(api("PUT", reactions(messageId) + "/me", bad, m_member).status, 400);

        // Removing the member's reaction leaves other's, so the entry stays with a count of 1 and
        // is no longer marked for the member.
        const Answer removed = api("DELETE", reactions(messageId) + "/me", QJsonObject{{"unicodeEmoji", kThumbsUp}}, m_member);
        entry = entryOf(removed.json().value("reactions").toArray(), kThumbsUp);
        QCOMPARE(entry.value("count").toInt(), 1);
        QVERIFY(!entry.value("reactedByCurrentUser").toBool());
    }

    // Others' reactions: only with ManageReactions (the owner here); one's own always. Without
    // AddReactions nothing can be added.
    void managingOthersReactions()
    {
        // Both reactions use one emoji. Without the right to manage reactions, the member cannot
        // clear the message (403) or remove other's reaction (403), but he may remove his own
        // through the users path (200).
        const QString messageId = post(m_owner, "manage");
        api("PUT", reactions(messageId) + "/me", QJsonObject{{"unicodeEmoji", kFire}}, m_other);
        api("PUT", reactions(messageId) + "/me", QJsonObject{{"unicodeEmoji", kFire}}, m_member);
        QCOMPARE(api("DELETE", reactions(messageId), m_member).status, 403);
        QCOMPARE(api("DELETE", reactions(messageId) + "/users/" + m_other.id, QJsonObject{{"unicodeEmoji", kFire}}, m_member).status, 403);
        QCOMPARE(api("DELETE", reactions(messageId) + "/users/" + m_member.id, QJsonObject{{"unicodeEmoji", kFire}}, m_member).status, 200);
        // The owner removes the last remaining reaction, so the answer's reactions array is empty
        // rather than holding an entry with a count of 0.
        const Answer removed = api("DELETE", reactions(messageId) + "/users/" + m_other.id, QJsonObject{{"unicodeEmoji", kFire}}, m_owner);
        QCOMPARE(removed.status, 200);
        QVERIFY(removed.json().value("reactions").toArray().isEmpty());

        // A fresh reaction gives the clear something to remove, and the member joins the channel's
        // live group before the clear so that he gets its broadcast.
        api("PUT", reactions(messageId) + "/me", QJsonObject{{"unicodeEmoji", kFire}}, m_other);
        HubPeer memberHub;
        QVERIFY(memberHub.connectTo(*m_h, m_member.token));
        memberHub.call("JoinChannel", {m_channelId});
        // Clearing answers 204 with no body, so the emptied reactions list is read from the
        // broadcast, which must carry an empty array and not a missing field.
        QCOMPARE(api("DELETE", reactions(messageId), m_owner).status, 204);
        const QJsonObject cleared = memberHub.waitForEvent("MessageReactionUpdated", [&](const QJsonObject &p) { return p.value("messageId").toString() == messageId; });
        QVERIFY(cleared.value("reactions").isArray() && cleared.value("reactions").toArray().isEmpty());

        // Taking AddReactions from @everyone stops members adding, not removing their own.
        m_h->server().services().db->execute(QStringLiteral("UPDATE roles SET permissions = replace(permissions, 'AddReactions', '') WHERE server_id = ? AND is_default = 1"),
                                             {m_serverId});
        QCOMPARE(api("PUT", reactions(messageId) + "/me", QJsonObject{{"unicodeEmoji", kFire}}, m_member).status, 403);
        QCOMPARE(api("DELETE", reactions(messageId) + "/me", QJsonObject{{"unicodeEmoji", kFire}}, m_other).status, 200);
        m_h->server().services().db->execute(QStringLiteral("UPDATE roles SET permissions = permissions || ',AddReactions' WHERE server_id = ? AND is_default = 1"),
                                             {m_serverId});
    }

    // A server's emojis: created by those who manage them from an uploaded picture, used for
    // reactions there (described by name and address) and in conversations of its members, never
    // in a server that does not own them without UseExternalEmoji; deleting one drops its reactions.
    void customEmojis()
    {
        // JoinServer subscribes the member to the server's events, which carry the ServerUpdated
        // awaited after the emoji is created.
        HubPeer memberHub;
        QVERIFY(memberHub.connectTo(*m_h, m_member.token));
        memberHub.call("JoinServer", {m_serverId});
        // The member may not open an emoji session (403), and an SVG session is refused even for
        // the owner, with the error code checked rather than the status.
        QCOMPARE(api("POST", QStringLiteral("/servers/%1/emojis/upload-session").arg(m_serverId),
                     QJsonObject{{"fileName", "a.png"}, {"contentType", "image/png"}, {"size", 10}}, m_member).status, 403);
        QCOMPARE(api("POST", QStringLiteral("/servers/%1/emojis/upload-session").arg(m_serverId),
                     QJsonObject{{"fileName", "a.svg"}, {"contentType", "image/svg+xml"}, {"size", 10}}, m_owner).code(),
                 QStringLiteral("moderation.server_media_invalid"));
        // Bytes that are no picture are refused at creation whatever the session declared.
        QVERIFY(createEmoji(m_serverId, "fake", QByteArray("not a picture at all")).value("id").toString().isEmpty());

        // The default bytes make a valid emoji: it is not external in its own server, and its
        // imageUrl can be fetched without a token.
        const QJsonObject party = createEmoji(m_serverId, "party_blob");
        QVERIFY(!party.value("id").toString().isEmpty());
        QCOMPARE(party.value("isExternal").toBool(), false);
        QCOMPARE(fetchStatus(party.value("imageUrl").toString()), 200);
        memberHub.waitForEvent("ServerUpdated", [&](const QJsonObject &p) { return p.value("serverId").toString() == m_serverId; });
        QCOMPARE(api("GET", QStringLiteral("/servers/%1/emojis").arg(m_serverId), m_member).array().size(), 1);
        // A name that differs only in case is refused as a taken name, with
        // messages.request_invalid.
        QCOMPARE(createEmoji(m_serverId, "PARTY_BLOB").value("code").toString(), QStringLiteral("messages.request_invalid"));

        const QString messageId = post(m_owner, "custom");
        // A custom reaction's entry key is the emoji id, so entryOf is given the id. The entry
        // carries the emoji's name and the same imageUrl as the created record.
        const QJsonObject entry = entryOf(api("PUT", reactions(messageId) + "/me", QJsonObject{{"customEmojiId", party.value("id")}}, m_member)
                                              .json().value("reactions").toArray(), party.value("id").toString());
        QCOMPARE(entry.value("kind").toString(), QStringLiteral("custom"));
        QCOMPARE(entry.value("customEmoji").toObject().value("name").toString(), QStringLiteral("party_blob"));
        QCOMPARE(entry.value("customEmoji").toObject().value("imageUrl").toString(), party.value("imageUrl").toString());

        // An emoji of a server the member is not in cannot be used here.
        const Harness::Account stranger = m_h->createAccount("stranger");
        // The second server has the same owner but no members. Its emoji is foreign to the member,
        // so reacting with it in this channel is refused with 400.
        const QString otherServer = createServer(m_owner, "Elsewhere", {});
        const QJsonObject foreign = createEmoji(otherServer, "elsewhere");
        QCOMPARE(api("PUT", reactions(messageId) + "/me", QJsonObject{{"customEmojiId", foreign.value("id")}}, m_member).status, 400);
        // The user's own list holds the emojis of his servers, marked with their server.
        const QJsonArray own = api("GET", "/users/me/emojis", m_member).array();
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first().toObject().value("sourceServerName").toString(), QStringLiteral("Reactions"));
        QVERIFY(api("GET", "/users/me/emojis", stranger).array().isEmpty());

        // A one-letter name is refused with 400, while a valid rename answers with the updated
        // record.
        QCOMPARE(api("PATCH", QStringLiteral("/servers/%1/emojis/%2").arg(m_serverId, party.value("id").toString()), QJsonObject{{"name", "x"}}, m_owner).status, 400);
        QCOMPARE(api("PATCH", QStringLiteral("/servers/%1/emojis/%2").arg(m_serverId, party.value("id").toString()), QJsonObject{{"name", "blob"}}, m_owner)
                     .json().value("name").toString(), QStringLiteral("blob"));
        // Deleting the emoji removes the member's custom reaction with it, so the newest message,
        // the one posted in this slot, shows no reactions.
        QCOMPARE(api("DELETE", QStringLiteral("/servers/%1/emojis/%2").arg(m_serverId, party.value("id").toString()), m_owner).status, 204);
        QVERIFY(api("GET", QStringLiteral("/channels/%1/messages").arg(m_channelId), m_member).json().value("messages").toArray()
                    .last().toObject().value("reactions").toArray().isEmpty());
    }

    // The icon: a session for PNG, JPEG or WebP only, the stored bytes checked, a lasting signed
    // address, ServerUpdated to members, removal.
    void serverIcon()
    {
        HubPeer memberHub;
        QVERIFY(memberHub.connectTo(*m_h, m_member.token));
        memberHub.call("JoinServer", {m_serverId});
        const QString base = QStringLiteral("/servers/%1/icon").arg(m_serverId);
        // The member may not open an icon session (403), and GIF is refused as a type even for the
        // owner (400).
        QCOMPARE(api("POST", base + "/upload-session", QJsonObject{{"fileName", "i.png"}, {"contentType", "image/png"}, {"size", kPng.size()}}, m_member).status, 403);
        QCOMPARE(api("POST", base + "/upload-session", QJsonObject{{"fileName", "i.gif"}, {"contentType", "image/gif"}, {"size", 10}}, m_owner).status, 400);
        const Answer session = api("POST", base + "/upload-session", QJsonObject{{"fileName", "i.png"}, {"contentType", "image/png"}, {"size", kPng.size()}}, m_owner);
        QCOMPARE(session.status, 200);
        QCOMPARE(postForm(session.json(), kPng), 204);
        // complete turns the uploaded object into the icon and answers with its address. The
        // member's later GET of the server returns the same string, so the address lasts across
        // requests.
        const Answer done = api("POST", base + "/complete", QJsonObject{{"objectKey", session.json().value("objectKey")}}, m_owner);
        QCOMPARE(done.status, 200);
        const QString iconUrl = done.json().value("iconUrl").toString();
        QVERIFY(!iconUrl.isEmpty());
        QCOMPARE(fetchStatus(iconUrl), 200);
        memberHub.waitForEvent("ServerUpdated", [&](const QJsonObject &p) { return p.value("serverId").toString() == m_serverId; });
        QCOMPARE(api("GET", QStringLiteral("/servers/%1").arg(m_serverId), m_member).json().value("iconUrl").toString(), iconUrl);
        // Removal answers with a null iconUrl, and the old address then gives 404, so the stored
        // picture goes away with the icon.
        QVERIFY(api("DELETE", base, m_owner).json().value("iconUrl").isNull());
        QCOMPARE(fetchStatus(iconUrl), 404);
    }

    // Word search: prefixes of every word in any order, folded case and accents, newest first,
    // the author filter, pages through beforeMessageId, deleted and edited messages followed.
    void search()
    {
        // Four fresh messages are posted. The messages from earlier slots contain none of the
        // searched words, so each expected list holds only these.
        const QString first = post(m_member, "Deploy the Çanakkale release tonight");
        const QString second = post(m_other, "release notes are ready");
        const QString third = post(m_member, "the RELEASE went fine");
        post(m_member, "unrelated chatter");
        const QString path = QStringLiteral("/channels/%1/messages/search?q=").arg(m_channelId);
        auto ids = [](const Answer &answer) {
            QStringList list;
            for (const QJsonValue &m : answer.json().value("messages").toArray())
                list.append(m.toObject().value("id").toString());
            return list;
        };
        // releas is a prefix of both release and RELEASE, so three messages match, newest first;
        // unrelated is not matched because releas does not start it.
        QCOMPARE(ids(api("GET", path + "releas", m_member)), (QStringList{third, second, first}));
        // Both words must match, in any order, with case folded and the cedilla dropped, so
        // canakkale finds Çanakkale.
        QCOMPARE(ids(api("GET", path + QUrl::toPercentEncoding("canakkale DEPLOY"), m_member)), QStringList{first});
        // The author filter keeps the member's two matches and drops other's.
        QCOMPARE(ids(api("GET", path + "release&authorId=" + m_member.id, m_member)), (QStringList{third, first}));
        // With a limit of 2, beforeMessageId is the oldest id on the page. Passing it back gives
        // the remaining match, and that last, short page has a null cursor.
        const Answer page = api("GET", path + "release&limit=2", m_member);
        QCOMPARE(ids(page), (QStringList{third, second}));
        QCOMPARE(page.json().value("beforeMessageId").toString(), second);
        const Answer last = api("GET", path + "release&limit=2&beforeMessageId=" + second, m_member);
        QCOMPARE(ids(last), QStringList{first});
        QVERIFY(last.json().value("beforeMessageId").isNull());
        // A two-letter query is refused, and so is one made only of quote, star, colon and
        // parenthesis, both with messages.search_query_too_short.
        QCOMPARE(api("GET", path + "re", m_member).code(), QStringLiteral("messages.search_query_too_short"));
        QCOMPARE(api("GET", path + QUrl::toPercentEncoding("\"*:("), m_member).code(), QStringLiteral("messages.search_query_too_short"));

        // The deleted second message drops out of the results. The edited third one is found by
        // its new words and no longer by release.
        api("DELETE", QStringLiteral("/channels/%1/messages/%2").arg(m_channelId, second), m_other);
        api("PATCH", QStringLiteral("/channels/%1/messages/%2").arg(m_channelId, third), QJsonObject{{"content", "it went fine"}}, m_member);
        QCOMPARE(ids(api("GET", path + "release", m_member)), QStringList{first});
        QCOMPARE(ids(api("GET", path + "went", m_member)), QStringList{third});
    }
};

QTEST_MAIN(TestReactionEndpoints)
#include "tst_reactionendpoints.moc"
