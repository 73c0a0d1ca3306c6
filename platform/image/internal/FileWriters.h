#pragma once
// The two file encoders behind ImageDestination.

#include "platform/foundation/PropertyList.h"
#include "platform/image/Bitmap.h"
#include "platform/image/HeicEncoderSettings.h"
#include "platform/image/internal/AuxiliaryPlane.h"
#include "platform/image/internal/JpegCodec.h"

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace image::internal {

class HeicEncoderService;

/// A primary image's pixels coded on a thread of their own while the rest of
/// the file is put together.
struct CodedPrimary {
    std::optional<JpegStream> stream;
    std::string error;
};

struct WriteRequest {
    /// The writer lets the picture go as soon as it has coded it: a HEIC's
    /// once the job's planes hold it, seconds before the file is done.
    std::optional<Bitmap> image;
    /// JPEG: the image's pixels already in coding, at `quality`; else they are coded here.
    std::future<CodedPrimary>* codedPrimary = nullptr;
    double quality = 0.9;
    int orientation = 1;
    foundation::Data exif; ///< TIFF-structured, may be empty
    foundation::Data xmp;  ///< packet, may be empty
    std::vector<AuxiliaryPlane> auxiliaries;
};

/// Baseline JPEG: APP1 EXIF, APP1 XMP, APP2 ICC, APP2 MPF index, then the
/// auxiliary planes as greyscale JPEGs (each with its XMP) after the primary.
std::optional<foundation::Data> writeJpegFile(const WriteRequest& request, std::string* error);

/// HEIC: the primary through libheif (EXIF, XMP, ICC and nclx colour,
/// orientation boxes), the auxiliary planes as monochrome HEVC items merged
/// into the file with their auxC type and XMP items.
std::optional<foundation::Data> writeHeicFile(WriteRequest request, const HeicEncoderSettings& settings,
                                              std::string* error);

/// The service HEIC files are coded through: the shared one, unless another is
/// set (the peak-memory benchmark codes in this process through one without a
/// helper, to compare); null sets the shared one back.
void setHeicFileEncoderService(HeicEncoderService* service);

/// Full-range BT.601 Y'CbCr 4:2:0 planes of 8-bit BGRx pixels (shared with the benchmark's baseline).
void bgrxToYCbCr420(const PixelView& pixels, std::uint8_t* y, int yStride, std::uint8_t* cb, int cbStride,
                    std::uint8_t* cr, int crStride);

} // namespace image::internal
