#pragma once
// The application's shader functions, run per texel on the CPU:
//  "planarToRgba"     luma (0) and CbCr (1) -> BGRA (2); full-range BT.709
//  "copyShader"       texture 0 -> texture 1
//  "clippingWarnings" luma (0), picture (1) -> picture (2): diagonal stripes
//                     over blown highlights
//  "focusPeaking"     luma (0), picture (1) -> picture (2): sharp edges (the
//                     luma's Sobel magnitude, edges clamped) painted in the
//                     peaking colour
//  "portrait"         sharp (0), blurred (1), depth (2) -> picture (3) with
//                     the focus depth in buffer 0: the blurred copy blended
//                     in as a pixel's depth departs from the focus depth
//  "vertex_main"      vertex buffer 0 of (x, y, u, v) floats
//  "fragment_main"    texture 0 sampled bilinearly at (u, v)
// install() registers them in the default library once.

#include <opencv2/core.hpp>

#include <cstdint>

namespace ShaderLibrary {

/// Registers the functions (idempotent, thread-safe).
void install();

/// Luma from which a texel counts as clipped, and the stripes' period and colour.
constexpr int clippingLevel = 250;
constexpr int clippingStripePeriod = 16;
constexpr std::uint8_t clippingColorBGR[3] = {60, 76, 231};
/// Edge magnitude (0...255) from which a texel counts as in focus, and its colour.
constexpr int peakingLevel = 100;
constexpr std::uint8_t peakingColorBGR[3] = {0, 38, 255};
/// Relative depth difference |d - focus| / focus at which the blur starts and is full.
constexpr float portraitSharpUntil = 0.08f;
constexpr float portraitBlurredFrom = 0.35f;

/// How much of the blurred picture a texel at depth `depth` gets (0 ... 1).
float portraitBlurWeight(float depth, float focusDepth);

/// The rows of the BGRA picture "planarToRgba" makes of a luma plane (CV_8UC1)
/// and its CbCr plane (CV_8UC2), one row at a time: rows that share a chroma
/// row share its colour offsets. Made on the thread that uses it, for rows
/// taken one after another, and used only while the planes stay as they are
/// (the offsets of a chroma row are kept from one row to the next).
class PlanarRows {
public:
    PlanarRows(const cv::Mat& luma, const cv::Mat& chroma, int columns);
    /// The first `columns` texels of row y, into `out`.
    void convert(int y, std::uint32_t* out);

private:
    const cv::Mat& luma_;
    const cv::Mat& chroma_;
    int columns_;
    std::int16_t* offsets_; // the thread's own, for three rows of `columns`
    int chromaRow_ = -1;
};

} // namespace ShaderLibrary
