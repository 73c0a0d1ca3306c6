#pragma once
// The depth-of-field filter behind the portrait effect (docs/portrait-effect.md):
// a simulated shallow focus from a photo, a mask (portrait matte, disparity or
// depth map) and an aperture. One function renders both the previews and the
// saved photo, so equal inputs give identical pixels and a preview at a scale
// matches the full render scaled alike.
//
// Pure and deterministic; callable from any thread.

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace MediaBrowser {

class DepthOfField {
public:
    enum class MaskKind { matte, disparity, depth };

    /// Scratch pixel memory of renders, kept between them: renders of one
    /// size through one workspace touch no fresh memory, which a run of
    /// previews repeats. Not shared by two renders at once.
    class Workspace {
        friend class DepthOfField;
        std::vector<cv::Mat> layers_, alongRows_, blurred_;
    };

    /// The distance from the focus plane, 0 (sharp) ... 1, at the mask's own
    /// size. `mask` is CV_32FC1: the matte as 0...1, disparity or depth as
    /// stored. `matte` (CV_32FC1, any size, may be empty) keeps the subject
    /// sharp when the mask is a disparity or depth map.
    static cv::Mat focusDistance(const cv::Mat& mask, MaskKind kind, const cv::Mat& matte = {});

    /// `distance` resampled (bilinear) to an output size; shared as it is when
    /// it already has that size.
    static cv::Mat distanceAt(const cv::Mat& distance, cv::Size size);

    /// The largest blur radius in pixels of the full photo: 0.04 / f of its
    /// short side (f/22: 0.2 %, f/0.5: 8 %).
    static double maximumRadius(double aperture, int photoShortSide);

    /// Renders `image` (CV_8UC4, BGRx, upright, already at the output size)
    /// with the blur radius scale × δ × maximumRadius at each pixel, δ being
    /// `distance` resampled to the output (distanceAt; passing it at the
    /// output size already saves that step). Pixels at δ = 0 keep their bytes.
    /// `workspace` (may be null) lends its memory; the pixels are the same.
    static cv::Mat render(const cv::Mat& image, const cv::Mat& distance, double aperture, double scale,
                          int photoShortSide, Workspace* workspace = nullptr);
};

} // namespace MediaBrowser
