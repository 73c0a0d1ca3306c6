#pragma once
// The state of one manual control (ISO, shutter, exposure bias, white
// balance, focus) and the look of its toolbar button. A camera side's record
// holds only auto_, manual and disabled; selected marks the control being
// edited. Raw values start at 1.

#include "controls/options/RawValue.h"

// `auto` is a keyword, hence the trailing underscore.
enum class SettingStateType : int { auto_ = 1, manual = 2, disabled = 3, selected = 4 };

template <> inline std::optional<SettingStateType> fromRaw<SettingStateType>(int raw) {
    return options_detail::contiguousFromRaw<SettingStateType, 1, 4>(raw);
}
