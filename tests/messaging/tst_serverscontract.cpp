// Servers and channels against the real local service: the structure load on selection, a failed
// load that leaves the store alone, a failed layout save that brings the service's order back,
// the service refusing channel changes to a member without the rights, invites, and leaving.
#include "MessagingTestSupport.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

// Waits up to ten seconds for createFinished, whose first argument is an error text. An empty text
// means success. On timeout or error it returns an empty id, which the callers' QVERIFY catches.
// On success it takes the id of the last server in the store, so it relies on a newly created
// server being appended at the end.
QString createServer(SignedIn& user, const QString& name)
{
    QSignalSpy done(user.module->actions(), &messaging::ServerActions::createFinished);
    user.module->actions()->createServer(name);
    if (!done.wait(10000) || !done.at(0).at(0).toString().isEmpty())
        return {};
    return user.store().servers().last().id;
}

} // namespace

class TestServersContract : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selectingLoadsTheStructureAndPicksTheFirstTextChannel()
    {
        Harness harness;
        SignedIn owner(harness, "owner1");
        // The padded name is checked below against its trimmed form, so the surrounding spaces
        // must not survive creation.
        const QString serverId = createServer(owner, "  Deep Circuit  ");
        QVERIFY(!serverId.isEmpty());
        QCOMPARE(owner.store().server(serverId)->name, QStringLiteral("Deep Circuit"));
        QVERIFY(owner.store().activeServerId().isEmpty()); // created, not opened

        // Starting from "friends" makes the later comparison with "server" show that selecting a
        // server is what switched the workspace.
        owner.client->workspace()->setActiveWorkspace("friends");
        QVERIFY(test::await(owner.module->selection()->selectServer(serverId)));
        QCOMPARE(owner.client->workspace()->activeWorkspace(), QStringLiteral("server"));
        // A fresh server comes with two categories, and the owner is its only member and holds its
        // only role.
        QCOMPARE(owner.store().categories(serverId).size(), 2);
        QCOMPARE(owner.store().members(serverId).size(), 1);
        QCOMPARE(owner.store().memberDirectory(serverId).size(), 1);
        QCOMPARE(owner.store().roles(serverId).size(), 1);
        const messaging::Channel* active = owner.store().channel(owner.store().activeChannelId());
        QVERIFY(active);
        QVERIFY(active->isText());
        QCOMPARE(owner.store().activeTextChannelId(), active->id);
        // describeTree prints each category followed by its channels in brackets. This is the
        // baseline order of a new server that the other tests compare against.
        QCOMPARE(test::describeTree(*owner.module->channelTree()), QStringLiteral("Text Channels[general] Voice Channels[General]"));
    }

    void failedLoadLeavesTheStoreAsItWas()
    {
        Harness harness;
        SignedIn owner(harness, "owner2");
        const QString serverId = createServer(owner, "Kept");
        QVERIFY(test::await(owner.module->selection()->selectServer(serverId)));
        const QList<messaging::Channel> before = owner.store().channels(serverId);
        // A server the user is not a member of: one of the nine requests fails, so nothing applies.
        QFuture<QList<messaging::Channel>> load = owner.module->selection()->loadServerSnapshot("not-a-server");
        // test::await only waits for the future to finish, failed or not. waitForFinished then
        // rethrows the exception stored in the future, and that is what sets failed.
        QVERIFY(test::await(load));
        bool failed = false;
        try {
            load.waitForFinished();
        } catch (...) {
            failed = true;
        }
        QVERIFY(failed);
        // The unknown id must leave no structure behind, and the server opened above must keep its
        // channels and stay selected.
        QVERIFY(!owner.store().hasStructure("not-a-server"));
        QCOMPARE(owner.store().channels(serverId), before);
        QCOMPARE(owner.store().activeServerId(), serverId);
    }

    // Two different ways to get the same refusal: a member whose role lacks the reordering right,
    // or the owner, who has every right, sending a layout the service cannot match.
    void failedSaveReloadsTheServersOrder_data()
    {
        QTest::addColumn<bool>("asMember");
        QTest::newRow("member without the channel-order right") << true;
        QTest::newRow("layout naming a category the service does not know") << false;
    }
    void failedSaveReloadsTheServersOrder()
    {
        QFETCH(bool, asMember);
        Harness harness;
        SignedIn owner(harness, "owner3");
        SignedIn member(harness, "member3");
        const QString serverId = createServer(owner, "Ordered");
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        SignedIn& actor = asMember ? member : owner;
        QVERIFY(test::openServer(harness, actor, serverId));
        // The order as the service sent it, which the failed save must restore.
        const QString serviceOrder = test::describeTree(*actor.module->channelTree());

        messaging::Layout layout{actor.store().categories(serverId), actor.store().channels(serverId)};
        // Swapping the positions of the first two categories gives a visible change. A fresh
        // server has exactly two, so both indexes exist.
        std::swap(layout.categories[0].position, layout.categories[1].position);
        if (!asMember)
            layout.channels[0].categoryId = QStringLiteral("missing");
        // The failure must add exactly one toast on top of whatever is already shown.
        const int toasts = actor.client->toasts()->rowCount();
        QFuture<void> save = actor.module->layout()->saveLayout(serverId, layout);
        // The editor reports reordering while the save is pending and applies the new order
        // locally at once.
        QVERIFY(actor.module->layout()->reordering());
        QVERIFY(test::describeTree(*actor.module->channelTree()) != serviceOrder); // applied before the answer
        QVERIFY(test::await(save));
        // QTRY_COMPARE polls, because the restored order can arrive after the save future has
        // already finished.
        QTRY_COMPARE(test::describeTree(*actor.module->channelTree()), serviceOrder);
        QVERIFY(!actor.module->layout()->reordering());
        QCOMPARE(actor.client->toasts()->rowCount(), toasts + 1);
    }

    void memberWithoutRightsIsRefusedByTheService()
    {
        Harness harness;
        SignedIn owner(harness, "owner4");
        SignedIn member(harness, "member4");
        const QString serverId = createServer(owner, "Guarded");
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        QVERIFY(test::openServer(harness, member, serverId));
        // QVERIFY2 prints the permission name, so a failure shows which of the four rights the
        // client wrongly grants.
        for (const char* permission : {"CreateChannels", "EditChannels", "DeleteChannels", "ManageChannelOrder"})
            QVERIFY2(!member.module->can(serverId, permission), permission);
        QVERIFY(owner.module->can(serverId, "CreateChannels")); // the owner passes every check

        const QString before = test::describeTree(*member.module->channelTree());
        // ChannelLayoutEditor::finished carries its success flag as the second argument. Both the
        // create and the delete below must report false.
        QSignalSpy finished(member.module->layout(), &messaging::ChannelLayoutEditor::finished);
        member.module->layout()->createChannel("sneaky", "", "text", "", -1);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        const messaging::Channel general = member.store().channels(serverId).first();
        member.module->layout()->deleteChannel(general.id);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(1).at(1).toBool(), false);
        // Sending the rename straight through the harness skips the client's own checks, so the
        // 403 comes from the service itself.
        QCOMPARE(harness.request("PATCH", QStringLiteral("/api/servers/%1/channels/%2").arg(serverId, general.id),
                                 QJsonObject{{"name", "renamed"}}, member.token()).status, 403);
        // A resync reloads from the service. An unchanged tree shows that none of the three
        // attempts changed anything there.
        QVERIFY(test::await(member.module->selection()->resyncServer(serverId)));
        QCOMPARE(test::describeTree(*member.module->channelTree()), before);
    }

    // Three forms that joinServer must reduce to the same invite code; "%1" is filled with the
    // code in the test.
    void joinByLinkAddsTheServerWithoutOpeningIt_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("bare code") << "%1";
        QTest::newRow("app link") << "velmora://invite/%1";
        QTest::newRow("web link") << "https://velmora.example/tr/invite/%1?ref=x";
    }
    void joinByLinkAddsTheServerWithoutOpeningIt()
    {
        QFETCH(QString, form);
        Harness harness;
        SignedIn owner(harness, "owner5");
        SignedIn guest(harness, "guest5");
        const QString serverId = createServer(owner, "Open House");
        // No joiner token is passed, and only the returned code is used. The guest joins below
        // through the client instead.
        const QString code = test::inviteAndJoin(harness, serverId, owner.token(), QString());

        QSignalSpy joined(guest.module->actions(), &messaging::ServerActions::joinFinished);
        guest.module->actions()->joinServer(form.arg(code));
        QVERIFY(joined.wait(10000));
        // An empty error text means the join succeeded. The server is then in the guest's list but
        // not opened.
        QCOMPARE(joined.at(0).at(0).toString(), QString());
        QCOMPARE(guest.store().serverCount(), 1);
        QCOMPARE(guest.store().servers().first().id, serverId);
        QVERIFY(guest.store().activeServerId().isEmpty());

        // Joining again: the service's own text, shown in the dialog.
        guest.module->actions()->joinServer(code);
        QVERIFY(joined.wait(10000));
        // The spy keeps every emission, so each later join is read at the next index.
        QCOMPARE(joined.at(1).at(0).toString(), QStringLiteral("You are already a member of this server."));
        // An unknown code.
        guest.module->actions()->joinServer("nope");
        QVERIFY(joined.wait(10000));
        QCOMPARE(joined.at(2).at(0).toString(), QStringLiteral("Invite not found."));
    }

    void leavingAndDeletingRemoveTheServer()
    {
        Harness harness;
        SignedIn owner(harness, "owner6");
        SignedIn member(harness, "member6");
        const QString serverId = createServer(owner, "Short Lived");
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        QVERIFY(test::openServer(harness, member, serverId));

        QSignalSpy left(member.module->actions(), &messaging::ServerActions::removeFinished);
        // removeFinished's first argument is the success flag. The member passes true here and the
        // owner passes false below.
        member.module->actions()->deleteOrLeave(serverId, true);
        QVERIFY(left.wait(10000));
        QCOMPARE(left.at(0).at(0).toBool(), true);
        QCOMPARE(member.store().serverCount(), 0);
        // Leaving the server that was open clears the selection and sends the workspace back to
        // "friends".
        QVERIFY(member.store().activeServerId().isEmpty());
        QCOMPARE(member.client->workspace()->activeWorkspace(), QStringLiteral("friends"));

        QSignalSpy deleted(owner.module->actions(), &messaging::ServerActions::removeFinished);
        owner.module->actions()->deleteOrLeave(serverId, false);
        QVERIFY(deleted.wait(10000));
        QCOMPARE(deleted.at(0).at(0).toBool(), true);
        // Asking the service directly shows the server is gone there, not only from the owner's
        // store.
        QCOMPARE(harness.request("GET", "/api/servers/" + serverId, QByteArray(), owner.token()).status, 404);
    }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the QObject test class is
// declared in this .cpp file.
QTEST_MAIN(TestServersContract)
#include "tst_serverscontract.moc"
