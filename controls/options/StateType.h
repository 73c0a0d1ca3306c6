#pragma once
// The state of one option button of a dialog.

#include "controls/options/RawValue.h"

enum class StateType : int { unknown = 0, normal = 1, disabled = 2, selected = 3 };

template <> inline std::optional<StateType> fromRaw<StateType>(int raw) {
    return options_detail::contiguousFromRaw<StateType, 0, 3>(raw);
}
