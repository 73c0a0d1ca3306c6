/*
 * Finds a key and gives its value as the wanted type, with null or nullopt when there is no usable
 * one, so callers need a single test. lookup() returns a pointer into the dictionary, which must
 * outlive its use.
 */
#pragma once
// Small typed look-ups in property dictionaries.

#include "platform/foundation/PropertyList.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace image::internal {

inline const foundation::Value* lookup(const foundation::Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

inline const foundation::Dictionary* dictionaryAt(const foundation::Dictionary& d, const std::string& key) {
    const foundation::Value* v = lookup(d, key);
    return v ? v->ifDictionary() : nullptr;
}

/// Integers, reals and Booleans as a number.
inline std::optional<double> numberAt(const foundation::Dictionary& d, const std::string& key) {
    const foundation::Value* v = lookup(d, key);
    if (!v) return std::nullopt;
    auto r = v->asDouble();
    // NaN and infinity count as missing, so integerAt() compares only finite numbers.
    if (r && !std::isfinite(*r)) return std::nullopt;
    return r;
}

inline std::optional<std::int64_t> integerAt(const foundation::Dictionary& d, const std::string& key) {
    auto n = numberAt(d, key);
    // Just inside the 64-bit range, since casting a double beyond it is undefined. The cast drops
    // the fraction: -2.9 gives -2.
    if (!n || *n < -9.2e18 || *n > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

inline const std::string* stringAt(const foundation::Dictionary& d, const std::string& key) {
    const foundation::Value* v = lookup(d, key);
    return v ? v->ifString() : nullptr;
}

} // namespace image::internal
