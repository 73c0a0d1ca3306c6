#pragma once
// JPEG encoding and decoding with libjpeg-turbo (TurboJPEG API).

#include "platform/foundation/PropertyList.h"
#include "platform/image/Bitmap.h"
#include "platform/image/PixelView.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace image::internal {

struct JpegEncodeOptions {
    double quality = 0.9; ///< 0...1, written as round(quality × 100)
    /// Segments placed right after the start of image, in this order (APP1 EXIF,
    /// APP1 XMP, ...); the ICC profile follows them, then `trailingSegments`.
    std::vector<std::pair<std::uint8_t, foundation::Data>> segments;
    const std::vector<std::uint8_t>* iccProfile = nullptr;
    std::vector<std::pair<std::uint8_t, foundation::Data>> trailingSegments;
    /// Capacity kept free after the stream for what the caller appends (the
    /// secondary images), so appending them does not move the whole file.
    std::size_t appendCapacity = 0;
    /// Pixels still being drawn: each band of rows is waited for before it is
    /// read (the bytes are the same as for the whole picture at once).
    const RowsArriving* rowsArriving = nullptr;
};

/// At most the bytes encodeJpeg gives for this many pixels, before segments.
std::size_t jpegSizeBound(int width, int height, bool gray);

/// bgra8 pixels (alpha ignored) as 4:2:0 colour, oneComponent8 as greyscale.
std::optional<foundation::Data> encodeJpeg(const PixelView& pixels, const JpegEncodeOptions& options,
                                           std::string* error);

/// The encoder's own output for some pixels, before our segments go in.
struct JpegStream {
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> bytes{nullptr, nullptr};
    std::size_t size = 0;
};
/// encodeJpeg in two steps: the pixels' coding, which needs none of the
/// segments (it takes encodeJpeg's quality and rows arriving), then the file
/// around it (the rest of the options).
std::optional<JpegStream> encodeJpegStream(const PixelView& pixels, double compressionQuality,
                                           const RowsArriving* rowsArriving, std::string* error);
std::optional<foundation::Data> assembleJpeg(const JpegStream& stream, const JpegEncodeOptions& options,
                                             std::string* error);

struct JpegHeader {
    int width = 0;
    int height = 0;
    bool isGray = false;
    bool isCMYK = false;
};

std::optional<JpegHeader> readJpegHeader(const std::uint8_t* data, std::size_t size, std::string* error);

/// Decodes to CV_8UC4 (B, G, R, 255) or, for greyscale streams when `keepGray`,
/// CV_8UC1. With `minSide` > 0 the decoder scales down by a DCT factor as far
/// as the longer side stays at least `minSide`. Images whose decoded size would
/// pass `maxPixels` are refused before anything is allocated.
/// The pixels come from `allocator` when one is given.
std::optional<cv::Mat> decodeJpeg(const std::uint8_t* data, std::size_t size, int minSide, bool keepGray,
                                  std::uint64_t maxPixels, std::string* error,
                                  cv::MatAllocator* allocator = nullptr);

} // namespace image::internal
