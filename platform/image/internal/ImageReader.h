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
    virtual std::optional<Metadata> metadata(std::size_t index, std::string* error) const = 0;
    virtual std::optional<AuxiliaryDataInfo> auxiliary(std::size_t index, AuxiliaryDataType type,
                                                       std::string* error) const = 0;
    /// Stored pixels: CV_8UC4 (B, G, R, A) or CV_8UC1. With `minSide` > 0 the
    /// reader may decode smaller, keeping the longer side at least `minSide`.
    virtual std::optional<cv::Mat> decode(std::size_t index, int minSide, std::string* error) const = 0;
    virtual std::optional<ColorSpace> colorSpace(std::size_t index) const = 0;
    virtual Orientation orientation(std::size_t index) const = 0;
};

namespace internal {

std::unique_ptr<ImageReader> makeJpegReader(std::shared_ptr<const foundation::Data> data,
                                            const SourceOptions& options, std::string* error);
/// The largest embedded preview of a DNG, with its Exif.
std::unique_ptr<ImageReader> makeDngReader(std::shared_ptr<const foundation::Data> data,
                                           const SourceOptions& options, std::string* error);
std::unique_ptr<ImageReader> makeHeicReader(std::shared_ptr<const foundation::Data> data,
                                            const SourceOptions& options, std::string* error);

} // namespace internal
} // namespace image
