#pragma once

#include <QSize>
#include <QString>

namespace velmora::voice {

// How a share's pictures are coded. Every WebRTC peer decodes both.
enum class VideoCodec { Vp8, H264 };

// The quality a share is captured and encoded with: one of three sizes at 30 or 60 frames per
// second, each with its bit-rate cap, and how the encoder weighs sharpness against smoothness.
struct ScreenSharePreset {
    QString resolution = QStringLiteral("1080p"); // "720p", "900p" or "1080p"
    int frameRate = 30;                            // 30 or 60

    // The capture size of the resolution (1920 × 1080 for anything unknown).
    QSize size() const
    {
        if (resolution == QLatin1String("720p"))
            return {1280, 720};
        if (resolution == QLatin1String("900p"))
            return {1600, 900};
        return {1920, 1080};
    }
    bool isHighFrameRate() const { return frameRate >= 60; }
    // The encoder's cap in bit/s.
    int maxBitrate() const
    {
        if (resolution == QLatin1String("720p"))
            return isHighFrameRate() ? 4'000'000 : 2'500'000;
        if (resolution == QLatin1String("900p"))
            return isHighFrameRate() ? 5'500'000 : 3'500'000;
        return isHighFrameRate() ? 8'000'000 : 5'000'000;
    }
    // "motion" at 60 fps and more (keep the frame rate, give up detail); "detail" for 1080p at
    // 30 fps; "text" otherwise (keep every pixel sharp, drop frames under pressure).
    QString contentHint() const
    {
        if (isHighFrameRate())
            return QStringLiteral("motion");
        if (resolution == QLatin1String("1080p"))
            return QStringLiteral("detail");
        return QStringLiteral("text");
    }
    bool operator==(const ScreenSharePreset&) const = default;
};

} // namespace velmora::voice
