// The friends workspace of one signed-in client: which conversation the home button and the
// selection rules open, the contacts' order, the inbox's order, filters and search, and the hub's
// social and conversation events as the realtime layer hands them over (presence, profiles,
// conversation messages).
#include "MessagingTestSupport.h"

#include "FriendsWorkspace.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

// Builds one friend or member as the service sends it. The username is the lowercased name and the
// avatar is null, so person("u-bob", "Bob") gives username "bob" and status "online".
QJsonObject person(const QString& id, const QString& name, const QString& status = "online")
{
    return {{"userId", id}, {"username", name.toLower()}, {"displayName", name}, {"avatarUrl", QJsonValue::Null},
            {"status", status}};
}

// Builds a two-member conversation. The signed-in user appears as "Me" and is marked owner; the
// other member's display name is its id uppercased, so "u-bob" shows as "U-BOB". lastMessageAt and
// updatedAt both take `at`, so any inbox order comes from `at` alone.
QJsonObject conversation(const QString& id, const QString& type, const QString& me, const QString& other,
                         const QString& at, const QString& name = {})
{
    QJsonObject mine = person(me, "Me");
    mine.insert("isOwner", true);
    return {{"id", id},
            {"type", type},
            {"name", name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name)},
            {"members", QJsonArray{mine, person(other, other.toUpper())}},
            {"lastMessage", QJsonValue::Null},
            {"lastMessageAt", at},
            {"updatedAt", at}};
}

// Reads one field from every row, in row order, so a comparison checks both which rows are listed
// and their order. A row without the field adds an empty string.
QStringList ids(const QVariantList& rows, const char* field)
{
    QStringList list;
    for (const QVariant& row : rows)
        list.append(row.toMap().value(field).toString());
    return list;
}

} // namespace

