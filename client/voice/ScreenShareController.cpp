/*
 * Drives screen sharing in a voice channel for the views. It reads share state from VoiceStore,
 * starts and stops the local share through a lazily created capture backend and the current Room,
 * and keeps one remote share's video marked as watched. A start is checked, then either the
 * backend picks the source or a picker list is filled that choose or cancelPicker resolves. select
 * and publish then chain asynchronous futures, and finishStart ends each attempt.
 * m_startGeneration is bumped on each start, so continuations from an older attempt return without
 * acting.
 */
#include "ScreenShareController.h"

#include "ClientContext.h"
#include "MessagingModule.h"
#include "livekit/Room.h"
#include "media/VideoFrames.h"
#include "screen/ScreenSharePresets.h"
#include "session/VoiceEngine.h"
#include "session/VoiceStore.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWindow>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcScreenShare, "velmora.voice.screenshare")

namespace {

// Our own top-level window, left out of the sources our picker offers.
quint64 ownWindow()
{
    // The focused window wins, otherwise the first visible top-level window; 0 when none is
    // visible.
    if (QWindow* focused = QGuiApplication::focusWindow())
        return focused->winId();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows)
        if (window->isVisible())
            return window->winId();
    return 0;
}

QString surfaceOf(const CaptureTarget& target)
{
    // Only X11 window targets count as "window"; every other kind is reported as "monitor".
    return target.kind == CaptureTarget::Kind::X11Window ? QStringLiteral("window") : QStringLiteral("monitor");
}

} // namespace

