/*
 * Loads a photo and its mask once, then renders depth-of-field blurs from them at any aperture.
 * The constructor fills a full-size image with its distance map and a preview pair fitted to the
 * screen; if the photo or a usable mask cannot be read, image_ stays empty. apply() works from the
 * preview pair or, for a larger scale, from a zoomed pair kept for the last scale asked for. Locks
 * guard the preview workspace and the zoomed pair, since the const apply() changes both.
 */
#include "MediaBrowser/PortraitEffect.h"

#include "platform/image/Context.h"
#include "platform/image/ImageSource.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace MediaBrowser {

namespace {

using image::AuxiliaryDataType;

// An auxiliary image, upright, as floats (the matte as 0...1).
cv::Mat auxiliaryPixels(const image::ImageSource& source, AuxiliaryDataType type) {
    auto aux = source.auxiliaryImageAtIndex(0, type, image::ImageOptions{true});
    // An absent image and a failed render both come back as an empty matrix, which the constructor
    // treats as not there.
    if (!aux || aux->isEmpty()) return {};
    const foundation::Rect extent = aux->extent();
    cv::Mat pixels(static_cast<int>(extent.height), static_cast<int>(extent.width), CV_32FC1);
    // One float per pixel for each auxiliary type, matching the CV_32FC1 matrix behind the view.
    image::MutablePixelView view{pixels.cols, pixels.rows, pixels.step[0], pixels.data,
                                 image::PixelFormat::disparity32};
    if (!image::Context().render(*aux, view, extent, std::nullopt)) return {};
    return pixels;
}

} // namespace

PortraitEffect::PortraitEffect(const std::filesystem::path& url, bool useMatte, QSize previewSize)
    : useMatte_(useMatte) {
    auto source = image::ImageSource::createWithFile(url.string());
    if (!source || source->count() == 0) return;

    cv::Mat mask;
    DepthOfField::MaskKind kind = DepthOfField::MaskKind::matte;
    // Loaded in both modes: as the mask itself, or beside a disparity or depth mask to help
    // focusDistance().
    cv::Mat matte = auxiliaryPixels(*source, AuxiliaryDataType::portraitEffectsMatte);
    if (useMatte) {
        mask = matte;
        // The two matrices share their pixels, so this drops one reference and the mask keeps its
        // data.
        matte.release();
    } else {
        kind = DepthOfField::MaskKind::disparity;
        mask = auxiliaryPixels(*source, AuxiliaryDataType::disparity);
        // The kind must follow the fallback, because disparity grows towards the camera and depth
        // grows away from it.
        if (mask.empty()) {
            kind = DepthOfField::MaskKind::depth;
            mask = auxiliaryPixels(*source, AuxiliaryDataType::depth);
        }
    }
    if (mask.empty()) return;

    auto photo = source->imageAtIndex(0, image::ImageOptions{true});
    if (!photo || photo->isEmpty() || photo->components() != image::Image::Components::rgb) return;
    // In sRGB, as the review shows every photo.
    auto bitmap = image::Context(image::ContextOptions{image::ColorSpace::sRGB()})
                      .createBitmap(*photo, photo->extent());
    if (!bitmap) return;
    cv::Mat view(bitmap->height(), bitmap->width(), CV_8UC4, const_cast<std::uint8_t*>(bitmap->data()),
                 bitmap->bytesPerRow());

    // The view only points into the bitmap, which ends with the constructor, so the pixels are
    // copied.
    image_ = view.clone();
    colorSpace_ = bitmap->colorSpace();
    distance_ = DepthOfField::focusDistance(mask, kind, matte);

    // A 4000 by 3000 photo in a 1000 by 1000 preview gives 0.25, hence 1000 by 750. The 1.0 keeps
    // small photos from being enlarged, and the lower bound of one pixel keeps a very narrow photo
    // from ending up with an empty side.
    const double fit = std::min({1.0, static_cast<double>(previewSize.width()) / image_.cols,
                                 static_cast<double>(previewSize.height()) / image_.rows});
    const cv::Size preview(std::max(1, static_cast<int>(image_.cols * fit)),
                           std::max(1, static_cast<int>(image_.rows * fit)));
    if (preview == image_.size())
        previewImage_ = image_;
    else
        cv::resize(image_, previewImage_, preview, 0, 0, cv::INTER_AREA);
    previewDistance_ = DepthOfField::distanceAt(distance_, preview);
}

cv::Mat PortraitEffect::depthBlur(const cv::Mat& image, double aperture, double scale,
                                  DepthOfField::Workspace* workspace) const {
    // The image's size selects the map, so callers must pass an image of the preview's or the full
    // size.
    const cv::Mat& distance = image.size() == previewDistance_.size() ? previewDistance_ : distance_;
    return DepthOfField::render(image, distance, aperture, scale, std::min(image_.cols, image_.rows),
                                workspace);
}

double PortraitEffect::previewScale() const {
    return image_.empty() ? 1.0 : static_cast<double>(previewImage_.cols) / image_.cols;
}

namespace {
// Copied row by row because the two images may pad their rows differently. Four bytes per pixel
// are assumed.
QImage toQImage(const cv::Mat& rendered) {
    QImage out(rendered.cols, rendered.rows, QImage::Format_RGB32);
    for (int y = 0; y < rendered.rows; ++y)
        std::copy_n(rendered.ptr<std::uint8_t>(y), rendered.cols * 4, out.scanLine(y));
    return out;
}
} // namespace

QImage PortraitEffect::apply(double aperture, double scale) const {
    if (!hasImage()) return {};
    const double preview = previewScale();
    // Negated so that 0 and NaN take the preview. With a preview scale of 0.25, a request for
    // 0.354 goes on to the zoomed pair.
    if (!(scale > preview)) {
        // Previews come one after another on the review's queue; one that
        // finds the memory taken renders with memory of its own.
        std::unique_lock lock(previewMemoryLock_, std::try_to_lock);
        return toQImage(
            depthBlur(previewImage_, aperture, preview, lock.owns_lock() ? &previewMemory_ : nullptr));
    }
    scale = std::min(scale, 1.0);
    cv::Mat image, distance;
    {
        // Held only to look up or make the pair, not for the render. The copies taken below share
        // the pixels by reference count, so another call may replace zoomed_ while this one is
        // still rendering.
        std::lock_guard lock(zoomedLock_);
        if (zoomed_.scale != scale) {
            // Sizes are cut to whole pixels: a width of 1001 at 0.5 gives 500, a real scale of
            // about 0.4995.
            const cv::Size size(std::max(1, static_cast<int>(image_.cols * scale)),
                                std::max(1, static_cast<int>(image_.rows * scale)));
            Zoomed made{scale, image_, {}};
            if (size != image_.size()) cv::resize(image_, made.image, size, 0, 0, cv::INTER_AREA);
            made.distance = DepthOfField::distanceAt(distance_, size);
            zoomed_ = std::move(made);
        }
        image = zoomed_.image;
        distance = zoomed_.distance;
    }
    // The scale the image has, as the save's render at full size takes 1.
    const double actual = static_cast<double>(image.cols) / image_.cols;
    return toQImage(
        DepthOfField::render(image, distance, aperture, actual, std::min(image_.cols, image_.rows)));
}

} // namespace MediaBrowser
