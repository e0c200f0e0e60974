// A 1080p30 screen share between two rooms on loopback through the local service's media relay,
// all in one process per codec (VP8, then H.264): what it costs in CPU and how late a picture
// arrives.
//
// Room A shares a synthetic screen through the real share chain (leaky queue → videorate →
// videoscale → videoconvert to I420 → VP8 or H.264 in real time → RTP); only the grabber is
// replaced, by an application source fed from a thread of ours at 30 frames per second. Each 1920 × 1080 picture is
// a mostly static page (a sidebar and lines of word-like blocks), a 320 × 200 gradient box that
// moves 12 px a frame, and a row of 48 black or white 32 × 32 squares carrying the monotonic clock
// at the moment the picture is handed over (32 bits of microseconds since the start and a 16-bit
// check). Room B watches the share; on every decoded picture (frameChanged() on the GUI thread) it
// reads the squares back and takes now − stamped: glass to glass on loopback without the display's
// paint (capture hand-over → convert → encode → RTP → relay → depayload → decode → BGRx QImage →
// the GUI thread).
//
// CPU is the whole process's (getrusage, user + system) over 10 s windows divided by the wall time,
// in percent of one core: with both rooms connected and nothing shared, while A shares and B does
// not watch (A encodes, the relay drops), and while B watches too (the relay forwards, B decodes
// and converts). Printed apart: the share's own threads (conversion and encoding on A's side, the
// sender's pipeline proper), the source thread's time (drawing and copying the pictures, as a
// grabber would copy them), and the busiest threads of each window.

#include "ProcessCpu.h"
#include "DevServer.h"
#include "livekit/Room.h"
#include "media/Gst.h"
#include "media/VideoFrames.h"

#include <gst/app/gstappsrc.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

using namespace velmora::voice;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kWindowMs = 10000;

// The stamp: 48 squares in a row on a white strip near the top left corner, on 16-pixel
// boundaries (whole VP8 macroblocks).
constexpr int kBits = 48;
constexpr int kSquare = 32;
constexpr int kStampX = 64;
constexpr int kStampY = 64;

// The moving box.
constexpr int kBoxWidth = 320;
constexpr int kBoxHeight = 200;
constexpr int kBoxStep = 12;

quint16 stampCheck(quint32 value)
{
    return quint16((value * 2654435761u) >> 16) ^ 0x5a3c;
}

// --- the source element -----------------------------------------------------------------------
// An application source under a name of its own, so that the launch description handed to the
// share builds it and the benchmark finds the instance the share made (the room keeps its pipeline
// to itself).

struct StampSrc {
    GstAppSrc parent;
};
struct StampSrcClass {
    GstAppSrcClass parent;
};

std::atomic<GstElement*> lastStampSrc{nullptr};

void stampSrcClassInit(gpointer klass, gpointer)
{
    gst_element_class_set_static_metadata(static_cast<GstElementClass*>(klass), "Velmora benchmark screen", "Source/Video",
                                          "Pictures pushed by the screen share benchmark", "Velmora");
}

void stampSrcInit(GTypeInstance* instance, gpointer)
{
    lastStampSrc.store(reinterpret_cast<GstElement*>(instance));
}

bool registerStampSrc()
{
    const GType type = g_type_register_static_simple(GST_TYPE_APP_SRC, "VelmoraBenchStampSrc", sizeof(StampSrcClass), stampSrcClassInit,
                                                      sizeof(StampSrc), stampSrcInit, GTypeFlags(0));
    return gst_element_register(nullptr, "velmorabenchscreen", GST_RANK_NONE, type);
}

// --- the synthetic screen ---------------------------------------------------------------------

void fill(uchar* bits, int stride, const QRect& rect, QRgb color)
{
    const QRect r = rect.intersected(QRect(0, 0, kWidth, kHeight));
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + qsizetype(y) * stride);
        std::fill(line + r.left(), line + r.right() + 1, color);
    }
}

