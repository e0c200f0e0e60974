// Calls in a direct conversation as two people use them in the window: Alice calls from the
// conversation view, Bob is told (a toast, the inbox mark, Alice in the call's list), joins with
// the join button, each hears the other's tone, the dock mutes, and leaving frees the seat on the
// service. A client whose hub connection drops loses its seat on the service too.

#include "VoiceTestSupport.h"
#include "ViewScreen.h"

#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velmora;
using test::VoiceClient;
using test::mixLevel;
using test::await;

namespace {

const QByteArray kScene = R"(
import QtQuick
import Velmora.Core
import Velmora.Messaging
Item {
    width: 1280; height: 800
    FriendsView { x: 0; y: 0; width: 1280; height: 720 }
    Row {
        x: 20; y: 740
        spacing: 12
        Loader { source: Client.views.voiceBadge || "" }
        Loader { source: Client.views.dockVoice || "" }
    }
}
)";

QString textOf(const test::ViewScreen& screen, const QString& name)
{
    QQuickItem* item = screen.find(name);
    return item ? item->property("text").toString() : QString();
}

// Every toast a client shows from now on (toasts vanish after a few seconds).
struct ToastLog {
    explicit ToastLog(core::ToastStore* store)
    {
        connection = QObject::connect(store, &QAbstractItemModel::rowsInserted, store, [this, store](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row)
                texts.append(store->data(store->index(row), core::ToastStore::MessageRole).toString());
        });
    }
    ~ToastLog() { QObject::disconnect(connection); }
    QStringList texts;
    QMetaObject::Connection connection;
};

const QString kRing = QStringLiteral("alice is inviting you to voice chat for voice chat");

bool visibleIn(const test::ViewScreen& screen, const QString& name)
{
    QQuickItem* item = screen.find(name);
    return item && item->isVisible();
}

} // namespace

class TestConversationCalls : public QObject {
    Q_OBJECT

    std::unique_ptr<devserver::testing::Harness> m_h;
    std::unique_ptr<VoiceClient> m_alice;
    std::unique_ptr<VoiceClient> m_bob;
    QString m_conversationId;

    // Who the service has in the conversation's call.
    QStringList seated() const
    {
        QStringList ids;
        for (const QJsonValue& p : m_h->request("GET", QStringLiteral("/api/conversations/%1/voice/participants").arg(m_conversationId),
                                                QByteArray(), m_alice->token()).array())
            ids.append(p.toObject().value("userId").toString());
        ids.sort();
        return ids;
    }
    QStringList both() const
    {
        QStringList ids{m_alice->userId(), m_bob->userId()};
        ids.sort();
        return ids;
    }
    static QStringList shownIn(VoiceClient& client, const QString& conversationId)
    {
        QStringList ids;
        for (const QVariant& p : client.voice->calls()->participantsOf(conversationId))
            ids.append(p.toMap().value("userId").toString());
        ids.sort();
        return ids;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_h = std::make_unique<devserver::testing::Harness>();
        QVERIFY(m_h->started());
        m_alice = std::make_unique<VoiceClient>(*m_h, "alice", 440);
        m_bob = std::make_unique<VoiceClient>(*m_h, "bob", 660);
        QVERIFY(m_alice->realtimeStarted && m_bob->realtimeStarted);
        m_conversationId = m_h->request("POST", "/api/conversations/direct/" + m_bob->userId(), QByteArray(""), m_alice->token())
                               .json().value("id").toString();
        QVERIFY(!m_conversationId.isEmpty());
        for (VoiceClient* c : {m_alice.get(), m_bob.get()})
            QVERIFY(await(c->module->friends()->reloadConversation(m_conversationId), 10000));
    }

    void cleanup()
    {
        for (VoiceClient* c : {m_alice.get(), m_bob.get()}) {
            c->engine().leaveActiveVoiceSession();
            c->client->toasts()->reset();
        }
        QTRY_COMPARE_WITH_TIMEOUT(seated(), QStringList(), 10000);
    }