// Every test function shares one local service and one signed-in user. Each test calls load first,
// so it does not depend on what earlier tests left behind.
class TestSocialWorkspace : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Harness> m_harness;
    std::unique_ptr<SignedIn> m_user;
    // Reaches the friends workspace through the signed-in user's module. It is only usable between
    // initTestCase and cleanupTestCase.
    messaging::FriendsWorkspace* workspace() const { return m_user->module->friends(); }

    // Clears both the friends workspace and the client workspace, which holds the selection and
    // the active workspace. It then feeds the same four friends and the given conversations,
    // overview first, so the contacts exist before any conversation names them.
    void load(const QJsonArray& conversations)
    {
        workspace()->reset();
        m_user->client->workspace()->reset();
        // The friends are listed out of order on purpose, with one of each presence plus a second
        // idle friend. Amy and a lowercase "cat" share a status, so their order can only come from
        // the names.
        workspace()->applyOverview({{"friends", QJsonArray{person("u-zed", "Zed", "offline"), person("u-amy", "Amy", "idle"),
                                                           person("u-bob", "Bob", "online"), person("u-cat", "cat", "idle")}}});
        workspace()->applyConversations(conversations);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness = std::make_unique<Harness>();
        // The later checks on desiredConversationId go through the realtime layer, which must have
        // started for this user.
        m_user = std::make_unique<SignedIn>(*m_harness, "mel");
        QVERIFY(m_user->realtimeStarted);
    }

    void cleanupTestCase()
    {
        // The user is released before the harness it was signed in against.
        m_user.reset();
        m_harness.reset();
    }

    void contactsByPresenceThenName()
    {
        load({});
        // Online comes before idle, and idle before offline: Bob, then Amy and cat, then Zed.
        QCOMPARE(ids(workspace()->contacts(), "displayName"), (QStringList{"Bob", "Amy", "cat", "Zed"}));
        // A presence event reorders the list.
        m_user->client->realtimeHandlers().dispatch("FriendPresenceChanged", {{"userId", "u-zed"}, {"status", "online"}});
        // Zed turns online and moves up among the online friends, landing after Bob by name.
        QCOMPARE(ids(workspace()->contacts(), "displayName"), (QStringList{"Bob", "Zed", "Amy", "cat"}));
        // A profile event renames the friend and the conversation member.
        m_user->client->realtimeHandlers().dispatch("UserProfileUpdated", {{"userId", "u-amy"}, {"displayName", "Amelia"},
                                                                          {"avatarUrl", QJsonValue::Null}});
        // Only the new name is checked, not a position, since Amelia stays idle.
        QVERIFY(ids(workspace()->contacts(), "displayName").contains("Amelia"));
    }

    void selection_data()
    {
        QTest::addColumn<QString>("pendingUser");     // a draft contact before home, "" for none
        QTest::addColumn<QString>("selectedBefore");  // a selected conversation before home
        QTest::addColumn<bool>("withConversations");
        QTest::addColumn<QString>("openAfter");
        // Both conversations exist, and c-new has the later timestamp, so "newest" means c-new.
        // c-old is the direct conversation with u-bob.
        QTest::newRow("nothing selected: the newest") << "" << "" << true << "c-new";
        QTest::newRow("a listed selection stays") << "" << "c-old" << true << "c-old";
        QTest::newRow("a vanished selection: the newest") << "" << "c-gone" << true << "c-new";
        QTest::newRow("no conversations: nothing") << "" << "" << false << "";
        // u-zed has no conversation in the list, so nothing opens and the draft contact survives
        // goHome.
        QTest::newRow("draft contact without a conversation: stays a draft") << "u-zed" << "" << true << "";
        // u-bob already has the direct conversation c-old, so goHome opens it and the draft is
        // dropped.
        QTest::newRow("friend with a direct conversation opens it") << "u-bob" << "" << true << "c-old";
    }

    void selection()
    {
        QFETCH(QString, pendingUser);
        QFETCH(QString, selectedBefore);
        QFETCH(bool, withConversations);
        QFETCH(QString, openAfter);
        const QString me = m_user->userId();
        load(withConversations ? QJsonArray{conversation("c-old", "direct", me, "u-bob", "2026-03-01T10:00:00Z"),
                                            conversation("c-new", "group", me, "u-amy", "2026-03-02T10:00:00Z", "Crew")}
                               : QJsonArray{});
        // The selection lives on the client workspace, not on the friends workspace. c-gone is
        // never loaded, which tests the fallback when a selection has vanished.
        if (!selectedBefore.isEmpty())
            m_user->client->workspace()->setSelectedConversationId(selectedBefore);
        if (!pendingUser.isEmpty())
            workspace()->openDirectMessage(person(pendingUser, pendingUser.mid(2)).toVariantMap());
        workspace()->goHome();
        // The test expects the chosen id in three places: the workspace, the conversations store
        // and the realtime layer's wanted conversation. An empty id means all three hold nothing.
        QCOMPARE(m_user->client->workspace()->activeWorkspace(), QStringLiteral("friends"));
        QCOMPARE(workspace()->openConversationId(), openAfter);
        QCOMPARE(workspace()->conversationsStore()->activeConversationId(), openAfter);
        QCOMPARE(m_user->client->realtime().desiredConversationId(), openAfter);
        // A draft is expected only when nothing opened. For the draft row, openAfter is "", so the
        // draft must still be "u-zed"; in every other row the draft must be empty.
        QCOMPARE(workspace()->pendingContact().value("userId").toString(), openAfter.isEmpty() ? pendingUser : QString());
        m_user->client->workspace()->setActiveWorkspace("server");
        QVERIFY(workspace()->openConversationId().isEmpty()); // the server workspace closes it
    }

    void inboxOrderFilterAndSearch_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("listed");
        // The three conversations are ordered by their `at` values, newest first, not by the order
        // they were loaded.
        QTest::newRow("all, newest first") << "all" << "" << QStringList{"c-new", "c-mid", "c-old"};
        QTest::newRow("direct") << "direct" << "" << QStringList{"c-mid", "c-old"};
        QTest::newRow("groups") << "group" << "" << QStringList{"c-new"};
        // The query has padding and upper case, yet the test expects it to match the title "Crew".
        QTest::newRow("search by title, any case") << "all" << "  CREW " << QStringList{"c-new"};
        // Direct conversations have no title, so the match on "bo" must come from the other
        // member, u-bob.
        QTest::newRow("search by the other member") << "all" << "bo" << QStringList{"c-old"};
        // Filter and search combine. "crew" only matches the group, which the direct filter
        // already excludes.
        QTest::newRow("no match") << "direct" << "crew" << QStringList{};
    }

    void inboxOrderFilterAndSearch()
    {
        QFETCH(QString, filter);
        QFETCH(QString, search);
        QFETCH(QStringList, listed);
        const QString me = m_user->userId();
        // The conversations are loaded out of time order, so the expected order can only come from
        // sorting.
        load({conversation("c-old", "direct", me, "u-bob", "2026-03-01T10:00:00Z"),
              conversation("c-new", "group", me, "u-amy", "2026-03-03T10:00:00Z", "Crew"),
              conversation("c-mid", "direct", me, "u-zed", "2026-03-02T10:00:00Z")});
        workspace()->setInboxFilter(filter);
        workspace()->setInboxSearch(search);
        QCOMPARE(ids(workspace()->inbox(), "id"), listed);
        // Puts the filter and search back to "all" and empty before the next data row runs.
        workspace()->setInboxFilter("all");
        workspace()->setInboxSearch({});
    }

    void conversationEventsReachTheOpenTimeline()
    {
        const QString me = m_user->userId();
        load({conversation("c-one", "direct", me, "u-bob", "2026-03-01T10:00:00Z")});
        // c-one is the only conversation, so goHome opens it.
        workspace()->goHome();
        QCOMPARE(workspace()->openConversationId(), QStringLiteral("c-one"));
        // The history load of a conversation the service does not know fails; the list stays.
        QTRY_VERIFY(!workspace()->timeline()->model()->loading());
        // Events are dispatched straight to the client's handlers, with no service involved.
        core::RealtimeHandlers& hub = m_user->client->realtimeHandlers();
        const QJsonObject message{{"id", "m1"}, {"conversationId", "c-one"}, {"authorId", "u-bob"},
                                  {"authorDisplayName", "Bob"}, {"content", "<b>hi</b>"}, {"createdAt", "2026-03-01T10:01:00Z"}};
        hub.dispatch("ConversationMessageCreated", message);
        hub.dispatch("ConversationMessageCreated", message); // the sender's answer and the event: one row
        // The duplicate create is ignored because the message id is already listed.
        QCOMPARE(workspace()->timeline()->model()->rowCount(), 1);
        QJsonObject edited = message;
        edited.insert("content", "hello");
        edited.insert("editedAt", "2026-03-01T10:02:00Z");
        hub.dispatch("ConversationMessageUpdated", edited);
        // The update finds the message by id. The test reads the content back from the
        // conversations store, not from the model.
        QCOMPARE(workspace()->conversationsStore()->messages()->messagesFor("c-one").first().content, QStringLiteral("hello"));
        // A channel event with the same id touches nothing here.
        hub.dispatch("MessageDeleted", {{"channelId", "c-one"}, {"messageId", "m1"}});
        QCOMPARE(workspace()->timeline()->model()->rowCount(), 1);
        // Only the conversation event with matching ids removes the row.
        hub.dispatch("ConversationMessageDeleted", {{"conversationId", "c-one"}, {"messageId", "m1"}});
        QCOMPARE(workspace()->timeline()->model()->rowCount(), 0);
    }
};

QTEST_MAIN(TestSocialWorkspace)
#include "tst_socialworkspace.moc"
