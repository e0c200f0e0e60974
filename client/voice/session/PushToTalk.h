#pragma once

#include "host/HostBridge.h"

#include <QObject>
#include <QString>

namespace velmora::core {
class ClientContext;
}

namespace velmora::voice {

class VoiceEngine;

// The push-to-talk shortcut registration: while the user is signed in it follows the voice mode
// and the shortcut in the settings, registers the shortcut with the host's global-shortcut
// facility and hands its presses and releases to the engine. The settings store shows how it went
// (idle, registered, unsupported, error with its text). Outside the desktop host it is unsupported.
//
// A registration pass is one at a time: a change while one runs asks for one more pass when it
// ends, so the last settings always win and host calls never overlap.
class PushToTalk : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kShortcutEvent{"global-shortcut://event"};

    PushToTalk(core::ClientContext& client, VoiceEngine& engine, QObject* parent = nullptr);
    ~PushToTalk() override;

    // After sign-in; a second start does nothing.
    void start();
    // At sign-out: the key counts as released, the shortcut is given back, the state is idle.
    void stop();

    bool isStarted() const { return m_started; }
    // The shortcut the host holds for us, empty when none.
    QString registeredShortcut() const { return m_registered; }

Q_SIGNALS:
    // A registration pass ended (tests wait on it).
    void passFinished();

private:
    void requestPass();
    void runPass();
    void endPass();
    void unregister();
    void setState(const QString& status, const QString& errorKey = {});
    void onShortcutEvent(const QJsonValue& payload);

    core::ClientContext& m_client;
    VoiceEngine& m_engine;
    bool m_started = false;
    bool m_running = false;
    bool m_rerun = false;
    QString m_registered;
    core::ListenerRemover m_removeListener;
    QList<QMetaObject::Connection> m_settingsConnections;
};

} // namespace velmora::voice
