/*
 * Picks a manual setting by reading the state fields of a ManualSettingsData, which it never
 * changes. Both pickers go through isManual, so a single switch decides what counts as manual.
 * Their last return is an unchecked fallback: the caller may get a setting that is not manual.
 */
#include "screen/ManualSettingResolver.h"

namespace manual_setting_resolver {

SettingStateType stateForManualSetting(const ManualSettingsData& settings, ManualSettingType type) {
    switch (type) {
    case ManualSettingType::iso:
        return settings.isoState.value();
    case ManualSettingType::shutterSpeed:
        return settings.shutterState.value();
    case ManualSettingType::evBias:
        return settings.evBiasState.value();
    case ManualSettingType::whiteBalance:
        return settings.whiteBalanceState.value();
    case ManualSettingType::focus:
        return settings.focusState.value();
    case ManualSettingType::unknown:
    case ManualSettingType::whiteBalanceTint:
        break;
    }
    // Since this is not manual, asking resolveManualSetting for unknown or the tint falls through
    // to its candidates.
    return SettingStateType::disabled;
}

namespace {

bool isManual(const ManualSettingsData& settings, ManualSettingType type) {
    return stateForManualSetting(settings, type) == SettingStateType::manual;
}

} // namespace

ManualSettingType resolveManualSetting(const ManualSettingsData& settings, ManualSettingType type) {
    if (isManual(settings, type)) return type;
    // The order is the priority: with shutter asked for but automatic, and ISO and focus both
    // manual, the result is ISO.
    for (ManualSettingType candidate :
         {ManualSettingType::evBias, ManualSettingType::iso, ManualSettingType::shutterSpeed,
          ManualSettingType::focus, ManualSettingType::whiteBalance})
        if (isManual(settings, candidate)) return candidate;
    return ManualSettingType::evBias;
}

ManualSettingType nextManualSetting(const ManualSettingsData& settings) {
    for (ManualSettingType candidate : {ManualSettingType::evBias, ManualSettingType::iso,
                                        ManualSettingType::shutterSpeed, ManualSettingType::focus})
        if (isManual(settings, candidate)) return candidate;
    return ManualSettingType::whiteBalance;
}

} // namespace manual_setting_resolver
