#pragma once

#include "screen/ScreenCapture.h"
#include "session/VoiceRecords.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace velmora::core {
class ClientContext;
}
namespace velmora::messaging {
class MessagingModule;
}

namespace velmora::voice {

class Room;
class VoiceEngine;
class VoiceStore;

// Screen sharing in the joined voice channel: starting (choosing a source through the desktop's
// picker or ours), changing and ending the own share with the preferences of the share dialog, the
// share list rebuilt from the room, and which share the centre shows (watching subscribes to it).
// QML reaches it as `Voice.screenShare`.
class ScreenShareController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool supported READ supported NOTIFY supportChanged)
    Q_PROPERTY(bool starting READ starting NOTIFY stateChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY stateChanged)
    Q_PROPERTY(bool inChannel READ inChannel NOTIFY stateChanged)
    Q_PROPERTY(QString channelName READ channelName NOTIFY stateChanged)
    Q_PROPERTY(bool isLive READ isLive NOTIFY stateChanged)
    Q_PROPERTY(QString ownLabel READ ownLabel NOTIFY stateChanged)
    Q_PROPERTY(QString ownSurfaceLabel READ ownSurfaceLabel NOTIFY stateChanged)
    Q_PROPERTY(bool ownHasAudio READ ownHasAudio NOTIFY stateChanged)
    Q_PROPERTY(QString resolution READ resolution NOTIFY stateChanged)
    Q_PROPERTY(int frameRate READ frameRate NOTIFY stateChanged)
    Q_PROPERTY(bool includeAudio READ includeAudio NOTIFY stateChanged)
    Q_PROPERTY(QVariantList shares READ shares NOTIFY stateChanged)
    Q_PROPERTY(QString watchedUserId READ watchedUserId NOTIFY stateChanged)
    Q_PROPERTY(bool watching READ watching NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap watched READ watched NOTIFY stateChanged)
    Q_PROPERTY(QObject* watchedFrames READ watchedFrames NOTIFY stateChanged)
    Q_PROPERTY(int peopleCount READ peopleCount NOTIFY stateChanged)
    Q_PROPERTY(bool watchedAudioMuted READ watchedAudioMuted NOTIFY stateChanged)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogOpenChanged)
    Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY pickerChanged)
    Q_PROPERTY(QVariantList pickerSources READ pickerSources NOTIFY pickerChanged)

public:
    ScreenShareController(core::ClientContext& client, messaging::MessagingModule& messaging, VoiceStore& store,
                          VoiceEngine& engine, QObject* parent = nullptr);
    ~ScreenShareController() override;

    // Makes the back end that chooses sources (by default the one the desktop offers, made at the
    // first start). Tests and benchmarks hand in their own.
    using BackendFactory = std::function<std::unique_ptr<ScreenCaptureBackend>(QString* unsupportedReason)>;
    void setBackendFactory(BackendFactory factory);
    // Replaces the capture source of every share started afterwards (a GStreamer launch
    // description such as "videotestsrc is-live=true"); for benchmarks. Empty: capture for real.
    void setSourceOverride(const QString& description) { m_sourceOverride = description; }
    // Replaces the system-audio source of every share started afterwards with audio on (a launch
    // description such as "audiotestsrc is-live=true"); for tests. Empty: the default output's
    // monitor.
    void setAudioSourceOverride(const QString& description) { m_audioSourceOverride = description; }

    bool supported() const;
    bool starting() const;
    bool canShare() const;
    bool inChannel() const;
    QString channelName() const;
    bool isLive() const;
    QString ownLabel() const;
    QString ownSurfaceLabel() const;
    bool ownHasAudio() const;
    QString resolution() const;
    int frameRate() const;
    bool includeAudio() const;
    QVariantList shares() const;
    QString watchedUserId() const;
    bool watching() const;
    QVariantMap watched() const;
    QObject* watchedFrames() const;
    int peopleCount() const;
    bool watchedAudioMuted() const;
    bool dialogOpen() const { return m_dialogOpen; }
    bool pickerOpen() const { return m_pickerOpen; }
    QVariantList pickerSources() const { return m_pickerSources; }

    // Starts the own share: checks the session and the right, then lets the user choose a source
    // (the desktop's picker, or ours through pickerSources / choose()) and publishes it.
    Q_INVOKABLE void start() { startScreenShare(false); }
    Q_INVOKABLE void stop() { stopScreenShare(false); }
    // Choose a source again with the current preferences.
    Q_INVOKABLE void restart();
    void startScreenShare(bool silent);
    void stopScreenShare(bool silent);

    // The dialog's choices; a live share restarts so that they take effect.
    Q_INVOKABLE void setResolution(const QString& resolution);
    Q_INVOKABLE void setFrameRate(int frameRate);
    Q_INVOKABLE void setIncludeAudio(bool includeAudio);

    // Our picker's answer: the chosen source's id, or the user's cancellation.
    Q_INVOKABLE void choose(const QString& sourceId);
    Q_INVOKABLE void cancelPicker();

    // The sidebar's LIVE button: watch that user's share, or stop watching it.
    Q_INVOKABLE void toggleWatch(const QString& userId);
    Q_INVOKABLE void stopWatching();

    Q_INVOKABLE void openDialog();
    Q_INVOKABLE void closeDialog();

Q_SIGNALS:
    void supportChanged();
    void stateChanged();
    void dialogOpenChanged();
    void pickerChanged();
    // A start ended, with or without a share.
    void startFinished();

private:
    Room* room() const;
    bool ensureBackend();
    void select(const QString& sourceId);
    void publish(const CaptureTarget& target, const QString& surface);
    void finishStart();
    void setPreferences(ScreenSharePreferences preferences);
    // Subscribes to the watched share (and only to it) in the room.
    void syncWatchedVideo();
    void closePicker();
    const ScreenShareEntry* entry(const QString& userId) const;
    QString translate(const QString& key, const QVariantMap& values = {}) const;

    core::ClientContext& m_client;
    messaging::MessagingModule& m_messaging;
    VoiceStore& m_store;
    VoiceEngine& m_engine;
    BackendFactory m_backendFactory;
    std::unique_ptr<ScreenCaptureBackend> m_backend;
    bool m_backendFailed = false;
    QString m_sourceOverride;
    QString m_audioSourceOverride;
    bool m_silent = false;
    int m_startGeneration = 0;
    bool m_dialogOpen = false;
    bool m_pickerOpen = false;
    QVariantList m_pickerSources;
    // What the room is told to receive: the watched remote share.
    QPointer<Room> m_watchRoom;
    // The room whose own-share ending is followed.
    QPointer<Room> m_endedRoom;
    QString m_watchIdentity;
    // Selections seen last, to clear the watched share when the user goes elsewhere.
    QString m_lastWorkspace;
    QString m_lastConversation;
};

} // namespace velmora::voice
