#pragma once

#include "session/VoiceEngine.h"
#include "session/VoiceStore.h"

#include <QObject>
#include <QVariantList>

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
    Q_PROPERTY(QVariantList stageParticipants READ stageParticipants NOTIFY stageParticipantsChanged)

public:
    VoiceModule(core::ClientContext& client, messaging::MessagingModule& messaging);
    ~VoiceModule() override;

    VoiceStore* store() const { return m_store; }
    VoiceEngine* engine() const { return m_engine; }

    // One card per live participant, in list order: userId, displayName, avatarUrl (the
    // participant's, else the member's, else the user's own), initial, color, speaking,
    // locallyMuted, isMuted, stateKey and noteKey (dictionary keys of the state label and note).
    QVariantList stageParticipants() const;

    // Under the stage's title: the channel's topic, else the server's focus text (the topic of its
    // first text channel that has one, else the default line).
    Q_INVOKABLE QString stageSubtitle(const QString& channelId) const;

    Q_INVOKABLE void join(const QString& channelId) { m_engine->joinVoiceChannel(channelId); }
    Q_INVOKABLE void toggleMute() { m_engine->toggleMute(); }
    Q_INVOKABLE void toggleDeafen() { m_engine->toggleDeafen(); }
    Q_INVOKABLE void leave() { m_engine->leaveActiveVoiceSession(); }
    // The stage's leave: the centre goes back to the active (else the first) text channel, then
    // voice is left.
    Q_INVOKABLE void leaveFromStage();

Q_SIGNALS:
    void stageParticipantsChanged();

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
    std::vector<std::function<void()>> m_hubRemovers;
};

// Builds the voice module for a client beside its messaging module and fills the shell's hooks and
// the voice stage's view slot. The host calls it after installing messaging.
VoiceModule* installModule(core::ClientContext& client, messaging::MessagingModule& messaging);

} // namespace velmora::voice
