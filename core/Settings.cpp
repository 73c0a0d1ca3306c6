/*
 * Typed reads built on object(): each fetches the value once and hands it back only if it already
 * has the asked type, without converting.
 */
#include "core/Settings.h"

bool Settings::boolValue(const std::string& key, bool fallback) const {
    const auto stored = object(key);
    if (!stored) return fallback;
    const bool* value = stored->ifBool();
    return value ? *value : fallback;
}

std::int64_t Settings::integerValue(const std::string& key, std::int64_t fallback) const {
    const auto stored = object(key);
    if (!stored) return fallback;
    const std::int64_t* value = stored->ifInteger();
    return value ? *value : fallback;
}

std::string Settings::stringValue(const std::string& key, const std::string& fallback) const {
    const auto stored = object(key);
    if (!stored) return fallback;
    // Points at the text held by the local `stored`, so the string is copied out on return.
    const std::string* value = stored->ifString();
    return value ? *value : fallback;
}
