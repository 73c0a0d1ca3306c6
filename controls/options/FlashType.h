#pragma once
// Flash and torch mode; the setting "flash" holds the raw value.

#include "controls/options/RawValue.h"

#include <string>

enum class FlashType : int {
    unknown = 0,
    flashAuto = 1,
    flashOn = 2,
    flashOff = 3,
    torchOff = 4,
    torchOn = 5
};

template <> inline std::optional<FlashType> fromRaw<FlashType>(int raw) {
    return options_detail::contiguousFromRaw<FlashType, 0, 5>(raw);
}

/// The localised title; empty for unknown.
std::string title(FlashType type);

/// The icon asset of the option's dialog button and of its toolbar button; empty for unknown.
std::string iconName(FlashType type);
