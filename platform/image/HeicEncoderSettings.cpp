#include "platform/image/HeicEncoderSettings.h"

namespace image {

const HeicEncoderSettings& HeicEncoderSettings::chosen() {
    // x265's own defaults (preset "slow") take about nine seconds for 12 megapixels;
    // "ultrafast" takes about one, with a file of similar size and quality (bench/image).
    static const HeicEncoderSettings s{"ultrafast", "ssim", 0};
    return s;
}

} // namespace image
