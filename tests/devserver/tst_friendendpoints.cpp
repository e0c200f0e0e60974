// Friends on the local service: the answer codes of every request, block and removal path, the
// overview and search as each side sees them, and which users the friendship, block, presence
// and profile events reach (both people of a pair, never a bystander).
#include "DevServerHarness.h"

#include "Database.h"

#include <QTest>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

class TestFriendEndpoints : public QObject
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    int m_serial = 0;

    // Pre-increments before formatting, so the first account made in a run is named e.g. "sender1"
    // and the next "target2"; names never repeat across data rows even though every row shares one
    // harness.
    Harness::Account person(const QString &prefix) { return m_h->createAccount(QStringLiteral("%1%2").arg(prefix).arg(++m_serial)); }

    // An undefined target leaves targetUserId out of the body entirely, which is how the "missing"
    // row sends a request with no target rather than a null one.
    Answer sendRequest(const Harness::Account &from, const QJsonValue &target)
    {
        QJsonObject body;
        if (!target.isUndefined())
            body.insert(QStringLiteral("targetUserId"), target);
        return m_h->request("POST", QStringLiteral("/api/friends/requests"), body, from.token);
    }
    // Returns only the new friendshipId; if the answer has no such field, toString() on the
    // missing value gives an empty string, so callers needing a real id rely on the send
    // succeeding.
    QString requestId(const Harness::Account &from, const Harness::Account &to)
    {
        const Answer sent = sendRequest(from, to.id);
        return sent.json().value(QStringLiteral("friendshipId")).toString();
    }
    // Sends an empty body with the caller's token; callers pass the path without the /api prefix,
    // which is added here.
    Answer act(const QByteArray &verb, const QString &path, const Harness::Account &who)
    {
        return m_h->request(verb, QStringLiteral("/api") + path, QByteArray(""), who.token);
    }
    // a sends the request and b accepts it, expecting 200, so the pair ends up in each other's
    // friends list.
    void befriend(const Harness::Account &a, const Harness::Account &b)
    {
        QCOMPARE(act("POST", QStringLiteral("/friends/requests/%1/accept").arg(requestId(a, b)), b).status, 200);
    }
    // Unlike sendRequest, the target is always present in the body, as a string.
    Answer block(const Harness::Account &who, const QString &target)
    {
        return m_h->request("POST", QStringLiteral("/api/friends/blocks"), QJsonObject{{QStringLiteral("targetUserId"), target}}, who.token);
    }
    QJsonObject overview(const Harness::Account &who) { return act("GET", QStringLiteral("/friends"), who).json(); }
    // Friend entries carry the id key directly, while request entries nest it under "user", so the
    // lookup falls back to user.<path>. An entry with neither yields an empty string instead of
    // being skipped, so the list length still matches the array.
    static QStringList ids(const QJsonArray &list, const QString &path = QStringLiteral("userId"))
    {
        QStringList out;
        for (const QJsonValue &v : list) {
            const QJsonObject entry = v.toObject();
            out.append(entry.contains(path) ? entry.value(path).toString()
                                            : entry.value(QStringLiteral("user")).toObject().value(path).toString());
        }
        return out;
    }

