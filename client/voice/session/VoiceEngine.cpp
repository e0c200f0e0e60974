/*
 * Drives one voice session at a time, in a channel or a conversation, between the service's join
 * and leave calls, a media Room and the VoiceStore the UI reads. A join asks the service for a
 * grant, builds and connects the Room, publishes the microphone and only then adds the remote
 * participants. Every step carries the generation number taken when the join started, and
 * m_generation is bumped on each leave, so a step that finds a newer generation only releases its
 * waiters and, where the service may hold a grant, sends a leave. Room signals keep participant
 * flags, speakers, screen shares and the quality badge current. The microphone state is derived
 * from deafen, manual mute, server mute and push-to-talk, and applied through a queue that runs
 * one change at a time.
 */
#include "VoiceEngine.h"

#include "VoiceStore.h"

#include "ClientContext.h"
#include "session/AuthStore.h"
#include "storage/SessionStorage.h"

#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVoiceEngine, "velmora.voice")

namespace velmora::voice {

namespace {
// These strings are stored as the store's connection quality; Unknown, and any other value, reads
// "unknown".
QString qualityName(ConnectionQuality quality)
{
    switch (quality) {
    case ConnectionQuality::Excellent: return QStringLiteral("excellent");
    case ConnectionQuality::Good: return QStringLiteral("good");
    case ConnectionQuality::Poor: return QStringLiteral("poor");
    case ConnectionQuality::Lost: return QStringLiteral("lost");
    case ConnectionQuality::Unknown: break;
    }
    return QStringLiteral("unknown");
}

bool isMicrophoneAudio(const TrackPublication& publication)
{
    return publication.source == TrackSource::Microphone && publication.kind == TrackKind::Audio;
}

bool isScreenSource(const TrackPublication& publication)
{
    return publication.source == TrackSource::ScreenShare || publication.source == TrackSource::ScreenShareAudio;
}

// Returned by calls that have nothing to wait for.
QFuture<void> ready() { return QtFuture::makeReadyFuture(); }
} // namespace

VoiceEngine::VoiceEngine(core::ClientContext& client, VoiceStore& store, ServerLookup servers, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
    , m_servers(std::move(servers))
{
    core::SettingsStore* settings = client.settings();
    // Noise suppression changes apply live to a connected room; the next microphone publish reads
    // the setting again.
    connect(settings, &core::SettingsStore::noiseSuppressionEnabledChanged, this, [this, settings] {
        if (m_room)
            m_room->setNoiseSuppressionEnabled(settings->noiseSuppressionEnabled());
    });
    connect(settings, &core::SettingsStore::voiceActivationModeChanged, this, [this, settings] {
        // Leaving push-to-talk mode drops a held key, so switching back later does not start with
        // the microphone open.
        if (settings->voiceActivationMode() != QLatin1String("push-to-talk") && m_pushToTalkPressed) {
            m_pushToTalkPressed = false;
            m_store.setPushToTalkPressed(false);
        }
        if (m_room)
            syncMicrophoneEnabled();
    });
    // Both volume settings lead to the same full reapply over every remote participant.
    connect(settings, &core::SettingsStore::localMutedUsersChanged, this, &VoiceEngine::applyAllVolumes);
    connect(settings, &core::SettingsStore::memberVolumesChanged, this, &VoiceEngine::applyAllVolumes);
}

VoiceEngine::~VoiceEngine()
{
    if (m_room) {
        // Room signals are cut first, so the disconnect below does not call back into an engine
        // that is being destroyed.
        QObject::disconnect(m_room, nullptr, this, nullptr);
        m_room->disconnect();
    }
}

void VoiceEngine::setMediaOptions(RoomOptions room, MicrophoneOptions microphone)
{
    m_roomOptions = std::move(room);
    m_microphoneOptions = std::move(microphone);
}

QString VoiceEngine::currentUserId() const
{
    const auto& user = m_client.auth()->user();
    return user ? user->id : QString();
}

// ---- derived values ----

QString VoiceEngine::serverOfChannel(const QString& channelId) const
{
    // Empty when there is no channel or no lookup was supplied, as in a conversation.
    return channelId.isEmpty() || !m_servers.serverOfChannel ? QString() : m_servers.serverOfChannel(channelId);
}

bool VoiceEngine::isServerMutedHere() const
{
    const QString serverId = serverOfChannel(m_store.activeChannelId());
    if (serverId.isEmpty())
        return false;
    // A mute reported for this server through syncServerVoiceMuteState takes precedence over the
    // lookup; the map is cleared on leave.
    if (const auto reported = m_reportedServerMutes.constFind(serverId); reported != m_reportedServerMutes.cend())
        return *reported;
    return m_servers.isSelfServerMuted && m_servers.isSelfServerMuted(serverId);
}

// Deafen, manual mute and server mute each force the microphone off. After that, push-to-talk mode
// needs the key held, and any other mode leaves it open.
bool VoiceEngine::desiredMicrophoneEnabled() const
{
    if (m_store.isDeafened() || m_manualMutePreference || isServerMutedHere())
        return false;
    if (m_client.settings()->voiceActivationMode() == QLatin1String("push-to-talk"))
        return m_pushToTalkPressed;
    return true;
}

double VoiceEngine::participantVolume(const QString& userId) const
{
    const QString serverId = serverOfChannel(m_store.activeChannelId());
    if (serverId.isEmpty())
        return 1.0;
    const core::SettingsStore* settings = m_client.settings();
    if (settings->localMutedUsersByServer().value(serverId).contains(userId))
        return 0.0;
    // Volumes are stored as percentages with 100 as the default: a stored 50 gives a gain of 0.5,
    // and a missing entry gives 1.0. A locally muted user gets 0 whatever the volume, and outside
    // a server (no server id) every gain is 1.0.
    return settings->memberVolumesByServer().value(serverId).value(userId, 100) / 100.0;
}

// ---- joining ----

QFuture<void> VoiceEngine::joinVoiceChannel(const QString& channelId)
{
    return joinVoiceRoom(VoiceStore::kChannel, channelId,
                         [this, channelId] { return m_client.api().messages.joinVoice(channelId); },
                         QStringLiteral("voice.service.channelJoinFailed"));
}

QFuture<void> VoiceEngine::joinConversationVoice(const QString& conversationId)
{
    return joinVoiceRoom(VoiceStore::kConversation, conversationId,
                         [this, conversationId] { return m_client.api().conversations.joinVoice(conversationId); },
                         QStringLiteral("voice.service.conversationJoinFailed"));
}

QFuture<void> VoiceEngine::joinVoiceRoom(const QString& scope, const QString& roomId, GrantRequest requestGrant,
                                         const QString& failureKey)
{
    const QString activeId = scope == VoiceStore::kChannel ? m_store.activeChannelId() : m_store.activeConversationId();
    // Joining the room that is already active, or an empty id, does nothing. Any other active or
    // pending session is left first, which also bumps the generation.
    if (roomId.isEmpty() || (m_store.activeScope() == scope && activeId == roomId))
        return ready();
    if (m_room || m_store.connecting())
        leaveActiveVoiceSession();

    // The generation that identifies this join; every later callback compares itself against it.
    const int generation = ++m_generation;
    // The returned future finishes when finishJoin runs for this generation or a newer one,
    // whether the join succeeded, failed or was overtaken.
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    m_joinWaiters.emplace_back(generation, waiter);
    m_store.setConnecting(true);
    m_store.setConnectionQuality(QStringLiteral("unknown"));

    // A cancelled or failed grant request goes to failJoin. So does an exception thrown inside
    // onGrant, because it passes on to the onFailed handler chained after it.
    requestGrant()
        .then(this, [this, generation, scope, roomId, failureKey](const QJsonValue& answer) {
            onGrant(generation, scope, roomId, answer, failureKey);
        })
        .onCanceled(this, [this, generation, scope, roomId, failureKey] { failJoin(generation, scope, roomId, failureKey); })
        .onFailed(this, [this, generation, scope, roomId, failureKey] { failJoin(generation, scope, roomId, failureKey); });
    return waiter->future();
}

void VoiceEngine::onGrant(int generation, const QString& scope, const QString& roomId, const QJsonValue& answer,
                          const QString& failureKey)
{
    if (generation != m_generation) {
        // Left (or moved on) while the grant was on its way: the service must not keep us there.
        sendLeave(scope, roomId);
        finishJoin(generation);
        return;
    }
    const bool conversation = scope == VoiceStore::kConversation;
    const VoiceJoinGrant grant = VoiceJoinGrant::fromJson(answer.toObject(), conversation);
    // The engine is the room's parent until teardownRoom schedules its deletion.
    auto* room = new Room(m_roomOptions, this);
    m_room = room;
    m_store.setRoom(room);
    m_store.setSessionPublishCapabilities(grant.canPublishMicrophone, grant.canShareScreen);
    // A conversation starts unmuted, a channel follows the server mute, and without the microphone
    // grant the user is muted either way.
    if (conversation) {
        m_store.setActiveConversation(roomId);
        m_store.setMuted(false);
    } else {
        m_store.setActiveChannel(roomId);
        m_store.setMuted(isServerMutedHere());
    }
    if (!grant.canPublishMicrophone)
        m_store.setMuted(true);
    m_store.setParticipants(grant.participants);
    // Room events are subscribed before connecting. The missing-URL check comes after that, and
    // its throw reaches failJoin, which tears the new room down again.
    subscribeRoomEvents(room);
    if (grant.url.isEmpty() || grant.token.isEmpty())
        throw RoomError("the join grant carries no media URL or token");
    room->connect(grant.url, grant.token)
        .then(this, [this, generation, scope, roomId, failureKey] { onConnected(generation, scope, roomId, failureKey); })
        .onCanceled(this, [this, generation, scope, roomId, failureKey] { failJoin(generation, scope, roomId, failureKey); })
        .onFailed(this, [this, generation, scope, roomId, failureKey] {
            try {
                // Rethrown only so the message can be logged; typed and untyped failures alike
                // still go to failJoin.
                std::rethrow_exception(std::current_exception());
            } catch (const std::exception& error) {
                qCWarning(lcVoiceEngine) << "[voice] media connect failed:" << error.what();
            } catch (...) {
            }
            failJoin(generation, scope, roomId, failureKey);
        });
}

void VoiceEngine::onConnected(int generation, const QString& scope, const QString& roomId, const QString& failureKey)
{
    // A join that has been overtaken stops here and only releases its waiters.
    if (!isCurrent(generation)) {
        finishJoin(generation);
        return;
    }
    const QString serverId = scope == VoiceStore::kChannel ? serverOfChannel(roomId) : QString();
    // The resume record (scope, room and server) lets a reload rejoin; it is written only after
    // the media connect has succeeded.
    VoiceResumeRecord{scope, roomId, serverId}.write(m_client.sessionStorage());

    // The local participant is added from the room, not from the grant, so its flags reflect the
    // room's own microphone state.
    const RoomParticipant local = m_room->localParticipant();
    m_store.addParticipant(mapParticipant(local));
    refreshFlags(local);
    m_store.setConnectionQuality(qualityName(local.connectionQuality));
    syncScreenShares();

    // Without publish permission the user joins as a listener: muted, told so, and with the join
    // finished without a microphone.
    if (m_store.canPublishMicrophone()) {
        publishMicrophone(generation, failureKey);
        return;
    }
    m_store.setMuted(true);
    setSelfMutedNotSpeaking();
    m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("voice.service.joinNoSpeak")));
    addRemoteParticipants(generation);
    finishJoin(generation);
}

