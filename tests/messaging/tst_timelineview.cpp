// The channel view offscreen against the local service: a second user's message arrives through
// the hub and is shown once (also when the same event comes again), its markup is shown as
// characters, the author's edit and deletion follow live, and the user deletes an own message
// through the row's action and the confirmation.
#include "AuthEndpoints.h"
#include "ChannelScreen.h"
#include "Database.h"

#include <QtQuickTest/quicktest.h>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;
using Screen = test::ChannelScreen;

class TestTimelineView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Member posts, then edits, then deletes; the owner's screen must follow each step without
    // reloading. The owner then deletes an own message through the hover actions and the
    // confirmation.
    void liveMessageShownOnceEditedAndDeleted()
    {
        // A fresh Harness per test, so nothing carries over between the test functions of this
        // class.
        Harness harness;
        SignedIn owner(harness, "tlowner");
        SignedIn member(harness, "tlmember");
        QVERIFY(owner.realtimeStarted && member.realtimeStarted);
        // The owner creates the server; its default text channel is the one opened below, titled
        // "general".
        const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", "Timeline"}}, owner.token()).json().value("id").toString();
        // The member must be in the server before posting, or the post to the channel would not be
        // accepted.
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        QVERIFY(test::openServer(harness, owner, serverId));
        // Read only after openServer succeeded, because the store picks the active text channel
        // while opening.
        const QString channelId = owner.store().activeTextChannelId();

        Screen screen(owner);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        // Wait until the realtime connection has joined this channel, so the member's post made
        // next reaches this client through the hub rather than being missed.
        QTRY_COMPARE(owner.client->realtime().joinedChannelId(), channelId);
        // An empty channel shows the placeholder; it must disappear once the first row arrives.
        QTRY_VERIFY(screen.find("emptyTimeline"));
        QVERIFY(screen.find("composerSlot"));
        QCOMPARE(screen.find("channelTitle")->property("text").toString(), QStringLiteral("general"));

        // Tags, an ampersand, a script block and a link in one string; comparing the shown text
        // with it verbatim proves none of it was interpreted.
        const QString markup = QStringLiteral("<b>bold</b> & <i>x</i> <script>alert(1)</script> https://example.org/a");
        const QJsonObject sent = harness.request("POST", "/api/channels/" + channelId + "/messages",
                                                 QJsonObject{{"content", markup}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                                                 member.token()).json();
        const QString id = sent.value("id").toString();
        QTRY_VERIFY(screen.find("message_" + id));
        // Exact equality with the sent string: any rendering of the tags would drop characters and
        // fail here.
        QCOMPARE(screen.shownText("messageContent_" + id), markup);
        QVERIFY(!screen.find("emptyTimeline"));

        // The same event again: still one row.
        owner.client->realtimeHandlers().dispatch("NewMessage", sent);
        // A fixed wait, not QTRY: a duplicate changes nothing visible, so a retry loop would pass
        // at once; 50 ms gives the dispatch time to add a row if it were going to.
        QTest::qWait(50);
        // Checked in both the model and the scene, so a duplicate hidden by a delegate would still
        // be caught.
        QCOMPARE(owner.module->timeline()->model()->rowCount(), 1);
        QCOMPARE(screen.countNamed("message_" + id), 1);

        harness.request("PATCH", "/api/channels/" + channelId + "/messages/" + id, QJsonObject{{"content", "plain now"}}, member.token());
        // The shown text carries the edited marker after a space, so the expected string is the
        // new content plus " Edited".
        QTRY_COMPARE(screen.shownText("messageContent_" + id), QStringLiteral("plain now Edited"));

        // Deleted by its author through the service; the owner's view must drop the row from the
        // live event alone.
        harness.request("DELETE", "/api/channels/" + channelId + "/messages/" + id, QByteArray(), member.token());
        QTRY_VERIFY(!screen.find("message_" + id));
        // With the last row gone the empty placeholder comes back.
        QTRY_VERIFY(screen.find("emptyTimeline"));

        // An own message: no report action; deleting asks first.
        const QString own = harness.request("POST", "/api/channels/" + channelId + "/messages",
                                            QJsonObject{{"content", "mine"}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                                            owner.token()).json().value("id").toString();
        QTRY_VERIFY(screen.find("message_" + own));
        QQuickWindow* window = &screen.window;
        // Hovering the row reveals its action buttons; they are looked up only after this move.
        QTest::mouseMove(window, screen.centre(screen.find("message_" + own)));
        // QTRY because the actions appear after the hover is processed, not at once.
        QTRY_VERIFY(screen.find("deleteButton_" + own));
        QVERIFY(screen.find("editButton_" + own));
        // The row is the owner's own, so there is nothing to report.
        QVERIFY(!screen.find("reportButton_" + own));
        QVERIFY(screen.find("pinButton_" + own)); // the owner manages messages
        screen.click(screen.find("deleteButton_" + own));
        QTRY_VERIFY(screen.find("deleteConfirmButton"));
        // Wait until the confirmation is laid out, so the click below lands on its final position.
        QQuickTest::qWaitForPolish(window);
        screen.click(screen.find("deleteConfirmButton"));
        QTRY_VERIFY(!screen.find("message_" + own));
        // The service holds no messages after the confirmed delete, so the row was not only hidden
        // locally.
        QCOMPARE(harness.request("GET", "/api/channels/" + channelId + "/messages", QByteArray(), owner.token())
                     .json().value("messages").toArray().size(), 0);
    }

    // Rows take their content's height whether they come in a page or live: a one-line
    // continuation of the same author is one short line, directly under the row before it.
    void rowsTakeTheirContentHeight_data()
    {
        QTest::addColumn<bool>("live");
        QTest::newRow("live") << true;
        QTest::newRow("page") << false;
    }
    // Eight one-line posts by the same author; only the first shows the author header, the rest
    // are continuations.
    void rowsTakeTheirContentHeight()
    {
        QFETCH(bool, live);
        Harness harness;
        SignedIn owner(harness, "rhowner");
        SignedIn member(harness, "rhmember");
        QVERIFY(owner.realtimeStarted && member.realtimeStarted);
        const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", "Rows"}}, owner.token()).json().value("id").toString();
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        QVERIFY(test::openServer(harness, owner, serverId));
        const QString channelId = owner.store().activeTextChannelId();
        // Posts as the member and returns the new message id.
        auto post = [&](const QString& content) {
            return harness.request("POST", "/api/channels/" + channelId + "/messages",
                                   QJsonObject{{"content", content}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                                   member.token()).json().value("id").toString();
        };
        QStringList ids;
        // Page case: all posts exist before the screen opens, so they arrive with the first page
        // load.
        if (!live)
            for (int i = 0; i < 8; ++i)
                ids.append(post(QStringLiteral("line %1").arg(i)));

        Screen screen(owner);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        QTRY_COMPARE(owner.client->realtime().joinedChannelId(), channelId);
        if (live) {
            // Live case: each post is waited for in turn, so rows are added one by one through the
            // hub.
            QTRY_VERIFY(screen.find("emptyTimeline"));
            for (int i = 0; i < 8; ++i) {
                ids.append(post(QStringLiteral("line %1").arg(i)));
                QTRY_VERIFY(screen.find("message_" + ids.last()));
            }
        }
        QTRY_VERIFY(screen.find("message_" + ids.last()));
        // Geometry is read only after layout has settled.
        QQuickTest::qWaitForPolish(&screen.window);

        QList<QQuickItem*> rows;
        for (const QString& id : ids) {
            rows.append(screen.find("message_" + id));
            QVERIFY2(rows.last(), qPrintable(id));
        }
        // The first row carries the author header, hence the looser bound of 90 px; the
        // continuations must stay under 40 px.
        QTRY_VERIFY2(rows.first()->height() < 90, qPrintable(QString::number(rows.first()->height())));
        for (int i = 1; i < rows.size(); ++i) {
            QTRY_VERIFY2(rows[i]->height() < 40, qPrintable(QStringLiteral("row %1: %2 px").arg(i).arg(rows[i]->height())));
            // No gap between rows: a row at y 100 with height 32 puts the next one at y 132.
            QTRY_COMPARE(rows[i]->y(), rows[i - 1]->y() + rows[i - 1]->height());
        }
    }

    // The header's chip counts everyone in the server, not the first directory page (120).
    void memberChipCountsTheWholeServer()
    {
        Harness harness;
        SignedIn owner(harness, "chipowner");
        QVERIFY(owner.realtimeStarted);
        const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", "Crowd"}}, owner.token()).json().value("id").toString();
        devserver::Services& services = harness.server().services();
        // 129 extra members plus the owner make 130, more than the 120 the directory loads in one
        // page.
        for (int i = 0; i < 129; ++i) {
            // The username is padded to three digits, so i = 7 gives crowd007; these users never
            // sign in.
            const QString userId = devserver::AuthEndpoints::createUser(services, QStringLiteral("crowd%1").arg(i, 3, 10, QLatin1Char('0')),
                                                                        QStringLiteral("Crowd %1").arg(i), QStringLiteral("crowd%1@example.org").arg(i),
                                                                        QStringLiteral("unused-hash"));
            // Membership rows are written straight into the database, bypassing the invite flow
            // used elsewhere.
            services.db->execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                                 {serverId, userId, QStringLiteral("2026-01-01T00:00:00Z")});
        }
        QVERIFY(test::openServer(harness, owner, serverId));
        QCOMPARE(owner.store().memberDirectory(serverId).size(), 120); // one page of the directory

        Screen screen(owner);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        QTRY_VERIFY(screen.find("membersChip"));
        // The chip's text is its first child; value(0) yields null when there is none, which the
        // next check catches.
        QQuickItem* chipText = screen.find("membersChip")->childItems().value(0);
        QVERIFY(chipText);
        // Shows 130, the server total, not the 120 loaded into the directory.
        QTRY_COMPARE(chipText->property("text").toString(), QStringLiteral("130 members"));
    }
};

QTEST_MAIN(TestTimelineView)
#include "tst_timelineview.moc"
