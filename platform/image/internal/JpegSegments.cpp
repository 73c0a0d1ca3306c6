/*
 * Splits the header of a JPEG stream into marker segments and writes single segments back. The
 * parser walks from marker to marker by their length fields, checks each against the stream's end
 * and succeeds only on reaching the start of scan. The segments found point into the caller's
 * buffer, which must outlive them.
 */
#include "platform/image/internal/JpegSegments.h"

#include <cstring>

namespace image::internal {

// Segments are appended to the vector as they are found, so after a failure it still holds those
// before the fault.
bool parseJpegSegments(const std::uint8_t* data, std::size_t size, std::vector<JpegSegment>& segments,
                       std::string* error) {
    auto fail = [&](const char* m) {
        if (error) *error = m;
        return false;
    };
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return fail("not a JPEG stream");
    std::size_t pos = 2;
    while (true) {
        // Fill bytes (0xFF runs) may precede a marker.
        while (pos < size && data[pos] == 0xFF && pos + 1 < size && data[pos + 1] == 0xFF)
            ++pos;
        if (pos + 2 > size) return fail("JPEG stream ends before its image data");
        if (data[pos] != 0xFF) return fail("corrupt JPEG marker structure");
        const std::uint8_t marker = data[pos + 1];
        if (marker == 0xD9) return fail("JPEG stream has no image data");
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            pos += 2;
            continue;
        }
        if (pos + 4 > size) return fail("JPEG stream ends inside a marker");
        // The length counts its own two bytes but not the marker: 0x0010 means 14 payload bytes,
        // and the next marker lies 18 bytes on. Below 2, length - 2 would wrap.
        const std::size_t length = (std::size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            return fail("JPEG segment runs past the end of the stream");
        segments.push_back({marker, pos, data + pos + 4, length - 2});
        if (marker == 0xDA) // start of scan: the header ends here
            return true;
        pos += 2 + length;
    }
}

void appendSegment(foundation::Data& out, std::uint8_t marker, const std::uint8_t* payload,
                   std::size_t size) {
    const std::size_t length = size + 2;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), payload, payload + size);
}

bool hasSignature(const JpegSegment& s, const char* signature, std::size_t length) {
    return s.size >= length && std::memcmp(s.payload, signature, length) == 0;
}

} // namespace image::internal
