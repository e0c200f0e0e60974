/*
 * GStreamer helpers for the voice media code, plus a pipeline wrapper. Capture chains are built
 * from required elements, named, added to a bin, linked, and started downstream first when their
 * output is linked to a sink pad. A busy source pad is moved onto a fresh discarding sink from
 * inside an idle probe, and elements are later stopped, taken out and unreferenced. Pipeline reads
 * its bus synchronously on the posting thread, logs errors and warnings, and forwards only errors
 * to a GuiBridge that is replaced on each onError call and detached before shutdown.
 */
#include "media/Gst.h"

#include <chrono>
#include <future>

#include <QLoggingCategory>

#include <stdexcept>

namespace velmora::voice::gst {

Q_LOGGING_CATEGORY(lcGst, "velmora.voice.gst")

void ensureInitialized()
{
    static std::once_flag once;
    // Concurrent first callers wait until gst_init has finished, and every helper that makes
    // elements calls this first.
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

void releaseElements(GstBin* bin, const QList<GstElement*>& elements, bool lastFirst)
{
    // Every element is stopped in a full pass before any is removed or unreferenced; lastFirst
    // stops the final element of the list first.
    if (lastFirst)
        for (auto it = elements.crbegin(); it != elements.crend(); ++it)
            gst_element_set_state(*it, GST_STATE_NULL);
    else
        for (GstElement* element : elements)
            gst_element_set_state(element, GST_STATE_NULL);
    for (GstElement* element : elements) {
        // Elements whose parent is not this bin are only unreferenced, never removed.
        if (GST_OBJECT_PARENT(element) == GST_OBJECT(bin))
            gst_bin_remove(bin, element);
        gst_object_unref(element);
    }
}

ElementPtr makeElement(const char* factory, const char* name)
{
    ensureInitialized();
    // adopt sinks the floating reference, so the pointer owns it; it is null when the factory does
    // not exist.
    return adopt(gst_element_factory_make(factory, name));
}

GstElement* requireElement(const char* factory)
{
    ElementPtr made = makeElement(factory);
    if (!made)
        throw std::runtime_error(std::string("GStreamer element missing: ") + factory);
    // A second reference is taken before `made` drops its own, so the caller is left holding
    // exactly one.
    return GST_ELEMENT(gst_object_ref(made.get()));
}

GstElement* requireCapsFilter(const char* caps)
{
    // The caps are parsed before any element is made, so unparsable caps throw without creating a
    // filter.
    CapsPtr parsed(gst_caps_from_string(caps));
    if (!parsed)
        throw std::runtime_error(std::string("invalid caps: ") + caps);
    GstElement* filter = requireElement("capsfilter");
    g_object_set(filter, "caps", parsed.get(), nullptr);
    return filter;
}

void addChain(GstBin* bin, const QString& name, const QList<GstElement*>& chain)
{
    for (qsizetype i = 0; i < chain.size(); ++i) {
        // For name "mic-3" and three elements: "mic-3-source", "mic-3-1", "mic-3-2".
        const QString elementName = i == 0 ? name + QStringLiteral("-source") : QStringLiteral("%1-%2").arg(name).arg(i);
        gst_element_set_name(chain[i], elementName.toUtf8().constData());
    }
    // All elements join the bin before any link is tried, since gst_element_link needs them in a
    // common bin.
    for (GstElement* element : chain)
        gst_bin_add(bin, element); // the bin takes a reference of its own; ours stays
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        if (!gst_element_link(chain[i], chain[i + 1]))
            throw std::runtime_error(std::string("cannot link ") + GST_OBJECT_NAME(chain[i]) + " to " + GST_OBJECT_NAME(chain[i + 1]));
}

GstElement* requireAudioSource(const QString& launchOverride, const QString& device, const char* what)
{
    if (!launchOverride.isEmpty()) {
        QString error;
        ElementPtr source = parseBin(launchOverride, &error);
        if (!source)
            throw std::runtime_error(std::string("invalid ") + what + ": " + error.toStdString());
        // The extra reference survives the return of `source`, as in requireElement.
        return GST_ELEMENT(gst_object_ref(source.get()));
    }
    GstElement* source = requireElement("pulsesrc");
    if (!device.isEmpty())
        g_object_set(source, "device", device.toUtf8().constData(), nullptr);
    return source;
}

bool linkOutput(GstElement* output, const QList<GstElement*>& elements, GstPad* sinkPad)
{
    PadPtr src(gst_element_get_static_pad(output, "src"));
    // On a failed link nothing is started and the caller keeps every element.
    if (gst_pad_link(src.get(), sinkPad) != GST_PAD_LINK_OK)
        return false;
    for (auto it = elements.crbegin(); it != elements.crend(); ++it)
        gst_element_sync_state_with_parent(*it);
    return true;
}

void unlinkOutput(GstElement* output)
{
    if (!output)
        return;
    PadPtr src(gst_element_get_static_pad(output, "src"));
    // An output that has no pad or no peer is left as it is.
    if (PadPtr peer{src ? gst_pad_get_peer(src.get()) : nullptr})
        gst_pad_unlink(src.get(), peer.get());
}

bool detachWhenIdle(GstPad* pad, GstBin* parkIn)
{
    struct Swap {
        GstBin* parkIn;
        std::promise<void> done;
    };
    // The Swap is freed by the probe's destroy notify rather than here, because the probe may fire
    // after the two-second wait has given up.
    auto* swap = new Swap{parkIn, {}};
    std::future<void> swapped = swap->done.get_future();
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            auto* swap = static_cast<Swap*>(data);
            if (PadPtr peer{gst_pad_get_peer(pad)})
                gst_pad_unlink(pad, peer.get());
            if (swap->parkIn)
                if (GstElement* sink = gst_element_factory_make("fakesink", nullptr)) {
                    // With sync and async off, the parked sink never waits on the clock and never
                    // holds up the bin's state changes.
                    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                    gst_bin_add(swap->parkIn, sink);
                    gst_element_sync_state_with_parent(sink);
                    PadPtr sinkPad(gst_element_get_static_pad(sink, "sink"));
                    gst_pad_link(pad, sinkPad.get());
                }
            swap->done.set_value();
            // Removing the probe makes it fire once; its destroy notify then deletes the Swap.
            return GST_PAD_PROBE_REMOVE;
        },
        swap, [](gpointer data) { delete static_cast<Swap*>(data); });
    return swapped.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

bool pathIsOwnedBy(const QString& elementPath, const QString& name)
{
    // The trailing '-' keeps "mic-3" from matching ":mic-30-source" while matching ":mic-3-source"
    // and "/mic-3-1".
    const QString own = name + QLatin1Char('-');
    return elementPath.contains(QLatin1Char(':') + own) || elementPath.contains(QLatin1Char('/') + own);
}

bool hasElement(const char* factory)
{
    ensureInitialized();
    ObjectPtr<GstElementFactory> found(gst_element_factory_find(factory));
    return found != nullptr;
}

ElementPtr parseBin(const QString& description, QString* error)
{
    ensureInitialized();
    GError* parseError = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &parseError);
    // A parse can return both a bin and an error; the error wins and the bin is released.
    if (parseError) {
        if (error)
            *error = QString::fromUtf8(parseError->message);
        g_error_free(parseError);
        if (bin)
            gst_object_unref(bin);
        return nullptr;
    }
    return adopt(bin);
}

