#pragma once

#include "media/Gst.h"

#include <QImage>

namespace velmora::voice {

class VideoFrameSource;

// The picture a sample of an appsink with "video/x-raw,format=BGRx" caps holds, as a copy that
// outlives the sample; null when the sample cannot be read.
QImage imageFromSample(GstSample* sample);

// An appsink that hands every picture it takes to `target` (which must outlive the element). It
// never waits for the clock, keeps at most one picture and drops older ones, so a slow reader never
// holds up the branch that feeds it. Its caps are BGRx: put a videoconvert before it.
GstElement* makeFrameSink(VideoFrameSource* target);

} // namespace velmora::voice
