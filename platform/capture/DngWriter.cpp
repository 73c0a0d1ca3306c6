// DNG files of RAW photos, written with libtiff into memory.

#include "platform/capture/ColorModel.h"
#include "platform/capture/PhotoMetadata.h"
#include "platform/image/internal/JpegCodec.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace capture {

namespace {

using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

// Where libtiff writes a DNG through TIFFClientOpen: bytes in memory that
// grow, or a file (a descriptor), written as it is made.
struct DngFile {
    Data bytes;
    // A negative descriptor selects memory; from 0 up, `bytes` stays unused and `length` keeps the
    // size.
    int fd = -1;
    toff_t length = 0; // the file's
    // The place of the next memRead or memWrite. It is kept here because pread and pwrite leave
    // the descriptor's own offset alone.
    toff_t position = 0;

    toff_t size() const { return fd >= 0 ? length : toff_t(bytes.size()); }

    // Gives the number of bytes read, 0 at or past the end, or -1 on failure. A read across the
    // end is cut short: with 100 bytes in the file, 8 bytes at 96 give 4.
    tsize_t readAt(toff_t at, void* buf, tsize_t size) const {
        if (at >= this->size()) return 0;
        const auto n = std::size_t(std::min<toff_t>(toff_t(size), this->size() - at));
        if (fd < 0) {
            std::memcpy(buf, bytes.data() + at, n);
            return tsize_t(n);
        }
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd, static_cast<char*>(buf) + done, n - done, off_t(at + done));
            if (got < 0 && errno == EINTR) continue;
            // End of file also counts as failure here, since n was already limited to the length
            // that was written.
            if (got <= 0) return -1;
            done += std::size_t(got);
        }
        return tsize_t(n);
    }

    bool writeAt(toff_t at, const void* buf, std::size_t size) {
        if (fd < 0) {
            // Writing past the end fills the gap with zeros. Overwriting inside the data leaves
            // the size as it is, which patches to earlier directories rely on.
            if (at + size > bytes.size()) bytes.resize(std::size_t(at + size));
            std::memcpy(bytes.data() + at, buf, size);
            return true;
        }
        for (std::size_t done = 0; done < size;) {
            const ssize_t put =
                ::pwrite(fd, static_cast<const char*>(buf) + done, size - done, off_t(at + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += std::size_t(put);
        }
        // The maximum keeps the length when an earlier part is written again, such as the header's
        // directory offset.
        length = std::max<toff_t>(length, at + size);
        return true;
    }
};

tsize_t memRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<DngFile*>(h);
    const tsize_t n = f->readAt(f->position, buf, size);
    if (n > 0) f->position += toff_t(n);
    return n;
}
tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<DngFile*>(h);
    // The position moves only after the whole block is written, so a failed write leaves it where
    // it was.
    if (!f->writeAt(f->position, buf, std::size_t(size))) return -1;
    f->position += toff_t(size);
    return size;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<DngFile*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->size();
    // toff_t is unsigned, so a negative offset arrives wrapped and the sum wraps back to the right
    // place. The position may lie past the end; nothing grows until a write.
    f->position = base + off;
    return f->position;
}
// Nothing to close: the DngFile belongs to encodeDNG or writeDNG, which still need it after
// libtiff is done, and a descriptor stays open for the caller.
int memClose(thandle_t) {
    return 0;
}
toff_t memSize(thandle_t h) {
    return static_cast<DngFile*>(h)->size();
}
// Zero tells libtiff that the file cannot be mapped, so it reads through memRead instead.
int memMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void memUnmap(thandle_t, tdata_t, toff_t) {}

void quietHandler(const char*, const char*, va_list) {}