// A chat window's worth of static content: a dark sidebar with a few light entries, a light page
// with lines of word-like blocks, and the white strip the stamp is drawn on.
QImage desktop()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    uchar* bits = image.bits();
    const int stride = int(image.bytesPerLine());
    fill(bits, stride, image.rect(), qRgb(0xf2, 0xf3, 0xf5));
    fill(bits, stride, QRect(0, 0, 300, kHeight), qRgb(0x2b, 0x2d, 0x31));
    QRandomGenerator random(42);
    for (int y = 160; y + 14 < kHeight; y += 36)
        fill(bits, stride, QRect(24, y, 120 + int(random.bounded(130)), 14), qRgb(0x94, 0x9b, 0xa4));
    for (int y = 150; y + 12 < kHeight - 20; y += 22) {
        if (random.bounded(7) == 0)
            continue; // a blank line between messages
        int x = 340;
        const int end = 340 + 600 + int(random.bounded(900));
        while (x < end) {
            const int word = 10 + int(random.bounded(70));
            fill(bits, stride, QRect(x, y, word, 12), qRgb(0x31, 0x33, 0x38));
            x += word + 7;
        }
    }
    fill(bits, stride, QRect(kStampX - 16, kStampY - 16, kBits * kSquare + 32, kSquare + 32), qRgb(0xff, 0xff, 0xff));
    return image;
}

// Position of the box in frame n: bouncing across the page horizontally and more slowly vertically.
QPoint boxPosition(quint64 n)
{
    const auto bounce = [](quint64 travelled, int span) {
        const int phase = int(travelled % quint64(2 * span));
        return phase < span ? phase : 2 * span - phase;
    };
    return {340 + bounce(n * kBoxStep, kWidth - 340 - kBoxWidth - 20), 300 + bounce(n * 5, kHeight - 300 - kBoxHeight - 20)};
}

void drawBox(uchar* bits, int stride, quint64 n)
{
    const QPoint at = boxPosition(n);
    for (int y = 0; y < kBoxHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + qsizetype(at.y() + y) * stride) + at.x();
        for (int x = 0; x < kBoxWidth; ++x)
            line[x] = qRgb((x + int(n) * 4) & 255, (y * 2 + int(n)) & 255, (x + y) & 255);
    }
}

void drawStamp(uchar* bits, int stride, quint32 micros)
{
    const quint64 word = quint64(micros) | (quint64(stampCheck(micros)) << 32);
    for (int i = 0; i < kBits; ++i)
        fill(bits, stride, QRect(kStampX + i * kSquare, kStampY, kSquare, kSquare),
             (word >> i) & 1 ? qRgb(0xff, 0xff, 0xff) : qRgb(0, 0, 0));
}

// The stamp read back from a received picture: each square's mean brightness over its middle
// 16 × 16 pixels against the middle grey. False when the picture has another size or the check
// does not match.
bool readStamp(const QImage& image, quint32* micros)
{
    if (image.size() != QSize(kWidth, kHeight) || image.depth() != 32)
        return false;
    quint64 word = 0;
    for (int i = 0; i < kBits; ++i) {
        int sum = 0;
        const int x0 = kStampX + i * kSquare + kSquare / 4;
        for (int y = kStampY + kSquare / 4; y < kStampY + 3 * kSquare / 4; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = x0; x < x0 + kSquare / 2; ++x)
                sum += qRed(line[x]) + 2 * qGreen(line[x]) + qBlue(line[x]);
        }
        if (sum / (4 * (kSquare / 2) * (kSquare / 2)) >= 128)
            word |= quint64(1) << i;
    }
    const auto value = quint32(word & 0xffffffffu);
    if (quint16(word >> 32) != stampCheck(value))
        return false;
    *micros = value;
    return true;
}

