// The real composer view offscreen against the local service: typing character by character
// opens the mention list, the keyboard picks a member, Shift+Enter breaks the line, Enter sends,
// and the stored message carries the member's token; a listed file shows its chip and goes out
// with the send button.
#include "ComposerDesk.h"
#include "ViewScreen.h"

#include <QtQuickTest/quicktest.h>
#include <QTest>

using namespace velmora;
using devserver::testing::Harness;
using test::Desk;
using test::SignedIn;

namespace {

const QByteArray kScene = R"(
import QtQuick
import Velmora.Messaging

Item {
    width: 900; height: 600
    Composer { x: 20; y: 420; width: 860 }
}
)";

void type(QQuickWindow& window, const QString& text)
{
    for (QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

} // namespace

class TestComposerView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typeAMentionAndSend()
    {
        Harness harness;
        Desk desk(harness, "writer");
        QVERIFY(desk.ready);
        SignedIn bob(harness, "bobby");
        test::inviteAndJoin(harness, desk.serverId, desk.user.token(), bob.token());
        QVERIFY(test::await(desk.user.module->selection()->loadServerSnapshot(desk.serverId)));
        test::ViewScreen screen(desk.user.client.client.get(), kScene, {900, 600});
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));

        QQuickItem* input = screen.find("composerInput");
        QVERIFY(input);
        QVERIFY(!screen.find("sendButton")->isEnabled());
        screen.click(input);
        QTRY_VERIFY(input->hasActiveFocus());

        type(screen.window, "hey @bo");
        QTRY_VERIFY(screen.find("suggestionList"));
        QVERIFY(screen.find("suggestionRow_0"));
        QVERIFY(!screen.find("suggestionRow_1"));
        QTest::keyClick(&screen.window, Qt::Key_Down); // wraps around to the only row
        QTest::keyClick(&screen.window, Qt::Key_Return);
        QTRY_COMPARE(input->property("text").toString(), QStringLiteral("hey @bobby "));
        QVERIFY(!screen.find("suggestionList"));
        type(screen.window, "hi");
        QTest::keyClick(&screen.window, Qt::Key_Return, Qt::ShiftModifier);
        type(screen.window, "there");
        QCOMPARE(input->property("text").toString(), QStringLiteral("hey @bobby hi\nthere"));
        QVERIFY(screen.find("sendButton")->isEnabled());

        QSignalSpy finished(desk.user.module->composer(), &messaging::Composer::sendFinished);
        QTest::keyClick(&screen.window, Qt::Key_Return);
        QVERIFY(finished.wait(10000));
        QVERIFY(finished.first().first().toBool());
        QCOMPARE(desk.newestMessage(harness).value("content").toString(),
                 QStringLiteral("hey <@%1> hi\nthere").arg(bob.userId()));
        QTRY_COMPARE(input->property("text").toString(), QString());

        // A file from the logic API shows as a chip; the send button sends it without text.
        QCOMPARE(desk.composer->addFiles({desk.file("notes.txt", 2048)}), 0);
        QTRY_VERIFY(screen.find("attachmentChip_0"));
        QCOMPARE(screen.find("attachmentStatus_0")->property("text").toString(), QStringLiteral("2.0 KB"));
        QQuickItem* send = screen.find("sendButton");
        QVERIFY(send->isEnabled());
        finished.clear();
        QVERIFY(QQuickTest::qWaitForPolish(&screen.window));
        screen.click(send);
        QVERIFY(finished.wait(10000));
        QVERIFY(finished.first().first().toBool());
        const QJsonObject sent = desk.newestMessage(harness);
        QCOMPARE(sent.value("content").toString(), QString());
        QCOMPARE(sent.value("attachments").toArray().first().toObject().value("fileName").toString(), QStringLiteral("notes.txt"));
        QTRY_VERIFY(!screen.find("attachmentChip_0"));
    }
};

QTEST_MAIN(TestComposerView)
#include "tst_composerview.moc"
