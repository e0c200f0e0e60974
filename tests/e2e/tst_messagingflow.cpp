// Two signed-in clients against the local service, each with the real channel view offscreen.
// Ada types a message with a mention of Ben and attaches an image, and sends it from her composer;
// Ben's timeline shows it once, with the mention rendered as a name and the image previewed. Ada
// then edits the message through her row's edit box and Ben sees the new text; Ada deletes it
// through the row's action and its confirmation and it disappears from Ben's timeline.
#include "../messaging/ChannelScreen.h"

#include "Composer.h"

#include <QImage>
#include <QtQuickTest/quicktest.h>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

struct Screen : test::ChannelScreen {
    using ChannelScreen::ChannelScreen;

    // The first image inside an item that has finished loading (status Ready).
    bool imageLoaded(QQuickItem* from) const
    {
        for (QQuickItem* child : from->childItems()) {
            if (child->inherits("QQuickImage") && child->property("status").toInt() == 1 /* Image.Ready */
                && child->property("sourceSize").toSize().width() > 0)
                return true;
            if (imageLoaded(child))
                return true;
        }
        return false;
    }

    void type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClick(&window, c.toLatin1());
    }
};

} // namespace

class TestMessagingFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mentionWithImageEditedAndDeletedAcrossClients()
    {
        Harness harness;
        SignedIn ada(harness, "ada");
        SignedIn ben(harness, "ben");
        QVERIFY(ada.realtimeStarted && ben.realtimeStarted);
        const QJsonObject server = harness.request("POST", "/api/servers", QJsonObject{{"name", "Flow"}}, ada.token()).json();
        const QString serverId = server.value("id").toString();
        test::inviteAndJoin(harness, serverId, ada.token(), ben.token());
        for (SignedIn* user : {&ada, &ben})
            QVERIFY(test::openServer(harness, *user, serverId));
        const QString channelId = ada.store().activeTextChannelId();
        QCOMPARE(ben.store().activeTextChannelId(), channelId);

        Screen adaScreen(ada);
        Screen benScreen(ben);
        QVERIFY(adaScreen.root && benScreen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&adaScreen.window));
        QVERIFY(QTest::qWaitForWindowExposed(&benScreen.window));
        QTRY_COMPARE(ben.client->realtime().joinedChannelId(), channelId);
        QTRY_VERIFY(benScreen.find("emptyTimeline"));

        // A real PNG so the preview has something to decode.
        QTemporaryDir dir;
        const QString imagePath = dir.filePath("harbour.png");
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor("#2dd4bf"));
        QVERIFY(picture.save(imagePath));

        // Ada writes "hi @ben" with the suggestion list and attaches the image.
        adaScreen.window.requestActivate();
        QQuickItem* input = adaScreen.find("composerInput");
        QVERIFY(input);
        QVERIFY(QQuickTest::qWaitForPolish(&adaScreen.window));
        adaScreen.click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        adaScreen.type("hi @be");
        QTRY_VERIFY(adaScreen.find("suggestionRow_0"));
        QTest::keyClick(&adaScreen.window, Qt::Key_Return); // the first row is highlighted
        QTRY_COMPARE(input->property("text").toString(), QStringLiteral("hi @ben "));
        adaScreen.type("look");
        QCOMPARE(ada.module->composer()->addFiles({imagePath}), 0);
        QTRY_VERIFY(adaScreen.find("attachmentChip_0"));

        QSignalSpy finished(ada.module->composer(), &messaging::Composer::sendFinished);
        QTest::keyClick(&adaScreen.window, Qt::Key_Return);
        QVERIFY(finished.wait(15000));
        QVERIFY(finished.first().first().toBool());

        const QJsonObject stored = harness.request("GET", "/api/channels/" + channelId + "/messages?limit=1", QByteArray(), ada.token())
                                       .json().value("messages").toArray().last().toObject();
        const QString id = stored.value("id").toString();
        QCOMPARE(stored.value("content").toString(), QStringLiteral("hi <@%1> look").arg(ben.userId()));
        const QString attachmentId = stored.value("attachments").toArray().first().toObject().value("id").toString();
        QVERIFY(!attachmentId.isEmpty());

        // Ben: once, the mention as a name, the image previewed.
        QTRY_VERIFY(benScreen.find("message_" + id));
        // The mention is a chip padded with non-breaking spaces.
        QTRY_COMPARE(benScreen.shownText("messageContent_" + id).simplified(), QStringLiteral("hi @ben look"));
        QCOMPARE(benScreen.countNamed("message_" + id), 1);
        QCOMPARE(ben.module->timeline()->model()->rowCount(), 1);
        QQuickItem* preview = nullptr;
        QTRY_VERIFY((preview = benScreen.find("imageAttachment_" + attachmentId)));
        QTRY_VERIFY_WITH_TIMEOUT(benScreen.imageLoaded(preview), 10000);
        // Ada's own view holds it once too (the send answer and the hub event are one message).
        QTRY_VERIFY(adaScreen.find("message_" + id));
        QCOMPARE(adaScreen.countNamed("message_" + id), 1);

        // Ada edits through her row.
        QTest::mouseMove(&adaScreen.window, adaScreen.centre(adaScreen.find("message_" + id)));
        QTRY_VERIFY(adaScreen.find("editButton_" + id));
        QVERIFY(QQuickTest::qWaitForPolish(&adaScreen.window));
        adaScreen.click(adaScreen.find("editButton_" + id));
        QQuickItem* editBox = nullptr;
        QTRY_VERIFY((editBox = adaScreen.find("editBox_" + id)));
        QTRY_VERIFY(editBox->hasActiveFocus());
        QTest::keyClick(&adaScreen.window, Qt::Key_A, Qt::ControlModifier);
        adaScreen.type("fixed");
        QTest::keyClick(&adaScreen.window, Qt::Key_Return);
        QTRY_COMPARE(benScreen.shownText("messageContent_" + id), QStringLiteral("fixed Edited"));
        QCOMPARE(benScreen.countNamed("message_" + id), 1);

        // Ada deletes through the row's action and the confirmation.
        QTest::mouseMove(&adaScreen.window, adaScreen.centre(adaScreen.find("message_" + id), 4));
        QTRY_VERIFY(adaScreen.find("deleteButton_" + id));
        QVERIFY(QQuickTest::qWaitForPolish(&adaScreen.window));
        adaScreen.click(adaScreen.find("deleteButton_" + id));
        QTRY_VERIFY(adaScreen.find("deleteConfirmButton"));
        QVERIFY(QQuickTest::qWaitForPolish(&adaScreen.window));
        adaScreen.click(adaScreen.find("deleteConfirmButton"));
        QTRY_VERIFY(!benScreen.find("message_" + id));
        QTRY_VERIFY(benScreen.find("emptyTimeline"));
        QVERIFY(!adaScreen.find("message_" + id));
    }
};

QTEST_MAIN(TestMessagingFlow)
#include "tst_messagingflow.moc"
