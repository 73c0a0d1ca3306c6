/*
 * Builds DNG bytes for tests by letting libtiff write a temporary file, reading it back and
 * deleting it. The one-colour overload only fills a pixel buffer and passes it to the overload
 * that takes rows, which does the writing. The order of directories matters: IFD0 with the preview
 * announces one sub-IFD, and the directory written next, the sensor data, becomes it. Failure to
 * create or open the temporary file throws std::runtime_error.
 */
#include "tests/platform/image/DngSample.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace image::test {

std::vector<std::uint8_t> makeDngWithPreview(int w, int h, std::uint8_t red, std::uint8_t green,
                                             std::uint8_t blue, int orientation) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = red, rgb[i + 1] = green, rgb[i + 2] = blue;
    return makeDngWithPreview(w, h, rgb, orientation);
}

// rgb must hold at least w * h * 3 bytes, as the size is not checked here. The orientation is only
// recorded as a tag; the pixels are stored in the order given.
std::vector<std::uint8_t> makeDngWithPreview(int w, int h, const std::vector<std::uint8_t>& rgb,
                                             int orientation) {
    char path[] = "/tmp/vantorelle-dng-XXXXXX";
    // mkstemp replaces the X's in path with a unique name and creates the file. Only the name is
    // needed, since TIFFOpen opens the file itself.
    const int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("no temporary file");
    ::close(fd);
    TIFF* tif = TIFFOpen(path, "w");
    if (!tif) throw std::runtime_error("cannot write a DNG");
    // IFD0: the preview.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, std::uint32_t(FILETYPE_REDUCEDIMAGE));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(orientation));
    TIFFSetField(tif, TIFFTAG_MAKE, "Vantorelle");
    TIFFSetField(tif, TIFFTAG_MODEL, "Vantorelle RAW");
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    std::uint64_t sub = 0;
    // Setting this tag with a count of one makes libtiff treat the next directory written as a
    // child of this one. The zero is a placeholder that libtiff replaces with the real offset.
    TIFFSetField(tif, TIFFTAG_SUBIFD, std::uint16_t(1), &sub);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        // Rows are tightly packed: with w = 60 a row is 180 bytes, so row 2 starts at byte 360.
        // The copy is needed because TIFFWriteScanline takes a non-const buffer.
        std::copy_n(rgb.begin() + static_cast<std::ptrdiff_t>(row.size()) * y, row.size(), row.begin());
        TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    // Ends IFD0; the fields set from here on belong to a new, empty directory, which is why size
    // and format are all set again.
    TIFFWriteDirectory(tif);
    // The sub-IFD: sensor data, a colour filter array.
    const int rawW = 32, rawH = 32;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, std::uint32_t(0));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(rawW));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(rawH));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_CFA));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_NONE));
    std::vector<std::uint16_t> raw(rawW, 1000);
    for (int y = 0; y < rawH; ++y)
        TIFFWriteScanline(tif, raw.data(), static_cast<std::uint32_t>(y), 0);
    TIFFWriteDirectory(tif);
    // Closing flushes what libtiff still buffers, so it has to come before the file is read back.
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(path);
    return bytes;
}

} // namespace image::test