private Q_SLOTS:
    // One harness serves every test and row, so each test isolates itself by making new accounts
    // instead of resetting state.
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
    }

    void sendRequestCodes_data()
    {
        QTest::addColumn<QString>("before"); // what already stands between sender and target
        QTest::addColumn<QString>("target"); // "other", "self", "unknown", "missing", "bot"
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Only the 201 rows get the extra checks on the answer body and both overviews below.
        QTest::newRow("first request") << "" << "other" << 201 << "";
        QTest::newRow("to oneself") << "" << "self" << 400 << "friends.self_request";
        QTest::newRow("unknown user") << "" << "unknown" << 404 << "friends.user_not_found";
        QTest::newRow("no target") << "" << "missing" << 400 << "messages.request_invalid";
        QTest::newRow("bot") << "" << "bot" << 400 << "friends.target_invalid";
        QTest::newRow("duplicate") << "outgoing" << "other" << 409 << "friends.request_already_sent";
        QTest::newRow("they asked first") << "incoming" << "other" << 409 << "friends.request_already_received";
        QTest::newRow("already friends") << "friends" << "other" << 409 << "friends.already_friends";
        // Blocking refuses requests in both directions with the same code and status.
        QTest::newRow("target blocked sender") << "blockedBy" << "other" << 403 << "friends.request_blocked";
        QTest::newRow("sender blocked target") << "blocking" << "other" << 403 << "friends.request_blocked";
        // A rejected request does not stand in the way: the same sender may ask the same person
        // again and gets 201.
        QTest::newRow("again after rejection") << "rejected" << "other" << 201 << "";
    }
    void sendRequestCodes()
    {
        QFETCH(QString, before);
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Fresh sender and target for every row, so no relationship from an earlier row can change
        // the outcome.
        const auto sender = person(QStringLiteral("sender"));
        const auto other = person(QStringLiteral("target"));
        // Builds the prior relationship through the public endpoints and checks each setup step,
        // so a failing setup stops the row before the call under test. In the "friends" case the
        // other person asks and the sender accepts.
        if (before == QLatin1String("outgoing"))
            QCOMPARE(sendRequest(sender, other.id).status, 201);
        else if (before == QLatin1String("incoming"))
            QCOMPARE(sendRequest(other, sender.id).status, 201);
        else if (before == QLatin1String("friends"))
            befriend(other, sender);
        else if (before == QLatin1String("blockedBy"))
            QCOMPARE(block(other, sender.id).status, 201);
        else if (before == QLatin1String("blocking"))
            QCOMPARE(block(sender, other.id).status, 201);
        else if (before == QLatin1String("rejected"))
            QCOMPARE(act("POST", QStringLiteral("/friends/requests/%1/reject").arg(requestId(sender, other)), other).status, 204);
        // No endpoint sets the bot flag, so it is written directly into the users table after the
        // account exists.
        if (target == QLatin1String("bot"))
            m_h->server().services().db->execute(QStringLiteral("UPDATE users SET is_bot = 1 WHERE id = ?"), {other.id});

        // Defaults to the other account; the rows then swap it for the sender's own id, an id of
        // no account, or an undefined value that sendRequest leaves out of the body.
        QJsonValue targetValue = other.id;
        if (target == QLatin1String("self"))
            targetValue = sender.id;
        else if (target == QLatin1String("unknown"))
            targetValue = QStringLiteral("00000000-0000-0000-0000-000000000000");
        else if (target == QLatin1String("missing"))
            targetValue = QJsonValue(QJsonValue::Undefined);
        const Answer answer = sendRequest(sender, targetValue);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
        // On success the answer carries the new id, a timestamp and the target as user.userId, and
        // each overview lists exactly one pending entry, seen from its own side.
        if (status == 201) {
            const QJsonObject request = answer.json();
            QVERIFY(!request.value(QStringLiteral("friendshipId")).toString().isEmpty());
            QVERIFY(!request.value(QStringLiteral("createdAt")).toString().isEmpty());
            QCOMPARE(request.value(QStringLiteral("user")).toObject().value(QStringLiteral("userId")).toString(), other.id);
            // ids() falls back to user.userId here because request entries nest the person under
            // "user".
            QCOMPARE(ids(overview(other).value(QStringLiteral("incomingRequests")).toArray()), QStringList{sender.id});
            QCOMPARE(ids(overview(sender).value(QStringLiteral("outgoingRequests")).toArray()), QStringList{other.id});
        }
    }

    void answerCodes_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("action"); // path suffix after the request id
        QTest::addColumn<QString>("actor");  // "addressee", "requester", "stranger"
        QTest::addColumn<bool>("answeredBefore");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("accept") << QByteArray("POST") << "/accept" << "addressee" << false << 200 << "";
        // Only the addressee may accept or reject; the requester gets 403, while an outsider gets
        // 404 as if the request did not exist.
        QTest::newRow("accept own request") << QByteArray("POST") << "/accept" << "requester" << false << 403 << "messages.operation_forbidden";
        QTest::newRow("accept someone else's") << QByteArray("POST") << "/accept" << "stranger" << false << 404 << "friends.request_not_found";
        // Once accepted the request is no longer pending, so a second accept finds nothing and
        // answers 404.
        QTest::newRow("accept twice") << QByteArray("POST") << "/accept" << "addressee" << true << 404 << "friends.request_not_found";
        QTest::newRow("reject") << QByteArray("POST") << "/reject" << "addressee" << false << 204 << "";
        QTest::newRow("reject own request") << QByteArray("POST") << "/reject" << "requester" << false << 403 << "messages.operation_forbidden";
        QTest::newRow("withdraw") << QByteArray("DELETE") << "" << "requester" << false << 204 << "";
        QTest::newRow("withdraw as addressee") << QByteArray("DELETE") << "" << "addressee" << false << 403 << "messages.operation_forbidden";
        QTest::newRow("withdraw after answer") << QByteArray("DELETE") << "" << "requester" << true << 404 << "friends.request_not_found";
    }
    void answerCodes()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, action);
        QFETCH(QString, actor);
        QFETCH(bool, answeredBefore);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto requester = person(QStringLiteral("asker"));
        const auto addressee = person(QStringLiteral("asked"));
        const auto stranger = person(QStringLiteral("stranger"));
        // The request is created once per row, before any earlier answer and before the call under
        // test.
        const QString id = requestId(requester, addressee);
        if (answeredBefore)
            QCOMPARE(act("POST", QStringLiteral("/friends/requests/%1/accept").arg(id), addressee).status, 200);
        // Picks the caller by the row's role name; any value other than "addressee" or "requester"
        // means the stranger.
        const auto &who = actor == QLatin1String("addressee") ? addressee : actor == QLatin1String("requester") ? requester : stranger;
        // The action is empty for the DELETE rows, so the path becomes /friends/requests/<id>, the
        // withdraw route.
        const Answer answer = act(verb, QStringLiteral("/friends/requests/%1%2").arg(id, action), who);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);

        // What each side's overview shows afterwards.
        const QJsonObject mine = overview(requester);
        // They are friends if the setup already accepted or this call was the accept; e.g.
        // "withdraw after answer" has answeredBefore true and status 404, so the requester still
        // sees the addressee as a friend.
        const bool friends = answeredBefore || (status == 200);
        QCOMPARE(ids(mine.value(QStringLiteral("friends")).toArray()), friends ? QStringList{addressee.id} : QStringList{});
        // Pending only if nothing was answered before and this call was refused; each successful
        // call here (accept 200, reject 204, withdraw 204) empties both request lists.
        const bool stillPending = !answeredBefore && status >= 400;
        QCOMPARE(ids(mine.value(QStringLiteral("outgoingRequests")).toArray()), stillPending ? QStringList{addressee.id} : QStringList{});
        QCOMPARE(ids(overview(addressee).value(QStringLiteral("incomingRequests")).toArray()), stillPending ? QStringList{requester.id} : QStringList{});
        // The accept answer describes the requester as a friend entry from the addressee's side,
        // with a friendship time and no direct conversation yet.
        if (status == 200) {
            const QJsonObject entry = answer.json();
            QCOMPARE(entry.value(QStringLiteral("userId")).toString(), requester.id);
            QVERIFY(!entry.value(QStringLiteral("friendsSince")).toString().isEmpty());
            QVERIFY(entry.value(QStringLiteral("directConversationId")).isNull());
        }
    }

    void removeAndBlockCodes_data()
    {
        QTest::addColumn<QString>("before"); // "friends", "blocked", ""
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");   // %1: the other person's id, %2: the caller's id
        QTest::addColumn<QString>("body");   // targetUserId: "other", "self", "unknown" or empty
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("remove friend") << "friends" << QByteArray("DELETE") << "/friends/%1" << "" << 204 << "";
        QTest::newRow("remove non-friend") << "" << QByteArray("DELETE") << "/friends/%1" << "" << 404 << "friends.not_friends";
        // Removing oneself is treated like removing any non-friend: 404 with friends.not_friends,
        // not a 400.
        QTest::newRow("remove oneself") << "" << QByteArray("DELETE") << "/friends/%2" << "" << 404 << "friends.not_friends";
        QTest::newRow("block") << "" << QByteArray("POST") << "/friends/blocks" << "other" << 201 << "";
        // Blocking a friend succeeds; the checks at the end expect the friendship to be gone
        // afterwards.
        QTest::newRow("block a friend") << "friends" << QByteArray("POST") << "/friends/blocks" << "other" << 201 << "";
        QTest::newRow("block twice") << "blocked" << QByteArray("POST") << "/friends/blocks" << "other" << 409 << "friends.already_blocked";
        QTest::newRow("block oneself") << "" << QByteArray("POST") << "/friends/blocks" << "self" << 400 << "friends.self_block";
        QTest::newRow("block unknown") << "" << QByteArray("POST") << "/friends/blocks" << "unknown" << 404 << "friends.user_not_found";
        QTest::newRow("unblock") << "blocked" << QByteArray("DELETE") << "/friends/blocks/%1" << "" << 204 << "";
        QTest::newRow("unblock not blocked") << "" << QByteArray("DELETE") << "/friends/blocks/%1" << "" << 404 << "friends.block_not_found";
    }
    void removeAndBlockCodes()
    {
        QFETCH(QString, before);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto me = person(QStringLiteral("me"));
        const auto other = person(QStringLiteral("other"));
        if (before == QLatin1String("friends"))
            befriend(me, other);
        else if (before == QLatin1String("blocked"))
            QCOMPARE(block(me, other.id).status, 201);
        // The empty body stays for rows without a target; otherwise the target name from the row
        // is turned into an id and serialized compactly.
        QByteArray payload("");
        if (!body.isEmpty()) {
            const QString target = body == QLatin1String("other") ? other.id
                                   : body == QLatin1String("self") ? me.id
                                                                   : QStringLiteral("00000000-0000-0000-0000-000000000000");
            payload = QJsonDocument(QJsonObject{{QStringLiteral("targetUserId"), target}}).toJson(QJsonDocument::Compact);
        }
        // Substitutes ids into a copy of the row's path; e.g. "/friends/%2" becomes
        // /api/friends/<me.id>, the self-removal case.
        const Answer answer = m_h->request(verb, QStringLiteral("/api") + QString(path).replace(QLatin1String("%1"), other.id).replace(QLatin1String("%2"), me.id), payload, me.token);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);

        const QJsonObject mine = overview(me);
        const QJsonObject theirs = overview(other);
        // A block stands afterwards if one existed and this row did not unblock, or this row
        // blocked the other person. E.g. "block twice": before is "blocked" and the path is
        // /friends/blocks, so it still holds despite the 409; "unblock" drops it.
        const bool blocked = (before == QLatin1String("blocked") && path != QLatin1String("/friends/blocks/%1"))
                             || (path == QLatin1String("/friends/blocks") && body == QLatin1String("other"));
        // The blocker lists the other person under blockedUsers and the blocked person lists the
        // blocker under blockedByUsers; both are checked so each side's view stays consistent.
        QCOMPARE(ids(mine.value(QStringLiteral("blockedUsers")).toArray()), blocked ? QStringList{other.id} : QStringList{});
        QCOMPARE(ids(theirs.value(QStringLiteral("blockedByUsers")).toArray()), blocked ? QStringList{me.id} : QStringList{});
        // A friendship survives only the refused calls; a block ends it.
        const bool stillFriends = before == QLatin1String("friends") && status >= 400;
        QCOMPARE(ids(mine.value(QStringLiteral("friends")).toArray()), stillFriends ? QStringList{other.id} : QStringList{});
        QCOMPARE(ids(theirs.value(QStringLiteral("friends")).toArray()), stillFriends ? QStringList{me.id} : QStringList{});
    }

    // A pending request from the other person must disappear from both sides' lists once it is
    // blocked.
    void blockEndsPendingRequests()
    {
        const auto me = person(QStringLiteral("me"));
        const auto other = person(QStringLiteral("other"));
        // Only the side effect matters here; the returned id is not needed.
        requestId(other, me);
        QCOMPARE(block(me, other.id).status, 201);
        QVERIFY(overview(me).value(QStringLiteral("incomingRequests")).toArray().isEmpty());
        QVERIFY(overview(other).value(QStringLiteral("outgoingRequests")).toArray().isEmpty());
        // After unblocking, either may ask again.
        QCOMPARE(act("DELETE", QStringLiteral("/friends/blocks/%1").arg(other.id), me).status, 204);
        // The earlier request is gone, so this counts as a new request and returns 201 rather than
        // a 409 for a duplicate.
        QCOMPARE(sendRequest(other, me.id).status, 201);
    }

    void searchShowsTheRelationship()
    {
        // Uses a fixed name instead of person(), because the later search for "seeker" relies on
        // it.
        const auto me = m_h->createAccount(QStringLiteral("seeker"));
        struct Case
        {
            const char *state;
            Harness::Account account;
        };
        QList<Case> cases;
        // Every display name starts with "Find Me", so one query can match all seven accounts at
        // once.
        for (const char *state : {"friends", "outgoing", "incoming", "rejected", "blocked", "blockedBy", "none"})
            cases.append({state, m_h->createAccount(QStringLiteral("findme_%1").arg(QLatin1String(state)),
                                                    QStringLiteral("Find Me %1").arg(QLatin1String(state)))});
        // Builds each relationship from the seeker's side; the answers of these setup calls are
        // not checked.
        for (const Case &c : cases) {
            const QString state = QString::fromLatin1(c.state);
            if (state == QLatin1String("friends"))
                befriend(me, c.account);
            else if (state == QLatin1String("outgoing"))
                requestId(me, c.account);
            else if (state == QLatin1String("incoming"))
                requestId(c.account, me);
            else if (state == QLatin1String("rejected"))
                act("POST", QStringLiteral("/friends/requests/%1/reject").arg(requestId(me, c.account)), c.account);
            else if (state == QLatin1String("blocked"))
                block(me, c.account.id);
            else if (state == QLatin1String("blockedBy"))
                block(c.account, me.id);
        }
        // Named with the same "findme_" prefix, so only the bot rule can keep it out of the
        // results.
        const auto bot = m_h->createAccount(QStringLiteral("findme_bot"));
        m_h->server().services().db->execute(QStringLiteral("UPDATE users SET is_bot = 1 WHERE id = ?"), {bot.id});

        // Matches names case-insensitively; bots are not offered.
        const Answer found = act("GET", QStringLiteral("/friends/search?q=%20FIND%20me%20"), me);
        QCOMPARE(found.status, 200);
        QHash<QString, QJsonObject> byId;
        for (const QJsonValue &v : found.array())
            byId.insert(v.toObject().value(QStringLiteral("userId")).toString(), v.toObject());
        // Exactly the seven cases: neither the bot nor the seeker appears.
        QCOMPARE(byId.size(), cases.size());
        for (const Case &c : cases) {
            const QJsonObject result = byId.value(c.account.id);
            // Being blocked by someone reports the same "blocked" state as blocking them.
            const QString expected = QString::fromLatin1(c.state) == QLatin1String("blockedBy") ? QStringLiteral("blocked") : QString::fromLatin1(c.state);
            QCOMPARE(result.value(QStringLiteral("relationshipState")).toString(), expected);
            const bool pending = expected == QLatin1String("outgoing") || expected == QLatin1String("incoming");
            // A friendshipId is present only for the pending states, outgoing and incoming.
            QCOMPARE(result.contains(QStringLiteral("friendshipId")), pending);
        }
        // The one who rejected sees no trace of it.
        const auto rejecter = std::find_if(cases.begin(), cases.end(), [](const Case &c) { return qstrcmp(c.state, "rejected") == 0; });
        // Searches from the rejecter's side, where the earlier rejection must not show as any
        // relationship.
        const QJsonArray fromRejecter = act("GET", QStringLiteral("/friends/search?q=seeker"), rejecter->account).array();
        QCOMPARE(fromRejecter.size(), 1);
        QCOMPARE(fromRejecter.first().toObject().value(QStringLiteral("relationshipState")).toString(), QStringLiteral("none"));

        // " f " is a single character once the spaces are dropped, so it is refused as too short.
        QCOMPARE(act("GET", QStringLiteral("/friends/search?q=%20f%20"), me).code(), QStringLiteral("messages.search_query_too_short"));
        // Wildcard characters are plain text.
        QVERIFY(act("GET", QStringLiteral("/friends/search?q=%25%25"), me).array().isEmpty());
        QVERIFY(act("GET", QStringLiteral("/friends/search?q=seeker"), me).array().isEmpty()); // never oneself
    }

    void unauthenticatedCallsAreRefused()
    {
        // No token is passed, so both reading and writing routes must answer 401.
        QCOMPARE(m_h->request("GET", QStringLiteral("/api/friends")).status, 401);
        QCOMPARE(m_h->request("POST", QStringLiteral("/api/friends/blocks"), QJsonObject{}).status, 401);
    }

    void eventsReachBothSidesOnly_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("event");
        QTest::newRow("request") << "request" << "FriendshipUpdated";
        QTest::newRow("accept") << "accept" << "FriendshipUpdated";
        QTest::newRow("reject") << "reject" << "FriendshipUpdated";
        QTest::newRow("withdraw") << "withdraw" << "FriendshipUpdated";
        QTest::newRow("remove") << "remove" << "FriendshipRemoved";
        QTest::newRow("block") << "block" << "UserBlockUpdated";
        // Blocking an existing friend is checked for FriendshipRemoved rather than
        // UserBlockUpdated.
        QTest::newRow("block a friend") << "blockFriend" << "FriendshipRemoved";
        QTest::newRow("unblock") << "unblock" << "UserBlockUpdated";
    }
    void eventsReachBothSidesOnly()
    {
        QFETCH(QString, action);
        QFETCH(QString, event);
        const auto a = person(QStringLiteral("a"));
        const auto b = person(QStringLiteral("b"));
        const auto bystander = person(QStringLiteral("c"));
        // The bystander is a friend of both: close, but not part of this pair.
        befriend(bystander, a);
        befriend(bystander, b);
        QString pendingId;
        // Only the answer-type actions need a pending request, and only remove and blockFriend
        // need an existing friendship.
        if (action == QLatin1String("accept") || action == QLatin1String("reject") || action == QLatin1String("withdraw"))
            pendingId = requestId(a, b);
        if (action == QLatin1String("remove") || action == QLatin1String("blockFriend"))
            befriend(a, b);
        if (action == QLatin1String("unblock"))
            QCOMPARE(block(a, b.id).status, 201);

        // The hubs connect only after all setup, so events from befriending the bystander and from
        // the setup happen before any hub is listening.
        HubPeer hubA, hubB, hubC;
        QVERIFY(hubA.connectTo(*m_h, a.token));
        QVERIFY(hubB.connectTo(*m_h, b.token));
        QVERIFY(hubC.connectTo(*m_h, bystander.token));

        int status = 0;
        if (action == QLatin1String("request"))
            status = sendRequest(a, b.id).status;
        else if (action == QLatin1String("accept"))
            status = act("POST", QStringLiteral("/friends/requests/%1/accept").arg(pendingId), b).status;
        else if (action == QLatin1String("reject"))
            status = act("POST", QStringLiteral("/friends/requests/%1/reject").arg(pendingId), b).status;
        else if (action == QLatin1String("withdraw"))
            status = act("DELETE", QStringLiteral("/friends/requests/%1").arg(pendingId), a).status;
        else if (action == QLatin1String("remove"))
            status = act("DELETE", QStringLiteral("/friends/%1").arg(b.id), a).status;
        else if (action == QLatin1String("block") || action == QLatin1String("blockFriend"))
            status = block(a, b.id).status;
        else
            status = act("DELETE", QStringLiteral("/friends/blocks/%1").arg(b.id), a).status;
        // Any 2xx counts, since the actions answer with different success codes; the failure
        // message shows the status.
        QVERIFY2(status >= 200 && status < 300, qPrintable(QString::number(status)));

        // Accepts the first event of the expected name, whatever its payload.
        auto any = [](const QJsonObject &) { return true; };
        const QJsonObject atA = hubA.waitForEvent(event, any);
        const QJsonObject atB = hubB.waitForEvent(event, any);
        // waitForEvent is expected to give an empty object when the event never arrives.
        QVERIFY2(!atA.isEmpty(), "the first person did not hear it");
        QVERIFY2(!atB.isEmpty(), "the second person did not hear it");
        if (event == QLatin1String("FriendshipRemoved")) {
            // Each side is told who left its list.
            QCOMPARE(atA.value(QStringLiteral("userId")).toString(), b.id);
            QCOMPARE(atB.value(QStringLiteral("userId")).toString(), a.id);
        }
        // Events reach a connection in order: once the bystander's own call is answered, anything
        // meant for him would already be there.
        QCOMPARE(hubC.call(QStringLiteral("Ping")).value(QStringLiteral("type")).toInt(), 3);
        // Every friendship-related event name is checked against all of the bystander's records,
        // not only the event this row expects.
        for (const char *name : {"FriendshipUpdated", "FriendshipRemoved", "UserBlockUpdated"})
            for (const QJsonObject &record : hubC.records())
                QVERIFY2(record.value(QStringLiteral("target")).toString() != QLatin1String(name), name);
    }

    void presenceReachesFriendsOnly()
    {
        const auto a = person(QStringLiteral("present"));
        const auto friendOfA = person(QStringLiteral("friend"));
        const auto stranger = person(QStringLiteral("stranger"));
        befriend(a, friendOfA);
        HubPeer friendHub, strangerHub;
        QVERIFY(friendHub.connectTo(*m_h, friendOfA.token));
        QVERIFY(strangerHub.connectTo(*m_h, stranger.token));

        // Builds a predicate for a presence event about a with the given status. The status is
        // captured by value because the inner lambda is used after this call returns, while a is
        // captured by reference and lives for the whole test.
        auto statusOfA = [&](const QString &status) {
            return [&, status](const QJsonObject &p) {
                return p.value(QStringLiteral("userId")).toString() == a.id && p.value(QStringLiteral("status")).toString() == status;
            };
        };
        // Held in a unique_ptr so the connection can be destroyed partway through the test, which
        // is what makes a go offline.
        auto hub = std::make_unique<HubPeer>();
        QVERIFY(hub->connectTo(*m_h, a.token));
        // Connecting alone is enough for the friend to see a as online.
        QVERIFY(!friendHub.waitForEvent(QStringLiteral("FriendPresenceChanged"), statusOfA(QStringLiteral("online"))).isEmpty());
        // The friends list shows the live status too.
        QCOMPARE(overview(friendOfA).value(QStringLiteral("friends")).toArray().first().toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("online"));

        // Changing the status through the profile endpoint must also reach the friend as a
        // presence event.
        QCOMPARE(m_h->request("PATCH", QStringLiteral("/api/users/me"), QJsonObject{{QStringLiteral("status"), QStringLiteral("dnd")}}, a.token).status, 200);
        QVERIFY(!friendHub.waitForEvent(QStringLiteral("FriendPresenceChanged"), statusOfA(QStringLiteral("dnd"))).isEmpty());

        // Destroying the only hub connection of a is expected to produce an offline event for the
        // friend.
        hub.reset();
        QVERIFY(!friendHub.waitForEvent(QStringLiteral("FriendPresenceChanged"), statusOfA(QStringLiteral("offline"))).isEmpty());
        QCOMPARE(strangerHub.call(QStringLiteral("Ping")).value(QStringLiteral("type")).toInt(), 3);
        // The stranger is not a friend of a, so no presence event about a may reach him.
        QVERIFY(!strangerHub.hasEvent(QStringLiteral("FriendPresenceChanged"), QStringLiteral("userId"), a.id));
    }

    void profileChangesReachFriends()
    {
        const auto a = person(QStringLiteral("renamed"));
        const auto friendOfA = person(QStringLiteral("friend"));
        const auto stranger = person(QStringLiteral("stranger"));
        befriend(a, friendOfA);
        HubPeer self, friendHub, strangerHub;
        QVERIFY(self.connectTo(*m_h, a.token));
        QVERIFY(friendHub.connectTo(*m_h, friendOfA.token));
        QVERIFY(strangerHub.connectTo(*m_h, stranger.token));
        // The name contains markup, and the events must carry it unchanged, not escaped.
        QCOMPARE(m_h->request("PATCH", QStringLiteral("/api/users/me"), QJsonObject{{QStringLiteral("displayName"), QStringLiteral("<b>New</b> name")}}, a.token).status, 200);
        // The event reaches a's own connection as well as the friend's.
        for (HubPeer *peer : {&self, &friendHub}) {
            const QJsonObject update = peer->waitForEvent(QStringLiteral("UserProfileUpdated"), [&](const QJsonObject &p) {
                return p.value(QStringLiteral("userId")).toString() == a.id;
            });
            QCOMPARE(update.value(QStringLiteral("displayName")).toString(), QStringLiteral("<b>New</b> name"));
            // The avatar field is present even though only the name changed.
            QVERIFY(update.contains(QStringLiteral("avatarUrl")));
        }
        QCOMPARE(strangerHub.call(QStringLiteral("Ping")).value(QStringLiteral("type")).toInt(), 3);
        // The stranger's records must hold no profile update about a.
        QVERIFY(!strangerHub.hasEvent(QStringLiteral("UserProfileUpdated"), QStringLiteral("userId"), a.id));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestFriendEndpoints)
#include "tst_friendendpoints.moc"
