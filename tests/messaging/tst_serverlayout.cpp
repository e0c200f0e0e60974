// The pure rules of the channel tree and the servers store: layout moves and their renumbering,
// initials, invite codes, the store's actions and its list models.
#include "LayoutRules.h"
#include "Records.h"
#include "ServerActions.h"
#include "ServerModels.h"
#include "ServersStore.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace velmora::messaging;

namespace {

// Plain code-unit comparison of ids, used as the tie-break collation everywhere in this file.
const IdCollation byId = [](const QString& a, const QString& b) { return QString::compare(a, b); };

// Builds a channel in server "s" whose name equals its id; an empty category places it at the top
// level.
Channel channel(const QString& id, const QString& category, qint64 position, const QString& type = QStringLiteral("text"))
{
    Channel c;
    c.id = id;
    c.serverId = QStringLiteral("s");
    c.name = id;
    c.type = type;
    c.categoryId = category;
    c.position = position;
    return c;
}

// Builds a category in server "s" with the given id and position.
ChannelCategory category(const QString& id, qint64 position)
{
    return {id, QStringLiteral("s"), id, position};
}

// Category A (a1, a2, a3) at 0, top-level channel t at 1, category B (b1) at 2.
Layout sample()
{
    // Categories and top-level channels share one position sequence: A=0, t=1, B=2. describe gives
    // "A[a1,a2,a3] t B[b1]".
    return {{category("A", 0), category("B", 2)},
            {channel("a1", "A", 0), channel("a2", "A", 1), channel("a3", "A", 2), channel("t", QString(), 1),
             channel("b1", "B", 0)}};
}

// The tree as one line: top-level entries, a category followed by its channels in brackets.
QString describe(const Layout& layout)
{
    QStringList parts;
    // The top-level order mixes categories and channels without a category, sorted by position and
    // then by the collation.
    for (const LayoutItem& item : topLevelOrder(layout, byId)) {
        if (item.kind == LayoutItem::Kind::Channel) {
            parts.append(item.id);
            continue;
        }
        QStringList children;
        for (const Channel& c : channelsOfCategory(layout, item.id, byId))
            children.append(c.id);
        parts.append(item.id + "[" + children.join(',') + "]");
    }
    return parts.join(' ');
}

// Every position sequence is 0..n-1.
bool positionsDense(const Layout& layout)
{
    // For example, after a2 moves into B, A must read a1=0, a3=1 and B must read a2=0, b1=1.
    QList<qint64> top;
    for (const LayoutItem& item : topLevelOrder(layout, byId))
        top.append(item.position);
    for (int i = 0; i < top.size(); ++i)
        if (top[i] != i)
            return false;
    // Only categories are walked here; channels without a category were already covered by the
    // top-level sequence.
    for (const ChannelCategory& c : layout.categories) {
        const QList<Channel> children = channelsOfCategory(layout, c.id, byId);
        for (int i = 0; i < children.size(); ++i)
            if (children[i].position != i)
                return false;
    }
    return true;
}

// Builds a member whose username equals its id and whose display name is label; status defaults to
// online.
ServerMember member(const QString& id, const QString& label, const QString& status = QStringLiteral("online"))
{
    ServerMember m;
    m.userId = id;
    m.username = id;
    m.displayName = label;
    m.status = status;
    return m;
}

} // namespace

class TestServerLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row moves one item and gives the expected tree, or an empty string when the move is
    // refused.
    void moves_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("targetCategory"); // empty: top level
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected"); // empty: the move is refused

        // Indexes count slots in the list that still holds the item. Slot 1 lies just after a1
        // itself, so nothing changes.
        QTest::newRow("channel one slot down in its category stays") << "channel" << "a1" << "A" << 1 << "A[a1,a2,a3] t B[b1]";
        // Slot 2 lies between a2 and a3. After a1 is removed it shifts down to 1, which gives
        // a2,a1,a3.
        QTest::newRow("channel two slots down swaps with the next") << "channel" << "a1" << "A" << 2 << "A[a2,a1,a3] t B[b1]";
        QTest::newRow("channel up to the first slot") << "channel" << "a3" << "A" << 0 << "A[a3,a1,a2] t B[b1]";
        QTest::newRow("channel into another category") << "channel" << "a2" << "B" << 0 << "A[a1,a3] t B[a2,b1]";
        // B holds only b1, so 99 clamps to 1 and a1 goes last. No shift applies because the list
        // differs, and A renumbers to a2=0, a3=1.
        QTest::newRow("channel past the end is clamped") << "channel" << "a1" << "B" << 99 << "A[a2,a3] t B[b1,a1]";
        // The top-level order becomes a1,A,t,B, and every top-level entry is renumbered.
        QTest::newRow("channel out to the top level") << "channel" << "a1" << "" << 0 << "a1 A[a2,a3] t B[b1]";
        // t leaves the top level, so A and B renumber to 0 and 1 and A gains t at slot 1.
        QTest::newRow("top-level channel into a category") << "channel" << "t" << "A" << 1 << "A[a1,t,a2,a3] B[b1]";
        // t sits at 1, and slot 2 lies just after it, so the order stays the same.
        QTest::newRow("top-level channel one slot down stays") << "channel" << "t" << "" << 2 << "A[a1,a2,a3] t B[b1]";
        // The order without A is t,B. Slot 2 shifts down to 1, which gives t,A,B.
        QTest::newRow("category two slots down") << "category" << "A" << "" << 2 << "t A[a1,a2,a3] B[b1]";
        // The index is clamped to the shortened order before the shift, so the slot after the last
        // entry of the item's own list lands one before the end.
        QTest::newRow("category to the slot after the last") << "category" << "A" << "" << 3 << "t A[a1,a2,a3] B[b1]";
        QTest::newRow("category to the front") << "category" << "B" << "" << 0 << "B[b1] A[a1,a2,a3] t";
        // Categories cannot nest, so any in-category target for a category is refused.
        QTest::newRow("category into a category is refused") << "category" << "A" << "B" << 0 << "";
        QTest::newRow("unknown target category is refused") << "channel" << "a1" << "Z" << 0 << "";
        QTest::newRow("unknown channel is refused") << "channel" << "zz" << "A" << 0 << "";
    }
    // computeLayoutMove returns nothing for a refused move, and otherwise a full renumbered
    // layout.
    void moves()
    {
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(QString, targetCategory);
        QFETCH(int, index);
        QFETCH(QString, expected);

        const DropTarget target = targetCategory.isEmpty() ? DropTarget::topLevel(index) : DropTarget::inCategory(targetCategory, index);
        const auto moved = computeLayoutMove(sample(), kind == "category" ? LayoutItem::Kind::Category : LayoutItem::Kind::Channel,
                                             id, target, byId);
        if (expected.isEmpty()) {
            QVERIFY(!moved);
            return;
        }
        QVERIFY(moved);
        QCOMPARE(describe(*moved), expected);
        // A move only reorders and reassigns: positions stay dense and no category or channel is
        // added or dropped.
        QVERIFY(positionsDense(*moved));
        QCOMPARE(moved->categories.size(), 2);
        QCOMPARE(moved->channels.size(), 5);
    }

    // A freshly created record starts after everything and is then moved to its slot.
    void createdItemLandsInItsSlot_data()
    {
        QTest::addColumn<QString>("targetCategory");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("middle of a category") << "A" << 1 << "A[a1,new,a2,a3] t B[b1]";
        QTest::newRow("start of a category") << "A" << 0 << "A[new,a1,a2,a3] t B[b1]";
        // In A, new sits at slot 3, which is its own slot, so it stays last.
        QTest::newRow("end of a category") << "A" << 3 << "A[a1,a2,a3,new] t B[b1]";
        // The top-level order is A,t,B,new, and dropping at 1 gives A,new,t,B.
        QTest::newRow("between top-level entries") << "" << 1 << "A[a1,a2,a3] new t B[b1]";
    }
    void createdItemLandsInItsSlot()
    {
        QFETCH(QString, targetCategory);
        QFETCH(int, index);
        QFETCH(QString, expected);
        Layout layout = sample();
        // kAppendPosition puts the new channel after every sibling, so it starts last in its list.
        // In A, slot 1 lies before it, so no shift applies and the result is a1,new,a2,a3.
        layout.channels.append(channel("new", targetCategory, kAppendPosition));
        const DropTarget target = targetCategory.isEmpty() ? DropTarget::topLevel(index) : DropTarget::inCategory(targetCategory, index);
        const auto moved = computeLayoutMove(layout, LayoutItem::Kind::Channel, "new", target, byId);
        QVERIFY(moved);
        QCOMPARE(describe(*moved), expected);
        QVERIFY(positionsDense(*moved));
    }

    // Position always wins: c at -1 leads under both collations, and only the tie between a and b
    // follows the collator.
    void tiesFollowTheCollator()
    {
        // Equal positions: ids decide, with the collator handed in.
        const Layout layout{{}, {channel("b", QString(), 0), channel("a", QString(), 0), channel("c", QString(), -1)}};
        QCOMPARE(describe(layout), QStringLiteral("c a b"));
        const IdCollation reversed = [](const QString& a, const QString& b) { return QString::compare(b, a); };
        QStringList ids;
        for (const LayoutItem& item : topLevelOrder(layout, reversed))
            ids.append(item.id);
        QCOMPARE(ids, QStringList({"c", "b", "a"}));
    }

    void reorderBodyCarriesEverything()
    {
        const QJsonObject body = layoutReorderBody(sample());
        QCOMPARE(body.value("categories").toArray().size(), 2);
        QCOMPARE(body.value("channels").toArray().size(), 5);
        // t is the fourth channel, and as a top-level channel it is serialised with a JSON null
        // categoryId rather than an empty string.
        const QJsonObject top = body.value("channels").toArray().at(3).toObject();
        QCOMPARE(top.value("id").toString(), QStringLiteral("t"));
        QVERIFY(top.value("categoryId").isNull());
    }

    // Initials come from at most the first two words, uppercased. Runs of spaces make no empty
    // words, and an empty name gives an empty result.
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "velmora lounge" << "VL";
        QTest::newRow("three words") << "deep circuit crew" << "DC";
        QTest::newRow("one word") << "night" << "N";
        QTest::newRow("double space") << "a  b" << "AB";
        QTest::newRow("empty") << "" << "";
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(serverInitials(name), initials);
    }

    // The code is the segment after "invite/", matched in any letter case, with query, fragment
    // and surrounding spaces stripped. Text without that marker is taken whole, and whitespace
    // alone gives an empty code.
    void inviteCodes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("code");
        QTest::newRow("web link with query") << "https://velmora.example/en/invite/AbC123?x=1" << "AbC123";
        QTest::newRow("app link") << "velmora://invite/XyZ9" << "XyZ9";
        QTest::newRow("any letter case") << "  velmora://INVITE/q1#frag " << "q1";
        QTest::newRow("bare code") << "abc" << "abc";
        QTest::newRow("spaces only") << "   " << "";
    }
    void inviteCodes()
    {
        QFETCH(QString, input);
        QFETCH(QString, code);
        QCOMPARE(inviteCodeFromInput(input), code);
    }

    // Surrounding spaces are ignored, but letter case must match and the whole name must be typed.
    void deleteConfirmation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("exact") << "Deep Circuit" << true;
        QTest::newRow("surrounding spaces") << "  Deep Circuit " << true;
        QTest::newRow("other letter case") << "deep circuit" << false;
        QTest::newRow("prefix") << "Deep" << false;
    }
    void deleteConfirmation()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirmed);
        QCOMPARE(ServerActions::deleteConfirmed(typed, QStringLiteral("Deep Circuit")), confirmed);
    }

    // Missing or null fields fall back to defaults: a null categoryId stays null, the nickname
    // wins over the display name, "away" reads as "offline", and mentions default to enabled.
    void recordsTolerateMissingFields()
    {
        const Channel c = Channel::fromJson(QJsonObject{{"id", "c1"}, {"categoryId", QJsonValue::Null}});
        QVERIFY(c.categoryId.isNull());
        QVERIFY(!c.effectivePermissions);
        const ServerMember m = ServerMember::fromJson(QJsonObject{{"userId", "u"}, {"displayName", "D"}, {"nickname", "N"}, {"status", "away"}});
        QCOMPARE(m.label(), QStringLiteral("N"));
        QCOMPARE(m.status, QStringLiteral("offline"));
        QVERIFY(m.mentionsEnabled);
        // Only the background URL and the permissions are checked after the round trip through
        // toJson and fromJson.
        const Server s = Server::fromJson(Server{"s", "Name", "o", {}, "bg", {"CreateInvites"}, 3, "t"}.toJson());
        QCOMPARE(s.backgroundUrl, QStringLiteral("bg"));
        QCOMPARE(s.currentUserPermissions, QStringList{"CreateInvites"});
    }

    // structureChanged fires only on a real difference. An identical channel list and clearing an
    // unset active channel emit nothing, while a changed position emits once.
    void setterWithTheHeldValueEmitsNothing()
    {
        ServersStore store;
        store.setChannels("s", {channel("c", QString(), 0)});
        QSignalSpy structure(&store, &ServersStore::structureChanged);
        store.setChannels("s", {channel("c", QString(), 0)});
        store.setActiveChannel(QString());
        QCOMPARE(structure.count(), 0);
        store.setChannels("s", {channel("c", QString(), 1)});
        QCOMPARE(structure.count(), 1);
    }

    // Activation picks the first text channel: v is voice at 0, so x at 1 is chosen. A server with
    // no cached channels gets a null active channel.
    void activeServerFollowsTheCachedChannels()
    {
        ServersStore store;
        store.setServers({Server{"s", "S", "o", {}, {}, {}, 1, {}}, Server{"t", "T", "o", {}, {}, {}, 1, {}}});
        store.setChannels("s", {channel("v", QString(), 0, "voice"), channel("x", QString(), 1), channel("y", QString(), 2)});
        store.setActiveServer("s");
        QCOMPARE(store.activeChannelId(), QStringLiteral("x"));
        QCOMPARE(store.activeTextChannelId(), QStringLiteral("x"));
        store.setActiveServer("t"); // nothing cached yet
        QVERIFY(store.activeChannelId().isNull());
        store.setActiveServer("s");
        // Removing the active server clears both active ids and its cached structure, leaving one
        // server.
        store.removeServer("s");
        QVERIFY(store.activeServerId().isNull());
        QVERIFY(store.activeChannelId().isNull());
        QVERIFY(!store.hasStructure("s"));
        QCOMPARE(store.serverCount(), 1);
    }

    // Appended pages merge by user id: b is replaced in place at index 1, c is appended, and the
    // page's null cursor ends paging. All of this emits a single directoryChanged.
    void directoryPagesMergeInPlace()
    {
        ServersStore store;
        store.setMemberDirectoryPage("s", {{member("a", "A"), member("b", "B")}, "next"});
        QSignalSpy changed(&store, &ServersStore::directoryChanged);
        store.appendMemberDirectoryPage("s", {{member("b", "B2"), member("c", "C")}, QString()});
        const QList<ServerMember> merged = store.memberDirectory("s");
        QCOMPARE(merged.size(), 3);
        QCOMPARE(merged.at(1).displayName, QStringLiteral("B2"));
        QVERIFY(store.memberDirectoryState("s").nextCursor.isNull());
        QCOMPARE(changed.count(), 1);
        // An empty page changes nothing but the state.
        store.setMemberDirectoryLoading("s", true);
        // An empty page leaves the list as it is but still clears the loading flag.
        store.appendMemberDirectoryPage("s", {{}, QString()});
        QCOMPARE(store.memberDirectory("s").size(), 3);
        QVERIFY(!store.memberDirectoryState("s").loading);
    }

    // updateMemberStatus reaches every member list and directory that holds that user id, in every
    // server, and leaves other users unchanged.
    void presenceReachesEveryServer()
    {
        ServersStore store;
        store.setMembers("s", {member("u", "U")});
        store.setMembers("t", {member("u", "U"), member("v", "V")});
        store.setMemberDirectoryPage("t", {{member("u", "U")}, QString()});
        store.updateMemberStatus("u", "dnd");
        QCOMPARE(store.members("s").at(0).status, QStringLiteral("dnd"));
        QCOMPARE(store.members("t").at(0).status, QStringLiteral("dnd"));
        QCOMPARE(store.memberDirectory("t").at(0).status, QStringLiteral("dnd"));
        QCOMPARE(store.members("t").at(1).status, QStringLiteral("online"));
    }

    // Each tester checks its model's invariants on every change and reports breaches as test
    // failures.
    void modelsKeepTheirContract()
    {
        ServersStore store;
        ServerListModel servers(&store);
        ChannelTreeModel tree(&store, byId);
        MemberListModel members(&store, byId);
        QAbstractItemModelTester t1(&servers, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester t2(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester t3(&members, QAbstractItemModelTester::FailureReportingMode::QtTest);

        store.setServers({Server{"s", "Velmora Lounge", "o", {}, {}, {}, 3, {}}});
        QCOMPARE(servers.data(servers.index(0), ServerListModel::InitialsRole).toString(), QStringLiteral("VL"));
        const Layout layout = sample();
        store.setCategories("s", layout.categories);
        // v joins B at position 1, after b1, so it is the last row of the tree.
        store.setChannels("s", layout.channels + QList<Channel>{channel("v", "B", 1, "voice")});
        store.setVoiceParticipants("v", {VoiceParticipant{"u1", "quiet", {}, false, false, false},
                                         VoiceParticipant{"u2", "talker", {}, false, true, false}});
        store.setActiveServer("s");
        QStringList rows;
        for (int i = 0; i < tree.rowCount(); ++i)
            rows.append(tree.data(tree.index(i), ChannelTreeModel::ItemIdRole).toString());
        // The tree flattens to a category row followed by its channels, with top-level channels
        // between the categories.
        QCOMPARE(rows, QStringList({"A", "a1", "a2", "a3", "t", "B", "b1", "v"}));
        // Speakers first.
        const QVariantList participants = tree.data(tree.index(7), ChannelTreeModel::ParticipantsRole).toList();
        QCOMPARE(participants.at(0).toMap().value("userId").toString(), QStringLiteral("u2"));
        store.setVoiceParticipants("v", {});
        // An empty participant list leaves an empty participants value on the channel row.
        QVERIFY(tree.data(tree.index(7), ChannelTreeModel::ParticipantsRole).toList().isEmpty());

        // Members: a separately shown role, online, offline; labels by collation.
        Role mods{"r1", "Mods", "#E67E22", {}, 2, false, true, true};
        Role everyone{"r0", "@everyone", {}, {}, 0, true, false, false};
        store.setRoles("s", {mods, everyone});
        ServerMember mod = member("m", "Zed");
        mod.roleIds = {"r1"};
        ServerMember offMod = member("o", "Amy", "offline");
        offMod.roleIds = {"r1"};
        store.setMemberDirectoryPage("s", {{member("b", "Bea"), mod, member("a", "Al"), member("x", "Xan", "offline"), offMod}, QString()});
        QStringList shown;
        for (int i = 0; i < members.rowCount(); ++i) {
            const QModelIndex index = members.index(i);
            shown.append(members.data(index, MemberListModel::RowTypeRole).toString() == "group"
                             ? "#" + members.data(index, MemberListModel::GroupKindRole).toString()
                             : members.data(index, MemberListModel::LabelRole).toString());
        }
        // Amy holds the role but is offline, so she is listed under offline, not under the role.
        // Inside each group, rows are sorted by label: Al before Bea, Amy before Xan.
        QCOMPARE(shown, QStringList({"#role", "Zed", "#online", "Al", "Bea", "#offline", "Amy", "Xan"}));
        // Row 1 is Zed, who takes the colour of his role.
        QCOMPARE(members.data(members.index(1), MemberListModel::ColorRole).toString(), QStringLiteral("#E67E22"));

        // reset empties the store, and all three models follow it down to zero rows.
        store.reset();
        QCOMPARE(servers.rowCount(), 0);
        QCOMPARE(tree.rowCount(), 0);
        QCOMPARE(members.rowCount(), 0);
    }

    // Rendering grows in steps: 120 rows first, then 80 more to 200, and the last step is capped
    // at the 250 loaded.
    void membersRenderProgressively()
    {
        ServersStore store;
        MemberListModel members(&store, byId);
        QList<ServerMember> many;
        for (int i = 0; i < 250; ++i)
            many.append(member(QString::number(i), QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'))));
        store.setServers({Server{"s", "S", "o", {}, {}, {}, 250, {}}});
        store.setMemberDirectoryPage("s", {many, "cursor"});
        store.setActiveServer("s");
        QCOMPARE(members.renderedCount(), 120);
        QVERIFY(members.hasNextPage());
        members.renderMore();
        QCOMPARE(members.renderedCount(), 200);
        members.renderMore();
        QCOMPARE(members.renderedCount(), 250);
        // All 250 members are online, so a single group header precedes them.
        QCOMPARE(members.rowCount(), 251); // one group header
    }
};

// Only models and pure functions are exercised here, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestServerLayout)
#include "tst_serverlayout.moc"