void VoiceEngine::publishMicrophone(int generation, const QString& failureKey)
{
    Q_UNUSED(failureKey)
    MicrophoneOptions options = m_microphoneOptions;
    // A device set in the media options wins; otherwise the device chosen in settings is used.
    if (options.deviceId.isEmpty())
        options.deviceId = m_client.settings()->micDeviceId();
    options.noiseSuppression = m_client.settings()->noiseSuppressionEnabled();
    // A publish that fails or is cancelled does not fail the join: the user stays in the room,
    // muted, and the remote participants are still added.
    auto micFailed = [this, generation] {
        if (!isCurrent(generation)) {
            finishJoin(generation);
            return;
        }
        qCWarning(lcVoiceEngine) << "[voice] microphone publish skipped";
        // Any partial publication is removed before the user is marked muted.
        m_room->unpublishMicrophone();
        m_appliedMicrophoneEnabled = false;
        m_store.setMuted(true);
        setSelfMutedNotSpeaking();
        m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("voice.service.joinMicFailed")));
        addRemoteParticipants(generation);
        finishJoin(generation);
    };
    m_room->publishMicrophone(options)
        .then(this, [this, generation](const TrackPublication&) {
            if (!isCurrent(generation)) {
                finishJoin(generation);
                return;
            }
            // The new track is first brought to the desired state, for example closed while
            // push-to-talk is not held, before remote participants are added and the join
            // finishes.
            syncMicrophoneEnabled().then(this, [this, generation] {
                if (isCurrent(generation)) {
                    refreshFlags(m_room->localParticipant());
                    addRemoteParticipants(generation);
                }
                finishJoin(generation);
            });
        })
        .onCanceled(this, micFailed)
        .onFailed(this, micFailed);
}

