#pragma once
// The portrait effect of one photo: the photo turned upright with its chosen
// auxiliary image (the portrait matte, or the disparity map, or failing that
// the depth map), both or neither, and their copies at the screen's size that
// previews blur. A zoomed preview is rendered at the zoomed scale, up to the
// full size that the save renders.
//
// Built and used on the review's serial queue; it never changes after
// construction, so the save may read it on the library's queue.

#include "MediaBrowser/DepthOfField.h"
#include "platform/image/ColorSpace.h"

#include <QImage>
#include <QSize>

#include <opencv2/core.hpp>

#include <filesystem>
#include <mutex>
#include <optional>

namespace MediaBrowser {

class PortraitEffect {
public:
    /// Reads the photo file. A file that cannot be read, or lacks the chosen
    /// auxiliary image, gives an effect with no image and no mask. Previews
    /// fit within `previewSize` pixels (the page's size on screen).
    PortraitEffect(const std::filesystem::path& url, bool useMatte, QSize previewSize = QSize(1170, 1170));
    virtual ~PortraitEffect() = default;
    PortraitEffect(const PortraitEffect&) = delete;
    PortraitEffect& operator=(const PortraitEffect&) = delete;

    bool useMatte() const { return useMatte_; }
    /// Image and mask are both there: the effect can render.
    bool hasImage() const { return !image_.empty(); }
    /// The upright photo, CV_8UC4 BGRx, and its colour space.
    const cv::Mat& image() const { return image_; }
    const std::optional<image::ColorSpace>& colorSpace() const { return colorSpace_; }
    /// The distance from the focus plane, at the mask's own size.
    const cv::Mat& mask() const { return distance_; }
    QSize previewPixelSize() const { return QSize(previewImage_.cols, previewImage_.rows); }
    /// The screen-size preview's width over the photo's.
    double previewScale() const;

    /// The preview at the screen's size; a null image without image or mask.
    QImage apply(double aperture) const { return apply(aperture, 0); }
    /// The preview at `scale` × the photo's size, for a zoomed page: at most
    /// the full size, and the screen-size preview at or below its scale.
    virtual QImage apply(double aperture, double scale) const;
    /// The filter run itself: `image` at output width = scale × the photo's width.
    /// At the preview's size it takes the distance resampled once for previews.
    cv::Mat depthBlur(const cv::Mat& image, double aperture, double scale,
                      DepthOfField::Workspace* workspace = nullptr) const;
    /// The full-size render for the save; empty without image or mask.
    cv::Mat fullSizeRender(double aperture) const {
        return hasImage() ? depthBlur(image_, aperture, 1.0) : cv::Mat();
    }

private:
    bool useMatte_;
    cv::Mat image_;
    cv::Mat distance_;
    cv::Mat previewImage_;
    cv::Mat previewDistance_; // distance_ at previewImage_'s size
    // The previews' scratch memory, kept from one aperture to the next; only
    // its memory changes, never what the effect renders.
    mutable std::mutex previewMemoryLock_;
    mutable DepthOfField::Workspace previewMemory_;
    // The photo and distance at the latest zoomed scale, kept while the dial
    // turns at one zoom.
    struct Zoomed {
        double scale = 0;
        cv::Mat image, distance;
    };
    mutable std::mutex zoomedLock_;
    mutable Zoomed zoomed_;
    std::optional<image::ColorSpace> colorSpace_;
};

} // namespace MediaBrowser
