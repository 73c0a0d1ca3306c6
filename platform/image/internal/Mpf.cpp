/*
 * Writes and reads the MPF index that locates the images of a JPEG file. Writing is always
 * big-endian with a fixed three-field directory; reading accepts either byte order and finds the
 * count and entry fields by tag. Positions inside the index count from the TIFF header, four bytes
 * into the payload.
 */
#include "platform/image/internal/Mpf.h"

#include "platform/image/internal/ByteOrder.h"

#include <cstring>

namespace image::internal {

namespace {

constexpr std::uint16_t kVersionTag = 0xB000, kCountTag = 0xB001, kEntryTag = 0xB002;
constexpr std::size_t kMaxEntries = 64;

// u16 and u32 do not check bounds, so ok() must cover the range first. It compares by subtraction,
// so large offsets cannot overflow.
struct Reader {
    const std::uint8_t* p;
    std::size_t size;
    bool little;
    bool ok(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
    std::uint16_t u16(std::size_t at) const { return readU16(p + at, little); }
    std::uint32_t u32(std::size_t at) const { return readU32(p + at, little); }
};

} // namespace

foundation::Data mpfPayload(const std::vector<MpEntry>& entries) {
    foundation::Data d = {'M', 'P', 'F', 0, 'M', 'M', 0, 0x2A};
    putBE32(d, 8); // first IFD right after the header
    const std::uint16_t fields = 3;
    putBE16(d, fields);
    // 8 + 2 + 36 + 4 = 50, counted from the TIFF header. Changing the number of fields moves the
    // entry table.
    const std::uint32_t valuesOffset = 8 + 2 + 12 * fields + 4;
    putBE16(d, kVersionTag), putBE16(d, 7), putBE32(d, 4);
    d.insert(d.end(), {'0', '1', '0', '0'});
    putBE16(d, kCountTag), putBE16(d, 4), putBE32(d, 1),
        putBE32(d, static_cast<std::uint32_t>(entries.size()));
    putBE16(d, kEntryTag), putBE16(d, 7), putBE32(d, static_cast<std::uint32_t>(16 * entries.size())),
        putBE32(d, valuesOffset);
    putBE32(d, 0); // no attribute IFD
    for (const MpEntry& e : entries) {
        putBE32(d, e.attribute);
        putBE32(d, e.size);
        putBE32(d, e.offset);
        // Fills the entry up to 16 bytes; parseMpf does not read these four.
        putBE16(d, 0), putBE16(d, 0);
    }
    return d;
}

std::optional<std::vector<MpEntry>> parseMpf(const std::uint8_t* payload, std::size_t size) {
    // The signature plus an 8-byte TIFF header, enough for the fixed reads below.
    if (size < 4 + 8 || std::memcmp(payload, "MPF\0", 4) != 0) return std::nullopt;
    const std::uint8_t* t = payload + 4;
    const std::size_t n = size - 4;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return std::nullopt;
    Reader r{t, n, little};
    if (r.u16(2) != 0x2A) return std::nullopt;
    const std::uint32_t ifd = r.u32(4);
    if (!r.ok(ifd, 2)) return std::nullopt;
    const std::uint16_t count = r.u16(ifd);
    if (count > 256 || !r.ok(ifd + 2, 12u * count)) return std::nullopt;
    std::uint32_t images = 0, entryOffset = 0, entryBytes = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + 12u * i;
        const std::uint16_t tag = r.u16(e);
        if (tag == kCountTag)
            images = r.u32(e + 8);
        else if (tag == kEntryTag)
            entryBytes = r.u32(e + 4), entryOffset = r.u32(e + 8);
    }
    // A missing field leaves its zero and fails here. The cap on images is tested before 16 *
    // images, so that product cannot wrap.
    if (images == 0 || images > kMaxEntries || entryBytes < 16 * images || !r.ok(entryOffset, 16 * images))
        return std::nullopt;
    std::vector<MpEntry> entries;
    for (std::uint32_t i = 0; i < images; ++i) {
        const std::size_t e = entryOffset + 16u * i;
        entries.push_back({r.u32(e), r.u32(e + 4), r.u32(e + 8)});
    }
    return entries;
}

} // namespace image::internal
