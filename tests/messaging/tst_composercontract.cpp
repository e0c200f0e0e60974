// The composer against the real local service: uploads through the storage endpoint where the
// second of three fails and the retry leaves the first alone, the per-file and per-message
// limits, a draft that survives a refused send and a channel switch with its mention intact, slash
// commands refused before anything is sent, and typing notices that reach another member at most
// once per 2000 ms.
#include "ComposerDesk.h"

#include "Database.h"
#include "hub/Scheduler.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using devserver::testing::Harness;
using test::Desk;
using test::SignedIn;

namespace {

// The toast fileLimits expects when exactly one offered file is refused; the over-limit, empty and
// sixth-file rows all share it.
const QString kOneRefused = QStringLiteral("Bir dosya eklenemedi. Dosya başına sınır 25 MB.");

// Gathers each pending attachment's status in list order, so a test can check the whole list
// against one QStringList.
QStringList statuses(const messaging::ComposerAttachments& list)
{
    QStringList out;
    for (const messaging::PendingAttachment& item : list.items())
        out.append(item.status);
    return out;
}

} // namespace

// Each slot builds its own Harness and Desk, so no service rows, drafts or toasts carry from one
// test into the next.
class TestComposerContract : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failedUploadStopsTheSendAndTheRetrySkipsUploadedFiles()
    {
        // The service's own upload limit is set to 4096 bytes; the three files listed below (100,
        // 300 and 200 bytes) all fit under it.
        devserver::DevServerConfig config;
        config.maxUploadBytes = 4096;
        Harness harness(config);
        Desk desk(harness, "uploader");
        QVERIFY(desk.ready);
        auto& db = *harness.server().services().db;
        const QString second = desk.file("b.bin", 300);
        // addFiles answers how many files it refused; the second is passed as a file URL rather
        // than a path and is still accepted.
        QCOMPARE(desk.composer->addFiles({desk.file("a.txt", 100), QUrl::fromLocalFile(second).toString(), desk.file("c.png", 200)}), 0);
        // 11 is the length of "three files", so the position sits at the end of the text, as in
        // every edit call in these tests.
        desk.composer->edit("three files", 11);

        // The second file grows past the per-file limit after it was listed: it is refused before
        // any session is asked for.
        QVERIFY(QFile::resize(second, messaging::kMaxAttachmentBytes + 1));
        QVERIFY(!desk.send());
        // Files go in list order: the first finished uploading before the second was checked, and
        // the third was never started.
        QCOMPARE(statuses(*desk.composer->attachments()), (QStringList{"uploaded", "error", "pending"}));
        QCOMPARE(desk.composer->attachments()->items().at(1).error, QStringLiteral("The file could not be uploaded"));
        QCOMPARE(desk.lastToast(), QStringLiteral("The file could not be uploaded"));
        QCOMPARE(desk.composer->text(), QStringLiteral("three files"));
        // Only the first file got an upload session; the refused one never reached the service.
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM uploads").toInt(), 1);
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM messages").toInt(), 0);
        // Kept so the retry can be checked to reuse this upload rather than make a new one.
        const QString firstKey = desk.composer->attachments()->items().at(0).objectKey;
        QVERIFY(!firstKey.isEmpty());

        // Back under the limit, so the retry can take the second file.
        QVERIFY(QFile::resize(second, 300));
        QVERIFY(desk.send());
        // Three in all: the first file's row from the failed attempt plus one each for the second
        // and third; the first is not uploaded again.
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM uploads").toInt(), 3); // the second and the third
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM attachments WHERE object_key = ?", {firstKey}).toInt(), 1);
        const QJsonObject sent = desk.newestMessage(harness);
        QCOMPARE(sent.value("content").toString(), QStringLiteral("three files"));
        QCOMPARE(sent.value("attachments").toArray().size(), 3);
        // Attachments keep the order they were listed in.
        QCOMPARE(sent.value("attachments").toArray().at(1).toObject().value("fileName").toString(), QStringLiteral("b.bin"));
        // A successful send clears both the text and the attachment list.
        QCOMPARE(desk.composer->text(), QString());
        QCOMPARE(desk.composer->attachments()->count(), 0);
        // The answer reached the timeline's store once.
        QCOMPARE(desk.messages->messagesFor(desk.channelId).size(), 1);
    }

    // A listed file whose size changed is uploaded with its size now: the session asks for it and
    // the storage takes it.
    void changedFileIsSentWithItsNewSize_data()
    {
        QTest::addColumn<qint64>("listedSize");
        QTest::addColumn<qint64>("newSize");
        QTest::newRow("grew") << qint64(300) << qint64(5000);
        QTest::newRow("shrank") << qint64(5000) << qint64(300);
        // A file growing to exactly the per-file limit is still sent, so the limit is inclusive.
        QTest::newRow("grew to exactly 25 MiB") << qint64(10) << qint64(messaging::kMaxAttachmentBytes);
    }
    void changedFileIsSentWithItsNewSize()
    {
        QFETCH(qint64, listedSize);
        QFETCH(qint64, newSize);
        Harness harness;
        Desk desk(harness, "resizer");
        QVERIFY(desk.ready);
        const QString path = desk.file("grows.bin", listedSize);
        QCOMPARE(desk.composer->addFiles({path}), 0);
        QVERIFY(QFile::resize(path, newSize));
        QVERIFY(desk.send());
        auto& db = *harness.server().services().db;
        // Both what the session declared and what storage kept match the size at send time, not
        // the listed size.
        QCOMPARE(db.scalar("SELECT declared_size FROM uploads").toLongLong(), newSize);
        QCOMPARE(db.scalar("SELECT stored_size FROM uploads").toLongLong(), newSize);
    }

    // The chip's progress follows the upload: it rises through values between 0 and 1 and never
    // goes back.
    void uploadProgressReachesTheChip()
    {
        Harness harness;
        Desk desk(harness, "progress");
        QVERIFY(desk.ready);
        // At 6 MiB the upload is large enough that progress can be reported mid-way, which the
        // in-between check needs.
        QCOMPARE(desk.composer->addFiles({desk.file("big.bin", 6 * 1024 * 1024)}), 0);
        messaging::ComposerAttachments* list = desk.composer->attachments();
        QList<double> seen;
        connect(list, &QAbstractItemModel::dataChanged, this, [&] {
            // After a successful send the list is emptied, so later dataChanged signals have no
            // row 0 to read and are skipped.
            if (list->count() > 0)
                seen.append(list->data(list->index(0), messaging::ComposerAttachments::ProgressRole).toDouble());
        });
        QVERIFY(desk.send());
        QVERIFY(!seen.isEmpty());
        // The last value recorded while the chip still existed is full progress.
        QCOMPARE(seen.last(), 1.0);
        bool between = false;
        for (qsizetype i = 0; i < seen.size(); ++i) {
            between = between || (seen[i] > 0 && seen[i] < 1);
            if (i > 0)
                QVERIFY(seen[i] >= seen[i - 1]);
        }
        // The message gives the number of values seen, to tell a missing mid-upload report from no
        // reports at all.
        QVERIFY2(between, qPrintable(QString::number(seen.size())));
    }

    void fileLimits_data()
    {
        // listed: files already in the composer; sizes: the files offered next; accepted: how many
        // of them get in; toast: the new toast expected, empty meaning none.
        QTest::addColumn<int>("listed");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<QString>("toast");
        // 26214400 is 25 × 1024 × 1024, which is accepted.
        QTest::newRow("exactly 25 MiB") << 0 << QList<qint64>{26214400} << 1 << QString();
        QTest::newRow("one byte more") << 0 << QList<qint64>{26214401} << 0 << kOneRefused;
        // A zero-byte file is refused with the same per-file message.
        QTest::newRow("empty file") << 0 << QList<qint64>{0} << 0 << kOneRefused;
        // Four listed plus three offered: one is taken and two are refused, so the rows imply a
        // cap of five files per message.
        QTest::newRow("three onto four") << 4 << QList<qint64>{10, 10, 10} << 1
                                         << QStringLiteral("2 dosya eklenemedi. Dosya başına sınır 25 MB.");
        QTest::newRow("a sixth file") << 5 << QList<qint64>{10} << 0 << kOneRefused;
    }
    void fileLimits()
    {
        QFETCH(int, listed);
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, accepted);
        QFETCH(QString, toast);
        Harness harness;
        Desk desk(harness, "limits");
        QVERIFY(desk.ready);
        for (int i = 0; i < listed; ++i)
            QCOMPARE(desk.composer->addFiles({desk.file(QStringLiteral("listed%1.txt").arg(i), 10)}), 0);
        // Baseline, so only toasts raised by the addFiles call below are counted.
        const int toasts = desk.user.client->toasts()->rowCount();
        QStringList files;
        for (int i = 0; i < sizes.size(); ++i)
            files.append(desk.file(QStringLiteral("new%1.bin").arg(i), sizes.at(i)));
        QCOMPARE(desk.composer->addFiles(files), int(sizes.size()) - accepted);
        QCOMPARE(desk.composer->attachments()->count(), listed + accepted);
        QCOMPARE(desk.user.client->toasts()->rowCount(), toasts + (toast.isEmpty() ? 0 : 1));
        if (!toast.isEmpty())
            QCOMPARE(desk.lastToast(), toast);
        // Attaching stays possible only while the list is below the cap.
        QCOMPARE(desk.composer->canAttach(), listed + accepted < messaging::kMaxAttachments);
    }

    void draftWithItsMentionSurvivesARefusedSendAndAChannelSwitch()
    {
        Harness harness;
        Desk desk(harness, "drafter");
        QVERIFY(desk.ready);
        SignedIn bob(harness, "bob");
        test::inviteAndJoin(harness, desk.serverId, desk.user.token(), bob.token());
        // Reloading the snapshot after bob joins makes him a member the mention suggestions can
        // offer.
        QVERIFY(test::await(desk.user.module->selection()->loadServerSnapshot(desk.serverId)));
        const QString other = harness.request("POST", "/api/servers/" + desk.serverId + "/channels",
                                              QJsonObject{{"name", "other"}, {"topic", ""}, {"type", "text"}, {"categoryId", QJsonValue()}},
                                              desk.user.token()).json().value("id").toString();
        // Reloaded again so the selection knows the new channel.
        QVERIFY(test::await(desk.user.module->selection()->loadServerSnapshot(desk.serverId)));

        messaging::Composer& composer = *desk.composer;
        composer.edit("@bo", 3);
        QCOMPARE(composer.suggestionKind(), QStringLiteral("mention"));
        QCOMPARE(composer.suggestions().first().toMap().value("label").toString(), QStringLiteral("bob"));
        // Picking the suggestion binds the typed name to bob, so encodedText later carries his id
        // instead of his name.
        composer.applyHighlighted();
        composer.edit("@bob hello", 10);
        const QString encoded = QStringLiteral("<@%1> hello").arg(bob.userId());
        QCOMPARE(composer.encodedText(), encoded);

        // A reply to a message the service does not know: the send is refused.
        composer.setReplyTarget({{"id", "00000000-0000-4000-8000-000000000000"}, {"channelId", desk.channelId},
                                 {"authorDisplayName", "Ghost"}, {"content", "boo"}});
        QCOMPARE(composer.replyTarget().value("preview").toString(), QStringLiteral("boo"));
        // A refused send keeps both the shown text and its encoded mention.
        QVERIFY(!desk.send());
        QCOMPARE(desk.lastToast(), QStringLiteral("The message you are replying to could not be found."));
        QCOMPARE(composer.text(), QStringLiteral("@bob hello"));
        QCOMPARE(composer.encodedText(), encoded);

        // Each channel has its own draft; the new channel starts empty and without a reply target.
        desk.user.module->selection()->selectChannel(other);
        QCOMPARE(composer.channelId(), other);
        QCOMPARE(composer.text(), QString());
        QVERIFY(composer.replyTarget().isEmpty());
        composer.edit("elsewhere", 9);
        desk.user.module->selection()->selectChannel(desk.channelId);
        // Coming back restores the first channel's draft, mention binding included, as the send
        // below shows.
        QCOMPARE(composer.text(), QStringLiteral("@bob hello"));
        QVERIFY(composer.replyTarget().isEmpty()); // leaving the channel cleared it
        QVERIFY(desk.send());
        QCOMPARE(desk.newestMessage(harness).value("content").toString(), encoded);
        desk.user.module->selection()->selectChannel(other);
        // The other channel's draft was kept separately while the first was sent.
        QCOMPARE(composer.text(), QStringLiteral("elsewhere"));
    }

    void slashCommandsAreCheckedBeforeAnythingIsSent()
    {
        Harness harness;
        Desk desk(harness, "commander");
        QVERIFY(desk.ready);
        auto& db = *harness.server().services().db;
        // Both commands share the name "ban" and differ only in id and bot.
        auto command = [](const QString& id, const QString& bot) {
            messaging::BotCommand c;
            c.id = id;
            c.name = QStringLiteral("ban");
            c.botDisplayName = bot;
            return c;
        };
        desk.user.store().setCommands(desk.serverId, {command("ban-a", "Alpha"), command("ban-b", "Beta")});
        messaging::Composer& composer = *desk.composer;
        const int toasts = desk.user.client->toasts()->rowCount();

        // Two bots offer "ban" and none was picked from the list.
        composer.edit("/ban someone", 12);
        composer.send();
        QCOMPARE(desk.lastToast(), QStringLiteral("This command is registered by more than one bot. Pick a bot from the list and try again."));

        // Picked from the list, but a reply target is set.
        composer.edit("/ba", 3);
        QCOMPARE(composer.suggestionKind(), QStringLiteral("command"));
        // From the first row, moving up wraps to the last.
        composer.moveHighlight(-1); // wraps to the last row: Beta's
        composer.applyHighlighted();
        // Applying the pick fills in the command name with a trailing space, ready for arguments.
        QCOMPARE(composer.text(), QStringLiteral("/ban "));
        QCOMPARE(composer.chosenCommand().value("botDisplayName").toString(), QStringLiteral("Beta"));
        composer.setReplyTarget({{"id", "00000000-0000-4000-8000-000000000000"}, {"authorDisplayName", "Ghost"}});
        composer.send();
        QCOMPARE(desk.lastToast(), QStringLiteral("Slash commands cannot currently be used together with attachments or replies."));
        // Exactly two new toasts: one per refused send.
        QCOMPARE(desk.user.client->toasts()->rowCount(), toasts + 2);
        QVERIFY(!composer.sending());
        QCOMPARE(composer.text(), QStringLiteral("/ban "));

        // A name no bot offers is an ordinary message.
        composer.clearReplyTarget();
        // No registered command is named "dance", so nothing is chosen and the text goes out as
        // written.
        composer.edit("/dance now", 10);
        QVERIFY(composer.chosenCommand().isEmpty());
        QVERIFY(desk.send());
        QCOMPARE(desk.newestMessage(harness).value("content").toString(), QStringLiteral("/dance now"));
        // One row in all: neither refused command send reached the service.
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM messages").toInt(), 1);
    }

    void typingReachesOthersAtMostOncePerTwoSeconds()
    {
        Harness harness;
        // Time moves only when the test advances this clock.
        core::ManualScheduler clock;
        Desk desk(harness, "typist", &clock);
        QVERIFY(desk.ready);
        QVERIFY(desk.user.realtimeStarted);
        SignedIn bob(harness, "reader");
        test::inviteAndJoin(harness, desk.serverId, desk.user.token(), bob.token());
        // A raw hub connection signed in as the reader; joining the channel lets it receive the
        // typist's notices.
        devserver::testing::HubPeer peer;
        QVERIFY(peer.connectTo(harness, bob.token()));
        QVERIFY(!peer.call("JoinChannel", {desk.channelId}).contains("error"));

        const QStringList keystrokes{"h", "he", "", "hel", "hell", "hello"};
        // Across 2100 ms, notices spaced at least 2000 ms apart leave room for two; the steps sit
        // just inside and exactly at that edge, with an empty text in between.
        const QList<int> advanceBefore{0, 1000, 500, 499, 1, 100}; // at 0, 1000, 1500, 1999, 2000, 2100 ms
        for (int i = 0; i < keystrokes.size(); ++i) {
            clock.advance(advanceBefore.at(i));
            // The position passed is the text's length, keeping it at the end.
            desk.composer->edit(keystrokes.at(i), int(keystrokes.at(i).size()));
        }
        // The hub handles one connection's frames in order: once the typist's own round trip is
        // answered, every notice it sent has been passed on, and the reader's round trip drains them.
        QVERIFY(test::await(desk.user.client->realtime().connection()->invoke("Ping", {})));
        QVERIFY(!peer.call("Ping").isEmpty());
        int seen = 0;
        // Each typing notice must name the typist.
        for (const QJsonObject& record : peer.records())
            if (record.value("target").toString() == QLatin1String("TypingStarted")) {
                ++seen;
                QCOMPARE(record.value("arguments").toArray().at(0).toObject().value("userId").toString(), desk.user.userId());
            }
        QCOMPARE(seen, 2);
    }
};

// Creates the application and runs every private slot in order.
QTEST_MAIN(TestComposerContract)
#include "tst_composercontract.moc"
