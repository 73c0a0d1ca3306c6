/*
 * Pure functions that first reduce the control settings and the device's abilities to two
 * "automatic" flags, then turn those flags into hidden flags for the markers.
 */
#include "screen/AreaVisibility.h"

namespace area_visibility {

bool isFocusEffectivelyAutomatic(SettingStateType focus, bool depthSelected, bool lockingFocusSupported) {
    if (focus == SettingStateType::auto_) return true;
    return focus == SettingStateType::disabled && depthSelected && !lockingFocusSupported;
}

bool isExposureEffectivelyAutomatic(SettingStateType iso, SettingStateType shutter, bool depthSelected,
                                    bool lockingExposureSupported) {
    if (iso == SettingStateType::auto_ && shutter == SettingStateType::auto_) return true;
    return iso == SettingStateType::disabled && shutter == SettingStateType::disabled && depthSelected &&
           !lockingExposureSupported;
}

Hidden visibility(bool focusAutomatic, bool exposureAutomatic, bool onePoint) {
    Hidden hidden;
    hidden.focus = !focusAutomatic;
    // With one point and both automatic, focus shows and exposure hides; if focus is manual,
    // exposure shows instead. A manual exposure keeps the default, hidden.
    if (exposureAutomatic) hidden.exposure = onePoint ? !hidden.focus : false;
    return hidden;
}

std::optional<Hidden> resetVisibility(bool focusAutomatic, bool exposureAutomatic) {
    // Focus wins when both are automatic, so at most one marker shows after this.
    if (focusAutomatic) return Hidden{false, true};
    if (exposureAutomatic) return Hidden{true, false};
    return std::nullopt;
}

} // namespace area_visibility
