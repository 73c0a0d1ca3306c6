#pragma once
// One HEVC picture to code into a HEIF file of its own, laid out in one flat
// block of memory: a header, then the sample planes, the ICC profile, the
// EXIF and the XMP. The block can live in memory shared with the encoder
// helper, so the planes are written once, where the encoder reads them.
// Plain data and libheif only: the helper links nothing else.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image::internal {

/// What a job codes, before its planes are filled in.
struct HeicJobShape {
    int width = 0;
    int height = 0;
    bool monochrome = false; ///< one Y plane; else Y'CbCr 4:2:0
    int bitDepth = 8;        ///< above 8 the samples are stored in 16 bits
    int quality = 90;
    bool lossless = false;
    /// libheif's workaround for one platform's decoder; off for items that
    /// are merged into another file.
    bool compatibilityWorkaround = true;
    int orientation = 1;
    /// nclx colour primaries written beside the ICC profile; 0 writes no colour boxes.
    int colourPrimaries = 0;
    std::string preset; ///< x265 preset, empty for its own
    std::string tune;   ///< x265 tune, empty for its own
    int threads = 0;    ///< x265 worker threads; 0 for every core
    std::size_t iccSize = 0;
    std::size_t exifSize = 0;
    std::size_t xmpSize = 0;
};

/// Where to fill in a laid-out job.
struct HeicJobParts {
    std::uint8_t* plane[3] = {};
    std::size_t stride[3] = {}; ///< bytes per row
    std::uint8_t* icc = nullptr;
    std::uint8_t* exif = nullptr;
    std::uint8_t* xmp = nullptr;
};

/// Bytes a job of this shape takes; 0 when the shape is not one libheif can code.
std::size_t heicJobSize(const HeicJobShape& shape);

/// Writes the header of `shape` into `block` (heicJobSize bytes) and says where its parts go.
HeicJobParts layOutHeicJob(std::uint8_t* block, const HeicJobShape& shape);

/// Codes the job in `block`: the bytes of a HEIF file holding the picture,
/// its colour, orientation, EXIF and XMP. Checks the block first, since it
/// may come from another process.
std::optional<std::vector<std::uint8_t>> encodeHeicJob(const std::uint8_t* block, std::size_t size,
                                                       std::string* error);

} // namespace image::internal