// Closes the handle on every way out, thrown exceptions included.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Sets a tag from numbers or text, whatever storage libtiff uses for it.
bool setTag(TIFF* tif, std::uint32_t tag, const Value& v) {
    // TIFFSetField is variadic and cannot check its arguments. The field's description therefore
    // decides the width, the count and whether values go by pointer, and a wrong choice would make
    // libtiff read the wrong bytes. An unknown tag gives false.
    const TIFFField* f = TIFFFieldWithTag(tif, tag);
    if (!f) return false;
    const TIFFDataType type = TIFFFieldDataType(f);
    if (type == TIFF_ASCII) {
        const std::string* s = v.ifString();
        return s && TIFFSetField(tif, tag, s->c_str());
    }
    std::vector<double> n;
    // Array elements that are not numbers are dropped, and a single number is treated as an array
    // of one.
    if (auto* a = v.ifArray()) {
        for (auto& e : *a)
            if (auto d = e.asDouble()) n.push_back(*d);
    } else if (auto d = v.asDouble()) {
        n.push_back(*d);
    }
    if (n.empty()) return false;
    const int size = TIFFFieldSetGetSize(f);
    const bool pass = TIFFFieldPassCount(f);
    const int writeCount = TIFFFieldWriteCount(f);
    // A tag with a fixed count is read in full by libtiff, so a shorter list is padded with zeros
    // to keep it from reading past the buffer.
    if (!pass && writeCount > 0 && int(n.size()) < writeCount) n.resize(std::size_t(writeCount), 0);
    std::vector<std::uint8_t> buf(n.size() * std::size_t(std::max(size, 1)));
    const bool isFloat =
        type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
    for (std::size_t i = 0; i < n.size(); ++i) {
        std::uint8_t* p = buf.data() + i * std::size_t(size);
        if (isFloat) {
            // Rationals also go in as floating point, as libtiff makes the fraction itself; the
            // field's size says whether it wants doubles or floats.
            if (size == 8) {
                double d = n[i];
                std::memcpy(p, &d, 8);
            } else {
                float fl = float(n[i]);
                std::memcpy(p, &fl, 4);
            }
        } else if (size == 1) {
            *p = std::uint8_t(n[i]);
        } else if (size == 2) {
            std::uint16_t s = std::uint16_t(n[i]);
            std::memcpy(p, &s, 2);
        } else if (size == 4) {
            std::uint32_t s = std::uint32_t(n[i]);
            std::memcpy(p, &s, 4);
        } else {
            std::uint64_t s = std::uint64_t(n[i]);
            std::memcpy(p, &s, 8);
        }
    }
    if (pass) {
        // Tags that pass a count take it before the pointer, as 16 or 32 bits depending on the
        // field.
        if (TIFFFieldSetGetCountSize(f) == 4)
            return TIFFSetField(tif, tag, std::uint32_t(n.size()), buf.data());
        return TIFFSetField(tif, tag, std::uint16_t(n.size()), buf.data());
    }
    // A single value goes by value, not by pointer. The casts matter, because libtiff takes the
    // argument off the list with the type it expects for this field.
    if (writeCount == 1) {
        if (isFloat) return TIFFSetField(tif, tag, n[0]);
        if (size == 8) return TIFFSetField(tif, tag, std::uint64_t(n[0]));
        if (type == TIFF_UNDEFINED || type == TIFF_BYTE) return TIFFSetField(tif, tag, int(n[0]));
        return TIFFSetField(tif, tag, std::uint32_t(n[0]));
    }
    return TIFFSetField(tif, tag, buf.data());
}

// Gives null both when the key is absent and when its value is not a dictionary, so callers need
// one test.
const Dictionary* sub(const Dictionary& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : it->second.ifDictionary();
}

// The Exif entries a DNG carries (the pixel dimensions of a processed
// photo, for one, are not the RAW's).
const char* const kExifKeys[] = {"ExposureTime",       "FNumber",
                                 "ExposureProgram",    "ISOSpeedRatings",
                                 "DateTimeOriginal",   "DateTimeDigitized",
                                 "OffsetTime",         "OffsetTimeOriginal",
                                 "ShutterSpeedValue",  "ApertureValue",
                                 "BrightnessValue",    "ExposureBiasValue",
                                 "MeteringMode",       "Flash",
                                 "FocalLength",        "SubjectArea",
                                 "SubsecTimeOriginal", "ColorSpace",
                                 "SensingMethod",      "ExposureMode",
                                 "WhiteBalance",       "DigitalZoomRatio",
                                 "FocalLenIn35mmFilm", "LensSpecification",
                                 "LensMake",           "LensModel",
                                 "SubsecTimeDigitized"};

