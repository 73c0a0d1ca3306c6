#pragma once
// The x265 settings HEIC files are written with. x265's own defaults spend
// about 9 s on a 12-megapixel photo; these trade a little file size for an
// encode of about a second (bench/image prints both).

#include <string>

namespace image {

struct HeicEncoderSettings {
    std::string preset; ///< x265 preset ("ultrafast" ... "placebo")
    std::string tune;   ///< x265 tune ("psnr", "ssim", ...)
    int threads = 0;    ///< worker threads; 0 lets x265 use every core

    /// The settings ImageDestination uses.
    static const HeicEncoderSettings& chosen();
};

} // namespace image
