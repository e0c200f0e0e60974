#pragma once

#include "AudioSettings.h"
#include "ScreenShareController.h"
#include "calls/ConversationCalls.h"
#include "session/PushToTalk.h"
#include "session/VoiceEngine.h"
#include "session/VoiceStore.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace velmora::core {
class ClientContext;
}
namespace velmora::messaging {
class MessagingModule;
}

namespace velmora::voice {

// Everything of voice for one client: the store, the engine, their wiring to the servers side, the
// hub and the shell, and what the voice stage shows. Parented to the client context; QML reaches it
// as the per-engine singleton `Voice`.
class VoiceModule : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::voice::VoiceStore* store READ store CONSTANT)
    Q_PROPERTY(velmora::voice::AudioSettings* audioSettings READ audioSettings CONSTANT)
    Q_PROPERTY(velmora::voice::ConversationCalls* calls READ calls CONSTANT)
    Q_PROPERTY(velmora::voice::ScreenShareController* screenShare READ screenShare CONSTANT)
    Q_PROPERTY(QVariantList stageParticipants READ stageParticipants NOTIFY stageParticipantsChanged)
    // The user dock while in voice: where the user is ("{server} / {channel}", a call's name or
    // "Sesli sohbet") and the voice badge (activeBars, style, tooltip).
    Q_PROPERTY(QString dockLocation READ dockLocation NOTIFY dockChanged)
    Q_PROPERTY(QVariantMap voiceBadge READ voiceBadge NOTIFY dockChanged)
    // Bumped whenever a voice channel's list in the sidebar may read differently.
    Q_PROPERTY(int sidebarRevision READ sidebarRevision NOTIFY sidebarVoiceUsersChanged)

public:
    VoiceModule(core::ClientContext& client, messaging::MessagingModule& messaging);
    ~VoiceModule() override;

    VoiceStore* store() const { return m_store; }
    VoiceEngine* engine() const { return m_engine; }
    AudioSettings* audioSettings() const { return m_audioSettings; }
    PushToTalk* pushToTalk() const { return m_pushToTalk; }
    ConversationCalls* calls() const { return m_calls; }
    ScreenShareController* screenShare() const { return m_screenShare; }

    // One card per live participant, in list order: userId, displayName, avatarUrl (the
    // participant's, else the member's, else the user's own), initial, color, speaking,
    // locallyMuted, isMuted, stateKey and noteKey (dictionary keys of the state label and note).
    QVariantList stageParticipants() const;

    // Under the stage's title: the channel's topic, else the server's focus text (the topic of its
    // first text channel that has one, else the default line).
    Q_INVOKABLE QString stageSubtitle(const QString& channelId) const;

    // The voice users the sidebar lists under a voice channel: the live list for the joined
    // channel, the last snapshot for the others; speaking users (not muted, not locally muted)
    // first, else in the incoming order. Each: userId, displayName, initial, color, avatarUrl,
    // isSelf, isBot, connected (the joined channel), and, only in the joined channel, speaking,
    // micOff, serverMuted, selfDeafened, locallyMuted, screenSharing and watched (the centre shows
    // that share); volume (percent) for the menu.
    Q_INVOKABLE QVariantList sidebarVoiceUsers(const QString& channelId) const;
    int sidebarRevision() const { return m_sidebarRevision; }
    Q_INVOKABLE QString serverOfChannel(const QString& channelId) const { return m_engine->serverOfChannel(channelId); }

    QString dockLocation() const;
    QVariantMap voiceBadge() const;
    // How a conversation call is named in the dock (the conversation's name, else its first three
    // members); the module of the conversations fills it in. Unset or empty: "Sesli sohbet".
    std::function<QString(const QString& conversationId)> conversationLabel;

    Q_INVOKABLE void join(const QString& channelId) { m_engine->joinVoiceChannel(channelId); }
    Q_INVOKABLE void toggleMute() { m_engine->toggleMute(); }
    Q_INVOKABLE void toggleDeafen() { m_engine->toggleDeafen(); }
    Q_INVOKABLE void leave() { m_engine->leaveActiveVoiceSession(); }
    // The stage's leave: the centre goes back to the active (else the first) text channel, then
    // voice is left.
    Q_INVOKABLE void leaveFromStage();

Q_SIGNALS:
    void stageParticipantsChanged();
    void dockChanged();
    void sidebarVoiceUsersChanged();

private:
    void wireServers();
    void wireHub();
    void wireShell();
    bool isLocallyMuted(const QString& serverId, const QString& userId) const;
    // The user's voice channel of a server the user no longer has.
    void leaveIfInServer(const QString& serverId);

    core::ClientContext& m_client;
    messaging::MessagingModule& m_messaging;
    VoiceStore* m_store;
    VoiceEngine* m_engine;
    AudioSettings* m_audioSettings;
    PushToTalk* m_pushToTalk;
    ConversationCalls* m_calls;
    ScreenShareController* m_screenShare;
    std::vector<std::function<void()>> m_hubRemovers;
    int m_sidebarRevision = 0;
};

// Builds the voice module for a client beside its messaging module and fills the shell's hooks and
// the voice stage's view slot. The host calls it after installing messaging.
VoiceModule* installModule(core::ClientContext& client, messaging::MessagingModule& messaging);

} // namespace velmora::voice
