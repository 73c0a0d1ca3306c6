#pragma once
// How components reach the settings store: a dictionary from key to value
// (Bool, Int or String in practice; enumerated choices as their raw value),
// read at each use and saved whole on every change. SettingsData is the one
// implementation; the camera controller and the interface controller hold it
// weakly through this interface.
//
// Readers never trust a stored value's type or range: the typed readers give
// the caller's fallback when the key is absent, holds another type, or (for
// enumerations) holds a raw value outside the enumeration's cases.

#include "controls/options/RawValue.h"
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

class Settings {
public:
    virtual ~Settings() = default;

    /// A copy of the whole dictionary, taken in one step.
    virtual foundation::Dictionary data() const = 0;
    /// The value under `key`, or nothing.
    virtual std::optional<foundation::Value> object(const std::string& key) const = 0;
    /// Stores `value` under `key` and saves at once (every key). False when
    /// the value is null (nothing stored) or the save did not reach the disk
    /// (the value stays stored and goes out with the next save).
    virtual bool set(const std::string& key, foundation::Value value) = 0;
    /// Writes every key to the user defaults; false when the write failed.
    virtual bool save() = 0;

    /// A Bool setting; `fallback` when absent or not a Bool.
    bool boolValue(const std::string& key, bool fallback) const;
    /// An Int setting; `fallback` when absent or not an Int.
    std::int64_t integerValue(const std::string& key, std::int64_t fallback) const;
    /// A String setting; `fallback` when absent or not a String.
    std::string stringValue(const std::string& key, const std::string& fallback) const;

    /// An enumerated setting stored as its raw value; `fallback` when absent,
    /// not an Int, or not one of E's raw values.
    template <class E> E enumValue(const std::string& key, E fallback) const {
        const auto stored = object(key);
        if (!stored) return fallback;
        const std::int64_t* raw = stored->ifInteger();
        if (!raw || *raw < std::numeric_limits<int>::min() || *raw > std::numeric_limits<int>::max())
            return fallback;
        return fromRaw<E>(static_cast<int>(*raw)).value_or(fallback);
    }
};