// The metadata's Exif (those entries) and GPS dictionaries.
Dictionary exifAndGps(const Dictionary& metadata) {
    Dictionary out;
    if (const Dictionary* exif = sub(metadata, "{Exif}")) {
        Dictionary kept;
        for (const char* key : kExifKeys)
            if (auto it = exif->find(key); it != exif->end()) kept.emplace(key, it->second);
        out["{Exif}"] = std::move(kept);
    }
    if (const Dictionary* gps = sub(metadata, "{GPS}")) out["{GPS}"] = *gps;
    return out;
}

// The result of setTag is dropped on purpose of the flow: a missing or unsuitable text leaves its
// tag out and the DNG is still written.
void setText(TIFF* tif, std::uint32_t tag, const Dictionary* d, const char* key) {
    if (!d) return;
    auto it = d->find(key);
    if (it != d->end()) setTag(tif, tag, it->second);
}

bool writeImage(TIFF* tif, const media::PixelBuffer& buffer, int samples, int bits) {
    media::PixelBuffer& b = const_cast<media::PixelBuffer&>(buffer);
    media::PixelBufferLock lock(b, media::LockFlags::readOnly);
    const auto* base = static_cast<const std::uint8_t*>(b.baseAddress());
    // Bytes of one row without padding. At a width of 4032, one 16-bit sample gives 8064 bytes and
    // three give 24192. The buffer's own stride may be longer, so each source row is found with
    // bytesPerRow().
    const std::size_t rowBytes = std::size_t(b.width()) * samples * bits / 8;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < b.height(); ++y) {
        const std::uint8_t* src = base + std::size_t(y) * b.bytesPerRow();
        // The linear buffer has four samples per pixel and the file three. Pixel 1 goes from
        // source samples 4 to 6 into 3 to 5, and the fourth sample of each pixel is left out.
        if (b.pixelFormat() == media::PixelFormat::linearRGBA16) {
            const auto* s = reinterpret_cast<const std::uint16_t*>(src);
            auto* d = reinterpret_cast<std::uint16_t*>(row.data());
            for (int x = 0; x < b.width(); ++x) {
                d[3 * x] = s[4 * x];
                d[3 * x + 1] = s[4 * x + 1];
                d[3 * x + 2] = s[4 * x + 2];
            }
        } else {
            std::memcpy(row.data(), src, rowBytes);
        }
        // Rows go in order from the top, filling one strip after another; the first failure ends
        // the picture.
        if (TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) < 0) return false;
    }
    return true;
}

// Meant for the first directory of the file, be it the thumbnail's or, without a thumbnail, the
// RAW picture's.
void setCommon(TIFF* tif, const Dictionary& m, int orientation) {
    const Dictionary* tiff = sub(m, "{TIFF}");
    setText(tif, TIFFTAG_MAKE, tiff, "Make");
    setText(tif, TIFFTAG_MODEL, tiff, "Model");
    setText(tif, TIFFTAG_SOFTWARE, tiff, "Software");
    setText(tif, TIFFTAG_DATETIME, tiff, "DateTime");
    setText(tif, TIFFTAG_COPYRIGHT, tiff, "Copyright");
    setText(tif, TIFFTAG_ARTIST, tiff, "Artist");
    TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(orientation));
}

