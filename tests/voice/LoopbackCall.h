#pragma once

// Two peer connections in one process, wired to each other directly (offer, answer and candidates
// handed across on the GUI thread): A sends its microphone branch, B receives into its mixer. The
// media path is the real one; only the signalling service is left out.

#include "livekit/PeerTransport.h"
#include "media/AudioCapture.h"
#include "media/AudioPlayback.h"
#include "media/Gst.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace velmora::voice::testing {

// Goertzel power of one frequency relative to the signal's total power (1.0 = a pure tone).
inline double toneShare(const QList<float>& samples, double frequency, double rate = 48000.0)
{
    if (samples.isEmpty())
        return 0;
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(x) * x;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return energy > 0 ? 2 * power / (energy * samples.size()) : 0;
}

// The median share of `frequency` over consecutive windows of `windowSamples` (100 ms at 48 kHz by
// default). One glitch of the path (a late packet concealed, a mixer underrun on a loaded machine)
// breaks the tone's phase in one window only, where it would spoil a share taken over the whole
// recording; a wrong stream or frequency still fails every window.
inline double medianToneShare(const QList<float>& samples, double frequency, qsizetype windowSamples = 4800)
{
    QList<double> shares;
    for (qsizetype at = 0; at + windowSamples <= samples.size(); at += windowSamples)
        shares.append(toneShare(samples.mid(at, windowSamples), frequency));
    if (shares.isEmpty())
        return 0;
    std::sort(shares.begin(), shares.end());
    return shares.at(shares.size() / 2);
}

inline double rms(const QList<float>& samples)
{
    double sum = 0;
    for (float x : samples)
        sum += double(x) * x;
    return samples.isEmpty() ? 0 : std::sqrt(sum / samples.size());
}

class LoopbackCall : public QObject {
public:
    struct Block {
        QList<float> samples;
        qint64 clockTime;
    };

    explicit LoopbackCall(const QString& source, bool noiseSuppression = false)
        : m_sendPipeline("a")
        , m_receivePipeline("b")
    {
        m_bridge = std::make_shared<gst::GuiBridge>(this);
        gst::GuiBridgePtr bridge = m_bridge;
        playback = std::make_unique<AudioPlayback>(m_receivePipeline.bin(), AudioPlayback::Options{QStringLiteral("appsink"), {}},
                                                   [bridge, this](const float* samples, int count, qint64 clockTime) {
                                                       QList<float> copy(samples, samples + count);
                                                       bridge->post([this, copy, clockTime] { received << Block{copy, clockTime}; });
                                                   });
        AudioCapture::Options options;
        options.sourceOverride = source;
        options.noiseSuppression = noiseSuppression;
        capture = std::make_unique<AudioCapture>(m_sendPipeline.bin(), options, [bridge, this](const float* samples, int count, qint64 clockTime) {
            QList<float> copy(samples, samples + count);
            bridge->post([this, copy, clockTime] { sent << Block{copy, clockTime}; });
        });
        sender = std::make_unique<PeerTransport>(PeerTransport::Target::Publisher, m_sendPipeline.bin(), QList<IceServer>{}, false, true);
        receiver = std::make_unique<PeerTransport>(PeerTransport::Target::Subscriber, m_receivePipeline.bin(), QList<IceServer>{}, false, true);
        AudioPlayback* mixer = playback.get();
        receiver->setPadHandler([mixer](GstPad* pad) { return mixer->linkPad(pad); });

        connect(sender.get(), &PeerTransport::localCandidate, receiver.get(), &PeerTransport::addRemoteCandidate);
        connect(receiver.get(), &PeerTransport::localCandidate, sender.get(), &PeerTransport::addRemoteCandidate);
        connect(sender.get(), &PeerTransport::sendCapsArrived, sender.get(), &PeerTransport::createOffer);
        connect(sender.get(), &PeerTransport::offerCreated, receiver.get(), &PeerTransport::answerOffer);
        connect(receiver.get(), &PeerTransport::answerCreated, sender.get(), &PeerTransport::applyAnswer);
        connect(receiver.get(), &PeerTransport::remoteTrack, this, [this](const QString& mid, quint64 id) {
            remoteMid = mid;
            branch = id;
        });
        connect(sender.get(), &PeerTransport::negotiationFailed, this, [this](const QString& m) { failures << m; });
        connect(receiver.get(), &PeerTransport::negotiationFailed, this, [this](const QString& m) { failures << m; });
    }

    ~LoopbackCall() override
    {
        m_bridge->detach();
        m_sendPipeline.stop();
        m_receivePipeline.stop();
    }

    // Starts both pipelines; the offer follows once the sending pad has its caps.
    bool start(const QString& streamId = QStringLiteral("PA_sender|TR_microphone"))
    {
        GstPad* pad = sender->requestSendPad(streamId);
        const bool linked = pad && capture->linkTo(pad);
        if (pad)
            gst_object_unref(pad);
        return linked && m_receivePipeline.play() && m_sendPipeline.play();
    }

    template<typename Predicate>
    static bool waitUntil(Predicate predicate, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!predicate()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // The received samples of the next `ms` milliseconds.
    QList<float> record(int ms)
    {
        received.clear();
        waitUntil([this, ms] { return received.size() * 10 >= ms; }, ms + 5000);
        QList<float> all;
        for (const Block& block : std::as_const(received))
            all += block.samples;
        return all;
    }

    // Listens in 200 ms windows until two in a row have an rms that `accept`s, or until the
    // time-out; answers the last window's rms. Tolerates the path's latency, not a wrong level.
    template<typename Accept>
    double waitForLevel(Accept accept, int timeoutMs = 8000)
    {
        QDeadlineTimer deadline(timeoutMs);
        int good = 0;
        double level = 0;
        while (good < 2 && !deadline.hasExpired()) {
            level = rms(record(200));
            good = accept(level) ? good + 1 : 0;
        }
        return level;
    }
    double waitForSilence() { return waitForLevel([](double level) { return level < 0.005; }); }

    std::unique_ptr<AudioPlayback> playback;
    std::unique_ptr<AudioCapture> capture;
    std::unique_ptr<PeerTransport> sender;
    std::unique_ptr<PeerTransport> receiver;
    QList<Block> received;
    QList<Block> sent;
    QStringList failures;
    QString remoteMid;
    quint64 branch = 0;

private:
    gst::Pipeline m_sendPipeline;
    gst::Pipeline m_receivePipeline;
    gst::GuiBridgePtr m_bridge;
};

} // namespace velmora::voice::testing
