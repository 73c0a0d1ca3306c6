#pragma once
// The type and pixel size of a file, read from its first bytes with a small
// parser of our own (JPEG frame header, HEIF item properties, TIFF and DNG
// image tags, PNG header, ISO media brands, property-list signatures). It reads
// only the headers, never the pixels: cheap enough to run on every file the
// photo library takes in, and what ImageSource goes by to pick its reader.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace image {

struct ImageHeader {
    /// One of the kUTType identifiers; empty when the bytes are not a known type.
    std::string typeIdentifier;
    /// The size as displayed, with the file's orientation applied (a portrait
    /// JPEG stored landscape with orientation 6 reports its portrait size);
    /// 0 x 0 when the file gives none.
    int pixelWidth = 0;
    int pixelHeight = 0;

    bool isRecognized() const { return !typeIdentifier.empty(); }

    static ImageHeader read(const std::uint8_t* bytes, std::size_t size);
    /// Reads only the parts of the file the headers need.
    static ImageHeader readFile(const std::filesystem::path& path);
};

} // namespace image
