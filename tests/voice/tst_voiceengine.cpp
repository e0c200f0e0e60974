// The voice engine of real clients against the local service and its media relay: refused and
// unreachable joins, a leave that overtakes its grant, and the participant snapshots the hub keeps
// current. Microphones are test tones; remote audio goes to the room's mix.

#include "../messaging/MessagingTestSupport.h"

#include "Database.h"
#include "VoiceModule.h"
#include "storage/SessionStorage.h"

#include <QTest>


using namespace velmora;
using velmora::test::await;

namespace {

// A signed-in client with messaging and voice whose media stays inside the process: the
// microphone is a tone and the remote mix goes to the room's mixedAudio signal.
struct VoiceClient : test::SignedIn {
    VoiceClient(devserver::testing::Harness& harness, const QString& name, double toneHz)
        : SignedIn(harness, name)
    {
        voice = voice::installModule(*client, *module);
        voice::RoomOptions room;
        room.playbackSink = QStringLiteral("appsink");
        voice::MicrophoneOptions microphone;
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.4 freq=%1").arg(toneHz);
        voice->engine()->setMediaOptions(room, microphone);
    }
    voice::VoiceStore& store() const { return *voice->store(); }
    voice::VoiceEngine& engine() const { return *voice->engine(); }
    QStringList live() const
    {
        QStringList ids;
        for (const voice::VoiceParticipant& p : store().participants())
            ids.append(p.userId);
        ids.sort();
        return ids;
    }
    const voice::VoiceParticipant* participant(const QString& userId) const
    {
        for (const voice::VoiceParticipant& p : store().participants())
            if (p.userId == userId)
                return &p;
        return nullptr;
    }
    QStringList toasts() const
    {
        QStringList texts;
        core::ToastStore* toasts = client->toasts();
        for (int row = 0; row < toasts->rowCount(); ++row)
            texts.append(toasts->data(toasts->index(row), core::ToastStore::MessageRole).toString());
        return texts;
    }

    voice::VoiceModule* voice = nullptr;
};

} // namespace

class TestVoiceEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<devserver::testing::Harness> m_h;
    std::unique_ptr<VoiceClient> m_alice;
    std::unique_ptr<VoiceClient> m_bob;
    QString m_serverId;
    QString m_textId;
    QString m_voiceId;
    QString m_otherVoiceId;

    devserver::Database& db() { return *m_h->server().services().db; }
    QStringList serviceVoiceState(const QString& channelId)
    {
        QStringList ids;
        for (const QJsonValue& entry : m_h->request("GET", QStringLiteral("/api/servers/%1/voice-state").arg(m_serverId), QByteArray(), m_alice->token()).array())
            if (entry.toObject().value("channelId").toString() == channelId)
                for (const QJsonValue& p : entry.toObject().value("participants").toArray())
                    ids.append(p.toObject().value("userId").toString());
        return ids;
    }
    bool join(VoiceClient& who, const QString& channelId) { return await(who.engine().joinVoiceChannel(channelId), 20000); }