ScreenShareController::ScreenShareController(core::ClientContext& client, messaging::MessagingModule& messaging,
                                             VoiceStore& store, VoiceEngine& engine, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_messaging(messaging)
    , m_store(store)
    , m_engine(engine)
    , m_backendFactory([](QString* reason) { return createScreenCaptureBackend(reason); })
{
    // Resyncs the room's watched video before emitting, so views read state after the watched flag
    // is aligned.
    const auto changed = [this] {
        syncWatchedVideo();
        Q_EMIT stateChanged();
    };
    connect(&m_store, &VoiceStore::screenSharesChanged, this, changed);
    connect(&m_store, &VoiceStore::flagsChanged, this, changed);
    connect(&m_store, &VoiceStore::participantsChanged, this, changed);
    connect(&m_store, &VoiceStore::activeScopeChanged, this, [this, changed] {
        if (m_store.activeScope().isEmpty()) {
            // Leaving ends the own share with the room; a choice still open has nothing to share into.
            if (m_pickerOpen)
                cancelPicker();
            if (m_backend)
                m_backend->release();
        }
        // Runs on every scope change, after the leaving cleanup above.
        changed();
    });
    // Going elsewhere (another server, channel, the home view, a conversation) stops watching.
    messaging::ServersStore* servers = m_messaging.store();
    connect(servers, &messaging::ServersStore::activeServerChanged, this, &ScreenShareController::stopWatching);
    connect(servers, &messaging::ServersStore::activeChannelChanged, this, &ScreenShareController::stopWatching);
    connect(servers, &messaging::ServersStore::serversChanged, this, &ScreenShareController::stateChanged);
    core::WorkspaceStore* workspace = m_client.workspace();
    // The last workspace and conversation are remembered so that only a real move, not any
    // workspace change, stops watching.
    m_lastWorkspace = workspace->activeWorkspace();
    m_lastConversation = workspace->selectedConversationId();
    connect(workspace, &core::WorkspaceStore::changed, this, [this, workspace] {
        const bool moved = workspace->activeWorkspace() != m_lastWorkspace || workspace->selectedConversationId() != m_lastConversation;
        m_lastWorkspace = workspace->activeWorkspace();
        m_lastConversation = workspace->selectedConversationId();
        if (moved)
            stopWatching();
    });
    // Local mutes feed watchedAudioMuted.
    connect(m_client.settings(), &core::SettingsStore::localMutedUsersChanged, this, &ScreenShareController::stateChanged);
}

ScreenShareController::~ScreenShareController() = default;

void ScreenShareController::setBackendFactory(BackendFactory factory)
{
    // Dropping the backend and the failure flag sends supported() back to the environment guess
    // until the next ensureBackend.
    m_backend.reset();
    m_backendFailed = false;
    m_backendFactory = std::move(factory);
    Q_EMIT supportChanged();
}

Room* ScreenShareController::room() const
{
    return m_engine.currentRoom();
}

QString ScreenShareController::translate(const QString& key, const QVariantMap& values) const
{
    return m_client.i18n()->translate(key, values);
}

// ---- what the views read ----

bool ScreenShareController::supported() const
{
    if (m_backend)
        return true;
    if (m_backendFailed)
        return false;
    // Until the first start asks the desktop, a desktop session is taken to offer capture.
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

bool ScreenShareController::starting() const
{
    return m_store.screenShareStarting();
}

bool ScreenShareController::canShare() const
{
    return m_store.canShareScreen();
}

bool ScreenShareController::inChannel() const
{
    return m_store.activeScope() == VoiceStore::kChannel && !m_store.activeChannelId().isEmpty();
}

QString ScreenShareController::channelName() const
{
    if (!inChannel())
        return {};
    const messaging::ServersStore* servers = m_messaging.store();
    const messaging::Channel* channel = servers->channel(m_store.activeChannelId());
    // Empty when the channel is unknown or belongs to a server other than the active one;
    // watching() requires it non-empty.
    return channel && channel->serverId == servers->activeServerId() ? channel->name : QString();
}

const ScreenShareEntry* ScreenShareController::entry(const QString& userId) const
{
    // First share with this user id wins; null when there is none.
    for (const ScreenShareEntry& share : m_store.screenShares())
        if (share.userId == userId)
            return &share;
    return nullptr;
}

bool ScreenShareController::isLive() const
{
    const auto& shares = m_store.screenShares();
    return std::any_of(shares.begin(), shares.end(), [](const ScreenShareEntry& s) { return s.isLocal; });
}

QString ScreenShareController::ownLabel() const
{
    for (const ScreenShareEntry& share : m_store.screenShares())
        if (share.isLocal)
            return share.label;
    return {};
}

QString ScreenShareController::ownSurfaceLabel() const
{
    for (const ScreenShareEntry& share : m_store.screenShares())
        if (share.isLocal)
            return share.surfaceLabel;
    return {};
}

bool ScreenShareController::ownHasAudio() const
{
    const auto& shares = m_store.screenShares();
    return std::any_of(shares.begin(), shares.end(), [](const ScreenShareEntry& s) { return s.isLocal && s.hasAudio; });
}

QString ScreenShareController::resolution() const
{
    return m_store.screenSharePreferences().resolution;
}

int ScreenShareController::frameRate() const
{
    return m_store.screenSharePreferences().frameRate;
}

bool ScreenShareController::includeAudio() const
{
    return m_store.screenSharePreferences().includeAudio;
}

static QVariantMap entryMap(const ScreenShareEntry& share)
{
    return {{"userId", share.userId},
            {"displayName", share.displayName},
            {"label", share.label},
            {"surfaceLabel", share.surfaceLabel},
            {"isLocal", share.isLocal},
            {"hasAudio", share.hasAudio}};
}

QVariantList ScreenShareController::shares() const
{
    QVariantList list;
    for (const ScreenShareEntry& share : m_store.screenShares())
        list.append(entryMap(share));
    return list;
}

QString ScreenShareController::watchedUserId() const
{
    return m_store.activeScreenShareUserId();
}

bool ScreenShareController::watching() const
{
    // Needs both a share for the active id and a named channel on the active server.
    return entry(m_store.activeScreenShareUserId()) && !channelName().isEmpty();
}

QVariantMap ScreenShareController::watched() const
{
    const ScreenShareEntry* share = entry(m_store.activeScreenShareUserId());
    return share ? entryMap(*share) : QVariantMap{};
}

QObject* ScreenShareController::watchedFrames() const
{
    Room* current = room();
    const QString userId = m_store.activeScreenShareUserId();
    // Null without a room or with no active share; the active id can be the local user's own,
    // since publish sets it.
    return current && !userId.isEmpty() ? current->videoFrames(userId) : nullptr;
}

int ScreenShareController::peopleCount() const
{
    return m_store.participantCount();
}

bool ScreenShareController::watchedAudioMuted() const
{
    const QString userId = m_store.activeScreenShareUserId();
    // Mutes are kept per server, so the lookup goes through the server owning the active channel;
    // an empty user or server id reads as not muted.
    const QString serverId = m_engine.serverOfChannel(m_store.activeChannelId());
    return !userId.isEmpty() && !serverId.isEmpty()
           && m_client.settings()->localMutedUsersByServer().value(serverId).contains(userId);
}

// ---- starting and stopping ----

bool ScreenShareController::ensureBackend()
{
    // The backend is made once, so the ended connection below is made once per backend.
    if (m_backend)
        return true;
    QString reason;
    m_backend = m_backendFactory ? m_backendFactory(&reason) : nullptr;
    if (!m_backend) {
        qCWarning(lcScreenShare) << "screen sharing is not available:" << reason;
        m_backendFailed = true;
        Q_EMIT supportChanged();
        return false;
    }
    qCInfo(lcScreenShare) << "sources are chosen through" << m_backend->kind();
    // The desktop ended the capture (the portal closed the session, the shared window is gone).
    connect(m_backend.get(), &ScreenCaptureBackend::ended, this, [this](const QString& why) {
        qCInfo(lcScreenShare) << "the desktop ended the capture:" << why;
        // Only a share that is still published is stopped, and the stop shows the stopped toast.
        if (room() && room()->hasScreenSharePublication())
            stopScreenShare(false);
    });
    Q_EMIT supportChanged();
    return true;
}

void ScreenShareController::startScreenShare(bool silent)
{
    // Checked in order: a voice room and channel, permission, an attempt already running (ignored
    // quietly), then the backend.
    if (!room() || !inChannel()) {
        m_client.toasts()->info(translate(QStringLiteral("voice.screenShare.requireVoice")));
        return;
    }
    if (!m_store.canShareScreen()) {
        m_client.toasts()->info(translate(QStringLiteral("voice.screenShare.notAllowed")));
        return;
    }
    if (m_store.screenShareStarting())
        return;
    if (!ensureBackend()) {
        m_client.toasts()->error(translate(QStringLiteral("voice.screenShare.unsupported")));
        return;
    }
    m_silent = silent;
    // The new generation and the starting flag are set before any picking, so older continuations
    // are dropped from here on.
    ++m_startGeneration;
    m_store.setScreenShareStarting(true);
    if (m_backend->hasOwnPicker()) {
        // A backend with its own picker is asked with an empty source id.
        select(QString());
        return;
    }
    m_pickerSources.clear();
    // Each source becomes {id, kind "window" or "screen", title, thumbnail}, with this
    // application's window passed so it can be left out.
    for (const ScreenSource& source : m_backend->sources(ownWindow()))
        m_pickerSources.append(QVariantMap{{"id", source.id},
                                           {"kind", source.kind == ScreenSource::Kind::Window ? "window" : "screen"},
                                           {"title", source.title},
                                           {"thumbnail", source.thumbnail}});
    m_pickerOpen = true;
    Q_EMIT pickerChanged();
}

void ScreenShareController::closePicker()
{
    // No-op, and no signal, when already closed and empty.
    if (!m_pickerOpen && m_pickerSources.isEmpty())
        return;
    m_pickerOpen = false;
    m_pickerSources.clear();
    Q_EMIT pickerChanged();
}

void ScreenShareController::choose(const QString& sourceId)
{
    // Ignored unless the picker is open; it closes before the selection starts.
    if (!m_pickerOpen)
        return;
    closePicker();
    select(sourceId);
}

void ScreenShareController::cancelPicker()
{
    if (!m_pickerOpen)
        return;
    closePicker();
    // finishStart clears the starting flag so a new start can run.
    finishStart();
}

void ScreenShareController::select(const QString& sourceId)
{
    // The captured generation drops this continuation if another start began in the meantime.
    const int generation = m_startGeneration;
    m_backend->select(sourceId, true).then(this, [this, generation](QFuture<CaptureTarget> chosen) {
        if (generation != m_startGeneration)
            return;
        try {
            // waitForFinished rethrows an exception stored in the future. A refusal is only
            // logged; any other error also shows a toast.
            chosen.waitForFinished();
        } catch (const ScreenCaptureError& error) {
            if (error.refused()) {
                qCInfo(lcScreenShare) << "capture refused:" << error.what();
            } else {
                qCWarning(lcScreenShare) << "no source to share:" << error.what();
                m_client.toasts()->error(translate(QStringLiteral("voice.screenShare.startFailed")));
            }
            finishStart();
            return;
        }
        // A future finished without a result means the user cancelled the choice.
        if (chosen.resultCount() == 0) {
            qCInfo(lcScreenShare) << "the user cancelled the source choice";
            finishStart();
            return;
        }
        const CaptureTarget target = chosen.result();
        publish(target, surfaceOf(target));
    });
}

void ScreenShareController::publish(const CaptureTarget& target, const QString& surface)
{
    Room* current = room();
    // Checked again because selection is asynchronous and the user may have left the channel
    // meanwhile.
    if (!current || !inChannel()) {
        finishStart();
        return;
    }
    const ScreenSharePreferences& preferences = m_store.screenSharePreferences();
    ScreenShareOptions options;
    options.target = target;
    options.preset = ScreenSharePreset{preferences.resolution, preferences.frameRate};
    options.contentHint = options.preset.contentHint();
    options.surface = surface;
    options.sourceOverride = m_sourceOverride;
    options.includeAudio = preferences.includeAudio;
    options.audioSourceOverride = m_audioSourceOverride;
    // Connected once per room instance, tracked by m_endedRoom, so repeated shares in the same
    // room do not stack handlers.
    if (m_endedRoom != current) {
        m_endedRoom = current;
        connect(current, &Room::screenShareEnded, this, [this](const QString& why) {
            qCInfo(lcScreenShare) << "the own share ended:" << why;
            m_engine.syncScreenShares();
            if (m_backend)
                m_backend->release();
            m_client.toasts()->info(translate(QStringLiteral("voice.screenShare.stopped")));
        });
    }
    const int generation = m_startGeneration;
    // On failure the backend is released with an error toast. On success the store is resynced,
    // the own identity becomes the active share, and a toast shows unless the start was silent.
    current->publishScreenShare(options).then(this, [this, generation](QFuture<TrackPublication> published) {
        if (generation != m_startGeneration)
            return;
        try {
            published.waitForFinished();
        } catch (const std::exception& error) {
            qCWarning(lcScreenShare) << "the share could not be published:" << error.what();
            if (m_backend)
                m_backend->release();
            m_client.toasts()->error(translate(QStringLiteral("voice.screenShare.startFailed")));
            finishStart();
            return;
        }
        m_engine.syncScreenShares();
        if (Room* current = room())
            m_store.setActiveScreenShare(current->localParticipant().identity);
        if (!m_silent)
            m_client.toasts()->success(translate(QStringLiteral("voice.screenShare.started")));
        finishStart();
    });
}

void ScreenShareController::finishStart()
{
    // Called at the end of every attempt, successful or not, and always emits startFinished.
    m_store.setScreenShareStarting(false);
    // Started from the dialog: it closes once the share (or a watched one) is there.
    if (m_dialogOpen && (isLive() || entry(m_store.activeScreenShareUserId())))
        closeDialog();
    Q_EMIT startFinished();
}

void ScreenShareController::stopScreenShare(bool silent)
{
    Room* current = room();
    if (!current)
        return;
    // With nothing published only the store is resynced; no toast is shown.
    if (!current->hasScreenSharePublication()) {
        m_engine.syncScreenShares();
        return;
    }
    // Unpublish first, then release the capture, then resync the store's share list.
    current->unpublishScreenShare();
    if (m_backend)
        m_backend->release();
    m_engine.syncScreenShares();
    if (!silent)
        m_client.toasts()->info(translate(QStringLiteral("voice.screenShare.stopped")));
}

void ScreenShareController::restart()
{
    // Both steps are silent, so a restart shows neither the stopped nor the started toast.
    stopScreenShare(true);
    startScreenShare(true);
}

// ---- preferences ----

void ScreenShareController::setPreferences(ScreenSharePreferences preferences)
{
    // The content hint is always derived from resolution and frame rate, so callers cannot set it
    // apart from them. An equal result writes nothing, emits nothing and does not restart.
    preferences.contentHint = ScreenSharePreset{preferences.resolution, preferences.frameRate}.contentHint();
    if (preferences == m_store.screenSharePreferences())
        return;
    m_store.setScreenSharePreferences(preferences);
    Q_EMIT stateChanged();
    // Restarts only an own live share that is not already mid-start, so new settings take effect.
    if (isLive() && !m_store.screenShareStarting())
        restart();
}

void ScreenShareController::setResolution(const QString& resolution)
{
    // Only these three resolutions are accepted; anything else is ignored without a message.
    if (resolution != QLatin1String("720p") && resolution != QLatin1String("900p") && resolution != QLatin1String("1080p"))
        return;
    ScreenSharePreferences preferences = m_store.screenSharePreferences();
    preferences.resolution = resolution;
    setPreferences(preferences);
}

void ScreenShareController::setFrameRate(int frameRate)
{
    // Only 30 and 60 frames per second are accepted.
    if (frameRate != 30 && frameRate != 60)
        return;
    ScreenSharePreferences preferences = m_store.screenSharePreferences();
    preferences.frameRate = frameRate;
    setPreferences(preferences);
}

void ScreenShareController::setIncludeAudio(bool includeAudio)
{
    ScreenSharePreferences preferences = m_store.screenSharePreferences();
    preferences.includeAudio = includeAudio;
    setPreferences(preferences);
}

// ---- watching ----

void ScreenShareController::toggleWatch(const QString& userId)
{
    // The same id clears the active share; a different id switches to it.
    m_store.setActiveScreenShare(m_store.activeScreenShareUserId() == userId ? QString() : userId);
}

void ScreenShareController::stopWatching()
{
    m_store.setActiveScreenShare(QString());
    Q_EMIT stateChanged();
}

void ScreenShareController::syncWatchedVideo()
{
    Room* current = room();
    const ScreenShareEntry* share = entry(m_store.activeScreenShareUserId());
    // An own share is never marked watched, because its identity is left empty.
    const QString identity = share && !share->isLocal ? share->userId : QString();
    // Returns early when neither the room nor the identity changed, so the room is not told again.
    if (current == m_watchRoom && identity == m_watchIdentity)
        return;
    if (m_watchRoom && !m_watchIdentity.isEmpty())
        m_watchRoom->setVideoWatched(m_watchIdentity, false);
    if (current != m_watchRoom) {
        // Drops this controller's connections to the previous room before following the new one.
        if (m_watchRoom)
            disconnect(m_watchRoom, nullptr, this, nullptr);
        if (current) {
            // The watched picture source appears and goes with the video track.
            connect(current, &Room::trackSubscribed, this, &ScreenShareController::stateChanged);
            connect(current, &Room::trackUnsubscribed, this, &ScreenShareController::stateChanged);
        }
    }
    m_watchRoom = current;
    // An identity is kept only while there is a room to hold it.
    m_watchIdentity = current ? identity : QString();
    qCDebug(lcScreenShare) << "watching" << (m_watchIdentity.isEmpty() ? QStringLiteral("nothing") : m_watchIdentity);
    if (current && !identity.isEmpty())
        current->setVideoWatched(identity, true);
}

// ---- the dialog ----

void ScreenShareController::openDialog()
{
    // Emits only on an actual change, as closeDialog does.
    if (m_dialogOpen)
        return;
    m_dialogOpen = true;
    Q_EMIT dialogOpenChanged();
}

void ScreenShareController::closeDialog()
{
    if (!m_dialogOpen)
        return;
    m_dialogOpen = false;
    Q_EMIT dialogOpenChanged();
}

} // namespace velmora::voice
