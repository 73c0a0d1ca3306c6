#pragma once
// The self-timer; the setting "timer" holds the raw value. Raw values start
// at 1: 0 is no timer value.

#include "controls/options/RawValue.h"

#include <string>

enum class TimerType : int { off = 1, sec1 = 2, sec3 = 3, sec5 = 4, sec10 = 5, sec30 = 6 };

template <> inline std::optional<TimerType> fromRaw<TimerType>(int raw) {
    return options_detail::contiguousFromRaw<TimerType, 1, 6>(raw);
}

/// "Off" localised, or the number of seconds, a space and the localised unit.
std::string title(TimerType type);

/// The icon asset of the option's dialog button and of its toolbar button.
std::string iconName(TimerType type);
