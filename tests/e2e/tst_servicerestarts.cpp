// The service going away and coming back while people use it: two clients talk through twenty
// restarts of the service; each time their hub connections come back and rejoin the server's
// channel, so every message arrives live, and in the end each client holds every message exactly
// once, as the service does. An upload cut off by a restart is not lost: sent again by the network
// layer or by the user's retry, the message goes out once with the whole file.
#include "../messaging/ComposerDesk.h"

#include "Composer.h"
#include "ComposerAttachments.h"
#include "Database.h"
#include "MessagesStore.h"

#include <QSignalSpy>
#include <QSqlRecord>
#include <QTest>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

// The contents of a channel's messages in a client's store, in order.
QStringList contents(const SignedIn& user, const QString& channelId)
{
    QStringList out;
    for (const messaging::ChannelMessage& message : user.module->messagesStore()->messagesFor(channelId))
        out.append(message.content);
    return out;
}

// Connected again with the hub groups joined: the client measures its latency only after the
// memberships are restored.
bool rejoined(const SignedIn& user)
{
    return user.client->connection()->status() == core::ConnectionStore::kConnected
           && user.client->connection()->latencyMs().has_value();
}

} // namespace

class TestServiceRestarts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoClientsTalkThroughTwentyRestarts()
    {
        constexpr int kRestarts = 20;
        Harness harness;
        QVERIFY(harness.started());
        SignedIn ada(harness, "ada");
        SignedIn ben(harness, "ben");
        QVERIFY(ada.realtimeStarted && ben.realtimeStarted);
        const QString serverId =
            harness.request("POST", "/api/servers", QJsonObject{{"name", "Restarts"}}, ada.token()).json().value("id").toString();
        test::inviteAndJoin(harness, serverId, ada.token(), ben.token());
        for (SignedIn* user : {&ada, &ben})
            QVERIFY(test::openServer(harness, *user, serverId));
        const QString channelId = ada.store().activeTextChannelId();
        QCOMPARE(ben.store().activeTextChannelId(), channelId);

        QStringList sent;
        auto say = [&](SignedIn& from, SignedIn& to, const QString& text) {
            messaging::Composer* composer = from.module->composer();
            composer->edit(text, int(text.size()));
            QSignalSpy finished(composer, &messaging::Composer::sendFinished);
            composer->send();
            if (finished.isEmpty() && !finished.wait(15000))
                return false;
            if (!finished.first().first().toBool())
                return false;
            sent.append(text);
            // The other client hears of it through the hub only.
            QDeadlineTimer deadline(15000);
            while (!contents(to, channelId).contains(text) && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return contents(to, channelId).contains(text);
        };

        for (int round = 1; round <= kRestarts; ++round) {
            // Both clients must see the service go before it comes back, or the restart would
            // happen between two of their reads and test nothing.
            QSignalSpy adaStatus(ada.client->connection(), &core::ConnectionStore::statusChanged);
            QSignalSpy benStatus(ben.client->connection(), &core::ConnectionStore::statusChanged);
            QVERIFY(harness.restart());
            QTRY_VERIFY_WITH_TIMEOUT(!adaStatus.isEmpty() && !benStatus.isEmpty(), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(rejoined(ada) && rejoined(ben), 30000);
            QVERIFY2(say(ada, ben, QStringLiteral("ada %1").arg(round)), qPrintable(QStringLiteral("round %1").arg(round)));
            QVERIFY2(say(ben, ada, QStringLiteral("ben %1").arg(round)), qPrintable(QStringLiteral("round %1").arg(round)));
        }

        // Nothing lost, nothing twice: the service's history and both stores hold the same list.
        QStringList stored;
        for (const QSqlRecord& row :
             harness.server().services().db->select("SELECT content FROM messages WHERE channel_id = ? ORDER BY seq", {channelId}))
            stored.append(row.value(0).toString());
        QCOMPARE(stored, sent);
        QCOMPARE(contents(ada, channelId), sent);
        QCOMPARE(contents(ben, channelId), sent);
    }

    // A restart while a file is on its way. The network layer may send the cut-off request again
    // by itself; otherwise the send fails with the upload's text and keeps the draft and the file,
    // and sending again completes. Either way the message goes out once, with the whole file once.
    void uploadCutByARestartIsNotLost()
    {
        constexpr qint64 kSize = 24 * 1024 * 1024;
        Harness harness;
        QVERIFY(harness.started());
        test::Desk desk(harness, "uploader");
        QVERIFY(desk.ready);
        QCOMPARE(desk.composer->addFiles({desk.file("big.bin", kSize)}), 0);
        desk.composer->edit("the big one", 11);

        // Restart as soon as the first bytes are reported on their way.
        messaging::ComposerAttachments* list = desk.composer->attachments();
        bool restarted = false;
        const QMetaObject::Connection cut = connect(list, &QAbstractItemModel::dataChanged, this, [&] {
            const double progress = list->data(list->index(0), messaging::ComposerAttachments::ProgressRole).toDouble();
            if (!restarted && progress > 0 && progress < 1) {
                restarted = true;
                QVERIFY(harness.restart());
            }
        });
        const bool firstSend = desk.send();
        disconnect(cut);
        QVERIFY(restarted);
        if (!firstSend) {
            QCOMPARE(list->items().at(0).status, QStringLiteral("error"));
            QCOMPARE(desk.lastToast(), QStringLiteral("The file could not be uploaded"));
            QCOMPARE(desk.composer->text(), QStringLiteral("the big one"));
            QVERIFY(desk.send());
        }
        const QJsonObject message = desk.newestMessage(harness);
        QCOMPARE(message.value("content").toString(), QStringLiteral("the big one"));
        const QJsonArray attachments = message.value("attachments").toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments.at(0).toObject().value("fileName").toString(), QStringLiteral("big.bin"));
        QCOMPARE(qint64(attachments.at(0).toObject().value("sizeBytes").toDouble()), kSize);
        auto& db = *harness.server().services().db;
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM messages").toInt(), 1);
        QCOMPARE(db.scalar("SELECT stored_size FROM uploads WHERE attached = 1").toLongLong(), kSize);
        QCOMPARE(list->count(), 0);
        QCOMPARE(desk.composer->text(), QString());
    }
};

QTEST_MAIN(TestServiceRestarts)
#include "tst_servicerestarts.moc"