void VoiceEngine::addRemoteParticipants(int generation)
{
    if (!isCurrent(generation))
        return;
    // Each participant's audio is attached unless the user is deafened, and its volume is applied.
    for (const RoomParticipant& participant : m_room->remoteParticipants())
        addRoomParticipant(participant);
    syncScreenShares();
}

void VoiceEngine::failJoin(int generation, const QString& scope, const QString& roomId, const QString& failureKey)
{
    if (generation != m_generation) {
        // Left while this join was under way (e.g. during the media connect, before the session
        // had a scope to leave): the service may hold the grant, so it is told too.
        sendLeave(scope, roomId);
        finishJoin(generation);
        return;
    }
    qCWarning(lcVoiceEngine) << "[voice] join failed";
    // The current join failed, so the session is cleaned up fully, the service is told, and the
    // resume record is dropped so a reload does not retry.
    teardownRoom();
    resetInputState();
    sendLeave(scope, roomId);
    VoiceResumeRecord::remove(m_client.sessionStorage());
    // The scope's own text, never the service's error code.
    m_client.toasts()->error(m_client.i18n()->translate(failureKey));
    m_store.resetConnection();
    finishJoin(generation);
}

void VoiceEngine::finishJoin(int generation)
{
    // An older generation leaves the connecting flag to the newer join.
    if (generation == m_generation)
        m_store.setConnecting(false);
    for (auto it = m_joinWaiters.begin(); it != m_joinWaiters.end();) {
        // Every waiter up to this generation finishes, so an overtaken join resolves instead of
        // waiting forever. With waiters 3 and 4, finishJoin(4) finishes both and finishJoin(3)
        // only the first.
        if (it->first <= generation) {
            it->second->finish();
            it = m_joinWaiters.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- leaving ----

void VoiceEngine::leaveActiveVoiceSession()
{
    // Scope and id are read before resetConnection clears them, because sendLeave needs them.
    const QString scope = m_store.activeScope();
    const QString roomId = scope == VoiceStore::kChannel ? m_store.activeChannelId() : m_store.activeConversationId();
    ++m_generation; // a join still on its way is stale from here on
    if (m_room) {
        // Both kinds of remote audio are detached before the room is torn down.
        for (const RoomParticipant& participant : m_room->remoteParticipants()) {
            m_room->setAudioAttached(participant.identity, TrackSource::Microphone, false);
            m_room->setAudioAttached(participant.identity, TrackSource::ScreenShareAudio, false);
        }
    }
    teardownRoom();
    resetInputState();
    VoiceResumeRecord::remove(m_client.sessionStorage());
    // With no active scope, as for a join still waiting on its grant, nothing is sent here; that
    // join's own callback sends the leave when it sees the newer generation.
    if (!scope.isEmpty())
        sendLeave(scope, roomId);
    m_store.resetConnection();
    // Releases every pending join waiter, including the one overtaken by the increment above.
    finishJoin(m_generation);
}

void VoiceEngine::teardownRoom()
{
    if (!m_room)
        return;
    Room* room = m_room;
    // Cleared before disconnecting, so handlers that check m_room see no room.
    m_room = nullptr;
    QObject::disconnect(room, nullptr, this, nullptr);
    // Leaving the room ends the microphone's publication with it: the room stops its whole media
    // pipeline first and only then drops the capture. Unpublishing on its own beforehand would stop
    // the capture under a running pipeline for nothing.
    room->disconnect();
    // deleteLater, because this also runs from inside the room's own disconnected signal.
    room->deleteLater();
    m_store.setRoom(nullptr);
}

void VoiceEngine::resetInputState()
{
    // Everything that shaped the microphone decision goes back to defaults, so the next session
    // starts without a manual mute or a held key.
    m_reportedServerMutes.clear();
    m_manualMutePreference = false;
    m_pushToTalkPressed = false;
    // Reset to no value, so the first apply after a new publish always calls the room.
    m_appliedMicrophoneEnabled.reset();
    m_store.setManualMutePreference(false);
    m_store.setPushToTalkPressed(false);
}

void VoiceEngine::sendLeave(const QString& scope, const QString& roomId)
{
    QFuture<void> call = scope == VoiceStore::kConversation ? m_client.api().conversations.leaveVoice(roomId)
                                                            : m_client.api().messages.leaveVoice(roomId);
    // Failures and cancellations of the leave call are swallowed.
    call.onCanceled(this, [] {}).onFailed(this, [] {});
}

void VoiceEngine::onRoomDisconnected()
{
    // Lost beyond the room's own recovery or removed by the service: reset quietly. The resume
    // record stays so a reload rejoins, and the service is not told (it already knows).
    teardownRoom();
    resetInputState();
    m_store.resetConnection();
    // The bump makes any callback of the lost session stale, and finishJoin releases its waiters.
    ++m_generation;
    finishJoin(m_generation);
}

// ---- room events ----

void VoiceEngine::subscribeRoomEvents(Room* room)
{
    connect(room, &Room::participantConnected, this, [this](const RoomParticipant& participant) {
        addRoomParticipant(participant);
        syncScreenShares();
    });
    connect(room, &Room::participantDisconnected, this, [this](const RoomParticipant& participant) {
        setRemoteAudio(participant.identity, false);
        m_store.removeParticipant(participant.identity);
        syncScreenShares();
    });
    connect(room, &Room::activeSpeakersChanged, this, [this](const QStringList& identities) {
        // Speaking flags are rewritten for every participant: those in the list are speaking and
        // all others are not.
        ParticipantList participants = m_store.participants();
        for (VoiceParticipant& p : participants)
            p.isSpeaking = identities.contains(p.userId);
        m_store.setParticipants(participants);
    });
    connect(room, &Room::speakingChanged, this, [this](const RoomParticipant& participant, bool) { refreshFlags(participant); });
    // Only mutes of microphone audio change the muted flag shown.
    auto microphoneFlags = [this](const TrackPublication& publication, const RoomParticipant& participant) {
        if (isMicrophoneAudio(publication))
            refreshFlags(participant);
    };
    connect(room, &Room::trackMuted, this, microphoneFlags);
    connect(room, &Room::trackUnmuted, this, microphoneFlags);
    auto screenSources = [this](const TrackPublication& publication) {
        if (isScreenSource(publication))
            syncScreenShares();
    };
    connect(room, &Room::localTrackPublished, this, screenSources);
    // Losing the local microphone publication marks the user muted; a change to a screen track
    // refreshes the shares.
    connect(room, &Room::localTrackUnpublished, this, [this, screenSources](const TrackPublication& publication) {
        if (isMicrophoneAudio(publication))
            onMicrophoneLost();
        screenSources(publication);
    });
    connect(room, &Room::microphoneFailed, this, [this](const QString& reason) {
        qCWarning(lcVoiceEngine) << "[voice] microphone failed:" << reason;
        onMicrophoneLost();
        m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("voice.service.joinMicFailed")));
    });
    // The media service muted or unmuted the microphone itself: the engine takes it as the user's
    // own mute preference, so the button shows it and the next press undoes it.
    connect(room, &Room::microphoneMutedByService, this, [this](bool muted) {
        m_manualMutePreference = muted;
        m_store.setManualMutePreference(muted);
        // Recorded as already applied, so the sync below calls the room only if another input
        // (deafen, server mute or push-to-talk) disagrees.
        m_appliedMicrophoneEnabled = !muted;
        m_store.setMuted(muted);
        if (m_room)
            refreshFlags(m_room->localParticipant());
        syncMicrophoneEnabled();
    });
    connect(room, &Room::trackPublished, this, [screenSources](const TrackPublication& p, const RoomParticipant&) { screenSources(p); });
    connect(room, &Room::trackUnpublished, this, [screenSources](const TrackPublication& p, const RoomParticipant&) { screenSources(p); });
    // One factory builds both the subscribe and the unsubscribe handler. Only microphone and
    // screen-share audio are handled, and a new subscription stays detached while the user is
    // deafened.
    auto subscription = [this](bool attached) {
        return [this, attached](const TrackPublication& publication, const RoomParticipant& participant) {
            if (!m_room || publication.kind != TrackKind::Audio
                || (publication.source != TrackSource::Microphone && publication.source != TrackSource::ScreenShareAudio))
                return;
            if (attached && m_store.isDeafened())
                return;
            m_room->setAudioAttached(participant.identity, publication.source, attached);
            if (attached)
                applyVolume(participant.identity);
            if (isScreenSource(publication))
                syncScreenShares();
        };
    };
    connect(room, &Room::trackSubscribed, this, subscription(true));
    connect(room, &Room::trackUnsubscribed, this, subscription(false));
    // Only the local participant's quality drives the badge.
    connect(room, &Room::connectionQualityChanged, this, [this](ConnectionQuality quality, const RoomParticipant& participant) {
        if (participant.isLocal)
            m_store.setConnectionQuality(qualityName(quality));
    });
    // A lost session is rejoined by the room itself; the badge says so meanwhile, and the user is
    // told only when the room gives up.
    connect(room, &Room::reconnecting, this, [this] { m_store.setConnectionQuality(QStringLiteral("reconnecting")); });
    connect(room, &Room::reconnected, this, [this] {
        if (!m_room)
            return;
        const RoomParticipant local = m_room->localParticipant();
        m_store.setConnectionQuality(qualityName(local.connectionQuality));
        refreshFlags(local);
    });
    connect(room, &Room::disconnected, this, [this](DisconnectReason reason) {
        qCInfo(lcVoiceEngine) << "[voice] room disconnected, reason" << int(reason);
        // Read before onRoomDisconnected resets the store: a disconnect while the badge reads
        // "reconnecting" means the room's own recovery failed.
        const bool gaveUp = m_store.connectionQuality() == QLatin1String("reconnecting");
        // The rejoin failed for good: the scope's own join failure text.
        const QString failureKey = m_store.activeScope() == VoiceStore::kConversation ? QStringLiteral("voice.service.conversationJoinFailed")
                                                                                      : QStringLiteral("voice.service.channelJoinFailed");
        // Captured before onRoomDisconnected clears the active session.
        const QString scope = m_store.activeScope();
        const QString roomId = scope == VoiceStore::kConversation ? m_store.activeConversationId() : m_store.activeChannelId();
        onRoomDisconnected();
        if (gaveUp) {
            // Ended like a failed join: the service is told the user left (others stop listing
            // them), and a reload does not bring back a call the user was told is over.
            sendLeave(scope, roomId);
            VoiceResumeRecord::remove(m_client.sessionStorage());
            m_client.toasts()->error(m_client.i18n()->translate(failureKey));
        }
    });
}

void VoiceEngine::onMicrophoneLost()
{
    m_appliedMicrophoneEnabled = false;
    m_store.setMuted(true);
    setSelfMutedNotSpeaking();
}

VoiceParticipant VoiceEngine::mapParticipant(const RoomParticipant& participant) const
{
    VoiceParticipant p;
    p.userId = participant.identity;
    p.displayName = participant.name.isEmpty() ? participant.identity : participant.name;
    auto avatarIn = [&](const ParticipantList& list) {
        for (const VoiceParticipant& entry : list)
            if (entry.userId == p.userId)
                return std::optional<QString>(entry.avatarUrl);
        return std::optional<QString>();
    };
    // The search checks the current room list first, then the channel or conversation roster, then
    // the signed-in user's own profile. A matching entry ends the search even when its avatar is
    // empty.
    std::optional<QString> avatar = avatarIn(m_store.participants());
    if (!avatar && !m_store.activeChannelId().isEmpty())
        avatar = avatarIn(m_store.channelParticipants().value(m_store.activeChannelId()));
    if (!avatar && !m_store.activeConversationId().isEmpty())
        avatar = avatarIn(m_store.conversationParticipants().value(m_store.activeConversationId()));
    const auto& user = m_client.auth()->user();
    if (!avatar && user && user->id == p.userId)
        avatar = user->avatarUrl;
    p.avatarUrl = avatar.value_or(QString());
    p.isMuted = !participant.isMicrophoneEnabled();
    p.isSpeaking = participant.speaking;
    return p;
}

void VoiceEngine::addRoomParticipant(const RoomParticipant& participant)
{
    m_store.addParticipant(mapParticipant(participant));
    refreshFlags(participant);
    setRemoteAudio(participant.identity, true);
}

void VoiceEngine::refreshFlags(const RoomParticipant& participant)
{
    ParticipantPatch patch;
    patch.isMuted = !participant.isMicrophoneEnabled();
    patch.isSpeaking = participant.speaking;
    m_store.updateParticipant(participant.identity, patch);
}

void VoiceEngine::setSelfMutedNotSpeaking()
{
    ParticipantPatch patch;
    patch.isMuted = true;
    patch.isSpeaking = false;
    m_store.updateParticipant(currentUserId(), patch);
}

void VoiceEngine::setRemoteAudio(const QString& identity, bool attached)
{
    // While deafened, attaching is skipped; detaching always goes through.
    if (!m_room || (attached && m_store.isDeafened()))
        return;
    m_room->setAudioAttached(identity, TrackSource::Microphone, attached);
    m_room->setAudioAttached(identity, TrackSource::ScreenShareAudio, attached);
    if (attached)
        applyVolume(identity);
}

void VoiceEngine::applyVolume(const QString& identity)
{
    if (!m_room)
        return;
    const double gain = participantVolume(identity);
    m_room->setParticipantVolume(identity, gain, TrackSource::Microphone);
    m_room->setParticipantVolume(identity, gain, TrackSource::ScreenShareAudio);
}

void VoiceEngine::applyAllVolumes()
{
    if (!m_room)
        return;
    for (const RoomParticipant& participant : m_room->remoteParticipants())
        applyVolume(participant.identity);
}

void VoiceEngine::syncScreenShares()
{
    if (!m_room)
        return;
    // The local participant is prepended, so its share comes first in the list.
    QList<RoomParticipant> everyone = m_room->remoteParticipants();
    everyone.prepend(m_room->localParticipant());
    QList<ScreenShareEntry> shares;
    for (const RoomParticipant& participant : everyone) {
        const std::optional<TrackPublication> video = participant.track(TrackSource::ScreenShare);
        if (!video)
            continue;
        // What is shared, as the sharer's track states it.
        static const QStringList known{QStringLiteral("browser"), QStringLiteral("window"), QStringLiteral("monitor")};
        // A surface kind that is not one of the known three, or is empty, falls back to the
        // "default" label.
        const QString stated = screenShareSurface(*video);
        const QString surface = m_client.i18n()->translate(QStringLiteral("voice.screenShare.surface.")
                                                           + (known.contains(stated) ? stated : QStringLiteral("default")));
        // Its audio: the own published track, or another sharer's track once it is received.
        const std::optional<TrackPublication> audio = participant.track(TrackSource::ScreenShareAudio);
        // A remote sharer's audio counts only once it is subscribed; the local sharer's counts as
        // soon as it is published.
        const bool hasAudio = audio && audio->kind == TrackKind::Audio && (participant.isLocal || audio->subscribed);
        shares.append({participant.identity, participant.name.isEmpty() ? participant.identity : participant.name,
                       m_client.i18n()->translate(QStringLiteral("voice.screenShare.label"), QVariantMap{{"value", surface}}),
                       surface, participant.isLocal, hasAudio});
    }
    // Every participant's entry is rewritten, so a share that has stopped clears its flag and
    // label.
    for (const VoiceParticipant& p : m_store.participants()) {
        const auto share = std::find_if(shares.begin(), shares.end(), [&](const ScreenShareEntry& s) { return s.userId == p.userId; });
        ParticipantPatch patch;
        patch.isScreenSharing = share != shares.end();
        patch.screenShareLabel = share != shares.end() ? share->surfaceLabel : QString();
        m_store.updateParticipant(p.userId, patch);
    }
    m_store.setScreenShares(shares);
}

// ---- microphone, mute, deafen ----

QFuture<void> VoiceEngine::syncMicrophoneEnabled()
{
    // Without a room there is nothing to apply, so the future is already finished.
    if (!m_room)
        return ready();
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    m_microphoneSyncWaiters.push_back(waiter);
    // A pending flag plus a waiter list: requests made during a run fold into one more run, and
    // every waiter finishes when the queue drains.
    m_pendingMicrophoneSync = true;
    if (!m_microphoneSyncRunning) {
        m_microphoneSyncRunning = true;
        runMicrophoneSync();
    }
    return waiter->future();
}

void VoiceEngine::runMicrophoneSync()
{
    // The queue drains when nothing is pending or the room is gone; only then do all waiters
    // finish, including those added mid-run.
    if (!m_pendingMicrophoneSync || !m_room) {
        m_pendingMicrophoneSync = false;
        m_microphoneSyncRunning = false;
        const auto waiters = std::exchange(m_microphoneSyncWaiters, {});
        for (const auto& waiter : waiters)
            waiter->finish();
        return;
    }
    // Cleared before applying, so a request that arrives while the room call is under way sets it
    // again and triggers one more run.
    m_pendingMicrophoneSync = false;
    // The desired state is read now, not when the sync was requested, so the latest inputs win.
    applyMicrophoneEnabled(desiredMicrophoneEnabled())
        .then(this, [this] { runMicrophoneSync(); })
        .onCanceled(this, [this] { runMicrophoneSync(); })
        .onFailed(this, [this] {
            qCWarning(lcVoiceEngine) << "[voice] microphone state could not be applied";
            runMicrophoneSync();
        });
}

QFuture<void> VoiceEngine::applyMicrophoneEnabled(bool enabled)
{
    // Without a publication there is nothing to open, so the user is shown muted whatever was
    // desired.
    if (!m_room->hasMicrophonePublication()) {
        m_appliedMicrophoneEnabled = false;
        m_store.setMuted(true);
        setSelfMutedNotSpeaking();
        return ready();
    }
    // The room call is skipped when the last applied value matches; an unset value never matches.
    if (m_appliedMicrophoneEnabled == enabled)
        return ready();
    return m_room->setMicrophoneEnabled(enabled).then(this, [this, enabled] {
        m_appliedMicrophoneEnabled = enabled;
        m_store.setMuted(!enabled);
        ParticipantPatch patch;
        patch.isMuted = !enabled;
        // The user is shown as speaking only if the microphone is enabled and the room already
        // reports speech.
        patch.isSpeaking = enabled && m_room && m_room->localParticipant().speaking;
        m_store.updateParticipant(currentUserId(), patch);
    });
}

QFuture<void> VoiceEngine::toggleMute()
{
    // Outside a session, both mute and deafen do nothing.
    if (m_store.activeScope().isEmpty())
        return ready();
    // A server mute or missing publish permission blocks the toggle with a toast and leaves the
    // preference unchanged.
    if (isServerMutedHere()) {
        m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("voice.service.serverMutedBlocked")));
        return ready();
    }
    if (!m_store.canPublishMicrophone()) {
        m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("voice.service.noSpeakPermission")));
        return ready();
    }
    m_manualMutePreference = !m_manualMutePreference;
    m_store.setManualMutePreference(m_manualMutePreference);
    return syncMicrophoneEnabled();
}

