// Direct and group conversations on the local service: who may open, write, add, rename, leave,
// edit, delete, report and react (answer codes per endpoint), history pages, calls, and which
// users each conversation event reaches.
#include "DevServerHarness.h"

#include "ChatHub.h"
#include "Database.h"

#include <QTest>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

namespace {
// Passed wherever a test expects a not-found answer for a user, conversation or message id.
const QString kUnknownId = QStringLiteral("00000000-0000-0000-0000-000000000000");
// A single emoji used as the reaction key. It travels in JSON bodies and, percent-encoded, in the
// query of the details request.
const QString kThumbsUp = QString::fromUtf8("👍");
} // namespace

// All slots share one Harness started in initTestCase. Test isolation therefore comes from fresh
// accounts made by person(), not from a fresh server, so rows never reuse each other's users or
// conversations.
class TestConversationEndpoints : public QObject
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    // Suffix that keeps usernames unique on the shared server. It counts across all tests and all
    // prefixes: two calls to person() give "user1" and "user2", and a following person("owner")
    // gives "owner3".
    int m_serial = 0;

    // Accounts come from Harness::createAccount. They have a working access token but cannot sign
    // in with a password, which these tests never need.
    Harness::Account person(const QString &prefix = QStringLiteral("user"))
    {
        return m_h->createAccount(QStringLiteral("%1%2").arg(prefix).arg(++m_serial));
    }
    // Prefixes "/api" and sends the body as compact JSON. An empty QJsonObject still becomes "{}",
    // a non-null body, so every request here carries a JSON content type, including GET and
    // DELETE.
    Answer call(const QByteArray &verb, const QString &path, const Harness::Account &who, const QJsonObject &body = {})
    {
        return m_h->request(verb, QStringLiteral("/api") + path, QJsonDocument(body).toJson(QJsonDocument::Compact), who.token);
    }
    // `a` sends the friend request and `b` accepts it by the returned friendship id; the accept
    // must answer 200 for the pair to count as friends.
    void befriend(const Harness::Account &a, const Harness::Account &b)
    {
        const QString id = call("POST", QStringLiteral("/friends/requests"), a, {{"targetUserId", b.id}}).json().value(QStringLiteral("friendshipId")).toString();
        QCOMPARE(call("POST", QStringLiteral("/friends/requests/%1/accept").arg(id), b).status, 200);
    }
    // A successful block answers 201.
    void blockUser(const Harness::Account &who, const Harness::Account &target)
    {
        QCOMPARE(call("POST", QStringLiteral("/friends/blocks"), who, {{"targetUserId", target.id}}).status, 201);
    }
    // Opens, or reopens, the direct line from `a` to `b`. It returns the conversation id, or an
    // empty string when the answer carries no id, as for a refused request.
    QString direct(const Harness::Account &a, const Harness::Account &b)
    {
        return call("POST", QStringLiteral("/conversations/direct/%1").arg(b.id), a).json().value(QStringLiteral("id")).toString();
    }
    // Group creation needs every member to be the owner's friend, so each member is befriended
    // first. The name key is added only when a name is given, so an empty name means the body has
    // no name key at all.
    QString group(const Harness::Account &owner, const QList<Harness::Account> &members, const QString &name = {})
    {
        QJsonArray ids;
        for (const auto &m : members) {
            befriend(owner, m);
            ids.append(m.id);
        }
        QJsonObject body{{"memberUserIds", ids}};
        if (!name.isEmpty())
            body.insert(QStringLiteral("name"), name);
        const Answer created = call("POST", QStringLiteral("/conversations/group"), owner, body);
        return created.json().value(QStringLiteral("id")).toString();
    }
    Answer send(const QString &conversationId, const Harness::Account &who, const QString &content)
    {
        return call("POST", QStringLiteral("/conversations/%1/messages").arg(conversationId), who, {{"content", content}});
    }
    // Keeps the order of the "members" array; callers that check the first entry as the owner
    // depend on that order.
    static QStringList memberIds(const QJsonObject &summary)
    {
        QStringList ids;
        for (const QJsonValue &m : summary.value(QStringLiteral("members")).toArray())
            ids.append(m.toObject().value(QStringLiteral("userId")).toString());
        return ids;
    }
    // For comparisons where member order does not matter.
    static QSet<QString> memberSet(const QJsonObject &summary)
    {
        const QStringList ids = memberIds(summary);
        return QSet<QString>(ids.begin(), ids.end());
    }
    // Scans every record of the peer, not only the unseen ones. Any matching event since the
    // connection opened therefore counts, so callers use it on targets the peer should never have
    // had.
    static bool received(HubPeer &peer, const QString &target)
    {
        // Events reach a connection in order: once its own call is answered, anything sent to it
        // before is there.
        peer.call(QStringLiteral("Ping"));
        for (const QJsonObject &record : peer.records())
            if (record.value(QStringLiteral("target")).toString() == target)
                return true;
        return false;
    }

