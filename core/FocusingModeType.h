#pragma once
// How a tracked target moves the points of interest. Only standard is used
// today; the setting "focusingMode" is read but nothing writes it.

#include "controls/options/RawValue.h"

enum class FocusingModeType : int { standard = 1, detectFace = 2, trackObject = 3 };

template <> inline std::optional<FocusingModeType> fromRaw<FocusingModeType>(int raw) {
    return options_detail::contiguousFromRaw<FocusingModeType, 1, 3>(raw);
}
