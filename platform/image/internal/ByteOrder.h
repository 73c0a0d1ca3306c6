#pragma once
// Reading and writing the integers of file headers: big-endian (JPEG, HEIF,
// MPF and maker notes as we write them) or in either order (TIFF, whose
// header says which).

#include "platform/foundation/PropertyList.h"

#include <cstdint>

namespace image::internal {

inline std::uint16_t readU16(const std::uint8_t* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                  : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t readU32(const std::uint8_t* p, bool little) {
    return little ? (std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                     (std::uint32_t(p[3]) << 24))
                  : ((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                     std::uint32_t(p[3]));
}

inline std::uint16_t be16(const std::uint8_t* p) {
    return readU16(p, false);
}

inline std::uint32_t be32(const std::uint8_t* p) {
    return readU32(p, false);
}

inline void putBE16(foundation::Data& d, std::uint16_t v) {
    d.push_back(static_cast<std::uint8_t>(v >> 8));
    d.push_back(static_cast<std::uint8_t>(v));
}

inline void putBE32(foundation::Data& d, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        d.push_back(static_cast<std::uint8_t>(v >> s));
}

} // namespace image::internal
