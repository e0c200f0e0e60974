// The voice engine of two real clients against the local service and its media relay: joining,
// hearing each other, mute and deafen, listen-only and server-muted grants, failed joins,
// leaving and forced moves. Microphones are test tones; remote audio is read from the mix.

#include "VoiceTestSupport.h"

#include "Database.h"
#include "VoiceModule.h"
#include "storage/SessionStorage.h"

#include "VoiceEndpoints.h"
#include "media/MediaRelay.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace velmora;
using velmora::test::await;

using test::VoiceClient;
using test::mixLevel;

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
        QTRY_VERIFY_WITH_TIMEOUT(serviceVoiceState(m_voiceId).isEmpty(), 15000);
    }

    void twoClientsHearEachOther()
    {
        QVERIFY(join(*m_alice, m_voiceId));
        voice::VoiceStore& a = m_alice->store();
        QCOMPARE(a.activeChannelId(), m_voiceId);
        QVERIFY(!a.connecting());
        QVERIFY(!a.isMuted());
        QVERIFY(a.canPublishMicrophone());
        QCOMPARE(m_alice->live(), QStringList{m_alice->userId()});
        QCOMPARE(m_alice->engine().appliedMicrophoneEnabled(), std::optional(true));
        const auto resume = voice::VoiceResumeRecord::read(m_alice->client.sessionStorage);
        QVERIFY(resume);
        QCOMPARE(*resume, (voice::VoiceResumeRecord{"channel", m_voiceId, m_serverId}));
        // Bob, not in voice, sees Alice in the channel's snapshot and in the sidebar's copy of it.
        QTRY_COMPARE(m_bob->store().channelParticipants().value(m_voiceId).size(), 1);
        QTRY_COMPARE(m_bob->SignedIn::store().voiceParticipants(m_voiceId).size(), 1);

        QVERIFY(join(*m_bob, m_voiceId));
        QStringList both{m_alice->userId(), m_bob->userId()};
        both.sort();
        QTRY_COMPARE(m_alice->live(), both);
        QTRY_COMPARE(m_bob->live(), both);
        QCOMPARE(m_alice->store().channelParticipants().value(m_voiceId).size(), 2);

        // Bob hears Alice's tone; Alice's mute reaches Bob's list and silences her.
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 15000);
        // Her own entry speaks from her own microphone's level; muting puts it out at once.
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->participant(m_alice->userId())->isSpeaking, 10000);
        QVERIFY(await(m_alice->engine().toggleMute()));
        QVERIFY(!m_alice->participant(m_alice->userId())->isSpeaking);
        QVERIFY(m_alice->store().isMuted());
        QVERIFY(m_alice->store().manualMutePreference());
        QTRY_VERIFY_WITH_TIMEOUT(m_bob->participant(m_alice->userId()) && m_bob->participant(m_alice->userId())->isMuted, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) < 0.005, 10000);
        QVERIFY(await(m_alice->engine().toggleMute()));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 10000);

        // Deafened, Bob hears nothing and is forced silent; undeafening restores both.
        QVERIFY(await(m_bob->engine().toggleDeafen()));
        QVERIFY(m_bob->store().isDeafened());
        QVERIFY(m_bob->store().isMuted());
        QCOMPARE(m_bob->engine().appliedMicrophoneEnabled(), std::optional(false));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) < 0.005, 10000);
        QVERIFY(await(m_bob->engine().toggleDeafen()));
        QVERIFY(!m_bob->store().isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 10000);

        // A local mute of Alice in Bob's settings takes her out of his mix.
        m_bob->client->settings()->setMemberLocallyMuted(m_serverId, m_alice->userId(), true);
        QCOMPARE(m_bob->engine().participantVolume(m_alice->userId()), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) < 0.005, 10000);
        m_bob->client->settings()->setMemberLocallyMuted(m_serverId, m_alice->userId(), false);

        // Leaving: Alice's session is reset and the service and Bob know she is gone.
        m_alice->engine().leaveActiveVoiceSession();
        QCOMPARE(m_alice->store().activeScope(), QString());
        QVERIFY(!voice::VoiceResumeRecord::read(m_alice->client.sessionStorage));
        QTRY_COMPARE(m_bob->live(), QStringList{m_bob->userId()});
        QTRY_COMPARE(serviceVoiceState(m_voiceId), QStringList{m_bob->userId()});
        // The snapshots survive leaving.
        QCOMPARE(m_alice->store().channelParticipants().value(m_voiceId).size(), 1);
    }

    void joiningAnotherChannelLeavesTheFirst()
    {
        QVERIFY(join(*m_alice, m_voiceId));
        QVERIFY(join(*m_alice, m_voiceId)); // already there: nothing happens
        QCOMPARE(m_alice->store().activeChannelId(), m_voiceId);
        QVERIFY(join(*m_alice, m_otherVoiceId));
        QCOMPARE(m_alice->store().activeChannelId(), m_otherVoiceId);
        QTRY_COMPARE(serviceVoiceState(m_voiceId), QStringList());
        QCOMPARE(serviceVoiceState(m_otherVoiceId), QStringList{m_alice->userId()});

        // A forced move from the hub applies only to the channel the user is in.
        m_alice->client->realtimeHandlers().dispatch("VoiceChannelMoveRequested", QJsonObject{{"fromChannelId", m_textId}, {"toChannelId", m_voiceId}});
        QCOMPARE(m_alice->store().activeChannelId(), m_otherVoiceId);
        m_alice->client->realtimeHandlers().dispatch("VoiceChannelMoveRequested", QJsonObject{{"fromChannelId", m_otherVoiceId}, {"toChannelId", m_voiceId}});
        QTRY_COMPARE_WITH_TIMEOUT(m_alice->store().activeChannelId(), m_voiceId, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_alice->store().connecting(), 20000);
        QTRY_COMPARE(serviceVoiceState(m_otherVoiceId), QStringList());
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
        // The service state is only worth reading once the late grant came back and the leave
        // that follows it was answered.
        bool leaveAnswered = false;
        const QMetaObject::Connection watch = connect(
            m_alice->client->apiClient().network(), &QNetworkAccessManager::finished, this,
            [&leaveAnswered](QNetworkReply* reply) { leaveAnswered |= reply->url().path().endsWith(QLatin1String("/voice/leave")); });
        QFuture<void> joining = m_alice->engine().joinVoiceChannel(m_voiceId);
        QVERIFY(m_alice->store().connecting());
        m_alice->engine().leaveActiveVoiceSession();
        QVERIFY(!m_alice->store().connecting());
        QVERIFY(await(joining));
        QCOMPARE(m_alice->store().activeScope(), QString());
        QCOMPARE(m_alice->engine().currentRoom(), nullptr);
        QVERIFY(m_alice->toasts().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(leaveAnswered, 15000);
        disconnect(watch);
        QCOMPARE(serviceVoiceState(m_voiceId), QStringList());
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

    // A mute that does not come from the mute button: the service's server mute (hub event) or
    // the media service muting the track. Engine, store and room agree at once (the other side
    // hears silence, the store shows muted), and lifting it works with one step: the service's
    // unmute, or one press of the mute button after the media service's mute.
    void muteFromTheServiceReachesEngineAndStore_data()
    {
        QTest::addColumn<bool>("byHub"); // else: the media service mutes the track
        QTest::newRow("server mute from the hub") << true;
        QTest::newRow("track muted by the media service") << false;
    }
    void muteFromTheServiceReachesEngineAndStore()
    {
        QFETCH(bool, byHub);
        QVERIFY(join(*m_alice, m_voiceId));
        QVERIFY(join(*m_bob, m_voiceId));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 15000);

        if (byHub) {
            // The hub event follows the stored flag; the member list of this client is stale.
            db().execute(QStringLiteral("UPDATE members SET is_muted = 1 WHERE user_id = ?"), {m_alice->userId()});
            m_alice->client->realtimeHandlers().dispatch("ServerMuteStateChanged", QJsonObject{{"serverId", m_serverId}, {"isMuted", true}});
            QCOMPARE(m_alice->toasts(), QStringList{"You are server-muted in this server. You can keep listening."});
        } else {
            QVERIFY(m_h->server().services().relay->mutePublishedTrack(devserver::VoiceEndpoints::channelRoomName(m_voiceId),
                                                                        m_alice->userId(), QStringLiteral("microphone"), true));
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->store().isMuted(), 10000);
        QCOMPARE(m_alice->engine().appliedMicrophoneEnabled(), std::optional(false));
        QVERIFY(m_alice->participant(m_alice->userId())->isMuted);
        QTRY_VERIFY_WITH_TIMEOUT(m_bob->participant(m_alice->userId()) && m_bob->participant(m_alice->userId())->isMuted, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) < 0.005, 10000);

        if (byHub) {
            // While server-muted the button only explains; the unmute from the hub opens the
            // microphone again (the user never pressed mute).
            m_alice->client->toasts()->reset();
            QVERIFY(await(m_alice->engine().toggleMute()));
            QCOMPARE(m_alice->toasts(), QStringList{"You are server-muted in this server. You can listen, but you cannot turn on the microphone."});
            QVERIFY(m_alice->store().isMuted());
            db().execute(QStringLiteral("UPDATE members SET is_muted = 0 WHERE user_id = ?"), {m_alice->userId()});
            m_alice->client->realtimeHandlers().dispatch("ServerMuteStateChanged", QJsonObject{{"serverId", m_serverId}, {"isMuted", false}});
        } else {
            // The button shows the mute, and one press lifts it.
            QVERIFY(m_alice->store().manualMutePreference());
            QVERIFY(await(m_alice->engine().toggleMute()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_alice->store().isMuted(), 10000);
        QVERIFY(!m_alice->store().manualMutePreference());
        QCOMPARE(m_alice->engine().appliedMicrophoneEnabled(), std::optional(true));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 15000);
    }

    // The published microphone fails mid-call (a device that went away): the user stays in the
    // channel, listening, muted, with the microphone-failure toast; the other side sees the
    // microphone off.
    // The relay cuts Alice's signalling socket mid-call: her badge says she is reconnecting, she is
    // back in the same channel within seconds without a toast, Bob never lists her twice and
    // hears her again.
    void lostSignallingRejoinsTheChannel()
    {
        QVERIFY(join(*m_alice, m_voiceId));
        QVERIFY(join(*m_bob, m_voiceId));
        QStringList both{m_alice->userId(), m_bob->userId()};
        both.sort();
        QTRY_COMPARE(m_bob->live(), both);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 15000);

        int most = 0;
        const auto countAlice = [&] {
            const voice::ParticipantList& list = m_bob->store().participants();
            most = std::max<int>(most, int(std::count_if(list.cbegin(), list.cend(),
                                                         [&](const voice::VoiceParticipant& p) { return p.userId == m_alice->userId(); })));
        };
        const auto counting = connect(&m_bob->store(), &voice::VoiceStore::participantsChanged, this, countAlice);
        QStringList qualities;
        const auto watching = connect(&m_alice->store(), &voice::VoiceStore::flagsChanged, this, [&] {
            if (qualities.value(qualities.size() - 1) != m_alice->store().connectionQuality())
                qualities << m_alice->store().connectionQuality();
        });
        voice::Room* room = m_alice->engine().currentRoom();
        QSignalSpy reconnected(room, &voice::Room::reconnected);

        QVERIFY(m_h->server().services().relay->dropSignalling(devserver::VoiceEndpoints::channelRoomName(m_voiceId), m_alice->userId()));
        QVERIFY(reconnected.wait(5000) || !reconnected.isEmpty());
        QVERIFY(qualities.contains(QStringLiteral("reconnecting")));
        QVERIFY(m_alice->store().connectionQuality() != QLatin1String("reconnecting"));
        QCOMPARE(m_alice->engine().currentRoom(), room);
        QCOMPARE(m_alice->store().activeChannelId(), m_voiceId);
        QVERIFY(!m_alice->store().isMuted());
        QVERIFY(m_alice->toasts().isEmpty());
        QTRY_COMPARE(m_bob->live(), both);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 15000);
        countAlice();
        QCOMPARE(most, 1);
        disconnect(counting);
        disconnect(watching);
    }

    // The relay will not take Alice back after cutting her socket: she is told once that the
    // channel could not be joined, and her session ends as a failed join does: the service hears
    // she left (Bob no longer lists her, not even in the channel's snapshot) and there is no
    // resume record to rejoin from after a reload.
    void refusedRejoinEndsTheCallOnce()
    {
        QVERIFY(join(*m_alice, m_voiceId));
        QVERIFY(join(*m_bob, m_voiceId));
        QTRY_COMPARE(m_bob->live().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 15000);
        devserver::MediaRelay& relay = *m_h->server().services().relay;
        const QString roomName = devserver::VoiceEndpoints::channelRoomName(m_voiceId);
        relay.setJoinRefused(roomName, m_alice->userId(), true);
        const auto lift = qScopeGuard([&] { relay.setJoinRefused(roomName, m_alice->userId(), false); });
        QSignalSpy disconnected(m_alice->engine().currentRoom(), &voice::Room::disconnected);

        QVERIFY(relay.dropSignalling(roomName, m_alice->userId()));
        QVERIFY(disconnected.wait(15000));
        QCOMPARE(m_alice->store().activeScope(), QString());
        QVERIFY(!m_alice->engine().currentRoom());
        QCOMPARE(m_alice->store().connectionQuality(), QStringLiteral("unknown"));
        QCOMPARE(m_alice->toasts(), QStringList{QStringLiteral("The voice channel could not be joined.")});
        QVERIFY(!voice::VoiceResumeRecord::read(m_alice->client.sessionStorage));
        QTRY_COMPARE_WITH_TIMEOUT(m_bob->live(), QStringList{m_bob->userId()}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(serviceVoiceState(m_voiceId), QStringList{m_bob->userId()}, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) < 0.005, 10000);
        // Nothing more comes later.
        QCOMPARE(m_alice->toasts().size(), 1);
    }

    void microphoneFailureMidCallIsShown()
    {
        voice::RoomOptions room;
        room.playbackSink = QStringLiteral("appsink");
        voice::MicrophoneOptions failing;
        // Stops with an error after 500 buffers of 10 ms, well after the join.
        failing.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.4 freq=440 samplesperbuffer=480 "
                                                "! identity error-after=500");
        m_alice->engine().setMediaOptions(room, failing);
        const auto restore = qScopeGuard([&] {
            voice::MicrophoneOptions tone;
            tone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.4 freq=440");
            m_alice->engine().setMediaOptions(room, tone);
        });
        QVERIFY(join(*m_alice, m_voiceId));
        QVERIFY(join(*m_bob, m_voiceId));

        const QString failure = "You joined the voice channel, but the microphone could not be enabled. Check browser permission.";
        QTRY_COMPARE_WITH_TIMEOUT(m_alice->toasts(), QStringList{failure}, 30000);
        QVERIFY(m_alice->store().isMuted());
        QVERIFY(m_alice->participant(m_alice->userId())->isMuted);
        QCOMPARE(m_alice->engine().appliedMicrophoneEnabled(), std::optional(false));
        QCOMPARE(m_alice->store().activeChannelId(), m_voiceId);
        QVERIFY(m_alice->engine().currentRoom());
        QTRY_VERIFY_WITH_TIMEOUT(m_bob->participant(m_alice->userId()) && m_bob->participant(m_alice->userId())->isMuted, 10000);
    }

    void listenOnlyAndServerMuted_data()
    {
        QTest::addColumn<bool>("serverMuted"); // else: no Speak in the channel
        QTest::addColumn<QString>("joinToast");
        QTest::addColumn<QString>("muteToast");
        QTest::newRow("no Speak") << false << "You joined the voice channel. You do not have permission to speak in this channel."
                                  << "You do not have permission to speak in this channel. You can remain in listen-only mode.";
        QTest::newRow("server-muted") << true << ""
                                      << "You are server-muted in this server. You can listen, but you cannot turn on the microphone.";
    }
    void listenOnlyAndServerMuted()
    {
        QFETCH(bool, serverMuted);
        QFETCH(QString, joinToast);
        QFETCH(QString, muteToast);
        if (serverMuted) {
            db().execute(QStringLiteral("UPDATE members SET is_muted = 1 WHERE user_id = ?"), {m_bob->userId()});
            QVERIFY(await(m_bob->module->selection()->resyncServer(m_serverId)));
        } else {
            db().execute(QStringLiteral("INSERT INTO permission_overrides (id, server_id, channel_id, target_type, target_user_id, deny_permissions) "
                                        "VALUES ('deny-speak', ?, ?, 'Member', ?, 'Speak')"),
                         {m_serverId, m_voiceId, m_bob->userId()});
        }
        QSignalSpy muted(&m_bob->store(), &voice::VoiceStore::flagsChanged);
        QVERIFY(join(*m_bob, m_voiceId));
        QCOMPARE(m_bob->store().activeChannelId(), m_voiceId);
        QVERIFY(m_bob->store().isMuted());
        QCOMPARE(m_bob->store().canPublishMicrophone(), serverMuted);
        QVERIFY(m_bob->participant(m_bob->userId())->isMuted);
        QCOMPARE(m_bob->toasts(), joinToast.isEmpty() ? QStringList() : QStringList{joinToast});

        m_bob->client->toasts()->reset();
        QVERIFY(await(m_bob->engine().toggleMute()));
        QCOMPARE(m_bob->toasts(), QStringList{muteToast});
        QVERIFY(!m_bob->store().manualMutePreference());
        QVERIFY(m_bob->store().isMuted());

        // Alice in the same room hears nothing from Bob.
        QVERIFY(join(*m_alice, m_voiceId));
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->participant(m_bob->userId()), 10000);
        QVERIFY(mixLevel(m_alice->engine().currentRoom(), 1500) < 0.005);
    }
};

QTEST_MAIN(TestVoiceEngine)
#include "tst_voiceengine.moc"
