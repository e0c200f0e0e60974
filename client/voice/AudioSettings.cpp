/*
 * Backs the audio settings section. It watches the device lists through AudioDevices, runs a
 * microphone test on its own GStreamer pipeline and turns the captured samples into a 0-100 meter,
 * and records a push-to-talk shortcut into the settings store. open() creates the device watcher
 * and reads the lists. close() stops the test, ends any capture and drops the watcher, so
 * readDevices does nothing until the next open. During a test, the streaming thread fills a
 * 256-sample window under a mutex, and a 16 ms GUI timer snapshots it, runs a windowed DFT with
 * per-bin smoothing and emits levelChanged when the rounded level moves.
 */
#include "AudioSettings.h"

#include "media/AudioDevices.h"
#include "session/Accelerator.h"
#include "session/VoiceEngine.h"

#include "ClientContext.h"

#include <gst/app/gstappsink.h>

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <numbers>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcAudioSettings, "velmora.voice.settings")

namespace {

// The sample window and the transform length are the same 256, giving 128 bins; m_smoothed in the
// header is sized 128 to match, so changing kFftSize means changing that array too.
constexpr int kFftSize = 256;
constexpr int kBins = kFftSize / 2;
// The analyser's conventions: magnitudes in dB mapped from -100..-30 dB onto 0..255, smoothed over
// time with 0.8 of the previous reading.
constexpr double kMinDb = -100.0;
// Worked number: a smoothed bin at -65 dB maps to floor(255 / 70 * 35) = floor(127.5) = 127;
// anything at or below -100 dB gives 0 and at or above -30 dB gives 255.
constexpr double kMaxDb = -30.0;
// Each new smoothed value keeps 80% of the previous one and takes 20% of the fresh magnitude.
constexpr double kSmoothing = 0.8;
// Written by useDefaultShortcut and shown, formatted, by defaultShortcutText.
const QLatin1String kDefaultShortcut("Alt+Shift+V");

// Decided at compile time and passed to formatShortcut so shortcuts are shown in the platform's
// style.
bool onMac()
{
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

} // namespace

// The microphone test: the chosen device (or the default) captured on its own pipeline; the
// streaming thread keeps the newest 256 samples for the analyser on the GUI thread.
struct AudioSettings::TestCapture {
    gst::Pipeline pipeline{"velmora-mic-test"};
    std::mutex mutex;
    std::array<float, kFftSize> window{}; // guarded by mutex; newest sample last
    bool failed = false;                  // GUI thread

    // The description appends conversion to mono 32-bit float at 48 kHz and an appsink named meter
    // that ignores the clock and keeps at most 4 buffers, dropping older ones. Parse failure or a
    // pipeline that will not play throws, so every caller must catch.
    explicit TestCapture(const QString& source, QObject* owner, std::function<void()> onFailure)
    {
        QString error;
        const QString description = source + QStringLiteral(" ! audioconvert ! audioresample ! "
                                                             "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1 ! "
                                                             "appsink name=meter sync=false max-buffers=4 drop=true");
        gst::ElementPtr bin = gst::parseBin(description, &error);
        if (!bin)
            throw std::runtime_error(error.toStdString());
        gst_bin_add(pipeline.bin(), GST_ELEMENT(gst_object_ref(bin.get())));
        // gst_bin_get_by_name returns a new reference, held here by sink for the callback setup.
        gst::ElementPtr sink(gst_bin_get_by_name(GST_BIN(bin.get()), "meter"));
        GstAppSinkCallbacks callbacks{};
        // Runs on the streaming thread, with the TestCapture passed as user data; the lambda
        // captures nothing so it converts to the plain function pointer the appsink expects.
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
            auto* self = static_cast<TestCapture*>(data);
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            if (!sample)
                return GST_FLOW_OK;
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto* samples = reinterpret_cast<const float*>(map.data);
                const std::size_t count = map.size / sizeof(float);
                std::lock_guard lock(self->mutex);
                // Shift-and-append: for a 100-sample buffer, the newest 156 old samples move to
                // the front and the 100 new ones fill the end; for a 1000-sample buffer take is
                // 256, so only its last 256 samples are copied and the whole window is replaced.
                const std::size_t take = std::min<std::size_t>(count, kFftSize);
                std::move(self->window.begin() + take, self->window.end(), self->window.begin());
                std::copy(samples + count - take, samples + count, self->window.end() - take);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
        // A runtime pipeline error only logs and calls onFailure; the test keeps its pipeline
        // until stopped.
        pipeline.onError(owner, [onFailure](const QString& message, const QString&) {
            qCWarning(lcAudioSettings) << "microphone test:" << message;
            onFailure();
        });
        if (!pipeline.play())
            throw std::runtime_error("the capture did not start");
    }
    // Stopping in the body runs before mutex and window are destroyed, so the streaming callback
    // cannot touch them afterwards.
    ~TestCapture() { pipeline.stop(); }