// Pushes the pictures at 30 per second on a schedule of its own (as a grabber delivers them).
class ScreenFeeder {
public:
    ScreenFeeder(GstElement* appsrc, qint64 epochUs) : m_src(GST_ELEMENT(gst_object_ref(appsrc))), m_epochUs(epochUs), m_desktop(desktop())
    {
        gst::CapsPtr caps(gst_caps_from_string("video/x-raw,format=BGRx,width=1920,height=1080,framerate=30/1,pixel-aspect-ratio=1/1"));
        gst_app_src_set_caps(GST_APP_SRC(m_src), caps.get());
        m_thread = std::thread([this] { run(); });
    }
    ~ScreenFeeder()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        gst_object_unref(m_src);
    }
    quint64 pushed() const { return m_pushed.load(); }
    // CPU time of the feeding thread, in nanoseconds.
    qint64 cpuNs() const { return m_cpuNs.load(); }
    GstFlowReturn lastFlow() const { return m_lastFlow.load(); }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "bench-screen");
        const qsizetype size = m_desktop.sizeInBytes();
        const int stride = int(m_desktop.bytesPerLine());
        auto next = std::chrono::steady_clock::now();
        for (quint64 n = 0;; ++n) {
            {
                std::unique_lock lock(m_mutex);
                if (m_wake.wait_until(lock, next, [this] { return m_stop; }))
                    return;
            }
            next += std::chrono::microseconds(1000000 / kFps);
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(size), nullptr);
            GstMapInfo map;
            if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
                gst_buffer_unref(buffer);
                continue;
            }
            std::memcpy(map.data, m_desktop.constBits(), gsize(size));
            drawBox(map.data, stride, n);
            drawStamp(map.data, stride, quint32(g_get_monotonic_time() - m_epochUs));
            gst_buffer_unmap(buffer, &map);
            m_lastFlow.store(gst_app_src_push_buffer(GST_APP_SRC(m_src), buffer));
            m_pushed.fetch_add(1);
            timespec cpu{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            m_cpuNs.store(qint64(cpu.tv_sec) * 1000000000 + cpu.tv_nsec);
        }
    }

    GstElement* m_src;
    qint64 m_epochUs;
    QImage m_desktop;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<quint64> m_pushed{0};
    std::atomic<qint64> m_cpuNs{0};
    std::atomic<GstFlowReturn> m_lastFlow{GST_FLOW_OK};
};

// The threads of A's share as its elements run in them: the grab queue's (rate, scale, conversion
// to I420) and the encoding queue's (VP8 and the payloader); the encoder's worker threads inherit
// the share's thread name ("velmora-share-N…", cut to 15 characters by the system).
std::atomic<int> convertingThread{0};
std::atomic<int> encodingThread{0};

// Counts what goes into and out of A's VP8 encoder, and how long each picture takes in it.
class EncoderWatch {
public:
    explicit EncoderWatch(GstElement* encoder) : m_encoder(GST_ELEMENT(gst_object_ref(encoder)))
    {
        m_sinkPad = gst_element_get_static_pad(encoder, "sink");
        m_srcPad = gst_element_get_static_pad(encoder, "src");
        m_sinkProbe = gst_pad_add_probe(m_sinkPad, GST_PAD_PROBE_TYPE_BUFFER, &EncoderWatch::onInput, this, nullptr);
        m_srcProbe = gst_pad_add_probe(m_srcPad, GST_PAD_PROBE_TYPE_BUFFER, &EncoderWatch::onOutput, this, nullptr);
    }
    ~EncoderWatch()
    {
        gst_pad_remove_probe(m_sinkPad, m_sinkProbe);
        gst_pad_remove_probe(m_srcPad, m_srcProbe);
        gst_object_unref(m_sinkPad);
        gst_object_unref(m_srcPad);
        gst_object_unref(m_encoder);
    }

    struct Counts {
        quint64 in = 0, out = 0, bytes = 0, keyFrames = 0;
    };
    Counts counts() const
    {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    // Encoding times (ms) since the last call.
    QList<double> takeEncodeTimes()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_encodeMs, {});
    }

private:
    static GstPadProbeReturn onInput(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<EncoderWatch*>(data);
        const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        encodingThread.store(int(gettid()));
        std::lock_guard lock(self->m_mutex);
        ++self->m_counts.in;
        self->m_entered[GST_BUFFER_PTS(buffer)] = g_get_monotonic_time();
        while (self->m_entered.size() > 64)
            self->m_entered.erase(self->m_entered.begin());
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn onOutput(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<EncoderWatch*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard lock(self->m_mutex);
        ++self->m_counts.out;
        self->m_counts.bytes += gst_buffer_get_size(buffer);
        if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
            ++self->m_counts.keyFrames;
        const auto found = self->m_entered.find(GST_BUFFER_PTS(buffer));
        if (found != self->m_entered.end()) {
            self->m_encodeMs << double(g_get_monotonic_time() - found->second) / 1000;
            self->m_entered.erase(found);
        }
        return GST_PAD_PROBE_OK;
    }

    GstElement* m_encoder;
    GstPad* m_sinkPad = nullptr;
    GstPad* m_srcPad = nullptr;
    gulong m_sinkProbe = 0, m_srcProbe = 0;
    mutable std::mutex m_mutex;
    Counts m_counts;
    std::map<GstClockTime, qint64> m_entered;
    QList<double> m_encodeMs;
};

