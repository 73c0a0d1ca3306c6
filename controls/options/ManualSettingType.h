#pragma once
// Which manual value a control, the picker or a camera operation concerns.

#include "controls/options/ColorRGBA.h"
#include "controls/options/RawValue.h"
#include "controls/options/SettingStateType.h"

#include <string>

enum class ManualSettingType : int {
    unknown = 0,
    iso = 1,
    shutterSpeed = 2,
    evBias = 3,
    whiteBalance = 4,
    whiteBalanceTint = 5,
    focus = 6,
};

template <> inline std::optional<ManualSettingType> fromRaw<ManualSettingType>(int raw) {
    return options_detail::contiguousFromRaw<ManualSettingType, 0, 6>(raw);
}

/// The icon asset of the setting's toolbar button in `state`: white balance
/// and focus have a distinct icon while manual or selected. Empty for
/// unknown and whiteBalanceTint.
std::string iconName(ManualSettingType type, SettingStateType state);

/// The tint of that icon: grey when auto, red when manual or selected, grey
/// at half alpha when disabled.
ColorRGBA iconColor(ManualSettingType type, SettingStateType state);