    // Copies the whole window under the lock so the GUI thread analyses one consistent set while
    // the streaming thread keeps writing.
    std::array<float, kFftSize> snapshot()
    {
        std::lock_guard lock(mutex);
        return window;
    }
};

AudioSettings::AudioSettings(core::ClientContext& client, VoiceEngine& engine, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_engine(engine)
{
    setObjectName(QStringLiteral("audioSettings"));
    // 16 ms gives about 60 meter readings per second while a test runs.
    m_frame.setInterval(16);
    connect(&m_frame, &QTimer::timeout, this, &AudioSettings::updateLevel);
    m_reread.setSingleShot(true);
    m_reread.setInterval(900);
    connect(&m_reread, &QTimer::timeout, this, &AudioSettings::refreshDevices);
    core::SettingsStore* settings = client.settings();
    // shortcutText is notified through captureChanged, so a stored shortcut change is re-announced
    // that way.
    connect(settings, &core::SettingsStore::pushToTalkShortcutChanged, this, &AudioSettings::captureChanged);
    // Leaving push-to-talk mode ends any shortcut capture in progress.
    connect(settings, &core::SettingsStore::voiceActivationModeChanged, this, [this, settings] {
        if (settings->voiceActivationMode() != QLatin1String("push-to-talk"))
            endCapture();
    });
}

AudioSettings::~AudioSettings() = default;

// The watcher is created once per opening. Clearing m_accessAsked lets each opening probe the
// microphone once.
void AudioSettings::open()
{
    if (!m_devices) {
        m_devices = std::make_unique<AudioDevices>();
        connect(m_devices.get(), &AudioDevices::devicesChanged, this, &AudioSettings::readDevices);
        m_devices->start();
    }
    m_accessAsked = false;
    refreshDevices();
}

void AudioSettings::close()
{
    // The test and capture end before the watcher goes; with m_devices null, readDevices returns
    // early until open() runs again.
    stopTest();
    endCapture();
    m_devices.reset();
}

void AudioSettings::refreshDevices()
{
    if (m_devices)
        m_devices->refresh();
    readDevices();
}

void AudioSettings::readDevices()
{
    if (!m_devices)
        return;
    const core::Localization* i18n = m_client.i18n();
    // Turns devices into {id, label} maps; a blank label becomes a translated fallback carrying
    // the first 8 characters of the id.
    const auto listed = [&](const QList<AudioDevice>& devices, const char* fallbackKey) {
        QVariantList list;
        for (const AudioDevice& device : devices) {
            const QString label = device.label.trimmed().isEmpty()
                                      ? i18n->translate(QString::fromLatin1(fallbackKey), QVariantMap{{"id", device.id.left(8)}})
                                      : device.label;
            list.append(QVariantMap{{"id", device.id}, {"label", label}});
        }
        return list;
    };
    const QList<AudioDevice> inputs = m_devices->inputs();
    const bool unnamed = std::all_of(inputs.begin(), inputs.end(), [](const AudioDevice& d) { return d.label.trimmed().isEmpty(); });
    if (unnamed && !m_accessAsked) {
        // No input, or none with a name: the device names may need the microphone to have been
        // opened once. Asked once per opening; the lists are read again right after.
        m_accessAsked = true;
        // accessPending is raised and announced before the probe and lowered again below on every
        // path, so it is true only during this block.
        m_accessPending = true;
        Q_EMIT devicesChanged();
        try {
            // The probe opens the default source and is stopped again when the try block ends; its
            // failures are ignored and its failure callback does nothing.
            TestCapture probe(QStringLiteral("pulsesrc"), this, [] {});
        } catch (const std::exception&) {
        }
        m_devices->refresh();
    }
    m_accessPending = false;
    m_inputs = listed(m_devices->inputs(), "settings.audio.deviceLabelMic");
    m_outputs = listed(m_devices->outputs(), "settings.audio.deviceLabelSpeaker");
    // A chosen device that is no longer there goes back to the default.
    core::SettingsStore* settings = m_client.settings();
    const auto present = [](const QVariantList& list, const QString& id) {
        return std::any_of(list.begin(), list.end(), [&](const QVariant& d) { return d.toMap().value("id").toString() == id; });
    };
    // An empty id means the default device and is never reset.
    if (!settings->micDeviceId().isEmpty() && !present(m_inputs, settings->micDeviceId()))
        settings->setMicDeviceId(QString());
    if (!settings->outputDeviceId().isEmpty() && !present(m_outputs, settings->outputDeviceId()))
        settings->setOutputDeviceId(QString());
    Q_EMIT devicesChanged();
}

void AudioSettings::toggleTest()
{
    if (m_test) {
        stopTest();
        return;
    }
    // Exactly the chosen device (or the default); a test source of the engine stands in for it.
    QString source = m_engine.microphoneOptions().sourceOverride;
    if (source.isEmpty()) {
        const QString device = m_client.settings()->micDeviceId();
        source = device.isEmpty() ? QStringLiteral("pulsesrc") : QStringLiteral("pulsesrc device=\"%1\"").arg(device);
    }
    try {
        m_test = std::make_unique<TestCapture>(source, this, [this] {
            // A capture that fails leaves the meter at 0 (the test stays on until stopped).
            if (m_test)
                m_test->failed = true;
            m_level = 0;
            Q_EMIT levelChanged();
        });
    } catch (const std::exception& error) {
        // On failure the test stays off and testingChanged is not emitted.
        qCWarning(lcAudioSettings) << "microphone test could not start:" << error.what();
        m_test.reset();
        return;
    }
    // Clears smoothing from any earlier test so the meter starts from zero.
    m_smoothed.fill(0);
    m_frame.start();
    m_reread.start();
    Q_EMIT testingChanged();
}

void AudioSettings::stopTest()
{
    m_frame.stop();
    m_reread.stop();
    const bool was = bool(m_test);
    m_test.reset();
    if (m_level != 0) {
        m_level = 0;
        Q_EMIT levelChanged();
    }
    if (was)
        Q_EMIT testingChanged();
}

void AudioSettings::updateLevel()
{
    // After a pipeline failure the meter stays at the 0 the failure callback set.
    if (!m_test || m_test->failed)
        return;
    const std::array<float, kFftSize> samples = m_test->snapshot();
    // Blackman window (as the analyser applies before its transform) and the transform's unit
    // circle, computed once.
    static const auto tables = [] {
        struct {
            std::array<double, kFftSize> window, cosine, sine;
        } t;
        for (int n = 0; n < kFftSize; ++n) {
            const double a = 2 * std::numbers::pi * n / kFftSize;
            // Blackman coefficients 0.42, 0.5 and 0.08.
            t.window[std::size_t(n)] = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
            t.cosine[std::size_t(n)] = std::cos(a);
            t.sine[std::size_t(n)] = std::sin(a);
        }
        return t;
    }();
    std::array<double, kFftSize> windowed;
    for (int n = 0; n < kFftSize; ++n)
        windowed[std::size_t(n)] = samples[std::size_t(n)] * tables.window[std::size_t(n)];
    double sum = 0;
    // A direct DFT over the first 128 bins, one 256-term sum per bin.
    for (int k = 0; k < kBins; ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < kFftSize; ++n) {
            // The angle 2πkn/N repeats every N, so (k*n) % 256 indexes the tables; the largest
            // product, 127 * 255 = 32385, fits in an int.
            const std::size_t turn = std::size_t((k * n) % kFftSize);
            re += windowed[std::size_t(n)] * tables.cosine[turn];
            im -= windowed[std::size_t(n)] * tables.sine[turn];
        }
        const double magnitude = std::sqrt(re * re + im * im) / kFftSize;
        double& smoothed = m_smoothed[std::size_t(k)];
        smoothed = kSmoothing * smoothed + (1 - kSmoothing) * magnitude;
        // A zero smoothed value maps to kMinDb instead of taking log10(0).
        const double db = smoothed > 0 ? 20 * std::log10(smoothed) : kMinDb;
        sum += std::clamp(std::floor(255.0 / (kMaxDb - kMinDb) * (db - kMinDb)), 0.0, 255.0);
    }
    // Example: a mean bin value of 20 gives 50. Any mean of 40 or more reaches the 100 cap, since
    // 40 * 2.5 = 100.
    const int level = int(std::lround(std::min(100.0, sum / kBins * 2.5)));
    if (level != m_level) {
        m_level = level;
        Q_EMIT levelChanged();
    }
}

QString AudioSettings::shortcutText() const
{
    const QString shortcut = m_client.settings()->pushToTalkShortcut().trimmed();
    return shortcut.isEmpty() ? m_client.i18n()->translate(QStringLiteral("pushToTalk.unassigned")) : formatShortcut(shortcut, onMac());
}

QString AudioSettings::defaultShortcutText() const
{
    return formatShortcut(kDefaultShortcut, onMac());
}

void AudioSettings::startCapture()
{
    m_capturing = true;
    m_captureError.clear();
    Q_EMIT captureChanged();
}

void AudioSettings::endCapture()
{
    // Returns without emitting when there is nothing to end, so repeated calls on focus loss or
    // mode switches stay quiet.
    if (!m_capturing && m_captureError.isEmpty())
        return;
    m_capturing = false;
    m_captureError.clear();
    Q_EMIT captureChanged();
}

bool AudioSettings::captureKey(int key, int modifiers)
{
    // False lets the key reach other handlers; while capturing, every key is taken.
    if (!m_capturing)
        return false;
    const ShortcutCapture result = captureShortcut(key, modifiers);
    switch (result.outcome) {
    // Accepted stores the shortcut and ends capture. Cancelled ends capture but shows its message.
    // NeedsPrimaryKey and Unsupported keep capturing and show the message.
    case ShortcutCapture::Outcome::Accepted:
        m_capturing = false;
        m_captureError.clear();
        m_client.settings()->setPushToTalkShortcut(result.accelerator);
        break;
    case ShortcutCapture::Outcome::Cancelled:
        m_capturing = false;
        m_captureError = m_client.i18n()->translate(result.messageKey());
        break;
    case ShortcutCapture::Outcome::NeedsPrimaryKey:
    case ShortcutCapture::Outcome::Unsupported:
        m_captureError = m_client.i18n()->translate(result.messageKey());
        break;
    }
    Q_EMIT captureChanged();
    return true;
}

void AudioSettings::useDefaultShortcut()
{
    // Capture state is left alone; shortcutText updates through the pushToTalkShortcutChanged
    // connection.
    m_client.settings()->setPushToTalkShortcut(kDefaultShortcut);
}

} // namespace velmora::voice
