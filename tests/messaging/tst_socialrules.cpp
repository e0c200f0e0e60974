// The social records and stores: decoding of the overview and conversation summaries with their
// shared user shape, the conversation title and last-line rules, shared-server labels, presence
// order, invite codes in messages, the profile patches both stores apply, and the conversation
// store's order and message lists keyed by conversation.
#include "SocialRecords.h"
#include "SocialStores.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora::messaging;

namespace {

// Builds a conversation member in the service's JSON shape. The username is the lowercased display
// name, there is no avatar, the status is "online", and the owner flag is optional.
QJsonObject member(const QString& id, const QString& name, bool owner = false)
{
    return {{"userId", id}, {"username", name.toLower()}, {"displayName", name}, {"avatarUrl", QJsonValue::Null},
            {"status", "online"}, {"isOwner", owner}};
}

// Builds a summary through fromJson, so the decoder is tested too. A null name becomes JSON null
// while a blank but non-null name stays a string. An empty lastMessageAt becomes null.
ConversationSummary summary(const QString& id, const QString& type, const QJsonArray& members, const QString& name = {},
                            const QString& lastMessageAt = {}, const QString& updatedAt = "2026-03-01T10:00:00Z")
{
    QJsonObject json{{"id", id}, {"type", type}, {"members", members}, {"updatedAt", updatedAt},
                     {"name", name.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(name)},
                     {"lastMessageAt", lastMessageAt.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(lastMessageAt)}};
    return ConversationSummary::fromJson(json);
}

} // namespace

class TestSocialRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void overviewDecodesEveryListWithTheSharedUserShape()
    {
        // The user fields sit directly in a friend entry but under "user" in a request.
        // unknownExtra must be ignored, and the empty outgoing list must decode to an empty list.
        const QJsonObject json{
            {"friends", QJsonArray{QJsonObject{{"userId", "u1"}, {"username", "ada"}, {"displayName", "Ada"},
                                               {"avatarUrl", QJsonValue::Null}, {"status", "idle"},
                                               {"directConversationId", "c1"}, {"friendsSince", "2026-01-01T00:00:00Z"}}}},
            {"incomingRequests", QJsonArray{QJsonObject{{"friendshipId", "f1"}, {"createdAt", "2026-01-02T00:00:00Z"},
                                                        {"user", QJsonObject{{"userId", "u2"}, {"username", "ben"}, {"displayName", "Ben"}}}}}},
            {"outgoingRequests", QJsonArray{}},
            {"blockedUsers", QJsonArray{QJsonObject{{"userId", "u3"}, {"username", "cy"}, {"displayName", "Cy"}, {"blockedAt", "x"}}}},
            {"unknownExtra", 5}};
        const FriendsOverview overview = FriendsOverview::fromJson(json);
        QCOMPARE(overview.friends.size(), 1);
        // label() gives the display name here.
        QCOMPARE(overview.friends.first().user.label(), QStringLiteral("Ada"));
        QCOMPARE(overview.friends.first().user.status, QStringLiteral("idle"));
        QVERIFY(overview.friends.first().user.avatarUrl.isNull());
        QCOMPARE(overview.friends.first().directConversationId, QStringLiteral("c1"));
        QCOMPARE(overview.incomingRequests.first().friendshipId, QStringLiteral("f1"));
        QCOMPARE(overview.incomingRequests.first().user.userId, QStringLiteral("u2"));
        QCOMPARE(overview.blockedUsers.first().user.userId, QStringLiteral("u3"));
        QVERIFY(overview.blockedByUsers.isEmpty()); // absent list: empty
        // Round trip through the views' maps.
        QCOMPARE(FriendEntry::fromJson(overview.friends.first().toJson()), overview.friends.first());
        QCOMPARE(FriendRequest::fromJson(overview.incomingRequests.first().toJson()), overview.incomingRequests.first());
    }

    // The rows trace the title rules. A trimmed name wins. A blank name falls back to the first
    // three member labels joined by ", ", counting the viewer "me". A group with no members gets
    // the group fallback. A direct conversation shows the member other than the viewer, or the
    // first member if the viewer is alone. Blank labels give the direct fallback. Markup is
    // returned as plain text, unescaped.
    void conversationTitle_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonArray>("members");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        const QJsonArray five{member("me", "Me"), member("b", "Ben"), member("c", "Cy"), member("d", "Dee"), member("e", "Eve")};
        QTest::newRow("named group, trimmed") << "group" << five << "  Crew  " << "Crew";
        QTest::newRow("blank name: first three members") << "group" << five << "   " << "Me, Ben, Cy";
        QTest::newRow("group without members") << "group" << QJsonArray{} << QString() << "Group conversation";
        QTest::newRow("direct: the other member") << "direct" << QJsonArray{member("me", "Me"), member("b", "Ben")} << QString() << "Ben";
        QTest::newRow("direct alone: the first member") << "direct" << QJsonArray{member("me", "Me")} << QString() << "Me";
        // Both display names are blank here, so neither member has a usable label.
        QTest::newRow("direct without names") << "direct" << QJsonArray{member("me", ""), member("b", " ")} << QString()
                                              << "Direct conversation";
        QTest::newRow("markup stays text") << "direct" << QJsonArray{member("me", "Me"), member("b", "<b>Bo</b>")} << QString()
                                           << "<b>Bo</b>";
    }

    void conversationTitle()
    {
        QFETCH(QString, type);
        QFETCH(QJsonArray, members);
        QFETCH(QString, name);
        QFETCH(QString, title);
        // The arguments are the viewer's id and the two fallback titles, direct first.
        QCOMPARE(velmora::messaging::conversationTitle(summary("c", type, members, name), "me", "Direct conversation", "Group conversation"),
                 title);
    }

    // The author name and ": " come before the content, whose whitespace runs collapse to one
    // space. Content up to 56 characters stays whole. Longer content is cut to 55 characters plus
    // an ellipsis.
    void lastMessageLine_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("line");
        QTest::newRow("whitespace runs collapse") << "  hi \n\n there  " << "Ada: hi there";
        QTest::newRow("56 characters stay whole") << QString(56, 'x') << "Ada: " + QString(56, 'x');
        QTest::newRow("60 characters: 55 and an ellipsis") << QString(60, 'y') << "Ada: " + QString(55, 'y') + QChar(0x2026);
        // Collapsed, this is 54 'z', a space and "tail", 59 characters. The first 55 end in that
        // space, which is trimmed before the ellipsis, leaving 54 'z'.
        QTest::newRow("cut, then trimmed at the end") << QString(54, 'z') + "   tail" << "Ada: " + QString(54, 'z') + QChar(0x2026);
    }

    void lastMessageLine()
    {
        QFETCH(QString, content);
        QFETCH(QString, line);
        ChannelMessage message;
        message.authorDisplayName = "Ada";
        message.content = content;
        QCOMPARE(velmora::messaging::lastMessageLine(message), line);
    }

    // No servers gives a fixed text. One gives its name. Two are joined with a word. Four show the
    // first two and "+2" for the rest.
    void sharedServerLabelAndPresence_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        QTest::newRow("none") << 0 << "Ortak sunucu yok";
        QTest::newRow("one") << 1 << "Alpha";
        QTest::newRow("two") << 2 << "Alpha ve Beta";
        QTest::newRow("four") << 4 << "Alpha, Beta +2";
    }

    void sharedServerLabelAndPresence()
    {
        QFETCH(int, count);
        QFETCH(QString, label);
        const QStringList names{"Alpha", "Beta", "Gamma", "Delta"};
        QList<SharedServer> servers;
        for (int i = 0; i < count; ++i)
            servers.append({QString::number(i), names.at(i), {}, 3});
        QCOMPARE(sharedServerLabel(servers), label);
        // Presence ranks sort online before idle before dnd, and "invisible" is normalized to
        // offline.
        QVERIFY(presenceRank("online") < presenceRank("idle"));
        QVERIFY(presenceRank("idle") < presenceRank("dnd"));
        QCOMPARE(normalizedStatus("invisible"), QStringLiteral("offline"));
    }

    // The prefix must open the content after leading spaces. The rest is trimmed, and an empty
    // rest yields no code.
    void inviteCode_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("code");
        QTest::newRow("invite") << "velmora-invite:AbC123" << "AbC123";
        QTest::newRow("spaces around") << "  velmora-invite:  xyz  " << "xyz";
        QTest::newRow("empty rest: no invite") << "velmora-invite:   " << "";
        QTest::newRow("not at the start") << "see velmora-invite:abc" << "";
        QTest::newRow("plain text") << "hello" << "";
    }

    void inviteCode()
    {
        QFETCH(QString, content);
        QFETCH(QString, code);
        QCOMPARE(inviteCodeOf(content), code);
    }

    void friendsStorePatchesProfilesAndStatus()
    {
        FriendsStore store;
        FriendsOverview overview;
        overview.friends.append(FriendEntry{UserSummary{"u1", "ada", "Ada", {}, "online"}, "c1", "2026"});
        overview.outgoingRequests.append(FriendRequest{"f1", "t", UserSummary{"u1", "ada", "Ada", {}, {}}});
        overview.blockedUsers.append(BlockedUser{UserSummary{"u2", "ben", "Ben", {}, {}}, "t"});
        QSignalSpy changed(&store, &FriendsStore::overviewChanged);
        store.applyOverview(overview);
        // Applying an equal overview again must not emit overviewChanged, so the count stays at
        // one.
        store.applyOverview(overview); // the same value: no signal
        QCOMPARE(changed.count(), 1);

        // updateUserProfile patches only the keys present, in every list that holds the user: u1's
        // friend entry and outgoing request both change, and the username stays.
        store.updateUserProfile("u1", {{"displayName", "Ada L."}, {"avatarUrl", "https://a/x.png"}});
        QCOMPARE(store.friends().first().user.displayName, QStringLiteral("Ada L."));
        QCOMPARE(store.friends().first().user.username, QStringLiteral("ada")); // no username in the patch
        QCOMPARE(store.outgoingRequests().first().user.displayName, QStringLiteral("Ada L."));
        store.updateUserProfile("u2", {{"username", "benji"}});
        QCOMPARE(store.blockedUsers().first().user.username, QStringLiteral("benji"));
        QVERIFY(store.isBlocked("u2"));
        QVERIFY(!store.isBlocked("u1"));

        store.updateFriendStatus("u1", "dnd");
        QCOMPARE(store.friends().first().user.status, QStringLiteral("dnd"));
        // Removing the friend leaves the outgoing request for the same user in place.
        store.removeFriend("u1");
        QVERIFY(store.friends().isEmpty());
        QCOMPARE(store.outgoingRequests().size(), 1); // only the friend goes
    }

    void conversationsStoreOrdersAndPatches()
    {
        ConversationsStore store;
        const QJsonArray pair{member("me", "Me"), member("b", "Ben")};
        ConversationSummary old = summary("old", "direct", pair, {}, {}, "2026-03-01T10:00:00Z");
        // "recent" has the oldest updatedAt of the three but the newest lastMessageAt. Its first
        // place below shows the activity order uses the last message time when there is one. The
        // other two, with no message, follow by updatedAt.
        ConversationSummary recent = summary("recent", "group", pair, "G", "2026-03-02T09:00:00Z", "2026-02-01T00:00:00Z");
        ConversationSummary updated = summary("updated", "group", pair, "H", {}, "2026-03-01T12:00:00Z");
        ChannelMessage last;
        last.id = "m0";
        last.authorId = "b";
        last.authorDisplayName = "Ben";
        // The last message gives the profile patch below one more place to reach.
        recent.lastMessage = last;
        store.setConversationSummaries({old, recent, updated});
        QStringList order;
        for (const ConversationSummary& s : store.byActivity())
            order.append(s.id);
        QCOMPARE(order, (QStringList{"recent", "updated", "old"}));

        QSignalSpy changed(&store, &ConversationsStore::summariesChanged);
        // Upserting a summary equal to the stored one emits no summariesChanged.
        store.upsertConversationSummary(updated); // unchanged: nothing
        QCOMPARE(changed.count(), 0);

        ChannelMessage message;
        message.id = "m1";
        message.conversationId = "recent";
        message.authorId = "b";
        message.authorDisplayName = "Ben";
        // appendMessage returns false for an id it already holds, and messages are grouped by the
        // conversation id.
        QVERIFY(store.messages()->appendMessage(message));
        QVERIFY(!store.messages()->appendMessage(message)); // a duplicate id
        QCOMPARE(store.messages()->messagesFor("recent").size(), 1);
        // A conversation message serializes its conversationId and no channelId key.
        QCOMPARE(message.toJson().value("conversationId").toString(), QStringLiteral("recent"));
        QVERIFY(!message.toJson().contains("channelId"));

        // The patch uses the author-prefixed keys and reaches the member entry, the summary's last
        // message and the stored messages. Members of other conversations keep their names.
        store.updateUserProfile("b", {{"authorDisplayName", "Benjamin"}, {"authorUsername", "benj"}});
        QCOMPARE(store.summary("recent")->member("b")->user.displayName, QStringLiteral("Benjamin"));
        QCOMPARE(store.summary("recent")->member("b")->user.username, QStringLiteral("benj"));
        QCOMPARE(store.summary("recent")->lastMessage->authorDisplayName, QStringLiteral("Benjamin"));
        QCOMPARE(store.messages()->messagesFor("recent").first().authorDisplayName, QStringLiteral("Benjamin"));
        QCOMPARE(store.summary("old")->member("me")->user.displayName, QStringLiteral("Me"));

        store.setActiveConversation("recent");
        // Removing the active conversation also clears the active id.
        store.removeConversationSummary("recent");
        QVERIFY(!store.summary("recent"));
        QVERIFY(store.activeConversationId().isEmpty());
    }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the QObject test class is
// declared in this .cpp file.
QTEST_MAIN(TestSocialRules)
#include "tst_socialrules.moc"
