#pragma once
// What ImageSource needs of one file format.

#include "platform/foundation/PropertyList.h"
#include "platform/image/AuxiliaryDataInfo.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/ImageSource.h"
#include "platform/image/Metadata.h"
#include "platform/image/Orientation.h"

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <string>

namespace image {

class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual const std::string& type() const = 0;
    virtual std::size_t count() const = 0;
    virtual std::size_t fileSize() const = 0;
    virtual std::optional<foundation::Dictionary> properties(std::size_t index, std::string* error) const = 0;
    /// Formats that keep no XMP, or no auxiliary images, say so by default.
    virtual std::optional<Metadata> metadata(std::size_t index, std::string* error) const;
    virtual std::optional<AuxiliaryDataInfo> auxiliary(std::size_t index, AuxiliaryDataType type,
                                                       std::string* error) const;
    /// Stored pixels: CV_8UC4 (B, G, R, 255) or CV_8UC1, held by nobody else.
    /// With `minSide` > 0 the reader may decode smaller, keeping the longer
    /// side at least `minSide` (at most down to thumbnailSize of it).
    /// The pixels handed back come from `allocator` when one is given.
    virtual std::optional<cv::Mat> decode(std::size_t index, int minSide, cv::MatAllocator* allocator,
                                          std::string* error) const = 0;
    /// One-channel samples at their stored depth (CV_8UC1 or CV_16UC1), for
    /// images that hold measurements. Formats that keep only 8-bit pictures
    /// hand back their grey decode.
    virtual std::optional<cv::Mat> decodeSamples(std::size_t index, std::string* error) const;
    /// The stored picture's size, for readers whose decode with `minSide`
    /// may come out between it and the size asked for; nothing from readers
    /// that decode it whole.
    virtual std::optional<cv::Size> storedSize(std::size_t) const { return std::nullopt; }
    virtual std::optional<ColorSpace> colorSpace(std::size_t index) const = 0;
    virtual Orientation orientation(std::size_t index) const = 0;
};

namespace internal {

/// The size a thumbnail of `maxPixelSize` has: the stored size scaled so that
/// its longer side is `maxPixelSize`; the stored size when that is no larger.
cv::Size thumbnailSize(cv::Size stored, int maxPixelSize);

std::unique_ptr<ImageReader> makeJpegReader(std::shared_ptr<const foundation::Data> data,
                                            const SourceOptions& options, std::string* error);
/// The largest embedded preview of a DNG, with its Exif.
std::unique_ptr<ImageReader> makeDngReader(std::shared_ptr<const foundation::Data> data,
                                           const SourceOptions& options, std::string* error);
/// A PNG: one image, no orientation, 16-bit grey kept for decodeSamples.
std::unique_ptr<ImageReader> makePngReader(std::shared_ptr<const foundation::Data> data,
                                           const SourceOptions& options, std::string* error);
std::unique_ptr<ImageReader> makeHeicReader(std::shared_ptr<const foundation::Data> data,
                                            const SourceOptions& options, std::string* error);

} // namespace internal
} // namespace image