// The first element made by `factory` anywhere under `bin`, with a reference; nullptr when none.
GstElement* findByFactory(GstBin* bin, const char* factory)
{
    GstIterator* it = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    bool done = false;
    while (!done && !found) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* made = gst_element_get_factory(element);
            if (made && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(made)), factory) == 0)
                found = GST_ELEMENT(gst_object_ref(element));
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            break;
        default:
            done = true;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// --- measuring --------------------------------------------------------------------------------

// CPU ticks of every thread of the process, by thread id, with the thread's name.
struct ThreadTicks {
    QString name;
    qint64 ticks = 0;
};
QHash<int, ThreadTicks> threadTicks()
{
    QHash<int, ThreadTicks> result;
    const QStringList tids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        QFile file(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!file.open(QIODevice::ReadOnly))
            continue; // the thread ended meanwhile
        const QByteArray line = file.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        // After the name: state, ppid, … utime is the 14th field of the line, stime the 15th.
        result.insert(tid.toInt(), {QString::fromUtf8(line.mid(open + 1, close - open - 1)), fields[11].toLongLong() + fields[12].toLongLong()});
    }
    return result;
}

// CPU of the threads between two readings, summed by thread name, in percent of one core.
QHash<QString, double> threadPercents(const QHash<int, ThreadTicks>& before, const QHash<int, ThreadTicks>& after, double wallSeconds)
{
    QHash<QString, double> byName;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        byName[it->name] += double(it->ticks - before.value(it.key()).ticks) / tick / wallSeconds * 100;
    return byName;
}