QFuture<void> VoiceEngine::toggleDeafen()
{
    if (m_store.activeScope().isEmpty())
        return ready();
    const bool deafened = !m_store.isDeafened();
    m_store.setDeafened(deafened);
    // Deafening also stops showing the user as speaking; the microphone follows through
    // desiredMicrophoneEnabled.
    if (deafened) {
        ParticipantPatch patch;
        patch.isSpeaking = false;
        m_store.updateParticipant(currentUserId(), patch);
    }
    // The sync starts before audio is detached or reattached; the returned future tracks only the
    // microphone.
    QFuture<void> sync = syncMicrophoneEnabled();
    if (m_room)
        for (const RoomParticipant& participant : m_room->remoteParticipants()) {
            if (deafened) {
                m_room->setAudioAttached(participant.identity, TrackSource::Microphone, false);
                m_room->setAudioAttached(participant.identity, TrackSource::ScreenShareAudio, false);
            } else {
                // Undeafening reattaches both kinds of audio and reapplies volumes through
                // setRemoteAudio.
                setRemoteAudio(participant.identity, true);
            }
        }
    return sync;
}

QFuture<void> VoiceEngine::applyPushToTalkState(bool pressed)
{
    m_pushToTalkPressed = pressed;
    m_store.setPushToTalkPressed(pressed);
    // Without a room the state is only stored; a later sync reads it.
    return m_room ? syncMicrophoneEnabled() : ready();
}

