#pragma once

#include "media/Gst.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariantList>

#include <array>
#include <memory>
#include <mutex>

namespace velmora::core {
class ClientContext;
}

namespace velmora::voice {

class AudioDevices;
class VoiceEngine;

// What the audio section of the settings dialog works with while it is open: the device lists
// (read on open, on every device change and 900 ms after a microphone test starts; a chosen
// device that is gone resets to the default), the microphone test meter, and the capture of a
// push-to-talk shortcut. The settings themselves (devices, gains, noise suppression, voice mode,
// shortcut) live in the settings store; the view writes them there.
class AudioSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList inputs READ inputs NOTIFY devicesChanged)   // [{id, label}]
    Q_PROPERTY(QVariantList outputs READ outputs NOTIFY devicesChanged) // [{id, label}]
    Q_PROPERTY(bool accessPending READ accessPending NOTIFY devicesChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)
    // The meter: 0-100, from the mean of a 256-point analyser's 128 bins (0-255) times 2.5.
    Q_PROPERTY(int level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool capturing READ capturing NOTIFY captureChanged)
    Q_PROPERTY(QString captureError READ captureError NOTIFY captureChanged)
    Q_PROPERTY(QString shortcutText READ shortcutText NOTIFY captureChanged)
    Q_PROPERTY(QString defaultShortcutText READ defaultShortcutText CONSTANT)

public:
    AudioSettings(core::ClientContext& client, VoiceEngine& engine, QObject* parent = nullptr);
    ~AudioSettings() override;

    QVariantList inputs() const { return m_inputs; }
    QVariantList outputs() const { return m_outputs; }
    bool accessPending() const { return m_accessPending; }
    bool testing() const { return bool(m_test); }
    int level() const { return m_level; }
    bool capturing() const { return m_capturing; }
    QString captureError() const { return m_captureError; }
    // The stored shortcut as shown ("Alt + Shift + V"), or the "no shortcut" text.
    QString shortcutText() const;
    QString defaultShortcutText() const;

    // The section opened or closed: device watching starts and stops; closing ends the test and
    // any capture.
    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void toggleTest();
    Q_INVOKABLE void stopTest();

    // Shortcut capture: starting clears the error; a key press while capturing is handed here
    // (Qt key code and modifiers) and answers whether it was taken (always, while capturing).
    Q_INVOKABLE void startCapture();
    Q_INVOKABLE void endCapture(); // focus lost, mode switched
    Q_INVOKABLE bool captureKey(int key, int modifiers);
    Q_INVOKABLE void useDefaultShortcut();

Q_SIGNALS:
    void devicesChanged();
    void testingChanged();
    void levelChanged();
    void captureChanged();

private:
    struct TestCapture;
    void readDevices();
    void updateLevel();

    core::ClientContext& m_client;
    VoiceEngine& m_engine;
    std::unique_ptr<AudioDevices> m_devices;
    QVariantList m_inputs;
    QVariantList m_outputs;
    bool m_accessPending = false;
    bool m_accessAsked = false;
    std::unique_ptr<TestCapture> m_test;
    QTimer m_frame;      // one analyser reading per display frame while testing
    QTimer m_reread;     // the device lists again 900 ms after a test starts
    std::array<double, 128> m_smoothed{};
    int m_level = 0;
    bool m_capturing = false;
    QString m_captureError;
};

} // namespace velmora::voice
