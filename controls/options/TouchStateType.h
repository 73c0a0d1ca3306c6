#pragma once
// Finger on or off the value picker; also the camera's focus-aid state.

#include "controls/options/RawValue.h"

enum class TouchStateType : int { down = 0, up = 1 };

template <> inline std::optional<TouchStateType> fromRaw<TouchStateType>(int raw) {
    return options_detail::contiguousFromRaw<TouchStateType, 0, 1>(raw);
}