QFuture<void> VoiceEngine::syncServerVoiceMuteState(const QString& serverId, bool isMuted)
{
    // Ignored unless the active channel belongs to the given server.
    if (!m_room || serverOfChannel(m_store.activeChannelId()) != serverId)
        return ready();
    // Stored so that isServerMutedHere uses the reported value instead of the lookup until the
    // session ends.
    m_reportedServerMutes.insert(serverId, isMuted);
    // A mute is shown at once and the room follows through the sync; an unmute only lets the sync
    // weigh the other inputs again.
    if (isMuted) {
        m_store.setMuted(true);
        m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("voice.service.serverMutedStillListening")));
    }
    return syncMicrophoneEnabled();
}

// ---- hub events ----

void VoiceEngine::onVoiceStateChanged(const QJsonObject& payload)
{
    const QString channelId = payload.value(QLatin1String("channelId")).toString();
    const VoiceParticipant participant = VoiceParticipant::fromSnapshot(payload);
    if (channelId.isEmpty() || participant.userId.isEmpty())
        return;
    const bool joinedChannel = m_store.activeScope() == VoiceStore::kChannel && m_store.activeChannelId() == channelId;
    // Any action other than "joined" counts as a leave. Rosters are kept for every channel, but
    // the live participant list only for the joined one.
    if (payload.value(QLatin1String("action")).toString() == QLatin1String("joined")) {
        m_store.upsertChannelParticipant(channelId, participant);
        if (joinedChannel)
            m_store.addParticipant(participant);
    } else {
        m_store.removeChannelParticipant(channelId, participant.userId);
        if (joinedChannel)
            m_store.removeParticipant(participant.userId);
    }
}

