#pragma once
// The viewfinder grid; the setting "grid" holds the raw value.

#include "controls/options/RawValue.h"

#include <string>

enum class GridType : int { unknown = 0, none = 1, thirds = 2, grid = 3, phi = 4 };

template <> inline std::optional<GridType> fromRaw<GridType>(int raw) {
    return options_detail::contiguousFromRaw<GridType, 0, 4>(raw);
}

/// The localised title; empty for unknown.
std::string title(GridType type);
