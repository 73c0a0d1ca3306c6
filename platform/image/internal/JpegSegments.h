#pragma once
// The marker segments of a JPEG stream, from the start of image up to the
// start of scan: a reader that trusts no length, and a writer.

#include "platform/foundation/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace image::internal {

struct JpegSegment {
    std::uint8_t marker = 0;               ///< 0xE1 for APP1, ...
    std::size_t offset = 0;                ///< of the marker's 0xFF in the stream
    const std::uint8_t* payload = nullptr; ///< after the two length bytes
    std::size_t size = 0;                  ///< payload bytes
};

/// The segments before the first scan; false (with a reason) when the stream
/// is no JPEG or a segment runs past the end.
bool parseJpegSegments(const std::uint8_t* data, std::size_t size, std::vector<JpegSegment>& segments,
                       std::string* error);

constexpr std::size_t kMaxSegmentPayload = 65533;

/// Appends one segment; the payload must fit kMaxSegmentPayload.
void appendSegment(foundation::Data& out, std::uint8_t marker, const std::uint8_t* payload, std::size_t size);

/// Whether a segment's payload starts with `signature` (which may hold zeros).
bool hasSignature(const JpegSegment& s, const char* signature, std::size_t length);

} // namespace image::internal
