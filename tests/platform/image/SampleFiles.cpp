/*
 * Builds sample files in memory in two ways. JPEG and HEIC pixels go through TurboJPEG and
 * libheif, and the result is then patched or extended with hand-made Exif bytes; DNG, TIFF, PNG
 * and MPEG-4 are appended field by field through the put helpers. Those headers hold offsets and
 * lengths worked out before the bytes they refer to exist, so adding, dropping or reordering a
 * field means recomputing them. Encoder failures that are checked throw std::runtime_error.
 */
#include "tests/platform/image/SampleFiles.h"

#include <libheif/heif.h>
#include <turbojpeg.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace image::test {

namespace {

// Keeps the low 16 bits, high byte first: 0x0112 becomes 01 12. Larger values lose their upper
// bits without notice.
void put16be(Bytes& b, int v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put16le(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32le(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put32be(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One little-endian IFD entry whose value fits in the entry.
void entry(Bytes& b, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    // Tag, type, count and value take 2 + 2 + 4 + 4 = 12 bytes, the fixed entry size that the
    // offset sums in makeDng rely on.
    put16le(b, tag);
    put16le(b, type);
    put32le(b, count);
    // A single 16-bit value fills the first half of the value field, and the zero after it keeps
    // the entry at 12 bytes: orientation 6 becomes 06 00 00 00.
    if (type == 3 && count == 1) {
        put16le(b, value);
        put16le(b, 0);
    } else {
        put32le(b, value);
    }
}

// An Exif TIFF block (big-endian) whose IFD0 holds only the orientation.
Bytes orientationTiff(int orientation) {
    // The result is 26 bytes: an 8-byte header, a 2-byte entry count, one 12-byte entry and a
    // 4-byte zero meaning that no further IFD follows.
    Bytes tiff = {'M', 'M', 0, 42};
    put32be(tiff, 8);
    put16be(tiff, 1);
    put16be(tiff, 0x0112);
    put16be(tiff, 3);
    put32be(tiff, 1);
    // In big-endian order the short value must come before its padding; written as one 32-bit
    // number, it would be read back as 0.
    put16be(tiff, orientation);
    put16be(tiff, 0);
    put32be(tiff, 0);
    return tiff;
}

} // namespace

// Red ramps from left to right and green from top to bottom, while blue stays at `shade`, so files
// of one size can still differ in content.
Bytes makeJpeg(int width, int height, std::optional<int> orientation, std::uint8_t shade) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // The divisor is held at 1 or more so that a picture one pixel wide or high doesn't
            // divide by zero. At width 320, x = 319 gives exactly 255.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = shade;
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows, which is how `rgb` is laid out. With `out` null,
    // TurboJPEG allocates the buffer itself, so it is copied and then released with tjFree.
    if (tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0) != 0)
        throw std::runtime_error("jpeg encode failed");
    Bytes jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    if (!orientation) return jpeg;

    // An Exif segment right after the start-of-image marker.
    const Bytes tiff = orientationTiff(*orientation);
    Bytes app1 = {0xFF, 0xE1};
    // The segment length counts its own two bytes, the six-byte Exif identifier and the TIFF
    // block, but not the marker: 2 + 6 + 26 = 34.
    put16be(app1, static_cast<int>(2 + 6 + tiff.size()));
    // The explicit length of 6 keeps the two zero bytes; without it the string would end after
    // "Exif".
    for (char c : std::string("Exif\0\0", 6))
        app1.push_back(static_cast<std::uint8_t>(c));
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

Bytes makeClaimingJpeg(int width, int height) {
    Bytes file = makeJpeg(64, 64);
    // The search begins past the start-of-image marker and stops at the first baseline frame
    // header, FF C0. The bound keeps the size bytes, up to i + 8, inside the file.
    for (std::size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            // After the marker come a two-byte length and one byte of precision, then height
            // before width, both big-endian. A height of 1000 is stored as 03 E8. The coded data
            // is left as it was.
            file[i + 5] = static_cast<std::uint8_t>(height >> 8);
            file[i + 6] = static_cast<std::uint8_t>(height);
            file[i + 7] = static_cast<std::uint8_t>(width >> 8);
            file[i + 8] = static_cast<std::uint8_t>(width);
            return file;
        }
    // Without a frame header the result is empty, so a caller can tell that nothing was patched.
    return {};
}

namespace {

// Shared by the HEIC makers. `rgb` must hold at least width * height * 3 bytes in packed rows. The
// two orientations are independent, so a file can carry either, both or neither, even with
// different values.
Bytes encodeHeic(int width, int height, const Bytes& rgb, int quality, const char* chroma,
                 std::optional<int> exifOrientation, std::optional<int> boxOrientation) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok)
        throw std::runtime_error("no HEVC encoder");
    heif_encoder_set_lossy_quality(encoder, quality);
    if (chroma) heif_encoder_set_parameter_string(encoder, "chroma", chroma);
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // libheif may pad its rows, so each is copied to its own multiple of `stride`; one block copy
    // would skew the picture wherever stride differs from width * 3.
    for (int y = 0; y < height; ++y)
        std::copy_n(rgb.begin() + static_cast<std::ptrdiff_t>(y) * width * 3, width * 3, plane + y * stride);
    heif_encoding_options* options = heif_encoding_options_alloc();
    // This has to be set before encoding, since the options are read by the encode call below.
    if (boxOrientation) options->image_orientation = static_cast<heif_orientation>(*boxOrientation);
    heif_image_handle* handle = nullptr;
    const heif_error encoded = heif_context_encode_image(ctx, image, encoder, options, &handle);
    heif_encoding_options_free(options);
    if (encoded.code != heif_error_Ok) throw std::runtime_error("heic encode failed");
    // Exif is attached through the handle that encoding returns, so it comes after the encode and
    // before the context is written out.
    if (exifOrientation) {
        const Bytes tiff = orientationTiff(*exifOrientation);
        if (heif_context_add_exif_metadata(ctx, handle, tiff.data(), static_cast<int>(tiff.size())).code !=
            heif_error_Ok)
            throw std::runtime_error("heic exif failed");
    }
    Bytes out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // The lambda captures nothing because libheif takes a plain function pointer; `out` reaches it
    // through the user argument instead. Appending keeps earlier data if the writer is called more
    // than once.
    writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        auto* bytes = static_cast<Bytes*>(user);
        auto* p = static_cast<const std::uint8_t*>(data);
        bytes->insert(bytes->end(), p, p + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    heif_context_write(ctx, &writer, &out);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

// Here x counts bytes, not pixels, so the first pixel is 0, 1, 2 and each row starts one higher.
// Sums wrap at 256: byte 200 of row 100 holds 300 & 255 = 44.
Bytes ramp(int width, int height) {
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            rgb[static_cast<std::size_t>(y) * width * 3 + x] = static_cast<std::uint8_t>((x + y) & 0xFF);
    return rgb;
}

} // namespace

Bytes makeHeic(int width, int height, const Bytes& rgb, int quality, const char* chroma) {
    return encodeHeic(width, height, rgb, quality, chroma, std::nullopt, std::nullopt);
}

Bytes makeHeic(int width, int height) {
    return makeHeic(width, height, ramp(width, height), 40);
}

Bytes makeOrientedHeic(int width, int height, std::optional<int> exifOrientation,
                       std::optional<int> boxOrientation) {
    return encodeHeic(width, height, ramp(width, height), 40, nullptr, exifOrientation, boxOrientation);
}

// The crop is written when cropWidth is above 0; otherwise cropHeight is ignored.
Bytes makeDng(int width, int height, int cropWidth, int cropHeight, int orientation) {
    Bytes b = {'I', 'I', 42, 0};
    put32le(b, 8);
    // IFD0: the preview.
    const std::uint32_t ifd0Entries = 6;
    // The sub-IFD begins right after IFD0: 8 + 2 + 6 * 12 + 4 = 86. ifd0Entries must match the
    // number of entry calls below, or this offset points to the wrong place.
    const std::uint32_t subIfdOffset = 8 + 2 + ifd0Entries * 12 + 4;
    put16le(b, ifd0Entries);
    entry(b, 254, 4, 1, 1);
    entry(b, 256, 3, 1, 16);
    entry(b, 257, 3, 1, 12);
    entry(b, 274, 3, 1, static_cast<std::uint32_t>(orientation));
    entry(b, 330, 4, 1, subIfdOffset);
    entry(b, 50706, 1, 4, 0x00000401); // DNG version 1.4.0.0
    put32le(b, 0);
    // Sub-IFD: the raw image.
    bool crop = cropWidth > 0;
    const std::uint32_t subEntries = crop ? 4 : 3;
    // With a crop, this is 86 + 2 + 4 * 12 + 4 = 140, the first byte after the sub-IFD.
    const std::uint32_t cropOffset = subIfdOffset + 2 + subEntries * 12 + 4;
    put16le(b, subEntries);
    entry(b, 254, 4, 1, 0);
    entry(b, 256, 4, 1, static_cast<std::uint32_t>(width));
    entry(b, 257, 4, 1, static_cast<std::uint32_t>(height));
    // Two 32-bit values need 8 bytes and don't fit in the entry's four, so it stores their offset.
    if (crop) entry(b, 50720, 4, 2, cropOffset);
    put32le(b, 0);
    // These eight bytes must directly follow the sub-IFD's closing zero, where cropOffset points.
    if (crop) {
        put32le(b, static_cast<std::uint32_t>(cropWidth));
        put32le(b, static_cast<std::uint32_t>(cropHeight));
    }
    return b;
}

// A header of 8 + 2 + 3 * 12 + 4 = 50 bytes, with no entry pointing to pixel data.
Bytes makeTiff(int width, int height, int orientation) {
    Bytes b = {'I', 'I', 42, 0};
    put32le(b, 8);
    put16le(b, 3);
    entry(b, 256, 4, 1, static_cast<std::uint32_t>(width));
    entry(b, 257, 4, 1, static_cast<std::uint32_t>(height));
    entry(b, 274, 3, 1, static_cast<std::uint32_t>(orientation));
    put32le(b, 0);
    return b;
}

Bytes makePng(int width, int height) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length field counts the payload alone, while the checksum covers the type and the
    // payload; `body` joins those two for that reason.
    auto chunk = [&b](const std::string& type, const Bytes& payload) {
        put32be(b, static_cast<std::uint32_t>(payload.size()));
        Bytes body(type.begin(), type.end());
        body.insert(body.end(), payload.begin(), payload.end());
        b.insert(b.end(), body.begin(), body.end());
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::uint8_t v : body) {
            crc ^= v;
            // This is the bitwise CRC-32 that PNG uses. Subtracting the low bit from zero gives a
            // mask of all ones or all zeros, so the polynomial is applied when that bit is set.
            // The final complement is taken when the value is written.
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        put32be(b, ~crc);
    };
    Bytes header;
    put32be(header, static_cast<std::uint32_t>(width));
    put32be(header, static_cast<std::uint32_t>(height));
    // The rest of the 13-byte header: 8 bits per sample, colour type 2 (RGB), then default
    // compression and filtering, and no interlacing.
    for (std::uint8_t v : {8, 2, 0, 0, 0})
        header.push_back(v);
    chunk("IHDR", header);
    chunk("IDAT", {});
    chunk("IEND", {});
    return b;
}

Bytes makeMp4() {
    Bytes b;
    // The box size includes itself: size, type, brand and version take 4 bytes each and the two
    // compatible brands take 8, making 24.
    put32be(b, 24);
    for (char c : std::string("ftypisom"))
        b.push_back(static_cast<std::uint8_t>(c));
    put32be(b, 0x200);
    for (char c : std::string("isommp41"))
        b.push_back(static_cast<std::uint8_t>(c));
    // Eight bytes is a box header alone, so this box has no content.
    put32be(b, 8);
    for (char c : std::string("moov"))
        b.push_back(static_cast<std::uint8_t>(c));
    return b;
}

} // namespace image::test
