/*
 * Turns an asset into a bitmap for a target size. The file is chosen by version, decoded at a
 * capped size worked out from the asset's recorded dimensions, and, in the exact resize mode,
 * cropped and resampled to the final size. Every failure ends as an empty result. The asynchronous
 * request runs the same code on a global queue, so both ways give the handler the same kind of
 * answer.
 */
#include "platform/photos/ImageManager.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/ImageSource.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace photos {

namespace {

const AssetResource* imageResource(const Asset& asset, ImageRequestOptions::Version version) {
    if (asset.mediaType() != AssetMediaType::image) return nullptr;
    // An asset without an edit has no full-size rendering, so its current version falls through to
    // the original photo.
    if (version == ImageRequestOptions::Version::current)
        if (const AssetResource* edited = asset.resource(AssetResourceType::fullSizePhoto)) return edited;
    return asset.resource(AssetResourceType::photo);
}

std::optional<image::Bitmap> toBitmap(const cv::Mat& mat, std::optional<image::ColorSpace> colorSpace) {
    // A Mat shares its pixels by reference count, so this heap copy, handed over as the owner,
    // keeps them alive after the caller's Mat is gone. Rows with gaps between them are first
    // cloned into one continuous block.
    auto owner = std::make_shared<cv::Mat>(mat.isContinuous() ? mat : mat.clone());
    const image::PixelView view{owner->cols, owner->rows, owner->step[0], owner->data,
                                image::PixelFormat::bgra8};
    return image::Bitmap::adopting(view, owner, image::BitmapLayout::bgrx8, std::move(colorSpace));
}

} // namespace

ImageManager& ImageManager::defaultManager() {
    static ImageManager manager;
    return manager;
}

std::optional<image::Bitmap> ImageManager::image(const Asset& asset, int width, int height,
                                                 ImageContentMode contentMode,
                                                 const ImageRequestOptions& options) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const AssetResource* resource = imageResource(asset, options.version);
    if (!resource) return std::nullopt;
    std::string error;
    const auto source = image::ImageSource::createWithFile(resource->filePath().string(), {}, &error);
    std::optional<image::Bitmap> thumbnail;
    if (source) {
        // The decode size: the target's sides scaled into the image's shape,
        // so that the needed side meets the target and no pixel more is read.
        const double imageWidth = std::max(1, asset.pixelWidth());
        const double imageHeight = std::max(1, asset.pixelHeight());
        // For a 4000 × 3000 photo and a 200 × 200 target, fill takes the larger ratio, 200/3000,
        // and the longer side becomes 267; fit takes the smaller, 200/4000, and gives 200.
        const double scale = contentMode == ImageContentMode::aspectFill
                                 ? std::max(width / imageWidth, height / imageHeight)
                                 : std::min(width / imageWidth, height / imageHeight);
        // Rounded up, since rounding down could leave the filled side a pixel short of the target.
        const int longer = static_cast<int>(std::ceil(std::max(imageWidth, imageHeight) * scale));
        image::ThumbnailOptions thumbnailOptions;
        thumbnailOptions.maxPixelSize = std::max(1, longer);
        thumbnailOptions.createWithTransform = true;
        thumbnail = source->createThumbnailAtIndex(0, thumbnailOptions, &error);
    }
    // The resize below reads four bytes a pixel, so a grey bitmap cannot go on.
    if (!thumbnail || thumbnail->layout() == image::BitmapLayout::gray8) {
        std::fprintf(stderr, "No image for asset %s: %s\n", asset.localIdentifier().c_str(),
                     thumbnail ? "grey image" : error.c_str());
        return std::nullopt;
    }
    if (options.resizeMode != ImageRequestOptions::ResizeMode::exact) return thumbnail;

    // This wraps the thumbnail's memory without copying it, so the thumbnail must outlive it. The
    // cast is only for the constructor's signature: the pixels are read, not written.
    const cv::Mat pixels(thumbnail->height(), thumbnail->width(), CV_8UC4,
                         const_cast<std::uint8_t*>(thumbnail->data()), thumbnail->bytesPerRow());
    // Worked out again from the decoded size, which rounding or a small original can make differ
    // from the size asked for.
    const double s = contentMode == ImageContentMode::aspectFill
                         ? std::max(double(width) / pixels.cols, double(height) / pixels.rows)
                         : std::min(double(width) / pixels.cols, double(height) / pixels.rows);
    // Aspect fill: the middle part of the image with the target's shape.
    cv::Mat part = pixels;
    if (contentMode == ImageContentMode::aspectFill) {
        // A 267 × 200 thumbnail filling 200 × 200 has s = 1, so the part is 200 × 200, starting at
        // x = 33. The clamp keeps rounding from giving an empty part or one beyond the image.
        const int partWidth = std::clamp(static_cast<int>(std::lround(width / s)), 1, pixels.cols);
        const int partHeight = std::clamp(static_cast<int>(std::lround(height / s)), 1, pixels.rows);
        part = pixels(
            cv::Rect((pixels.cols - partWidth) / 2, (pixels.rows - partHeight) / 2, partWidth, partHeight));
    }
    const cv::Size size = contentMode == ImageContentMode::aspectFill
                              ? cv::Size(width, height)
                              : cv::Size(std::max(1, static_cast<int>(std::lround(pixels.cols * s))),
                                         std::max(1, static_cast<int>(std::lround(pixels.rows * s))));
    cv::Mat resized;
    // Area averaging avoids moiré when shrinking; linear interpolation is for enlarging or equal
    // size.
    cv::resize(part, resized, size, 0, 0, size.width < part.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
    // Resized, the pixels are still in the photo's colour space.
    return toBitmap(resized, thumbnail->colorSpace());
}

void ImageManager::requestImage(const Asset& asset, int width, int height, ImageContentMode contentMode,
                                const ImageRequestOptions& options, ResultHandler handler) const {
    if (options.isSynchronous) {
        handler(image(asset, width, height, contentMode, options));
        return;
    }
    // Everything is captured by value, because the caller's references may be gone when the block
    // runs.
    dispatch::globalQueue(dispatch::QoS::userInitiated)
        ->async([asset, width, height, contentMode, options, handler = std::move(handler)] {
            handler(image(asset, width, height, contentMode, options));
        });
}

} // namespace photos
