#pragma once
// Which manual setting the picker serves: the state queries behind the
// selection of the manual-settings toolbar.
#include "controls/options/ManualSettingType.h"
#include "controls/options/SettingStateType.h"
#include "core/ManualSettingsData.h"

namespace manual_setting_resolver {

/// The stored state of the control; disabled for unknown and the tint.
SettingStateType stateForManualSetting(const ManualSettingsData& settings, ManualSettingType type);
/// `type` when manual, else the bias when manual, else the first manual of
/// ISO, shutter, focus, white balance, else the bias.
ManualSettingType resolveManualSetting(const ManualSettingsData& settings, ManualSettingType type);
/// The setting to select after one was made automatic: the first manual of
/// bias, ISO, shutter, focus, else white balance.
ManualSettingType nextManualSetting(const ManualSettingsData& settings);

} // namespace manual_setting_resolver