void VoiceEngine::onConversationVoiceStateChanged(const QJsonObject& payload)
{
    const QString conversationId = payload.value(QLatin1String("conversationId")).toString();
    const VoiceParticipant participant = VoiceParticipant::fromSnapshot(payload);
    if (conversationId.isEmpty() || participant.userId.isEmpty())
        return;
    const bool joined = m_store.activeScope() == VoiceStore::kConversation && m_store.activeConversationId() == conversationId;
    if (payload.value(QLatin1String("action")).toString() == QLatin1String("joined")) {
        m_store.upsertConversationParticipant(conversationId, participant);
        if (joined)
            m_store.addParticipant(participant);
    } else {
        m_store.removeConversationParticipant(conversationId, participant.userId);
        if (joined)
            m_store.removeParticipant(participant.userId);
    }
}

void VoiceEngine::onVoiceChannelMoveRequested(const QJsonObject& payload)
{
    const QString from = payload.value(QLatin1String("fromChannelId")).toString();
    const QString to = payload.value(QLatin1String("toChannelId")).toString();
    // Only a move away from the channel currently joined is followed.
    if (from.isEmpty() || to.isEmpty() || m_store.activeChannelId() != from)
        return;
    // The move runs as a normal join, which leaves the current channel first.
    joinVoiceChannel(to).onCanceled(this, [] {}).onFailed(this, [this] {
        qCWarning(lcVoiceEngine) << "[signalr] forced voice move failed";
        m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("signalr.voiceMoveFailed")));
    });
}

} // namespace velmora::voice
