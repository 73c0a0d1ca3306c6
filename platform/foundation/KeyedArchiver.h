#pragma once
// Keyed archives of property-list values in the platform's archive layout: a
// binary plist {"$archiver": "NSKeyedArchiver", "$version": 100000,
// "$top": {"root": UID}, "$objects": ["$null", ...]}, dictionaries as key and
// value UID arrays with a "$class" reference to their class record. Strings,
// numbers and Booleans are stored inline in "$objects".
//
// Pure functions; callable from any thread.

#include "platform/foundation/PropertyList.h"

#include <optional>
#include <string>

namespace foundation {

class KeyedArchiver {
public:
    /// The archive of `root`, made of dictionaries (string keys), strings,
    /// integers, reals and Booleans; nothing, with a reason, for any other
    /// value (arrays, data, dates, nulls).
    static std::optional<Data> archivedData(const Value& root, std::string* error = nullptr);
};

} // namespace foundation