// libtiff stores SubIFDs with the IFD type; DNG readers and validators
// expect LONG, which has the same size, as cameras write it.
bool subIFDsAsLong(DngFile& tiff) {
    std::uint8_t header[8];
    if (tiff.readAt(0, header, 8) != 8) return false;
    const bool little = header[0] == 'I';
    // Reads a number in the file's byte order. The bytes 4A 01 in a little-endian file give
    // 0x014A, which is 330, the SubIFDs tag; a big-endian file holds them as 01 4A.
    auto get = [&](const std::uint8_t* at, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint32_t(at[little ? i : bytes - 1 - i]) << (8 * i);
        return v;
    };
    // This is the classic TIFF layout: the header holds the first directory's offset at byte 4,
    // and a directory is a 2-byte count followed by entries of 12 bytes. Only this first directory
    // is looked at, as it is the one that gets the SubIFDs tag.
    const toff_t ifd = get(header + 4, 4);
    std::uint8_t countBytes[2];
    if (tiff.readAt(ifd, countBytes, 2) != 2) return true;
    const std::size_t count = get(countBytes, 2);
    std::vector<std::uint8_t> entries(12 * count);
    const tsize_t got = tiff.readAt(ifd + 2, entries.data(), tsize_t(entries.size()));
    if (got < 0) return false;
    bool patched = false;
    // Runs over entries that were read whole, so a directory cut short is not read past its end.
    for (std::size_t i = 0; i + 1 <= std::size_t(got) / 12; ++i) {
        std::uint8_t* entry = entries.data() + 12 * i;
        if (get(entry, 2) == TIFFTAG_SUBIFD && get(entry + 2, 2) == TIFF_IFD) {
            // The type is the entry's second 16-bit field. LONG is 4, stored as 04 00 in a
            // little-endian file and 00 04 in a big-endian one.
            entry[little ? 2 : 3] = TIFF_LONG;
            entry[little ? 3 : 2] = 0;
            patched = true;
        }
    }
    // The entries go back to the same place at the same length, so no offset in the file changes.
    return !patched || tiff.writeAt(ifd + 2, entries.data(), std::size_t(got));
}

} // namespace

std::shared_ptr<const DngPreview> encodeDngPreview(const media::PixelBuffer& bgra) {
    if (bgra.pixelFormat() != media::PixelFormat::bgra32) return nullptr;
    media::PixelBuffer& b = const_cast<media::PixelBuffer&>(bgra);
    // The view below only points at the buffer's memory, so the lock has to last until the encoder
    // has finished.
    media::PixelBufferLock lock(b, media::LockFlags::readOnly);
    const image::PixelView pixels{b.width(), b.height(), b.bytesPerRow(),
                                  static_cast<const std::uint8_t*>(b.baseAddress()),
                                  image::PixelFormat::bgra8};
    const auto stream = image::internal::encodeJpegStream(pixels, 0.85, nullptr, nullptr);
    // Without segments, the stream as the encoder wrote it, less its JFIF header.
    auto jpeg = stream ? image::internal::assembleJpeg(*stream, {}, nullptr) : std::nullopt;
    if (!jpeg) return nullptr;
    return std::make_shared<const DngPreview>(DngPreview{b.width(), b.height(), std::move(*jpeg)});
}

