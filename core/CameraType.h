#pragma once
// A camera side: the key of the camera controller's sides and the camera a
// URL asks to start with.

#include "controls/options/RawValue.h"

enum class CameraType : int { front = 1, back = 2 };

template <> inline std::optional<CameraType> fromRaw<CameraType>(int raw) {
    return options_detail::contiguousFromRaw<CameraType, 1, 2>(raw);
}
