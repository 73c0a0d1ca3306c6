#pragma once
// Why a location request failed.

#include <optional>
#include <string>

namespace sensors {

enum class LocationErrorCode : int {
    locationUnknown = 0,
    denied = 1,
    network = 2,
    headingFailure = 3,
};

inline std::optional<LocationErrorCode> locationErrorCodeFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<LocationErrorCode>(raw);
}

struct LocationError {
    LocationErrorCode code = LocationErrorCode::locationUnknown;
    /// For diagnostics; never holds a position.
    std::string message;
};

} // namespace sensors
