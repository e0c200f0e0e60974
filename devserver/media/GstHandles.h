#pragma once

// Owning handles for the GStreamer objects the media relay keeps, so every reference taken is
// dropped exactly once.

#include <gst/gst.h>

#include <memory>

namespace velmora::devserver {

struct GstObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};

template<typename T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;

using ElementRef = GstRef<GstElement>;
using PadRef = GstRef<GstPad>;

struct GstCapsUnref
{
    void operator()(GstCaps *caps) const
    {
        if (caps)
            gst_caps_unref(caps);
    }
};
using CapsRef = std::unique_ptr<GstCaps, GstCapsUnref>;

// Takes a new reference to an object the caller does not own.
template<typename T>
GstRef<T> refObject(T *object)
{
    return GstRef<T>(object ? static_cast<T *>(gst_object_ref(object)) : nullptr);
}

} // namespace velmora::devserver