private Q_SLOTS:
    // One server for the whole class; every later slot needs it started, so a start failure stops
    // here.
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
    }

    // "setup" is a '+'-joined list of steps run in order. "self" and "unknown" are not steps; they
    // only choose the target id at the end.
    void openDirectCodes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("friend") << "friends" << 201 << "";
        QTest::newRow("open again") << "existing" << 200 << "";
        QTest::newRow("non-friend who takes messages") << "" << 201 << "";
        QTest::newRow("non-friend, friends only") << "friendsOnly" << 403 << "messages.direct_message_blocked";
        QTest::newRow("friend, friends only") << "friends+friendsOnly" << 201 << "";
        QTest::newRow("target blocked caller") << "blockedBy" << 403 << "messages.direct_message_blocked";
        QTest::newRow("caller blocked target") << "blocking" << 403 << "messages.direct_message_blocked";
        // A line opened before the block still reopens with 200 and its old id, even though
        // opening it new would now be refused.
        QTest::newRow("existing line, then a block") << "existing+blockedBy" << 200 << "";
        QTest::newRow("oneself") << "self" << 400 << "conversations.self_direct";
        QTest::newRow("unknown user") << "unknown" << 404 << "conversations.user_not_found";
        // The bot row turns `other` into a bot by writing the users table directly, since the test
        // has no endpoint for that.
        QTest::newRow("bot") << "bot" << 400 << "conversations.target_invalid";
    }
    void openDirectCodes()
    {
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto me = person();
        const auto other = person();
        // An empty setup splits into one empty step that matches no branch, so the pair starts as
        // strangers.
        const QStringList steps = setup.split(QLatin1Char('+'));
        QString existing;
        for (const QString &step : steps) {
            if (step == QLatin1String("friends"))
                befriend(me, other);
            else if (step == QLatin1String("existing"))
                existing = direct(me, other);
            else if (step == QLatin1String("friendsOnly"))
                QCOMPARE(call("PATCH", QStringLiteral("/users/me"), other, {{"allowDirectMessagesFromNonFriends", false}}).status, 200);
            else if (step == QLatin1String("blockedBy"))
                blockUser(other, me);
            else if (step == QLatin1String("blocking"))
                blockUser(me, other);
            else if (step == QLatin1String("bot"))
                m_h->server().services().db->execute(QStringLiteral("UPDATE users SET is_bot = 1 WHERE id = ?"), {other.id});
        }
        // For example, setup "self" aims the request at the caller's own id, "unknown" at the
        // unknown id, and any other setup at `other`.
        const QString target = setup == QLatin1String("self") ? me.id : setup == QLatin1String("unknown") ? kUnknownId : other.id;
        const Answer answer = call("POST", QStringLiteral("/conversations/direct/%1").arg(target), me);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
        // Both 200 (reopened) and 201 (new) rows check the returned summary.
        if (status < 300) {
            const QJsonObject summary = answer.json();
            QCOMPARE(summary.value(QStringLiteral("type")).toString(), QStringLiteral("direct"));
            // A direct line has no name, and a fresh or reopened one with no messages has no last
            // message.
            QVERIFY(summary.value(QStringLiteral("name")).isNull());
            QCOMPARE(memberSet(summary), (QSet<QString>{me.id, other.id}));
            QVERIFY(summary.value(QStringLiteral("lastMessage")).isNull());
            if (!existing.isEmpty())
                QCOMPARE(summary.value(QStringLiteral("id")).toString(), existing);
            // The other person opening the line reaches the same conversation.
            if (!setup.contains(QLatin1String("blocked")))
                QCOMPARE(direct(other, me), summary.value(QStringLiteral("id")).toString());
        }
    }

    // The body is sent exactly as given. Content of 4000 characters is accepted and 4001 refused;
    // whitespace-only and missing content are "required" errors; a number is "invalid". A reply
    // target outside the conversation is refused.
    void sendCodes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QJsonObject hello{{"content", "hello"}};
        QTest::newRow("direct message") << "" << hello << 201 << "";
        QTest::newRow("blank") << "" << QJsonObject{{"content", "  \n "}} << 400 << "messages.content_required";
        QTest::newRow("no content") << "" << QJsonObject{} << 400 << "messages.content_required";
        QTest::newRow("not text") << "" << QJsonObject{{"content", 5}} << 400 << "messages.content_invalid";
        QTest::newRow("too long") << "" << QJsonObject{{"content", QString(4001, QLatin1Char('x'))}} << 400 << "messages.content_invalid";
        QTest::newRow("longest") << "" << QJsonObject{{"content", QString(4000, QLatin1Char('x'))}} << 201 << "";
        QTest::newRow("attachments") << "" << QJsonObject{{"content", "x"}, {"attachments", QJsonArray{QJsonObject{{"objectKey", "k"}}}}} << 400 << "messages.request_invalid";
        QTest::newRow("reply elsewhere") << "" << QJsonObject{{"content", "x"}, {"replyToMessageId", kUnknownId}} << 400 << "messages.reply_target_not_found";
        QTest::newRow("recipient blocked sender") << "blockedBy" << hello << 403 << "messages.direct_message_blocked";
        QTest::newRow("sender blocked recipient") << "blocking" << hello << 403 << "messages.direct_message_blocked";
        QTest::newRow("recipient takes friends only") << "friendsOnly" << hello << 403 << "messages.direct_message_blocked";
        QTest::newRow("friends only, and friends") << "friendsOnly+friends" << hello << 201 << "";
        QTest::newRow("unblocked again") << "blockedBy+unblocked" << hello << 201 << "";
        QTest::newRow("not a member") << "outsider" << hello << 404 << "conversations.not_found";
        QTest::newRow("no such conversation") << "unknown" << hello << 404 << "conversations.not_found";
    }
    // The direct line is opened before any block or privacy step runs. A refusal therefore comes
    // from the send check, not from opening the line.
    void sendCodes()
    {
        QFETCH(QString, setup);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto me = person();
        const auto other = person();
        QString conversation = direct(me, other);
        QVERIFY(!conversation.isEmpty());
        // Messages come from `me` unless the "outsider" step swaps in a fresh account that is not
        // a member.
        Harness::Account sender = me;
        // SkipEmptyParts makes an empty setup run no step at all.
        for (const QString &step : setup.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("blockedBy"))
                blockUser(other, me);
            else if (step == QLatin1String("blocking"))
                blockUser(me, other);
            else if (step == QLatin1String("unblocked"))
                QCOMPARE(call("DELETE", QStringLiteral("/friends/blocks/%1").arg(me.id), other).status, 204);
            else if (step == QLatin1String("friendsOnly"))
                call("PATCH", QStringLiteral("/users/me"), other, {{"allowDirectMessagesFromNonFriends", false}});
            else if (step == QLatin1String("friends"))
                befriend(me, other);
            else if (step == QLatin1String("outsider"))
                sender = person();
            else if (step == QLatin1String("unknown"))
                conversation = kUnknownId;
        }
        const Answer answer = call("POST", QStringLiteral("/conversations/%1/messages").arg(conversation), sender, body);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
        // The summary is read as `other`, the member who did not send, to see what was stored.
        const QJsonObject summary = call("GET", QStringLiteral("/conversations/%1").arg(conversation), other).json();
        if (status == 201) {
            const QJsonObject message = answer.json();
            QCOMPARE(message.value(QStringLiteral("conversationId")).toString(), conversation);
            // Every 201 row sends as `me`, so the author must be `me`.
            QCOMPARE(message.value(QStringLiteral("authorId")).toString(), me.id);
            QCOMPARE(message.value(QStringLiteral("content")).toString(), body.value(QStringLiteral("content")).toString());
            // The conversation's last message and its time follow the stored message: same id, and
            // lastMessageAt equals the message's createdAt.
            QCOMPARE(summary.value(QStringLiteral("lastMessage")).toObject().value(QStringLiteral("id")), message.value(QStringLiteral("id")));
            QCOMPARE(summary.value(QStringLiteral("lastMessageAt")).toString(), message.value(QStringLiteral("createdAt")).toString());
        } else if (setup != QLatin1String("unknown")) {
            QVERIFY(summary.value(QStringLiteral("lastMessage")).isNull()); // nothing was stored
        }
    }

    // The member limit counts the owner. Nine friends plus the owner make ten and are accepted;
    // ten friends plus the owner make eleven and are refused. Names are trimmed and may be at most
    // 64 characters. A name of spaces only is accepted but stored as no name.
    void groupCodes_data()
    {
        QTest::addColumn<QString>("members"); // comma list: friend, stranger, unknown, self
        QTest::addColumn<QJsonValue>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("two friends") << "friend,friend" << QJsonValue(QJsonValue::Undefined) << 201 << "";
        QTest::newRow("named") << "friend" << QJsonValue(QStringLiteral("  <i>Trip</i>  ")) << 201 << "";
        QTest::newRow("blank name") << "friend" << QJsonValue(QStringLiteral("   ")) << 201 << "";
        QTest::newRow("name of 64") << "friend" << QJsonValue(QString(64, QLatin1Char('n'))) << 201 << "";
        QTest::newRow("name of 65") << "friend" << QJsonValue(QString(65, QLatin1Char('n'))) << 400 << "conversations.name_invalid";
        QTest::newRow("nobody") << "" << QJsonValue(QJsonValue::Undefined) << 400 << "conversations.members_required";
        QTest::newRow("only oneself") << "self" << QJsonValue(QJsonValue::Undefined) << 400 << "conversations.members_required";
        QTest::newRow("a stranger") << "friend,stranger" << QJsonValue(QJsonValue::Undefined) << 403 << "conversations.members_not_friends";
        QTest::newRow("unknown user") << "friend,unknown" << QJsonValue(QJsonValue::Undefined) << 404 << "conversations.user_not_found";
        QTest::newRow("ten in all") << "friend,friend,friend,friend,friend,friend,friend,friend,friend" << QJsonValue(QJsonValue::Undefined) << 201 << "";
        QTest::newRow("eleven in all") << "friend,friend,friend,friend,friend,friend,friend,friend,friend,friend" << QJsonValue(QJsonValue::Undefined) << 400 << "conversations.member_limit_exceeded";
    }
    void groupCodes()
    {
        QFETCH(QString, members);
        QFETCH(QJsonValue, name);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto owner = person(QStringLiteral("owner"));
        QJsonArray ids;
        // Each "friend" or "stranger" is a fresh account, and only friends are befriended. "self"
        // puts the owner's own id in the list, and "unknown" adds the unknown id.
        for (const QString &kind : members.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (kind == QLatin1String("self")) {
                ids.append(owner.id);
            } else if (kind == QLatin1String("unknown")) {
                ids.append(kUnknownId);
            } else {
                const auto member = person();
                if (kind == QLatin1String("friend"))
                    befriend(owner, member);
                ids.append(member.id);
            }
        }
        QJsonObject body{{"memberUserIds", ids}};
        // An Undefined value leaves the name key out, while a blank string is sent as given.
        if (!name.isUndefined())
            body.insert(QStringLiteral("name"), name);
        const Answer answer = call("POST", QStringLiteral("/conversations/group"), owner, body);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
        if (status == 201) {
            const QJsonObject summary = answer.json();
            QCOMPARE(summary.value(QStringLiteral("type")).toString(), QStringLiteral("group"));
            // The owner is added on top of the listed ids, hence one more member than was sent.
            QCOMPARE(memberIds(summary).size(), ids.size() + 1);
            // The owner is listed first and flagged as owner.
            QCOMPARE(summary.value(QStringLiteral("members")).toArray().first().toObject().value(QStringLiteral("isOwner")).toBool(), true);
            const QString trimmed = name.toString().trimmed();
            // The name is stored trimmed, with blank meaning null. For example, "  <i>Trip</i>  "
            // becomes "<i>Trip</i>", kept as text. "   " becomes null, and so does a missing name,
            // since an Undefined value's toString() is empty.
            QCOMPARE(summary.value(QStringLiteral("name")), trimmed.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trimmed));
        }
    }

    // In "userIds", the placeholder "newcomer" stands for that row's newcomer, and any other value
    // stands for the existing member. "blockedOwner" acts as the owner after the member has
    // blocked the owner.
    void membershipCodes_data()
    {
        QTest::addColumn<QString>("action"); // add, rename, leave
        QTest::addColumn<QString>("actor");  // owner, member, outsider; blockedOwner: the owner, blocked by the member
        QTest::addColumn<QString>("kind");   // group, direct
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QJsonObject newFriend{{"userIds", QJsonArray{QStringLiteral("newcomer")}}};
        QTest::newRow("owner adds a friend") << "add" << "owner" << "group" << newFriend << 200 << "";
        QTest::newRow("member adds") << "add" << "member" << "group" << newFriend << 403 << "messages.operation_forbidden";
        QTest::newRow("outsider adds") << "add" << "outsider" << "group" << newFriend << 404 << "conversations.not_found";
        // Adding someone who is already in the group answers 409.
        QTest::newRow("add a member again") << "add" << "owner" << "group" << QJsonObject{{"userIds", QJsonArray{QStringLiteral("member")}}} << 409 << "conversations.already_member";
        QTest::newRow("add nobody") << "add" << "owner" << "group" << QJsonObject{{"userIds", QJsonArray{}}} << 400 << "conversations.members_required";
        // Adding to a direct line does not change that line. It answers 201 with a new group named
        // by the body's "name".
        QTest::newRow("add to a direct line") << "add" << "owner" << "direct" << QJsonObject{{"userIds", QJsonArray{QStringLiteral("newcomer")}}, {"name", "Three"}} << 201 << "";
        QTest::newRow("grow a blocked direct line") << "add" << "blockedOwner" << "direct" << newFriend << 403 << "messages.direct_message_blocked";
        QTest::newRow("rename") << "rename" << "owner" << "group" << QJsonObject{{"name", " Renamed "}} << 200 << "";
        QTest::newRow("member renames") << "rename" << "member" << "group" << QJsonObject{{"name", "x"}} << 403 << "messages.operation_forbidden";
        QTest::newRow("blank name") << "rename" << "owner" << "group" << QJsonObject{{"name", "  "}} << 400 << "conversations.name_required";
        QTest::newRow("name too long") << "rename" << "owner" << "group" << QJsonObject{{"name", QString(65, QLatin1Char('n'))}} << 400 << "conversations.name_invalid";
        QTest::newRow("rename a direct line") << "rename" << "owner" << "direct" << QJsonObject{{"name", "x"}} << 400 << "conversations.not_group";
        QTest::newRow("member leaves") << "leave" << "member" << "group" << QJsonObject{} << 204 << "";
        QTest::newRow("owner leaves") << "leave" << "owner" << "group" << QJsonObject{} << 204 << "";
        QTest::newRow("outsider leaves") << "leave" << "outsider" << "group" << QJsonObject{} << 404 << "conversations.not_found";
        QTest::newRow("leave a direct line") << "leave" << "owner" << "direct" << QJsonObject{} << 400 << "conversations.not_group";
    }
    // Every row builds four fresh people: owner, member, newcomer, outsider. The conversation is
    // either a group of owner and member named "Before", or a direct line between them.
    void membershipCodes()
    {
        QFETCH(QString, action);
        QFETCH(QString, actor);
        QFETCH(QString, kind);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto owner = person(QStringLiteral("owner"));
        const auto member = person(QStringLiteral("member"));
        const auto newcomer = person(QStringLiteral("newcomer"));
        const auto outsider = person(QStringLiteral("outsider"));
        // The newcomer is befriended first, so adding them passes the friends rule and only the
        // row's actor and kind decide the answer.
        befriend(owner, newcomer);
        const QString id = kind == QLatin1String("group") ? group(owner, {member}, QStringLiteral("Before")) : direct(owner, member);
        QVERIFY(!id.isEmpty());
        // The member writes one message before the action; its id is later compared with what a
        // newcomer reads first.
        const QString history = send(id, member, QStringLiteral("said before")).json().value(QStringLiteral("id")).toString();
        // Placeholders in the table stand for this row's people.
        QJsonArray userIds;
        // Any value other than "newcomer" maps to the member's id, so "member" in the table works
        // as a placeholder too.
        for (const QJsonValue &v : body.value(QStringLiteral("userIds")).toArray())
            userIds.append(v.toString() == QLatin1String("newcomer") ? newcomer.id : member.id);
        // The list is replaced only when the row had one, so rename and leave bodies are not given
        // a "userIds" key.
        if (body.contains(QStringLiteral("userIds")))
            body.insert(QStringLiteral("userIds"), userIds);
        // The block comes after the conversation and its first message exist, so only the grow
        // request meets it; the actor then acts as the owner.
        if (actor == QLatin1String("blockedOwner")) {
            blockUser(member, owner);
            actor = QStringLiteral("owner");
        }
        // Any actor other than owner or member falls back to the outsider.
        const auto &who = actor == QLatin1String("owner") ? owner : actor == QLatin1String("member") ? member : outsider;
        // Add posts to ".../members", rename patches the conversation itself, and leave deletes
        // ".../membership".
        const QString path = action == QLatin1String("add")      ? QStringLiteral("/conversations/%1/members").arg(id)
                             : action == QLatin1String("rename") ? QStringLiteral("/conversations/%1").arg(id)
                                                                 : QStringLiteral("/conversations/%1/membership").arg(id);
        const QByteArray verb = action == QLatin1String("add") ? "POST" : action == QLatin1String("rename") ? "PATCH" : "DELETE";
        const Answer answer = call(verb, path, who, body);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
        // Error rows check only status and code.
        if (status >= 400)
            return;
        if (action == QLatin1String("add") && kind == QLatin1String("direct")) {
            // A new group of three; the pair's own line and history stay as they were.
            const QJsonObject grown = answer.json();
            QVERIFY(grown.value(QStringLiteral("id")).toString() != id);
            QCOMPARE(grown.value(QStringLiteral("type")).toString(), QStringLiteral("group"));
            QCOMPARE(grown.value(QStringLiteral("name")).toString(), QStringLiteral("Three"));
            QCOMPARE(memberSet(grown), (QSet<QString>{owner.id, member.id, newcomer.id}));
            // The new group starts with no messages, even though the direct line had one.
            QVERIFY(call("GET", QStringLiteral("/conversations/%1/messages").arg(grown.value(QStringLiteral("id")).toString()), newcomer)
                        .json().value(QStringLiteral("messages")).toArray().isEmpty());
            // The newcomer is not in the original pair's line, so it stays hidden from them.
            QCOMPARE(call("GET", QStringLiteral("/conversations/%1").arg(id), newcomer).status, 404);
        } else if (action == QLatin1String("add")) {
            QVERIFY(memberIds(answer.json()).contains(newcomer.id));
            // Newcomers read the group's history.
            QCOMPARE(call("GET", QStringLiteral("/conversations/%1/messages").arg(id), newcomer).json().value(QStringLiteral("messages"))
                         .toArray().first().toObject().value(QStringLiteral("id")).toString(), history);
        } else if (action == QLatin1String("rename")) {
            // " Renamed " is stored trimmed.
            QCOMPARE(answer.json().value(QStringLiteral("name")).toString(), QStringLiteral("Renamed"));
        } else {
            // Once out, the leaver can neither read nor write the group; both answer 404.
            QCOMPARE(call("GET", QStringLiteral("/conversations/%1").arg(id), who).status, 404);
            QCOMPARE(send(id, who, QStringLiteral("still here?")).status, 404);
            // Whoever stayed reads the group. With two members, one remains, and that one must now
            // be the owner, whether the member or the owner left.
            const QJsonObject rest = call("GET", QStringLiteral("/conversations/%1").arg(id), actor == QLatin1String("owner") ? member : owner).json();
            QCOMPARE(memberIds(rest).size(), 1);
            // An owner who leaves hands the group on.
            QVERIFY(rest.value(QStringLiteral("members")).toArray().first().toObject().value(QStringLiteral("isOwner")).toBool());
        }
    }

    // After both members leave, the conversation row itself is gone from the database.
    void lastOneOutRemovesTheGroup()
    {
        const auto owner = person();
        const auto member = person();
        const QString id = group(owner, {member});
        QCOMPARE(call("DELETE", QStringLiteral("/conversations/%1/membership").arg(id), member).status, 204);
        QCOMPARE(call("DELETE", QStringLiteral("/conversations/%1/membership").arg(id), owner).status, 204);
        QCOMPARE(m_h->server().services().db->scalar(QStringLiteral("SELECT COUNT(*) FROM conversations WHERE id = ?"), {id}).toInt(), 0);
    }

    // The ids are compared in order. `first` was opened earlier but got the later message, so it
    // comes first; a conversation between the other two never shows, and reading it answers not
    // found.
    void listIsNewestFirstAndOwnOnly()
    {
        const auto me = person();
        const auto a = person();
        const auto b = person();
        const QString first = direct(me, a);
        const QString second = direct(me, b);
        const QString theirs = direct(a, b);
        send(second, b, QStringLiteral("older"));
        send(first, a, QStringLiteral("newer"));
        QStringList ids;
        for (const QJsonValue &v : call("GET", QStringLiteral("/conversations"), me).array())
            ids.append(v.toObject().value(QStringLiteral("id")).toString());
        QCOMPARE(ids, (QStringList{first, second}));
        QVERIFY(!ids.contains(theirs));
        QCOMPARE(call("GET", QStringLiteral("/conversations/%1").arg(theirs), me).code(), QStringLiteral("conversations.not_found"));
    }

    // Sixty messages are written in turns, with `other` writing the even ones. The default page
    // holds the newest 50 in ascending order. Its oldest is sent[10] because 60 - 50 = 10, and its
    // last is the newest.
    void historyPages()
    {
        const auto me = person();
        const auto other = person();
        const QString id = direct(me, other);
        QStringList sent;
        for (int i = 0; i < 60; ++i)
            sent.append(send(id, i % 2 ? me : other, QStringLiteral("message %1").arg(i)).json().value(QStringLiteral("id")).toString());
        const QString path = QStringLiteral("/conversations/%1/messages").arg(id);
        const QJsonObject newest = call("GET", path, me).json();
        QCOMPARE(newest.value(QStringLiteral("messages")).toArray().size(), 50);
        QVERIFY(newest.value(QStringLiteral("hasMore")).toBool());
        QCOMPARE(newest.value(QStringLiteral("oldestId")).toString(), sent.at(10));
        QCOMPARE(newest.value(QStringLiteral("messages")).toArray().last().toObject().value(QStringLiteral("id")).toString(), sent.last());
        // Asking before sent[10] returns the remaining ten, sent[0] to sent[9], and reports
        // nothing further.
        const QJsonObject older = call("GET", path + QStringLiteral("?before=%1&limit=50").arg(sent.at(10)), me).json();
        QCOMPARE(older.value(QStringLiteral("messages")).toArray().size(), 10);
        QVERIFY(!older.value(QStringLiteral("hasMore")).toBool());
        // A limit of zero is refused, and a "before" id that matches no message answers
        // message_not_found.
        QCOMPARE(call("GET", path + QStringLiteral("?limit=0"), me).code(), QStringLiteral("messages.request_invalid"));
        QCOMPARE(call("GET", path + QStringLiteral("?before=%1").arg(kUnknownId), me).code(), QStringLiteral("messages.message_not_found"));

        // Two before and two after sent[30], plus sent[30] itself, give sent[28] to sent[32],
        // which is mid(28, 5). Older messages remain before sent[28], so hasOlder is set.
        const QJsonObject context = call("GET", path + QStringLiteral("/%1/context?before=2&after=2").arg(sent.at(30)), me).json();
        QStringList around;
        for (const QJsonValue &v : context.value(QStringLiteral("messages")).toArray())
            around.append(v.toObject().value(QStringLiteral("id")).toString());
        QCOMPARE(around, sent.mid(28, 5));
        QVERIFY(context.value(QStringLiteral("hasOlder")).toBool());
    }

    // When "deletedBefore" is set, the author deletes the message before the action, so the action
    // meets a deleted message. Report reasons may be at most 500 characters; 501 is refused.
    void authorActionCodes_data()
    {
        QTest::addColumn<QString>("action"); // edit, delete, report
        QTest::addColumn<QString>("actor");  // author, other
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("deletedBefore");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("author edits") << "edit" << "author" << QJsonObject{{"content", "changed"}} << false << 200 << "";
        QTest::newRow("other edits") << "edit" << "other" << QJsonObject{{"content", "changed"}} << false << 403 << "messages.operation_forbidden";
        QTest::newRow("edit to blank") << "edit" << "author" << QJsonObject{{"content", " "}} << false << 400 << "messages.content_required";
        QTest::newRow("edit deleted") << "edit" << "author" << QJsonObject{{"content", "x"}} << true << 404 << "messages.message_not_found";
        QTest::newRow("author deletes") << "delete" << "author" << QJsonObject{} << false << 204 << "";
        QTest::newRow("other deletes") << "delete" << "other" << QJsonObject{} << false << 403 << "messages.operation_forbidden";
        QTest::newRow("delete twice") << "delete" << "author" << QJsonObject{} << true << 404 << "messages.message_not_found";
        QTest::newRow("report") << "report" << "other" << QJsonObject{{"reason", "spam"}} << false << 204 << "";
        QTest::newRow("report own") << "report" << "author" << QJsonObject{} << false << 403 << "messages.self_report_forbidden";
        QTest::newRow("report reason too long") << "report" << "other" << QJsonObject{{"reason", QString(501, QLatin1Char('r'))}} << false << 400 << "messages.report_reason_too_long";
        QTest::newRow("report deleted") << "report" << "other" << QJsonObject{} << true << 404 << "messages.message_not_found";
    }
    void authorActionCodes()
    {
        QFETCH(QString, action);
        QFETCH(QString, actor);
        QFETCH(QJsonObject, body);
        QFETCH(bool, deletedBefore);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto author = person();
        const auto other = person();
        const QString id = direct(author, other);
        // The author writes the only message in a fresh direct line, so a page of one message is
        // the expected state.
        const QString messageId = send(id, author, QStringLiteral("original")).json().value(QStringLiteral("id")).toString();
        const QString path = QStringLiteral("/conversations/%1/messages/%2").arg(id, messageId);
        if (deletedBefore)
            QCOMPARE(call("DELETE", path, author).status, 204);
        const auto &who = actor == QLatin1String("author") ? author : other;
        // Edit is a PATCH of the message, delete a DELETE of it, and report a POST to its
        // "/report" path.
        const Answer answer = action == QLatin1String("edit")     ? call("PATCH", path, who, body)
                              : action == QLatin1String("delete") ? call("DELETE", path, who)
                                                                  : call("POST", path + QStringLiteral("/report"), who, body);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
        // The page is read as `other`, and deleted messages are left out of it.
        const QJsonArray page = call("GET", QStringLiteral("/conversations/%1/messages").arg(id), other).json().value(QStringLiteral("messages")).toArray();
        const bool gone = deletedBefore || (action == QLatin1String("delete") && status == 204);
        QCOMPARE(page.size(), gone ? 0 : 1);
        if (!gone) {
            const QJsonObject message = page.first().toObject();
            // The content and editedAt change only when the edit succeeded with 200; every other
            // row leaves "original" and a null editedAt.
            QCOMPARE(message.value(QStringLiteral("content")).toString(), status == 200 ? QStringLiteral("changed") : QStringLiteral("original"));
            QCOMPARE(message.value(QStringLiteral("editedAt")).isNull(), status != 200);
        }
        // A second report of the same message by the same user is refused as a duplicate.
        if (action == QLatin1String("report") && status == 204)
            QCOMPARE(call("POST", path + QStringLiteral("/report"), who, body).code(), QStringLiteral("messages.report_already_exists"));
    }

    void reactions()
    {
        const auto me = person();
        const auto other = person();
        const QString id = direct(me, other);
        const QString messageId = send(id, other, QStringLiteral("react to me")).json().value(QStringLiteral("id")).toString();
        const QString path = QStringLiteral("/conversations/%1/messages/%2/reactions").arg(id, messageId);
        const QJsonObject thumbs{{"unicodeEmoji", kThumbsUp}};

        // PUT on ".../reactions/me" sets the caller's own reaction and answers 200 again when it
        // is already set.
        Answer added = call("PUT", path + QStringLiteral("/me"), me, thumbs);
        QCOMPARE(added.status, 200);
        QCOMPARE(call("PUT", path + QStringLiteral("/me"), me, thumbs).status, 200); // twice counts once
        // After both users react, the answer carries count 2, and reactedByCurrentUser is true
        // because the one asking, `other`, has reacted.
        added = call("PUT", path + QStringLiteral("/me"), other, thumbs);
        QJsonObject entry = added.json().value(QStringLiteral("reactions")).toArray().first().toObject();
        QCOMPARE(entry.value(QStringLiteral("key")).toString(), kThumbsUp);
        QCOMPARE(entry.value(QStringLiteral("kind")).toString(), QStringLiteral("unicode"));
        QCOMPARE(entry.value(QStringLiteral("count")).toInt(), 2);
        QVERIFY(entry.value(QStringLiteral("reactedByCurrentUser")).toBool());

        // The details call names the emoji in its query, percent-encoded. Its user list starts
        // with `me`, the first to react.
        const QJsonArray details = call("GET", path + QStringLiteral("/details?unicodeEmoji=%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(kThumbsUp))), me)
                                       .json().value(QStringLiteral("reactions")).toArray();
        QCOMPARE(details.size(), 1);
        const QJsonArray users = details.first().toObject().value(QStringLiteral("users")).toArray();
        QCOMPARE(users.size(), 2);
        QCOMPARE(users.first().toObject().value(QStringLiteral("userId")).toString(), me.id);
        QVERIFY(users.first().toObject().value(QStringLiteral("isCurrentUser")).toBool());

        // The removal names its emoji in the body of the DELETE.
        const Answer removed = call("DELETE", path + QStringLiteral("/me"), me, thumbs);
        // With `me` removed, one reaction remains, and it is no longer marked as the caller's.
        QCOMPARE(removed.status, 200);
        entry = removed.json().value(QStringLiteral("reactions")).toArray().first().toObject();
        QCOMPARE(entry.value(QStringLiteral("count")).toInt(), 1);
        QVERIFY(!entry.value(QStringLiteral("reactedByCurrentUser")).toBool());

        // Refused: a string that is not an emoji, both emoji fields at once, an unknown custom
        // emoji, and a body naming no emoji.
        QCOMPARE(call("PUT", path + QStringLiteral("/me"), me, {{"unicodeEmoji", "x"}}).code(), QStringLiteral("messages.request_invalid"));
        QCOMPARE(call("PUT", path + QStringLiteral("/me"), me, {{"unicodeEmoji", kThumbsUp}, {"customEmojiId", kUnknownId}}).code(), QStringLiteral("messages.request_invalid"));
        QCOMPARE(call("PUT", path + QStringLiteral("/me"), me, {{"customEmojiId", kUnknownId}}).code(), QStringLiteral("messages.request_invalid"));
        QCOMPARE(call("PUT", path + QStringLiteral("/me"), me).code(), QStringLiteral("messages.request_invalid"));
        // Nobody manages reactions in a conversation.
        QCOMPARE(call("DELETE", path, me).status, 403);
        // A fresh account outside the conversation meets not found before any emoji check.
        QCOMPARE(call("PUT", path + QStringLiteral("/me"), person(), thumbs).code(), QStringLiteral("conversations.not_found"));
        QCOMPARE(call("DELETE", QStringLiteral("/conversations/%1/messages/%2").arg(id, messageId), other).status, 204);
        // Once the message is deleted, reacting to it answers message_not_found.
        QCOMPARE(call("PUT", path + QStringLiteral("/me"), me, thumbs).code(), QStringLiteral("messages.message_not_found"));
    }

    // Joining a call hands out a token and a WebSocket url, with screen sharing off; the other
    // member then sees `me` seated. Someone outside cannot join, and leaving empties the seats.
    // Once `other` blocks `me`, both join and ping are refused.
    void voiceCodes()
    {
        const auto me = person();
        const auto other = person();
        const QString id = direct(me, other);
        const QString voice = QStringLiteral("/conversations/%1/voice").arg(id);
        const Answer grant = call("POST", voice + QStringLiteral("/join"), me);
        QCOMPARE(grant.status, 200);
        QVERIFY(!grant.json().value(QStringLiteral("token")).toString().isEmpty());
        QVERIFY(grant.json().value(QStringLiteral("url")).toString().startsWith(QLatin1String("ws")));
        QCOMPARE(grant.json().value(QStringLiteral("canShareScreen")).toBool(), false);
        QCOMPARE(call("GET", voice + QStringLiteral("/participants"), other).array().first().toObject().value(QStringLiteral("userId")).toString(), me.id);
        QCOMPARE(call("POST", voice + QStringLiteral("/join"), person()).code(), QStringLiteral("voice.conversation_not_found"));
        QCOMPARE(call("POST", voice + QStringLiteral("/leave"), me).status, 204);
        QVERIFY(call("GET", voice + QStringLiteral("/participants"), other).array().isEmpty());
        blockUser(other, me);
        QCOMPARE(call("POST", voice + QStringLiteral("/join"), me).code(), QStringLiteral("voice.conversation_call_blocked"));
        QCOMPARE(call("POST", voice + QStringLiteral("/ping"), me).code(), QStringLiteral("voice.conversation_call_blocked"));
    }

    // A seat in a call lasts as long as the client that took it: the last hub connection of the
    // user frees it and the other member learns it once; a second connection keeps it. Nobody
    // sits in a call after a restart.
    void callSeatEndsWithTheClient_data()
    {
        // "connections" is how many hub connections the caller opens. "released" says whether
        // closing the first of them must free the seat.
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("released");
        QTest::newRow("last hub connection closes") << 1 << true;
        QTest::newRow("one of two connections closes") << 2 << false;
    }
    void callSeatEndsWithTheClient()
    {
        QFETCH(int, connections);
        QFETCH(bool, released);
        const auto caller = person(QStringLiteral("caller"));
        const auto callee = person(QStringLiteral("callee"));
        const QString id = direct(caller, callee);
        const QString voice = QStringLiteral("/conversations/%1/voice").arg(id);
        // The callee's connection watches for seat events.
        HubPeer watcher;
        QVERIFY(watcher.connectTo(*m_h, callee.token));
        std::vector<std::unique_ptr<HubPeer>> clients;
        for (int i = 0; i < connections; ++i) {
            clients.push_back(std::make_unique<HubPeer>());
            QVERIFY(clients.back()->connectTo(*m_h, caller.token));
        }
        // Reads the seated user ids as the callee sees them.
        auto seated = [&] {
            QStringList ids;
            for (const QJsonValue &p : call("GET", voice + QStringLiteral("/participants"), callee).array())
                ids.append(p.toObject().value(QStringLiteral("userId")).toString());
            return ids;
        };
        // Matches a "left" voice event for this conversation and the caller.
        auto left = [&](const QJsonObject &e) {
            return e.value(QStringLiteral("conversationId")).toString() == id && e.value(QStringLiteral("userId")).toString() == caller.id
                   && e.value(QStringLiteral("action")).toString() == QLatin1String("left");
        };
        // The Ping makes every earlier event reach the watcher first. All records are then
        // counted, not only unseen ones, to prove exactly one "left" event.
        auto leftEvents = [&] {
            watcher.call(QStringLiteral("Ping"));
            int count = 0;
            for (const QJsonObject &record : watcher.records())
                if (record.value(QStringLiteral("target")).toString() == QLatin1String("ConversationVoiceStateChanged")
                    && left(record.value(QStringLiteral("arguments")).toArray().at(0).toObject()))
                    ++count;
            return count;
        };

        QCOMPARE(call("POST", voice + QStringLiteral("/join"), caller).status, 200);
        QCOMPARE(seated(), QStringList{caller.id});
        // Destroying the HubPeer aborts its socket. The test then waits up to ten seconds until
        // the service has dropped that connection, so the checks below see the service after the
        // drop.
        const int before = m_h->server().services().hub->connectionCount();
        clients.front().reset();
        QTRY_COMPARE_WITH_TIMEOUT(m_h->server().services().hub->connectionCount(), before - 1, 10000);
        if (released) {
            QVERIFY(!watcher.waitForEvent(QStringLiteral("ConversationVoiceStateChanged"), left).isEmpty());
            QCOMPARE(seated(), QStringList());
        } else {
            // Another connection of the caller is still open, so the seat stays until an explicit
            // leave. That leave then sends the single "left" event.
            QCOMPARE(seated(), QStringList{caller.id});
            QCOMPARE(call("POST", voice + QStringLiteral("/leave"), caller).status, 204);
            QVERIFY(!watcher.waitForEvent(QStringLiteral("ConversationVoiceStateChanged"), left).isEmpty());
        }
        // In both rows the callee hears the caller leave once, not once per closed connection plus
        // the leave.
        QCOMPARE(leftEvents(), 1);
    }

    // One voice session per user on the service too: a voice channel takes the caller out of the
    // call, and the call's members learn it.
    void joiningAVoiceChannelLeavesTheCall()
    {
        const auto caller = person(QStringLiteral("caller"));
        const auto callee = person(QStringLiteral("callee"));
        const QString id = direct(caller, callee);
        HubPeer watcher;
        QVERIFY(watcher.connectTo(*m_h, callee.token));
        QCOMPARE(call("POST", QStringLiteral("/conversations/%1/voice/join").arg(id), caller).status, 200);
        const QString serverId = call("POST", QStringLiteral("/servers"), caller, {{"name", "Hall"}}).json().value(QStringLiteral("id")).toString();
        QString voiceId;
        // Takes the id of the voice-type channel among the new server's channels; the check below
        // needs one to exist.
        for (const QJsonValue &c : call("GET", QStringLiteral("/servers/%1/channels").arg(serverId), caller).array())
            if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("voice"))
                voiceId = c.toObject().value(QStringLiteral("id")).toString();
        QVERIFY(!voiceId.isEmpty());
        QCOMPARE(call("POST", QStringLiteral("/channels/%1/voice/join").arg(voiceId), caller).status, 200);
        // Joining the channel has emptied the call's seats, and the callee hears a "left" event
        // naming this conversation.
        QVERIFY(call("GET", QStringLiteral("/conversations/%1/voice/participants").arg(id), callee).array().isEmpty());
        QCOMPARE(watcher.waitForEvent(QStringLiteral("ConversationVoiceStateChanged"), [&](const QJsonObject &e) {
                     return e.value(QStringLiteral("userId")).toString() == caller.id
                            && e.value(QStringLiteral("action")).toString() == QLatin1String("left");
                 }).value(QStringLiteral("conversationId")).toString(), id);
    }

    void callSeatsDoNotOutliveARestart()
    {
        QTemporaryDir data;
        DevServerConfig config;
        config.dataDir = data.path();
        QString id;
        // Declared outside the inner scope so the ids survive the first service being destroyed at
        // the closing brace.
        Harness::Account a, b;
        {
            // A private data directory shared by both services: the second starts on the data the
            // first left behind.
            Harness first(config);
            QVERIFY(first.started());
            a = first.createAccount(QStringLiteral("restartA"));
            b = first.createAccount(QStringLiteral("restartB"));
            // The paths carry the "/api" prefix themselves, because call() always goes to the
            // shared harness rather than to this one.
            id = first.request("POST", QStringLiteral("/api/conversations/direct/%1").arg(b.id), QByteArray(""), a.token)
                     .json().value(QStringLiteral("id")).toString();
            QCOMPARE(first.request("POST", QStringLiteral("/api/conversations/%1/voice/join").arg(id), QByteArray(""), a.token).status, 200);
            // A null QByteArray sends no body, so no content type is set on these GETs.
            QCOMPARE(first.request("GET", QStringLiteral("/api/conversations/%1/voice/participants").arg(id), QByteArray(), b.token).array().size(), 1);
        }
        Harness second(config);
        QVERIFY(second.started());
        const Answer participants = second.request("GET", QStringLiteral("/api/conversations/%1/voice/participants").arg(id), QByteArray(), b.token);
        QCOMPARE(participants.status, 200);
        // The conversation is still there after the restart, but nobody is seated in its call.
        QCOMPARE(participants.array().size(), 0);
    }

    void messageEventsReachViewersAndMembersOnly()
    {
        const auto owner = person(QStringLiteral("owner"));
        const auto viewer = person(QStringLiteral("viewer"));
        // `away` is a member whose connection never joins the conversation.
        const auto away = person(QStringLiteral("away"));   // member without the conversation open
        const auto stranger = person(QStringLiteral("stranger"));
        const QString id = group(owner, {viewer, away}, QStringLiteral("Events"));
        HubPeer ownerHub, viewerHub, awayHub, strangerHub;
        QVERIFY(ownerHub.connectTo(*m_h, owner.token));
        QVERIFY(viewerHub.connectTo(*m_h, viewer.token));
        QVERIFY(awayHub.connectTo(*m_h, away.token));
        QVERIFY(strangerHub.connectTo(*m_h, stranger.token));
        // The owner and the viewer follow the conversation live, so they receive message events;
        // `away` only gets inbox updates.
        for (HubPeer *hub : {&ownerHub, &viewerHub})
            QVERIFY(!hub->call(QStringLiteral("JoinConversation"), {id}).contains(QStringLiteral("error")));
        // Outsiders can neither follow nor type into it.
        QVERIFY(strangerHub.call(QStringLiteral("JoinConversation"), {id}).value(QStringLiteral("error")).toString().contains(QLatin1String("not found")));
        QVERIFY(strangerHub.call(QStringLiteral("StartConversationTyping"), {id}).contains(QStringLiteral("error")));

        const QString messageId = send(id, owner, QStringLiteral("to the group")).json().value(QStringLiteral("id")).toString();
        for (HubPeer *hub : {&ownerHub, &viewerHub})
            QCOMPARE(hub->waitForEvent(QStringLiteral("ConversationMessageCreated"), [](const QJsonObject &) { return true; })
                         .value(QStringLiteral("id")).toString(), messageId);
        // Every member's inbox follows, open or not.
        for (HubPeer *hub : {&ownerHub, &viewerHub, &awayHub})
            QCOMPARE(hub->waitForEvent(QStringLiteral("ConversationUpdated"), [](const QJsonObject &) { return true; })
                         .value(QStringLiteral("conversationId")).toString(), id);
        // Message events go only to connections that joined the conversation, so `away` has none.
        QVERIFY(!received(awayHub, QStringLiteral("ConversationMessageCreated")));

        // Typing reaches the other viewers, not the typist.
        QVERIFY(!viewerHub.call(QStringLiteral("StartConversationTyping"), {id}).contains(QStringLiteral("error")));
        QCOMPARE(ownerHub.waitForEvent(QStringLiteral("ConversationTypingStarted"), [](const QJsonObject &) { return true; })
                     .value(QStringLiteral("userId")).toString(), viewer.id);
        QVERIFY(!received(viewerHub, QStringLiteral("ConversationTypingStarted")));

        // Each viewer's copy of a reaction update carries his own mark.
        call("PUT", QStringLiteral("/conversations/%1/messages/%2/reactions/me").arg(id, messageId), owner, {{"unicodeEmoji", kThumbsUp}});
        // Waits for the next reaction update on one connection and returns its first reaction's
        // reactedByCurrentUser flag. Only the owner reacted, so the owner's copy is true and the
        // viewer's false.
        auto reactedByMe = [](HubPeer &hub) {
            const QJsonObject update = hub.waitForEvent(QStringLiteral("ConversationMessageReactionUpdated"), [](const QJsonObject &) { return true; });
            return update.value(QStringLiteral("reactions")).toArray().first().toObject().value(QStringLiteral("reactedByCurrentUser"));
        };
        QCOMPARE(reactedByMe(ownerHub), QJsonValue(true));
        QCOMPARE(reactedByMe(viewerHub), QJsonValue(false));

        call("PATCH", QStringLiteral("/conversations/%1/messages/%2").arg(id, messageId), owner, {{"content", "edited"}});
        QCOMPARE(viewerHub.waitForEvent(QStringLiteral("ConversationMessageUpdated"), [](const QJsonObject &) { return true; })
                     .value(QStringLiteral("content")).toString(), QStringLiteral("edited"));
        call("DELETE", QStringLiteral("/conversations/%1/messages/%2").arg(id, messageId), owner);
        QCOMPARE(viewerHub.waitForEvent(QStringLiteral("ConversationMessageDeleted"), [](const QJsonObject &) { return true; })
                     .value(QStringLiteral("messageId")).toString(), messageId);

        // A member who leaves stops hearing the conversation at once, even with it open.
        QCOMPARE(call("DELETE", QStringLiteral("/conversations/%1/membership").arg(id), viewer).status, 204);
        QVERIFY(!ownerHub.waitForEvent(QStringLiteral("ConversationUpdated"), [](const QJsonObject &) { return true; }).isEmpty());
        // Only records that arrive after this point are checked.
        const int before = int(viewerHub.records().size());
        send(id, owner, QStringLiteral("after you left"));
        QVERIFY(!ownerHub.waitForEvent(QStringLiteral("ConversationMessageCreated"), [](const QJsonObject &) { return true; }).isEmpty());
        // The Ping answer arrives after anything sent earlier, so every event the message could
        // have caused is already recorded.
        viewerHub.call(QStringLiteral("Ping"));
        for (qsizetype i = before; i < viewerHub.records().size(); ++i) {
            const QString target = viewerHub.records().at(i).value(QStringLiteral("target")).toString();
            QVERIFY2(!target.startsWith(QLatin1String("Conversation")), qPrintable(target));
        }

        // Over the whole test, the stranger gets none of the conversation's events.
        for (const char *target : {"ConversationMessageCreated", "ConversationUpdated", "ConversationTypingStarted",
                                   "ConversationMessageReactionUpdated", "ConversationMessageUpdated", "ConversationMessageDeleted"})
            QVERIFY2(!received(strangerHub, QString::fromLatin1(target)), target);
    }

    void blockedPeopleDoNotSeeEachOtherType()
    {
        const auto owner = person(QStringLiteral("owner"));
        const auto typist = person(QStringLiteral("typist"));
        const auto blocker = person(QStringLiteral("blocker"));
        const QString id = group(owner, {typist, blocker});
        // The block comes after the group exists, so all three stay members and can join the
        // conversation.
        blockUser(blocker, typist);
        HubPeer ownerHub, typistHub, blockerHub;
        QVERIFY(ownerHub.connectTo(*m_h, owner.token));
        QVERIFY(typistHub.connectTo(*m_h, typist.token));
        QVERIFY(blockerHub.connectTo(*m_h, blocker.token));
        for (HubPeer *hub : {&ownerHub, &typistHub, &blockerHub})
            QVERIFY(!hub->call(QStringLiteral("JoinConversation"), {id}).contains(QStringLiteral("error")));
        QVERIFY(!typistHub.call(QStringLiteral("StartConversationTyping"), {id}).contains(QStringLiteral("error")));
        QCOMPARE(ownerHub.waitForEvent(QStringLiteral("ConversationTypingStarted"), [](const QJsonObject &) { return true; })
                     .value(QStringLiteral("userId")).toString(), typist.id);
        // The typist is blocked by `blocker`, so the typing event reaches the owner but not the
        // blocker.
        QVERIFY(!received(blockerHub, QStringLiteral("ConversationTypingStarted")));
    }

    void socialNotifications()
    {
        const auto owner = person(QStringLiteral("owner"));
        const auto member = person(QStringLiteral("member"));
        const auto blocker = person(QStringLiteral("blocker"));
        // Maps each notification type to the first entry of that type in the listed order.
        auto notifications = [&](const Harness::Account &who) {
            QHash<QString, QJsonObject> byType; // the newest of each type
            for (const QJsonValue &v : call("GET", QStringLiteral("/notifications"), who).array())
                if (!byType.contains(v.toObject().value(QStringLiteral("type")).toString()))
                    byType.insert(v.toObject().value(QStringLiteral("type")).toString(), v.toObject());
            return byType;
        };
        const QString requestId =
            call("POST", QStringLiteral("/friends/requests"), owner, {{"targetUserId", member.id}}).json().value(QStringLiteral("friendshipId")).toString();
        // The friend request notification names the request's friendship id and the sender as its
        // actor.
        const QJsonObject request = notifications(member).value(QStringLiteral("friend_request_received"));
        QCOMPARE(request.value(QStringLiteral("friendshipId")).toString(), requestId);
        QCOMPARE(request.value(QStringLiteral("actor")).toObject().value(QStringLiteral("userId")).toString(), owner.id);
        call("POST", QStringLiteral("/friends/requests/%1/accept").arg(requestId), member);
        QCOMPARE(notifications(owner).value(QStringLiteral("friend_request_accepted")).value(QStringLiteral("friendshipId")).toString(), requestId);

        befriend(owner, blocker);
        // Built directly instead of through group(), because the member is already a friend from
        // the accepted request; only `blocker` still needed befriending.
        const QString id = call("POST", QStringLiteral("/conversations/group"), owner,
                                {{"memberUserIds", QJsonArray{member.id, blocker.id}}, {"name", "Notified"}}).json().value(QStringLiteral("id")).toString();
        QCOMPARE(notifications(member).value(QStringLiteral("conversation_member_added")).value(QStringLiteral("conversationId")).toString(), id);
        // The blocker blocks the owner only after the group exists and before the owner writes.
        blockUser(blocker, owner);
        const QString messageId = send(id, owner, QStringLiteral("news for the group")).json().value(QStringLiteral("id")).toString();
        const QJsonObject message = notifications(member).value(QStringLiteral("conversation_message_received"));
        QCOMPARE(message.value(QStringLiteral("conversationMessageId")).toString(), messageId);
        QCOMPARE(message.value(QStringLiteral("conversationName")).toString(), QStringLiteral("Notified"));
        QCOMPARE(message.value(QStringLiteral("body")).toString(), QStringLiteral("news for the group"));
        // Never the author, never someone who blocked him.
        QVERIFY(!notifications(owner).contains(QStringLiteral("conversation_message_received")));
        QVERIFY(!notifications(blocker).contains(QStringLiteral("conversation_message_received")));
        // A call ping also notifies the other members.
        call("POST", QStringLiteral("/conversations/%1/voice/ping").arg(id), owner);
        QCOMPARE(notifications(member).value(QStringLiteral("conversation_voice_ping")).value(QStringLiteral("conversationId")).toString(), id);
        // Opening the conversation reads its notifications.
        QCOMPARE(call("POST", QStringLiteral("/notifications/read"), member, {{"conversationId", id}}).status, 200);
        for (const QJsonObject &n : notifications(member))
            if (n.value(QStringLiteral("conversationId")).toString() == id)
                QVERIFY(n.value(QStringLiteral("isRead")).toBool());
    }

    // Only the owner and the member belong to "Calls"; the stranger's connection checks that none
    // of its events leak.
    void membershipAndCallEventsReachMembers()
    {
        const auto owner = person(QStringLiteral("owner"));
        const auto member = person(QStringLiteral("member"));
        const auto stranger = person(QStringLiteral("stranger"));
        const QString id = group(owner, {member}, QStringLiteral("Calls"));
        HubPeer ownerHub, memberHub, strangerHub;
        QVERIFY(ownerHub.connectTo(*m_h, owner.token));
        QVERIFY(memberHub.connectTo(*m_h, member.token));
        QVERIFY(strangerHub.connectTo(*m_h, stranger.token));
        // Matches events about this conversation only, since the connections can also get events
        // from other conversations.
        auto forThis = [&](const QJsonObject &p) { return p.value(QStringLiteral("conversationId")).toString() == id; };

        // A rename reaches members as ConversationUpdated even though the member never joined the
        // conversation live.
        call("PATCH", QStringLiteral("/conversations/%1").arg(id), owner, {{"name", "Renamed"}});
        QVERIFY(!memberHub.waitForEvent(QStringLiteral("ConversationUpdated"), forThis).isEmpty());

        QCOMPARE(call("POST", QStringLiteral("/conversations/%1/voice/join").arg(id), owner).status, 200);
        const QJsonObject joined = memberHub.waitForEvent(QStringLiteral("ConversationVoiceStateChanged"), forThis);
        QCOMPARE(joined.value(QStringLiteral("action")).toString(), QStringLiteral("joined"));
        QCOMPARE(joined.value(QStringLiteral("userId")).toString(), owner.id);

        // The ping carries the group's current name, "Renamed", and never reaches its sender.
        QCOMPARE(call("POST", QStringLiteral("/conversations/%1/voice/ping").arg(id), owner).status, 204);
        const QJsonObject ping = memberHub.waitForEvent(QStringLiteral("ConversationVoicePingReceived"), forThis);
        QCOMPARE(ping.value(QStringLiteral("actorUserId")).toString(), owner.id);
        QCOMPARE(ping.value(QStringLiteral("conversationName")).toString(), QStringLiteral("Renamed"));
        QVERIFY(!received(ownerHub, QStringLiteral("ConversationVoicePingReceived")));

        QCOMPARE(call("POST", QStringLiteral("/conversations/%1/voice/leave").arg(id), owner).status, 204);
        QCOMPARE(memberHub.waitForEvent(QStringLiteral("ConversationVoiceStateChanged"), forThis).value(QStringLiteral("action")).toString(),
                 QStringLiteral("left"));

        // A renamed member is renamed in his conversations' member lists, without being anyone's friend.
        const auto peer = person(QStringLiteral("peer"));
        direct(peer, member);
        call("PATCH", QStringLiteral("/users/me"), peer, {{"displayName", "Peer Renamed"}});
        QCOMPARE(memberHub.waitForEvent(QStringLiteral("UserProfileUpdated"), [&](const QJsonObject &p) {
                     return p.value(QStringLiteral("userId")).toString() == peer.id;
                 }).value(QStringLiteral("displayName")).toString(), QStringLiteral("Peer Renamed"));

        // None of the call, ping, update or profile events reach the stranger.
        for (const char *target : {"ConversationUpdated", "ConversationVoiceStateChanged", "ConversationVoicePingReceived", "UserProfileUpdated"})
            QVERIFY2(!received(strangerHub, QString::fromLatin1(target)), target);
    }
};

// No GUI is needed. The spies still spin the event loop so HTTP replies and WebSocket frames
// arrive.
QTEST_GUILESS_MAIN(TestConversationEndpoints)
#include "tst_conversationendpoints.moc"
