#pragma once
// The kind of access an authorisation query or request is about.

#include "platform/photos/RawValue.h"

namespace photos {

enum class AccessLevel {
    addOnly = 1,   // add new assets, read nothing
    readWrite = 2, // read, add, change and delete
};

template <> inline std::optional<AccessLevel> fromRaw<AccessLevel>(int raw) {
    if (raw < 1 || raw > 2) return std::nullopt;
    return static_cast<AccessLevel>(raw);
}

} // namespace photos
