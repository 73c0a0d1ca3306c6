#pragma once
// What the user allowed the app to do with the photo library.

#include "platform/photos/RawValue.h"

namespace photos {

enum class AuthorizationStatus {
    notDetermined = 0, // never asked
    restricted = 1,    // a policy forbids access; the user cannot change it
    denied = 2,        // the user said no
    authorized = 3,    // full access
    limited = 4,       // add and read, never change or delete (docs/photos-library.md)
};

template <> inline std::optional<AuthorizationStatus> fromRaw<AuthorizationStatus>(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<AuthorizationStatus>(raw);
}

} // namespace photos