Pipeline::Pipeline(const char* name)
{
    ensureInitialized();
    m_pipeline = adopt(gst_pipeline_new(name));
    // A no-op handler means the bus always has a sync handler and a bridge, even when onError is
    // never called.
    onError(nullptr, [](const QString&, const QString&) {});
}

Pipeline::~Pipeline()
{
    // Detaching before stop drops errors raised during shutdown instead of posting them to a
    // target that may be gone.
    if (m_bridge)
        m_bridge->detach();
    stop();
    BusPtr bus(gst_element_get_bus(m_pipeline.get()));
    // Clearing the sync handler frees its Context through the destroy notify.
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

bool Pipeline::play()
{
    return gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void Pipeline::stop()
{
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
}

void Pipeline::onError(QObject* target, ErrorHandler handler)
{
    // The old bridge is detached so that posts still in flight from the previous handler are
    // dropped; setting a new sync handler frees the old Context.
    if (m_bridge)
        m_bridge->detach();
    m_bridge = std::make_shared<GuiBridge>(target);
    struct Context {
        GuiBridgePtr bridge;
        ErrorHandler handler;
    };
    BusPtr bus(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            auto* context = static_cast<Context*>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
                GError* error = nullptr;
                gchar* debug = nullptr;
                const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
                if (isError)
                    gst_message_parse_error(message, &error, &debug);
                else
                    gst_message_parse_warning(message, &error, &debug);
                const QString text = QStringLiteral("%1: %2").arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))),
                                                                 QString::fromUtf8(error ? error->message : "unknown"));
                qCWarning(lcGst).noquote() << (isError ? "error" : "warning") << text << (debug ? debug : "");
                if (error)
                    g_error_free(error);
                g_free(debug);
                // Warnings are only logged; only errors reach the GUI handler.
                if (isError) {
                    GCharPtr path(gst_object_get_path_string(GST_MESSAGE_SRC(message)));
                    // The handler is copied into the posted functor, so it stays valid after this
                    // Context is freed by a later onError or by the destructor.
                    auto handler = context->handler;
                    context->bridge->post([handler, text, path = QString::fromUtf8(path.get())] { handler(text, path); });
                }
            }
            // Every message is dropped here, so nothing is left queued on the bus.
            return GST_BUS_DROP;
        },
        new Context{m_bridge, std::move(handler)}, [](gpointer data) { delete static_cast<Context*>(data); });
}

} // namespace velmora::voice::gst
