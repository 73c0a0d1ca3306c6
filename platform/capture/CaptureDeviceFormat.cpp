/*
 * Wraps descriptions into shared formats and derives the frame duration.
 */
#include "platform/capture/CaptureDeviceFormat.h"

#include <cmath>

namespace capture {

CaptureDeviceFormatPtr CaptureDeviceFormat::make(Description description) {
    return CaptureDeviceFormatPtr(new CaptureDeviceFormat(std::move(description)));
}

// Keeps fractional rates: 29.97 fps gives 1000/29970 s. A rate of zero or below counts as 30.
media::MediaTime CaptureDeviceFormat::minFrameDuration() const {
    double fps = d_.maxFrameRate > 0 ? d_.maxFrameRate : 30;
    return media::MediaTime(1000, std::int32_t(std::lround(fps * 1000)));
}

} // namespace capture
