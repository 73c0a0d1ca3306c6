#pragma once
// Which viewfinder marker (focus or exposure point) a gesture moves.

#include "controls/options/RawValue.h"

enum class AreaType : int { unknown = 0, focus = 1, exposure = 2 };

template <> inline std::optional<AreaType> fromRaw<AreaType>(int raw) {
    return options_detail::contiguousFromRaw<AreaType, 0, 2>(raw);
}
