#pragma once
// A white-balance preset or the grey card.

#include "controls/options/RawValue.h"

#include <string>

enum class WhiteBalanceType : int {
    unknown = 0,
    grayCard = 1,
    shade = 2,
    cloudy = 3,
    daylight = 4,
    fluorescent = 5,
    tungsten = 6,
};

template <> inline std::optional<WhiteBalanceType> fromRaw<WhiteBalanceType>(int raw) {
    return options_detail::contiguousFromRaw<WhiteBalanceType, 0, 6>(raw);
}

/// The localised title; empty for unknown.
std::string title(WhiteBalanceType type);
