#pragma once
// Reads image files (JPEG, HEIC, DNG previews and PNG, ours and other software's) from memory or
// a file: image count, properties, XMP, auxiliary data (disparity, depth,
// matte), full images and thumbnails. Hostile input gives an error, never a
// crash; decoding is capped so that no file can exhaust memory.
//
// Pixels are reported as stored: PixelWidth and PixelHeight are the stored
// size and Orientation tells how to turn them; images and thumbnails are
// turned only when asked to.

#include "platform/foundation/PropertyList.h"
#include "platform/image/AuxiliaryDataInfo.h"
#include "platform/image/Bitmap.h"
#include "platform/image/Image.h"
#include "platform/image/Metadata.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace image {

class PixelBufferPool;

struct SourceOptions {
    /// Largest decoded image, in pixels (width × height); larger ones are refused.
    std::uint64_t maxPixelCount = 100'000'000;
    /// Largest file accepted at all.
    std::uint64_t maxFileSize = 512ull * 1024 * 1024;
};

struct ThumbnailOptions {
    /// The longer side of the thumbnail at most; 0 for the full size.
    int maxPixelSize = 0;
    /// Turn the thumbnail upright by the image's orientation.
    bool createWithTransform = false;
    /// Where the thumbnail's pixels come from, when not fresh memory.
    const PixelBufferPool* pixelBuffers = nullptr;
};

struct ImageOptions {
    /// Turn the image upright by the primary image's orientation (auxiliary
    /// images follow their primary image).
    bool applyOrientation = false;
};

/// Grey samples at the depth the file stores them, for images that hold
/// measurements rather than a picture (a depth map in millimetres).
struct GraySamples {
    int width = 0;
    int height = 0;
    int bitsPerSample = 8;             ///< 8 or 16; the values are as stored either way
    std::vector<std::uint16_t> values; ///< row by row, width × height
};

class ImageReader;

class ImageSource {
public:
    static std::unique_ptr<ImageSource> createWithData(foundation::Data data, SourceOptions options = {},
                                                       std::string* error = nullptr);
    static std::unique_ptr<ImageSource> createWithFile(const std::string& path, SourceOptions options = {},
                                                       std::string* error = nullptr);
    ~ImageSource();

    /// kUTTypeJPEG, kUTTypeHEIC, kUTTypeRawImage or kUTTypePNG.
    const std::string& type() const;
    std::size_t count() const;
    /// Container properties: FileSize.
    foundation::Dictionary properties() const;
    /// {Exif}, {TIFF}, {GPS}, {MakerApple}, PixelWidth, PixelHeight, Orientation
    /// (when stored), ProfileName (when a profile is embedded), ColorModel, Depth,
    /// HasAlpha, DPIWidth/DPIHeight (when stored).
    std::optional<foundation::Dictionary> propertiesAtIndex(std::size_t index,
                                                            std::string* error = nullptr) const;
    /// The image's XMP; nothing when it has none.
    std::optional<Metadata> metadataAtIndex(std::size_t index, std::string* error = nullptr) const;
    /// The auxiliary image of that type; nothing (and a reason) when there is none.
    std::optional<AuxiliaryDataInfo> auxiliaryDataInfoAtIndex(std::size_t index, AuxiliaryDataType type,
                                                              std::string* error = nullptr) const;

    /// The full image as stored, bgrx8 (or gray8 for grey files). In bitmaps
    /// made here the x byte is 255: they can be taken as opaque premultiplied
    /// pixels as they are.
    std::optional<Bitmap> createImageAtIndex(std::size_t index, std::string* error = nullptr) const;
    std::optional<Bitmap> createThumbnailAtIndex(std::size_t index, const ThumbnailOptions& options,
                                                 std::string* error = nullptr) const;
    /// A grey image's samples as stored (16 bits kept for 16-bit PNG), with
    /// no orientation applied; refused for colour images.
    std::optional<GraySamples> createGraySamplesAtIndex(std::size_t index,
                                                        std::string* error = nullptr) const;
    std::optional<Image> imageAtIndex(std::size_t index, const ImageOptions& options = {},
                                      std::string* error = nullptr) const;
    /// An auxiliary image as an image value: disparity and depth as scalar
    /// images, the matte as a grey image.
    std::optional<Image> auxiliaryImageAtIndex(std::size_t index, AuxiliaryDataType type,
                                               const ImageOptions& options = {},
                                               std::string* error = nullptr) const;

private:
    explicit ImageSource(std::unique_ptr<ImageReader> reader);
    std::unique_ptr<ImageReader> reader_;
};

} // namespace image
