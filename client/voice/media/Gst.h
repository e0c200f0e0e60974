#pragma once

#include <gst/gst.h>

#include <QObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace velmora::voice::gst {

// Initialises GStreamer once per process (thread-safe).
void ensureInitialized();

// Owning pointers for GStreamer and GLib handles.
struct ObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const
    {
        if (caps)
            gst_caps_unref(caps);
    }
};
struct StructureFree {
    void operator()(GstStructure* s) const
    {
        if (s)
            gst_structure_free(s);
    }
};
struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};

template<typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = ObjectPtr<GstElement>;
using PadPtr = ObjectPtr<GstPad>;
using BusPtr = ObjectPtr<GstBus>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// Takes a floating reference (fresh from gst_element_factory_make and friends) so the pointer owns it.
template<typename T>
ObjectPtr<T> adopt(T* object)
{
    if (object)
        gst_object_ref_sink(object);
    return ObjectPtr<T>(object);
}

// A newly made element (not floating afterwards), or nullptr when its plugin is missing.
ElementPtr makeElement(const char* factory, const char* name = nullptr);
// For building a chain: a new element we hold a reference to, or std::runtime_error naming the
// missing element; and a capsfilter for `caps` (std::runtime_error when they do not parse).
GstElement* requireElement(const char* factory);
GstElement* requireCapsFilter(const char* caps);
// For a capture chain: names its elements "<name>-source", "<name>-1", … (the names pathIsOwnedBy
// recognises), adds them to `bin` and links them in order; std::runtime_error naming the pair
// that does not link (the elements stay in the bin; releaseElements takes them out).
void addChain(GstBin* bin, const QString& name, const QList<GstElement*>& chain);
// The source of an audio capture, held by us: the launch description `launchOverride` when there
// is one (std::runtime_error "invalid <what>: …" when it does not parse), else pulsesrc reading
// `device` (the sound server's default when empty).
GstElement* requireAudioSource(const QString& launchOverride, const QString& device, const char* what);
// For a capture chain that feeds the connection: links its last element `output` to `sinkPad`
// and starts `elements` downstream first (a source started before the elements after it would
// push into flushing pads and stop for good).
bool linkOutput(GstElement* output, const QList<GstElement*>& elements, GstPad* sinkPad);
// Unlinks `output` from whatever it feeds (the connection may hold its thread there).
void unlinkOutput(GstElement* output);
// Unlinks a running source pad from its peer once no data is passing (from the streaming thread,
// between two buffers), and with `parkIn` links it to a new discarding sink in that bin, so that
// what keeps arriving has somewhere to go. Waits at most two seconds; false when the pad stayed
// busy (the caller goes on; the pad is unlinked once it is idle).
bool detachWhenIdle(GstPad* pad, GstBin* parkIn = nullptr);
// Whether an element path ("/GstPipeline:velmora-room/GstBin:velmora-mic-3-source/...") lies in
// the elements named "<name>-...".
bool pathIsOwnedBy(const QString& elementPath, const QString& name);
// A bin from a launch description (ghost pads for unlinked pads); nullptr with `error` filled.
ElementPtr parseBin(const QString& description, QString* error);
bool hasElement(const char* factory);
// Takes elements we hold a reference to out of `bin`: stops each (in the order given, or from
// the last one when `lastFirst`), removes those still in the bin and drops our references.
void releaseElements(GstBin* bin, const QList<GstElement*>& elements, bool lastFirst = false);

// A bridge from GStreamer threads to one QObject on the GUI thread. Callbacks hold a shared
// reference; post() queues a functor to the target while it lives. The owner calls detach() before
// it goes away (and before stopping the pipeline), after which posts are dropped.
class GuiBridge {
public:
    explicit GuiBridge(QObject* target) : m_target(target) {}

    template<typename F>
    void post(F&& f)
    {
        std::lock_guard lock(m_mutex);
        if (m_target)
            QMetaObject::invokeMethod(m_target, std::forward<F>(f), Qt::QueuedConnection);
    }
    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject* m_target;
};
using GuiBridgePtr = std::shared_ptr<GuiBridge>;

// User data of a GObject signal handler: the bridge and the object it posts to. `self` may only be
// used inside functors posted through the bridge (they run only while the object lives).
template<typename T>
struct Hook {
    GuiBridgePtr bridge;
    T* self;
};

// Connects a GObject signal with a Hook as user data (freed with the handler).
template<typename T>
gulong connectHook(gpointer instance, const char* signal, GCallback callback, const GuiBridgePtr& bridge, T* self)
{
    return g_signal_connect_data(instance, signal, callback, new Hook<T>{bridge, self},
                                 [](gpointer data, GClosure*) { delete static_cast<Hook<T>*>(data); }, GConnectFlags(0));
}

// A pipeline set to NULL and released on destruction. Its bus is read synchronously on the posting
// thread; errors are handed to the GUI thread through a bridge.
class Pipeline {
public:
    explicit Pipeline(const char* name);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* get() const { return m_pipeline.get(); }
    GstBin* bin() const { return GST_BIN(m_pipeline.get()); }
    bool play();
    void stop();

    // Element errors of this pipeline, queued to the target: the message (source name and text)
    // and the path of the element that posted it ("/pipeline/bin/element").
    using ErrorHandler = std::function<void(const QString& message, const QString& sourcePath)>;
    void onError(QObject* target, ErrorHandler handler);

private:
    ElementPtr m_pipeline;
    GuiBridgePtr m_bridge;
};

} // namespace velmora::voice::gst
