#pragma once
// Whether the program may use the position, with the raw values the camera
// code compares against.

#include <optional>

namespace sensors {

enum class AuthorizationStatus : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorizedAlways = 3,
    authorizedWhenInUse = 4,
};

inline std::optional<AuthorizationStatus> authorizationStatusFromRaw(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<AuthorizationStatus>(raw);
}

inline bool isAuthorized(AuthorizationStatus status) {
    return status == AuthorizationStatus::authorizedAlways ||
           status == AuthorizationStatus::authorizedWhenInUse;
}

} // namespace sensors