namespace {

// Writes the whole DNG into `file`, for memory and descriptor alike. It takes Bayer or
// linearRGBA16 pixels and refuses others before writing. After a later failure the file may hold
// part of a DNG.
bool makeDNG(const CapturePhoto::Contents& photo, const Dictionary& metadata, DngFile& file) {
    if (!photo.pixelBuffer) return false;
    const auto& raw = *photo.pixelBuffer;
    const bool cfa = media::isBayer(raw.pixelFormat());
    if (!cfa && raw.pixelFormat() != media::PixelFormat::linearRGBA16) return false;
    // A missing orientation, or one outside the TIFF range of 1 to 8, leaves the picture upright
    // as 1.
    int orientation = 1;
    if (auto it = metadata.find("Orientation"); it != metadata.end())
        if (auto o = it->second.asInteger(); o && *o >= 1 && *o <= 8) orientation = int(*o);

    // This handler is global to libtiff, so it silences warnings for other users of the library in
    // the process too. Errors keep their own handler.
    TIFFSetWarningHandler(quietHandler);
    const bool hasThumb = photo.embeddedThumbnail != nullptr;
    // The file's size, less its directories, is known: grown as libtiff
    // writes, the bytes would be copied at each doubling, the old block and
    // the new held at once (at 48 MP, some 300 MB of pixels).
    const std::size_t sample = cfa ? 2 : 6;
    if (file.fd < 0)
        file.bytes.reserve(std::size_t(raw.width()) * std::size_t(raw.height()) * sample +
                           (hasThumb ? photo.embeddedThumbnail->jpeg.size() : 0) + (std::size_t(1) << 20));
    TiffHandle handle(TIFFClientOpen("photo.dng", "w", &file, memRead, memWrite, memSeek, memClose, memSize,
                                     memMap, memUnmap));
    if (!handle) return false;
    TIFF* tif = handle.get();
    bool ok = true;

    // The tags that make the TIFF a DNG. They belong in the first directory, so both branches
    // below call this before writing that directory.
    auto dngTags = [&] {
        static const std::uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
        TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
        std::string model = "Vantorelle";
        if (auto* dng = sub(metadata, "{DNG}"))
            if (auto it = dng->find("UniqueCameraModel"); it != dng->end() && it->second.ifString())
                model = *it->second.ifString();
        TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, model.c_str());
        // XYZ (D65) to camera colour, scaled so that white reaches 1.
        auto camFromRGB = color::cameraFromRGBMatrix(photo.sensorResponse);
        color::Mat3 xyzToRGB = {{{3.2404542, -1.5371385, -0.4985314},
                                 {-0.9692660, 1.8760108, 0.0415560},
                                 {0.0556434, -0.2040259, 1.0572252}}};
        std::vector<double> cm;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double v = 0;
                for (int k = 0; k < 3; ++k)
                    v += camFromRGB[i][k] * xyzToRGB[k][j];
                cm.push_back(v);
            }
        foundation::Array cmv;
        for (double v : cm)
            cmv.push_back(v);
        setTag(tif, TIFFTAG_COLORMATRIX1, cmv);
        // 21 is the Exif light source code for D65, the white the matrix above is based on.
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, std::uint16_t(21));
        const auto& g = photo.asShotGains;
        // The neutral is the camera's colour for white, the inverse of the gains that balance it,
        // scaled so the largest part is 1. Gains of 4, 2 and 2 give 0.25, 0.5 and 0.5, stored as
        // 0.5, 1 and 1. The lower limit avoids a division by zero.
        double n[3] = {1.0 / std::max(1e-3f, g.redGain), 1.0 / std::max(1e-3f, g.greenGain),
                       1.0 / std::max(1e-3f, g.blueGain)};
        double mx = std::max({n[0], n[1], n[2]});
        setTag(tif, TIFFTAG_ASSHOTNEUTRAL,
               foundation::Array{Value(n[0] / mx), Value(n[1] / mx), Value(n[2] / mx)});
        setTag(tif, TIFFTAG_BASELINEEXPOSURE, Value(0.0));
    };

    auto rawIFD = [&] {
        // Zero marks the full-size picture, which tells readers to prefer this directory over the
        // thumbnail's.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, std::uint32_t(0));
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(raw.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(raw.height()));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_NONE));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(16));
        if (cfa) {
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1));
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_CFA));
            static const std::uint16_t dim[2] = {2, 2};
            static const std::uint8_t pattern[4] = {0, 1, 1, 2}; // RGGB
            TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
            // CFAPattern and CFAPlaneColor take a count before the pointer, while the repeat
            // dimensions have a fixed count of two and take the pointer alone.
            TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
            static const std::uint8_t planes[3] = {0, 1, 2};
            TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, 3, planes);
            TIFFSetField(tif, TIFFTAG_CFALAYOUT, std::uint16_t(1));
            setTag(tif, TIFFTAG_BLACKLEVEL, Value(photo.rawBlackLevel));
            setTag(tif, TIFFTAG_WHITELEVEL, Value(photo.rawWhiteLevel));
        } else {
            static const std::uint16_t bits[3] = {16, 16, 16};
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
            (void)bits;
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(34892) /* linear raw */);
            setTag(tif, TIFFTAG_BLACKLEVEL, Value(0));
            setTag(tif, TIFFTAG_WHITELEVEL, Value(65535));
        }
    };
    auto rawPixels = [&] { return writeImage(tif, raw, cfa ? 1 : 3, 16); };

    if (hasThumb) {
        // As cameras store theirs: one strip holding one whole JPEG stream,
        // coded when the photo was drawn, that a reader can take out and
        // open as it is.
        const auto& t = *photo.embeddedThumbnail;
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, std::uint32_t(FILETYPE_REDUCEDIMAGE));
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(t.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(t.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_JPEG));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_YCBCR));
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, std::uint16_t(2), std::uint16_t(2));
        static float referenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
        TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite);
        // Rows per strip equal to the height make the JPEG strip 0, the only one.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(t.height));
        setCommon(tif, metadata, orientation);
        dngTags();
        // libtiff puts the next directory it writes, here the RAW picture's, under this tag
        // instead of in the main chain, and fills in the offset itself. The count of 1 must match
        // the number of directories that follow.
        std::uint64_t placeholder = 0;
        TIFFSetField(tif, TIFFTAG_SUBIFD, std::uint16_t(1), &placeholder);
        // Zero until the Exif directory has been written and its offset is known.
        TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t(0));
        // A raw strip is stored without being coded again, so the tags above must describe the
        // JPEG as it is. Writing the directory then starts an empty one, and rawIFD must not set
        // its tags earlier.
        ok = TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(t.jpeg.data()), tmsize_t(t.jpeg.size())) ==
                 tmsize_t(t.jpeg.size()) &&
             TIFFWriteDirectory(tif);
        if (ok) rawIFD();
        ok = ok && rawPixels() && TIFFWriteDirectory(tif);
    } else {
        // Without a thumbnail the RAW picture is the first directory, so it carries the common and
        // DNG tags itself.
        rawIFD();
        setCommon(tif, metadata, orientation);
        dngTags();
        TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t(0));
        ok = rawPixels() && TIFFWriteDirectory(tif);
    }

    // The Exif and GPS directories go after the pictures, written as the
    // platform's JPEG and HEIC files write them: libtiff would store each
    // number as its own fraction of a float (1/30 s as 8947849/268435456).
    // Then the first directory, rewritten at the end, points to them.
    if (ok) {
        // Rounds up to an even offset: 1001 becomes 1002, and 1000 stays. The directories are
        // built for this offset because TIFF offsets count from the start of the file.
        const toff_t end = file.size(), at = (end + 1) & ~toff_t(1);
        const auto directories = exifDirectories(exifAndGps(metadata), std::uint32_t(at));
        Data tail(std::size_t(at - end), 0); // a word boundary
        tail.insert(tail.end(), directories.bytes.begin(), directories.bytes.end());
        // These bytes go around libtiff but raise file.size(), so the rewritten directory, which
        // libtiff appends at the end, lands after them. TIFFSetDirectory reads the first directory
        // back so that its other tags are kept.
        ok = file.writeAt(end, tail.data(), tail.size()) && TIFFSetDirectory(tif, 0) &&
             TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t(directories.exifOffset));
        // A zero offset means there is no GPS directory, and the tag is left out.
        if (ok && directories.gpsOffset)
            ok = TIFFSetField(tif, TIFFTAG_GPSIFD, std::uint64_t(directories.gpsOffset));
        ok = ok && TIFFRewriteDirectory(tif);
    } else {
        ok = false;
    }
    handle.reset(); // closing writes the last of the file
    // The patch has to follow the close, when libtiff no longer writes to the file. Eight bytes is
    // the size of a classic TIFF header.
    return ok && file.size() >= 8 && subIFDsAsLong(file);
}

} // namespace

std::optional<Data> encodeDNG(const CapturePhoto::Contents& photo, const Dictionary& metadata) {
    DngFile file;
    if (!makeDNG(photo, metadata, file)) return std::nullopt;
    // Moved, not copied, as the pixels alone can take many megabytes.
    return std::move(file.bytes);
}

// The descriptor must allow reading as well as writing, since directories are read back to be
// changed. The DNG starts at offset 0 whatever the descriptor's position, and nothing is
// truncated, so the file should be empty at the start.
bool writeDNG(const CapturePhoto::Contents& photo, const Dictionary& metadata, int descriptor) {
    DngFile file;
    file.fd = descriptor;
    return makeDNG(photo, metadata, file);
}

} // namespace capture
