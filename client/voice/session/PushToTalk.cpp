/*
 * Keeps one global push-to-talk shortcut registered with the desktop host to match the settings,
 * and feeds the shortcut's press and release events to the voice engine. start subscribes to the
 * host's shortcut event and to two settings signals, and each change calls requestPass. runPass
 * compares the settings with m_registered; through chained asynchronous host calls it checks
 * support, registers the new shortcut and records the outcome in the settings store. m_running and
 * m_rerun run passes one at a time: a request made during a pass only marks a rerun, which endPass
 * performs before clearing m_running. stop undoes start and counts the key as released.
 */
#include "PushToTalk.h"

#include "ClientContext.h"
#include "VoiceEngine.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPushToTalk, "velmora.voice.pushtotalk")

namespace velmora::voice {

namespace {

// Compared with the settings' voice activation mode; in any other mode no shortcut is held.
const QString kPushToTalkMode = QStringLiteral("push-to-talk");

// Inside a failure handler: the text of the failure being handled.
QString currentFailureText()
{
    try {
        throw;
    } catch (const core::HostError& error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
    return {};
}

} // namespace

PushToTalk::PushToTalk(core::ClientContext& client, VoiceEngine& engine, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_engine(engine)
{
}

PushToTalk::~PushToTalk()
{
    // Removing the listener keeps host events from reaching the destroyed object.
    if (m_removeListener)
        m_removeListener();
}

void PushToTalk::start()
{
    // Prevents a second listener and duplicate settings connections.
    if (m_started)
        return;
    m_started = true;
    // Without a bridge there is no host to register with. m_started stays true, so stop still
    // resets the state to idle.
    if (!m_client.bridge()) {
        setState(QStringLiteral("unsupported"), QStringLiteral("pushToTalk.desktopOnly"));
        return;
    }
    m_removeListener = m_client.bridge()->listen(QString(kShortcutEvent),
                                                 [this](const QJsonValue& payload) { onShortcutEvent(payload); });
    core::SettingsStore* settings = m_client.settings();
    // Both signals lead into requestPass, so a burst of changes collapses into at most one extra
    // pass.
    m_settingsConnections = {
        connect(settings, &core::SettingsStore::voiceActivationModeChanged, this, &PushToTalk::requestPass),
        connect(settings, &core::SettingsStore::pushToTalkShortcutChanged, this, &PushToTalk::requestPass),
    };
    requestPass();
}

void PushToTalk::stop()
{
    if (!m_started)
        return;
    m_started = false;
    // Disconnected because start connects afresh each time; keeping the old connections would call
    // requestPass twice per change after a restart.
    for (const QMetaObject::Connection& connection : std::as_const(m_settingsConnections))
        disconnect(connection);
    m_settingsConnections.clear();
    if (m_removeListener)
        std::exchange(m_removeListener, nullptr)();
    // The key counts as released, so a held key does not keep the microphone open after sign-out.
    m_engine.applyPushToTalkState(false);
    unregister();
    // The pass still waiting on the host sees m_started false and ends without a rerun. m_running
    // is left for that pass's endPass to clear.
    m_rerun = false;
    setState(QStringLiteral("idle"));
}

void PushToTalk::requestPass()
{
    if (!m_started)
        return;
    // The running pass reads the latest settings when endPass reruns it, so the last change wins.
    if (m_running) {
        m_rerun = true;
        return;
    }
    m_running = true;
    runPass();
}

void PushToTalk::runPass()
{
    // Cleared first, so only requests that arrive during this pass cause another one.
    m_rerun = false;
    const core::SettingsStore* settings = m_client.settings();
    const QString shortcut = settings->pushToTalkShortcut().trimmed();
    if (settings->voiceActivationMode() != kPushToTalkMode) {
        unregister();
        m_engine.applyPushToTalkState(false);
        setState(QStringLiteral("idle"));
        // Every exit path calls endPass; missing one would leave m_running true and turn every
        // later request into a rerun mark that nothing serves.
        return endPass();
    }
    if (shortcut.isEmpty()) {
        unregister();
        m_engine.applyPushToTalkState(false);
        setState(QStringLiteral("error"), QStringLiteral("pushToTalk.shortcutRequired"));
        return endPass();
    }
    // The host already holds this shortcut, so no host call is made and only the state is
    // refreshed.
    if (shortcut == m_registered) {
        setState(QStringLiteral("registered"));
        return endPass();
    }
    // The old shortcut is dropped before the new one is requested; its unregister call is not
    // awaited.
    unregister();
    core::HostBridge* bridge = m_client.bridge();
    // The continuations use this as their context, so Qt does not run them once the object is
    // destroyed.
    bridge->invoke(QStringLiteral("global-shortcut:is_supported"), {})
        .then(this,
              [this, bridge, shortcut](const QJsonValue& support) {
                  // If stop ran while the host was answering, the pass just ends, because stop
                  // already set the state to idle.
                  if (!m_started)
                      return endPass();
                  if (!support[QLatin1String("supported")].toBool()) {
                      qCInfo(lcPushToTalk) << "[voice] global shortcuts unsupported:"
                                           << support[QLatin1String("reason")].toString();
                      m_engine.applyPushToTalkState(false);
                      setState(QStringLiteral("unsupported"), QStringLiteral("pushToTalk.desktopUnsupported"));
                      return endPass();
                  }
                  // The shortcut is sent as an array with one element.
                  bridge->invoke(QStringLiteral("global-shortcut:register"), {{QStringLiteral("shortcuts"), QJsonArray{shortcut}}})
                      .then(this,
                            [this, shortcut](const QJsonValue&) {
                                // A registration that completes after stop is recorded first, so
                                // that unregister has it to hand straight back to the host.
                                if (!m_started) {
                                    m_registered = shortcut;
                                    unregister();
                                } else {
                                    m_registered = shortcut;
                                    setState(QStringLiteral("registered"));
                                }
                                endPass();
                            })
                      .onFailed(this, [this, shortcut] {
                          qCWarning(lcPushToTalk) << "[voice] push-to-talk shortcut" << shortcut
                                                  << "not registered:" << currentFailureText();
                          m_registered.clear();
                          m_engine.applyPushToTalkState(false);
                          if (m_started)
                              setState(QStringLiteral("error"), QStringLiteral("pushToTalk.registerFailed"));
                          endPass();
                      });
              })
        .onFailed(this, [this] {
            m_engine.applyPushToTalkState(false);
            if (m_started)
                setState(QStringLiteral("error"), QStringLiteral("pushToTalk.registerFailed"));
            endPass();
        });
}

void PushToTalk::endPass()
{
    // A request that arrived mid-pass is served here by chaining another pass while m_running
    // stays set. After stop the rerun is dropped.
    if (m_rerun && m_started) {
        runPass();
        return;
    }
    m_running = false;
    // Emitted once per chain of passes, after the last one.
    Q_EMIT passFinished();
}

void PushToTalk::unregister()
{
    // Forgotten first: a release arriving meanwhile belongs to no shortcut of ours.
    const QString shortcut = std::exchange(m_registered, QString());
    // With nothing recorded or no bridge there is no host call to make, and m_registered is
    // already clear.
    if (shortcut.isEmpty() || !m_client.bridge())
        return;
    m_client.bridge()
        ->invoke(QStringLiteral("global-shortcut:unregister"), {{QStringLiteral("shortcuts"), QJsonArray{shortcut}}})
        .onFailed(this, [] { return QJsonValue(); });
}

void PushToTalk::setState(const QString& status, const QString& errorKey)
{
    // The store receives the translated text, not the key; an empty key clears the error text.
    m_client.settings()->setPushToTalkRegistrationState(status, errorKey.isEmpty() ? QString()
                                                                                    : m_client.i18n()->translate(errorKey));
}

void PushToTalk::onShortcutEvent(const QJsonValue& payload)
{
    const QString shortcut = payload[QLatin1String("shortcut")].toString();
    // Events for other shortcuts are ignored, as are any arriving after unregister has cleared
    // m_registered.
    if (m_registered.isEmpty() || shortcut != m_registered)
        return;
    // Any state other than "Pressed" counts as a release, so the microphone also closes on states
    // it does not recognise.
    m_engine.applyPushToTalkState(payload[QLatin1String("state")].toString() == QLatin1String("Pressed"));
}

} // namespace velmora::voice