// The busiest of them.
QString busiestThreads(const QHash<QString, double>& byName)
{
    QList<std::pair<double, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        if (it.value() > 0)
            sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList parts;
    for (qsizetype i = 0; i < std::min<qsizetype>(sorted.size(), 8); ++i)
        parts << QStringLiteral("%1 %2 %").arg(sorted[i].second).arg(sorted[i].first, 0, 'f', 1);
    return parts.join(QStringLiteral(", "));
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

// Runs the event loop (blocking between events, so that waiting costs no CPU) until `predicate`
// holds, checking it every 10 ms; false when it still does not after `timeoutMs`.
template<typename Predicate>
bool waitFor(Predicate predicate, int timeoutMs)
{
    if (predicate())
        return true;
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (predicate() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return predicate();
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// One measuring window: the process's CPU, the feeder's, and the threads'.
struct Window {
    double wallSeconds = 0;
    double processPercent = 0;
    double feederPercent = 0;
    double sharePercent = 0;
    double convertPercent = 0;
    double encodePercent = 0;
    QString threads;

    QString shareThreads() const
    {
        return QStringLiteral("%1 % (conversion %2 %, encoding %3 %, encoder's workers %4 %)")
            .arg(sharePercent, 0, 'f', 1)
            .arg(convertPercent, 0, 'f', 1)
            .arg(encodePercent, 0, 'f', 1)
            .arg(std::max(0.0, sharePercent - convertPercent - encodePercent), 0, 'f', 1);
    }
};
template<typename During>
Window measureWindow(const ScreenFeeder* feeder, During during)
{
    const QHash<int, ThreadTicks> threadsBefore = threadTicks();
    const qint64 feederBefore = feeder ? feeder->cpuNs() : 0;
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    during();
    Window window;
    window.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    window.processPercent = (cpuSeconds() - before) / window.wallSeconds * 100;
    window.feederPercent = feeder ? double(feeder->cpuNs() - feederBefore) / 1e9 / window.wallSeconds * 100 : 0;
    const QHash<int, ThreadTicks> threadsAfter = threadTicks();
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
        if (!it->name.startsWith(QLatin1String("velmora-share")))
            continue;
        const double percent = double(it->ticks - threadsBefore.value(it.key()).ticks) / tick / window.wallSeconds * 100;
        window.sharePercent += percent;
        if (it.key() == convertingThread.load())
            window.convertPercent += percent;
        else if (it.key() == encodingThread.load())
            window.encodePercent += percent;
    }
    window.threads = busiestThreads(threadPercents(threadsBefore, threadsAfter, window.wallSeconds));
    return window;
}

bool connectRoom(Room& room, velmora::devserver::DevServer& server, const QString& identity)
{
    QFuture<void> connected = room.connect(server.livekitUrl(), server.mintLivekitToken(identity, identity.toUpper(), QStringLiteral("bench-share")));
    if (!waitFor([&] { return connected.isFinished(); }, 20000)) {
        std::fprintf(stderr, "room %s did not connect within 20 s\n", qPrintable(identity));
        return false;
    }
    try {
        connected.waitForFinished();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "room %s did not connect: %s\n", qPrintable(identity), error.what());
        return false;
    }
    return room.state() == Room::State::Connected;
}

// What went through the encoder in a window: frames per second in and out, the bit rate, key
// frames (more than the periodic one means the receiver asked for them), time per picture.
QString encoderSummary(const EncoderWatch::Counts& before, const EncoderWatch::Counts& after, QList<double> encodeMs, double wallSeconds)
{
    std::sort(encodeMs.begin(), encodeMs.end());
    return QStringLiteral("%1 frames/s in, %2 encoded, %3 Mbit/s, %4 key frames; encoding a picture median %5 ms, worst %6 ms")
        .arg(double(after.in - before.in) / wallSeconds, 0, 'f', 1)
        .arg(double(after.out - before.out) / wallSeconds, 0, 'f', 1)
        .arg(double(after.bytes - before.bytes) * 8 / 1e6 / wallSeconds, 0, 'f', 2)
        .arg(after.keyFrames - before.keyFrames)
        .arg(encodeMs.isEmpty() ? -1.0 : encodeMs[encodeMs.size() / 2], 0, 'f', 1)
        .arg(encodeMs.isEmpty() ? -1.0 : encodeMs.last(), 0, 'f', 1);
}

int run(VideoCodec codec)
{
    const qint64 epochUs = g_get_monotonic_time();
    // Other work on the machine takes cores from the share: the figures are only as good as this.
    const double loadBefore = loadAverage();
    gst::ensureInitialized();
    if (!registerStampSrc()) {
        std::fprintf(stderr, "the benchmark's source element could not be registered\n");
        return 1;
    }
    QTemporaryDir dir;
    velmora::devserver::DevServerConfig config;
    config.dataDir = dir.path();
    velmora::devserver::DevServer server(config);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "local service did not start: %s\n", qPrintable(error));
        return 1;
    }

    RoomOptions roomOptions;
    roomOptions.playbackSink = QStringLiteral("appsink");
    Room a(roomOptions);
    Room b(roomOptions);
    if (!connectRoom(a, server, QStringLiteral("alice")) || !connectRoom(b, server, QStringLiteral("bob")))
        return 1;

    runFor(1000);
    const Window idle = measureWindow(nullptr, [] { runFor(3000); });

    ScreenShareOptions share;
    share.preset = ScreenSharePreset{QStringLiteral("1080p"), kFps};
    share.target.size = QSize(kWidth, kHeight);
    share.surface = QStringLiteral("monitor");
    share.codec = codec;
    share.sourceOverride = QStringLiteral("velmorabenchscreen name=screen is-live=true format=time do-timestamp=true "
                                           "max-bytes=0 max-buffers=2 leaky-type=downstream");
    lastStampSrc.store(nullptr);
    QFuture<TrackPublication> publishing = a.publishScreenShare(share);
    GstElement* source = lastStampSrc.load();
    if (!waitFor([&] { return publishing.isFinished(); }, 15000)) {
        std::fprintf(stderr, "the screen share was not acknowledged within 15 s\n");
        return 1;
    }
    try {
        publishing.waitForFinished();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "the screen share could not be published: %s\n", failure.what());
        return 1;
    }
    if (!source) {
        std::fprintf(stderr, "the share did not build the benchmark's source\n");
        return 1;
    }
    // The source sits in the share's source bin, which sits in A's pipeline; the encoder is there too.
    gst::ObjectPtr<GstObject> sourceBin(gst_object_get_parent(GST_OBJECT(source)));
    gst::ObjectPtr<GstObject> pipeline(sourceBin ? gst_object_get_parent(sourceBin.get()) : nullptr);
    const char* encoderFactory = codec == VideoCodec::H264 ? "openh264enc" : "vp8enc";
    const char* codecLabel = codec == VideoCodec::H264 ? "H.264" : "VP8";
    gst::ElementPtr encoder(pipeline && GST_IS_BIN(pipeline.get()) ? findByFactory(GST_BIN(pipeline.get()), encoderFactory) : nullptr);
    if (!encoder) {
        std::fprintf(stderr, "no %s encoder found in A's pipeline\n", encoderFactory);
        return 1;
    }
    EncoderWatch encoding(encoder.get());
    gst::ElementPtr converter(findByFactory(GST_BIN(pipeline.get()), "videoconvert"));
    if (converter) {
        gst::PadPtr converted(gst_element_get_static_pad(converter.get(), "src"));
        gst_pad_add_probe(converted.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad*, GstPadProbeInfo*, gpointer) {
            convertingThread.store(int(gettid()));
            return GST_PAD_PROBE_OK;
        }, nullptr, nullptr);
    }
    ScreenFeeder feeder(source, epochUs);

    if (!waitFor([&] {
            const auto alice = b.remoteParticipant(QStringLiteral("alice"));
            return alice && alice->track(TrackSource::ScreenShare).has_value();
        }, 15000)) {
        std::fprintf(stderr, "B never learned of A's screen share\n");
        return 1;
    }
    if (!waitFor([&] { return encoding.counts().out >= kFps; }, 15000)) {
        std::fprintf(stderr, "A's encoder did not run (%llu pictures pushed, last push: %s; %llu into the encoder): "
                             "the publishing connection may not have come up\n",
                     qulonglong(feeder.pushed()), gst_flow_get_name(feeder.lastFlow()), qulonglong(encoding.counts().in));
        return 1;
    }
    runFor(1000);

    // A shares, nobody watches.
    const quint64 pushedBefore = feeder.pushed();
    EncoderWatch::Counts encodedBefore = encoding.counts();
    encoding.takeEncodeTimes();
    const Window sending = measureWindow(&feeder, [] { runFor(kWindowMs); });
    const double pushedFps = double(feeder.pushed() - pushedBefore) / sending.wallSeconds;
    const QString encodedSending = encoderSummary(encodedBefore, encoding.counts(), encoding.takeEncodeTimes(), sending.wallSeconds);

    // B watches: every decoded picture's stamp is read back on the GUI thread.
    b.setVideoWatched(QStringLiteral("alice"), true);
    if (!waitFor([&] { return b.videoFrames(QStringLiteral("alice")) != nullptr; }, 20000)) {
        std::fprintf(stderr, "B watches but never received A's share\n");
        return 1;
    }
    QPointer<VideoFrameSource> frames = b.videoFrames(QStringLiteral("alice"));
    QList<double> latencies;
    quint64 unreadable = 0, readable = 0;
    quint32 lastStamp = 0;
    QSize wrongSize;
    bool recording = false;
    VideoFrameSource* watched = frames.data();
    QObject::connect(watched, &VideoFrameSource::frameChanged, watched, [&, watched] {
        const QImage picture = watched->frame();
        if (picture.isNull())
            return;
        const qint64 now = g_get_monotonic_time() - epochUs;
        quint32 stamp = 0;
        if (!readStamp(picture, &stamp)) {
            ++unreadable;
            if (picture.size() != QSize(kWidth, kHeight))
                wrongSize = picture.size();
            return;
        }
        ++readable;
        if (stamp == lastStamp)
            return;
        lastStamp = stamp;
        if (recording)
            latencies << double(now - qint64(stamp)) / 1000;
    });
    if (!waitFor([&] { return readable > 0; }, 15000)) {
        std::fprintf(stderr, "B's pictures carry no readable stamp (%llu unreadable%s)\n", qulonglong(unreadable),
                     wrongSize.isValid() ? qPrintable(QStringLiteral(", received at %1x%2").arg(wrongSize.width()).arg(wrongSize.height())) : "");
        return 1;
    }
    runFor(1000);
    unreadable = 0;
    const quint64 decodedBefore = frames ? frames->frameCount() : 0;
    encodedBefore = encoding.counts();
    encoding.takeEncodeTimes();
    recording = true;
    const Window watching = measureWindow(&feeder, [] { runFor(kWindowMs); });
    const QString encodedWatching = encoderSummary(encodedBefore, encoding.counts(), encoding.takeEncodeTimes(), watching.wallSeconds);
    const double decodedFps = frames ? double(frames->frameCount() - decodedBefore) / watching.wallSeconds : 0;
    // A receiver slower than the share still gets its hundred pictures, a while longer.
    const qsizetype inWindow = latencies.size();
    waitFor([&] { return latencies.size() >= 100; }, 15000);
    recording = false;

    std::printf("screen share source: %dx%d BGRx pushed at %.1f frames/s by an application source in place of the grabber "
                "(a static chat page of word-like blocks, a 48-square time stamp and a %dx%d gradient box moving %d px a frame); "
                "load average %.2f before the run, %.2f after (this run counts for about one)\n",
                kWidth, kHeight, pushedFps, kBoxWidth, kBoxHeight, kBoxStep, loadBefore, loadAverage());
    std::printf("screen share 1080p30 %s encoder, sending: %s\n", codecLabel, qPrintable(encodedSending));
    std::printf("screen share 1080p30 %s encoder, sending+receiving: %s\n", codecLabel, qPrintable(encodedWatching));
    bool failed = false;
    if (latencies.isEmpty()) {
        std::fprintf(stderr, "no stamped picture arrived at B while measuring (%llu unreadable)\n", qulonglong(unreadable));
        failed = true;
    } else {
        std::sort(latencies.begin(), latencies.end());
        std::printf("screen share glass-to-glass latency 1080p30 %s: median %.1f ms, best %.1f ms, worst %.1f ms (%lld frames, %lld of them "
                    "in the %d s window, %llu unreadable; %.1f pictures decoded/s) — hand-over → convert → encode → RTP → relay → "
                    "depayload → decode → BGRx picture on the GUI thread, no paint\n",
                    codecLabel, latencies[latencies.size() / 2], latencies.first(), latencies.last(), qlonglong(latencies.size()),
                    qlonglong(inWindow), kWindowMs / 1000, qulonglong(unreadable), decodedFps);
        // Fewer than a hundred is a figure of a receiver far behind the share (it is printed);
        // a handful is no figure.
        if (latencies.size() < 100)
            std::fprintf(stderr, "only %lld stamped pictures arrived in %d s\n", qlonglong(latencies.size()), kWindowMs / 1000 + 15);
        if (latencies.size() < 10)
            failed = true;
    }
    std::printf("screen share 1080p30 %s CPU (this process: both rooms and the relay): idle call %.1f %%, sending %.1f %% of a core, "
                "sending+receiving %.1f %%; the synthetic source's drawing and copying %.1f %% and %.1f %% of that\n",
                codecLabel, idle.processPercent, sending.processPercent, watching.processPercent, sending.feederPercent, watching.feederPercent);
    std::printf("  the share's own threads sending: %s\n", qPrintable(sending.shareThreads()));
    std::printf("  the share's own threads sending+receiving: %s\n", qPrintable(watching.shareThreads()));
    std::printf("  busiest threads sending: %s\n", qPrintable(sending.threads));
    std::printf("  busiest threads sending+receiving: %s\n", qPrintable(watching.threads));
    std::fflush(stdout);

    b.setVideoWatched(QStringLiteral("alice"), false);
    a.unpublishScreenShare();
    a.disconnect();
    b.disconnect();
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Each codec is measured in a process of its own (a fresh service, rooms and pipelines); the
    // run without --codec starts one per codec.
    const QStringList args = app.arguments();
    const qsizetype codecAt = args.indexOf(QStringLiteral("--codec"));
    if (codecAt < 0 || codecAt + 1 >= args.size()) {
        int failed = 0;
        for (const QString& codec : {QStringLiteral("vp8"), QStringLiteral("h264")}) {
            std::fflush(stdout);
            QProcess one;
            one.setProcessChannelMode(QProcess::ForwardedChannels);
            one.start(app.applicationFilePath(), {QStringLiteral("--codec"), codec});
            if (!one.waitForFinished(-1) || one.exitStatus() != QProcess::NormalExit || one.exitCode() != 0)
                failed = 1;
        }
        return failed;
    }
    const QString codecName = args.at(codecAt + 1);
    if (codecName != QLatin1String("vp8") && codecName != QLatin1String("h264")) {
        std::fprintf(stderr, "bench_screenshare: --codec takes vp8 or h264\n");
        return 2;
    }
    // The rooms' and the relay's progress stays out of the figures; their warnings do not
    // (QT_LOGGING_RULES brings the rest back).
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.*.debug=false\nvelmora.*.info=false"));
    // Whatever hangs (a connection that never comes up, a pipeline that never stops), the run
    // ends with a reason instead of holding the others back.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(90));
        std::fprintf(stderr, "bench_screenshare: gave up after 90 s\n");
        std::_Exit(2);
    }).detach();
    return run(codecName == QLatin1String("h264") ? VideoCodec::H264 : VideoCodec::Vp8);
}
