#pragma once
// When the focus and exposure markers show. A marker stands for a control
// the camera runs by itself; with the depth camera chosen on a device that
// cannot lock, disabled controls count as running by themselves too.
#include "controls/options/SettingStateType.h"

#include <optional>

namespace area_visibility {

bool isFocusEffectivelyAutomatic(SettingStateType focus, bool depthSelected, bool lockingFocusSupported);
/// ISO and shutter both automatic (or both disabled under the depth rule);
/// one automatic and the other disabled is not.
bool isExposureEffectivelyAutomatic(SettingStateType iso, SettingStateType shutter, bool depthSelected,
                                    bool lockingExposureSupported);

struct Hidden {
    bool focus = true;
    bool exposure = true;
    bool operator==(const Hidden&) const = default;
};

/// The markers after a manual-state change or a tap: with one point, the
/// focus marker stands for both when it shows.
Hidden visibility(bool focusAutomatic, bool exposureAutomatic, bool onePoint);
/// The markers after a reset or a tracking move: nothing when neither
/// control runs by itself (the markers keep their flags).
std::optional<Hidden> resetVisibility(bool focusAutomatic, bool exposureAutomatic);

} // namespace area_visibility