    void callRingJoinHearAndLeave()
    {
        test::ViewScreen alice(m_alice->client.client.get(), kScene);
        test::ViewScreen bob(m_bob->client.client.get(), kScene);
        QVERIFY(alice.root && bob.root);
        ToastLog aliceToasts(m_alice->client->toasts());
        ToastLog bobToasts(m_bob->client->toasts());
        m_alice->module->friends()->selectConversation(m_conversationId);
        m_bob->module->friends()->selectConversation(m_conversationId);
        QTRY_VERIFY(visibleIn(alice, "callButton") && visibleIn(bob, "callButton"));
        QTRY_VERIFY(visibleIn(bob, "callNobody"));
        QCOMPARE(textOf(alice, "callButton"), QStringLiteral("Call"));
        QCOMPARE(textOf(bob, "callJoinLeaveButton"), QStringLiteral("Join"));
        QVERIFY(!visibleIn(bob, "inboxVoice_" + m_conversationId));

        // Alice calls: she is in the call, and says so.
        QVERIFY(QQuickTest::qWaitForPolish(&alice.window));
        alice.click(alice.find("callButton"));
        QTRY_VERIFY_WITH_TIMEOUT(aliceToasts.texts.contains(QStringLiteral("Call notification sent")), 20000);
        QCOMPARE(m_alice->store().activeConversationId(), m_conversationId);
        QTRY_COMPARE(textOf(alice, "callJoinLeaveButton"), QStringLiteral("Leave"));
        QTRY_COMPARE(textOf(alice, "voiceLocationText"), QStringLiteral("bob"));

        // Bob is told, and sees her in the call: the toast, the inbox mark, the chip, her pill.
        QTRY_VERIFY_WITH_TIMEOUT(bobToasts.texts.contains(kRing), 10000);
        QTRY_COMPARE(textOf(bob, "inboxVoiceText_" + m_conversationId), QStringLiteral("In voice 1"));
        QVERIFY(visibleIn(bob, "inboxVoice_" + m_conversationId));
        QTRY_COMPARE(textOf(bob, "inboxSubtitle"), QStringLiteral("1 conversations • 1 with active voice"));
        QTRY_VERIFY(visibleIn(bob, "callParticipant_" + m_alice->userId()));
        QCOMPARE(textOf(bob, "callLiveChipText"), QStringLiteral("In voice 1"));
        QVERIFY(!visibleIn(bob, "callNobody"));
        // A ring does not join anybody.
        QCOMPARE(m_bob->store().activeScope(), QString());

        // Bob joins; each hears the other's tone.
        QVERIFY(QQuickTest::qWaitForPolish(&bob.window));
        bob.click(bob.find("callJoinLeaveButton"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(bob, "callJoinLeaveButton"), QStringLiteral("Leave"), 20000);
        QCOMPARE(m_bob->store().activeConversationId(), m_conversationId);
        QCOMPARE(seated(), both());
        QTRY_COMPARE_WITH_TIMEOUT(shownIn(*m_alice, m_conversationId), both(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleIn(alice, "callParticipant_" + m_bob->userId()), 10000);
        QTRY_COMPARE(textOf(alice, "callLiveChipText"), QStringLiteral("In voice 2"));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) > 0.02, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 20000);

        // The dock mutes the call: Alice hears Bob go silent and his pill says he is muted.
        QTRY_VERIFY(visibleIn(bob, "dockMuteButton"));
        bob.click(bob.find("dockMuteButton"));
        QTRY_VERIFY(m_bob->store().isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) < 0.005, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->participant(m_bob->userId()) && m_alice->participant(m_bob->userId())->isMuted, 10000);
        bob.click(bob.find("dockMuteButton"));
        QTRY_VERIFY(!m_bob->store().isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) > 0.02, 10000);

        // Bob leaves: the service frees his seat, Alice's list loses him, Bob still sees her call.
        bob.click(bob.find("callJoinLeaveButton"));
        QTRY_COMPARE(m_bob->store().activeScope(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(seated(), QStringList{m_alice->userId()}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(shownIn(*m_alice, m_conversationId), QStringList{m_alice->userId()}, 10000);
        QTRY_COMPARE(textOf(bob, "callJoinLeaveButton"), QStringLiteral("Join"));
        QTRY_COMPARE(shownIn(*m_bob, m_conversationId), QStringList{m_alice->userId()});
        QTRY_COMPARE(textOf(bob, "inboxVoiceText_" + m_conversationId), QStringLiteral("In voice 1"));

        // Alice leaves too: nobody is in the call anywhere.
        alice.click(alice.find("callJoinLeaveButton"));
        QTRY_COMPARE_WITH_TIMEOUT(seated(), QStringList(), 10000);
        QTRY_VERIFY(visibleIn(bob, "callNobody"));
        QTRY_VERIFY(!visibleIn(bob, "inboxVoice_" + m_conversationId));
    }

    // One voice session at a time: calling from a voice channel leaves the channel (on the service
    // too), and calling again while in the call only pings.
    void callFromAVoiceChannelLeavesIt()
    {
        const QString serverId = m_h->request("POST", "/api/servers", QJsonObject{{"name", "Crew"}}, m_alice->token()).json().value("id").toString();
        QVERIFY(test::openServer(*m_h, *m_alice, serverId));
        QString voiceId;
        for (const messaging::Channel& c : m_alice->SignedIn::store().channels(serverId))
            if (c.isVoice())
                voiceId = c.id;
        QVERIFY(!voiceId.isEmpty());
        const auto inChannel = [&] {
            QStringList ids;
            for (const QJsonValue& entry : m_h->request("GET", QStringLiteral("/api/servers/%1/voice-state").arg(serverId), QByteArray(),
                                                        m_alice->token()).array())
                for (const QJsonValue& p : entry.toObject().value("participants").toArray())
                    ids.append(p.toObject().value("userId").toString());
            return ids;
        };
        QVERIFY(await(m_alice->engine().joinVoiceChannel(voiceId), 20000));
        QCOMPARE(inChannel(), QStringList{m_alice->userId()});

        ToastLog aliceToasts(m_alice->client->toasts());
        ToastLog bobToasts(m_bob->client->toasts());
        QVERIFY(await(m_alice->voice->calls()->startCall(m_conversationId), 30000));
        QCOMPARE(m_alice->store().activeScope(), QStringLiteral("conversation"));
        QCOMPARE(m_alice->store().activeConversationId(), m_conversationId);
        QCOMPARE(inChannel(), QStringList());
        QCOMPARE(seated(), QStringList{m_alice->userId()});
        QCOMPARE(aliceToasts.texts, QStringList{QStringLiteral("Call notification sent")});

        // Calling again keeps the call (the same room) and pings once more.
        voice::Room* room = m_alice->engine().currentRoom();
        QTRY_COMPARE(bobToasts.texts.count(kRing), 1);
        QVERIFY(await(m_alice->voice->calls()->startCall(m_conversationId), 30000));
        QCOMPARE(m_alice->engine().currentRoom(), room);
        QTRY_COMPARE(bobToasts.texts.count(kRing), 2);
        // A ping never reaches the caller's own client.
        QVERIFY(!aliceToasts.texts.contains(kRing));
    }

    // A group's call button starts a group call and says so; the other member is rung with the
    // group's name.
    void groupCall()
    {
        const QString request = m_h->request("POST", "/api/friends/requests", QJsonObject{{"targetUserId", m_bob->userId()}}, m_alice->token())
                                    .json().value("friendshipId").toString();
        QCOMPARE(m_h->request("POST", "/api/friends/requests/" + request + "/accept", QByteArray(), m_bob->token()).status, 200);
        const QString groupId = m_h->request("POST", "/api/conversations/group",
                                             QJsonObject{{"memberUserIds", QJsonArray{m_bob->userId()}}, {"name", "Band"}}, m_alice->token())
                                    .json().value("id").toString();
        QVERIFY(!groupId.isEmpty());
        for (VoiceClient* c : {m_alice.get(), m_bob.get()})
            QVERIFY(await(c->module->friends()->reloadConversation(groupId), 10000));
        test::ViewScreen alice(m_alice->client.client.get(), kScene);
        QVERIFY(alice.root);
        m_alice->module->friends()->selectConversation(groupId);
        QTRY_COMPARE(textOf(alice, "callButton"), QStringLiteral("Start voice call"));
        ToastLog aliceToasts(m_alice->client->toasts());
        ToastLog bobToasts(m_bob->client->toasts());
        QVERIFY(QQuickTest::qWaitForPolish(&alice.window));
        alice.click(alice.find("callButton"));
        QTRY_VERIFY_WITH_TIMEOUT(aliceToasts.texts.contains(QStringLiteral("Group call notification sent")), 30000);
        QCOMPARE(m_alice->store().activeConversationId(), groupId);
        QTRY_VERIFY_WITH_TIMEOUT(bobToasts.texts.contains(QStringLiteral("alice is inviting you to voice chat for Band")), 10000);
        QTRY_COMPARE(shownIn(*m_bob, groupId), QStringList{m_alice->userId()});
        alice.click(alice.find("callJoinLeaveButton"));
        QTRY_COMPARE_WITH_TIMEOUT(m_alice->store().activeScope(), QString(), 10000);
        QTRY_COMPARE(shownIn(*m_bob, groupId), QStringList());
    }

    // Bob's hub connection drops while he sits in the call (his media room stays up): the service
    // frees his seat and Alice's list loses him, as if he had left.
    void droppedHubConnectionFreesTheSeat()
    {
        QVERIFY(await(m_alice->engine().joinConversationVoice(m_conversationId), 20000));
        QVERIFY(await(m_bob->engine().joinConversationVoice(m_conversationId), 20000));
        QCOMPARE(seated(), both());
        QTRY_COMPARE_WITH_TIMEOUT(shownIn(*m_alice, m_conversationId), both(), 15000);

        m_bob->client->realtime().stopSignalR();
        QTRY_COMPARE_WITH_TIMEOUT(seated(), QStringList{m_alice->userId()}, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_alice->store().conversationParticipants().value(m_conversationId).isEmpty()
                                     && !shownIn(*m_alice, m_conversationId).contains(m_bob->userId()),
                                 10000);
        m_bob->engine().leaveActiveVoiceSession();
        QVERIFY(m_bob->startRealtime());
    }
};

QTEST_MAIN(TestConversationCalls)
#include "tst_conversationcalls.moc"
