/*
 * Turns appsink samples into QImage copies and builds an appsink that feeds each picture into a
 * VideoFrameSource. makeFrameSink installs a new_sample callback that runs on the streaming
 * thread. The callback pulls the sample, converts it with imageFromSample, releases the sample and
 * pushes any non-null picture to the target.
 */
#include "media/VideoFrameSink.h"

#include "media/VideoFrames.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

namespace velmora::voice {

QImage imageFromSample(GstSample* sample)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    GstVideoFrame frame;
    // The checks short-circuit, so the frame is mapped only when every earlier check passes; any
    // other format or a failed map gives a null image.
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx
        || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return {};
    const QImage view(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_WIDTH(&frame),
                      GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32);
    // The view only borrows the mapped plane, so it must be deep-copied before the unmap below.
    QImage copy = view.copy();
    gst_video_frame_unmap(&frame);
    return copy;
}

GstElement* makeFrameSink(VideoFrameSource* target)
{
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink)
        return nullptr;
    gst::CapsPtr caps(gst_caps_from_string("video/x-raw,format=BGRx"));
    g_object_set(sink, "caps", caps.get(), "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE, "emit-signals", FALSE,
                 nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) {
        if (GstSample* sample = gst_app_sink_pull_sample(appsink)) {
            QImage picture = imageFromSample(sample);
            gst_sample_unref(sample);
            if (!picture.isNull())
                static_cast<VideoFrameSource*>(data)->push(std::move(picture));
        }
        return GST_FLOW_OK;
    };
    // The target is passed as user data with no destroy notify, so the sink never owns or frees
    // it.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, target, nullptr);
    return sink;
}

} // namespace velmora::voice