private Q_SLOTS:
    void initTestCase()
    {
        m_h = std::make_unique<devserver::testing::Harness>();
        QVERIFY(m_h->started());
        m_alice = std::make_unique<VoiceClient>(*m_h, "alice", 440);
        m_bob = std::make_unique<VoiceClient>(*m_h, "bob", 660);
        QVERIFY(m_alice->realtimeStarted && m_bob->realtimeStarted);
        m_serverId = m_h->request("POST", "/api/servers", QJsonObject{{"name", "Voice"}}, m_alice->token()).json().value("id").toString();
        test::inviteAndJoin(*m_h, m_serverId, m_alice->token(), m_bob->token());
        m_otherVoiceId = m_h->request("POST", QStringLiteral("/api/servers/%1/channels").arg(m_serverId),
                                      QJsonObject{{"name", "Second"}, {"type", "voice"}}, m_alice->token()).json().value("id").toString();
        for (VoiceClient* c : {m_alice.get(), m_bob.get()})
            QVERIFY(await(c->module->selection()->selectServer(m_serverId)));
        for (const messaging::Channel& c : m_alice->SignedIn::store().channels(m_serverId)) {
            if (c.isText())
                m_textId = c.id;
            else if (c.id != m_otherVoiceId)
                m_voiceId = c.id;
        }
        QVERIFY(!m_voiceId.isEmpty() && !m_textId.isEmpty() && !m_otherVoiceId.isEmpty());
    }

    void cleanup()
    {
        for (VoiceClient* c : {m_alice.get(), m_bob.get()}) {
            c->engine().leaveActiveVoiceSession();
            c->client->toasts()->reset();
        }
        db().execute(QStringLiteral("DELETE FROM permission_overrides"));
        db().execute(QStringLiteral("UPDATE members SET is_muted = 0"));
        QTRY_VERIFY(serviceVoiceState(m_voiceId).isEmpty());
    }

    void refusedGrantCleansUp()
    {
        QVERIFY(join(*m_alice, m_textId));
        QCOMPARE(m_alice->store().activeScope(), QString());
        QVERIFY(!m_alice->store().connecting());
        QCOMPARE(m_alice->engine().currentRoom(), nullptr);
        QVERIFY(!voice::VoiceResumeRecord::read(m_alice->client.sessionStorage));
        QCOMPARE(m_alice->toasts(), QStringList{"The voice channel could not be joined."});
    }

    // The media service cannot be reached: the join is undone, the service is told the user left,
    // the scope's own text is shown and no resume record is left behind.
    void unreachableMediaCleansUp()
    {
        QString& relayUrl = m_h->server().services().livekit.url;
        const QString realUrl = relayUrl;
        relayUrl = QStringLiteral("ws://127.0.0.1:1");
        const bool finished = join(*m_alice, m_voiceId);
        relayUrl = realUrl;
        QVERIFY(finished);
        QCOMPARE(m_alice->store().activeScope(), QString());
        QVERIFY(m_alice->store().participants().isEmpty());
        QVERIFY(!m_alice->store().connecting());
        QCOMPARE(m_alice->engine().currentRoom(), nullptr);
        QVERIFY(!voice::VoiceResumeRecord::read(m_alice->client.sessionStorage));
        QCOMPARE(m_alice->toasts(), QStringList{"The voice channel could not be joined."});
        QTRY_COMPARE(serviceVoiceState(m_voiceId), QStringList());
    }

    // Leaving before the grant arrived: the late grant is not used and the service lets go too.
    void leaveWhileTheGrantIsOnItsWay()
    {
        QFuture<void> joining = m_alice->engine().joinVoiceChannel(m_voiceId);
        QVERIFY(m_alice->store().connecting());
        m_alice->engine().leaveActiveVoiceSession();
        QVERIFY(!m_alice->store().connecting());
        QVERIFY(await(joining));
        QCOMPARE(m_alice->store().activeScope(), QString());
        QCOMPARE(m_alice->engine().currentRoom(), nullptr);
        QVERIFY(m_alice->toasts().isEmpty());
        QTRY_COMPARE(serviceVoiceState(m_voiceId), QStringList());
    }

    // Who sits in a channel reaches a client that is not in voice: the snapshot of its store and
    // the sidebar's copy, in joining order, with the user id standing in for a missing name.
    void snapshotsFollowTheHub()
    {
        QTRY_VERIFY(m_alice->store().channelParticipants().contains(m_voiceId));
        m_h->request("POST", QStringLiteral("/api/channels/%1/voice/join").arg(m_voiceId), QByteArray(""), m_bob->token());
        QTRY_COMPARE(m_alice->store().channelParticipants().value(m_voiceId).size(), 1);
        QCOMPARE(m_alice->store().channelParticipants().value(m_voiceId).first().displayName, QStringLiteral("bob"));
        QTRY_COMPARE(m_alice->SignedIn::store().voiceParticipants(m_voiceId).size(), 1);
        m_alice->client->realtimeHandlers().dispatch("VoiceStateChanged", QJsonObject{{"action", "joined"}, {"channelId", m_voiceId}, {"userId", "ghost"}});
        QCOMPARE(m_alice->store().channelParticipants().value(m_voiceId).last().displayName, QStringLiteral("ghost"));
        QCOMPARE(m_alice->SignedIn::store().voiceParticipants(m_voiceId).size(), 2);
        m_alice->client->realtimeHandlers().dispatch("VoiceStateChanged", QJsonObject{{"action", "left"}, {"channelId", m_voiceId}, {"userId", "ghost"}});
        m_h->request("POST", QStringLiteral("/api/channels/%1/voice/leave").arg(m_voiceId), QByteArray(""), m_bob->token());
        QTRY_VERIFY(m_alice->store().channelParticipants().value(m_voiceId).isEmpty());
        QTRY_VERIFY(m_alice->SignedIn::store().voiceParticipants(m_voiceId).isEmpty());
        // A reload of the server's structure brings the service's snapshot, not a stale one.
        QVERIFY(await(m_alice->module->selection()->resyncServer(m_serverId)));
        QVERIFY(m_alice->store().channelParticipants().value(m_voiceId).isEmpty());
    }

};

QTEST_MAIN(TestVoiceEngine)
#include "tst_voiceengine.moc"
