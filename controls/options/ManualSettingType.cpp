/*
 * Picks the icon name and tint of a manual control from its setting and state. The name depends
 * mainly on the setting and the tint only on the state, so a button needs both results to show its
 * state fully.
 */
#include "controls/options/ManualSettingType.h"

std::string iconName(ManualSettingType type, SettingStateType state) {
    // Auto and disabled share the plain icon; only the tint separates them.
    const bool isManualLook = state == SettingStateType::manual || state == SettingStateType::selected;
    switch (type) {
    case ManualSettingType::unknown:
        return {};
    case ManualSettingType::iso:
        return "iso";
    case ManualSettingType::shutterSpeed:
        return "shutter-speed";
    case ManualSettingType::evBias:
        return "ev";
    case ManualSettingType::whiteBalance:
        return isManualLook ? "white-balance-manual" : "white-balance";
    case ManualSettingType::whiteBalanceTint:
        return {};
    case ManualSettingType::focus:
        return isManualLook ? "focus-manual" : "focus";
    }
    return {};
}

// The setting is left unnamed because the colour is the same for all of them.
ColorRGBA iconColor(ManualSettingType, SettingStateType state) {
    switch (state) {
    case SettingStateType::auto_:
        return ColorRGBA::fromBytes(146, 146, 146);
    case SettingStateType::manual:
    case SettingStateType::selected:
        return ColorRGBA::fromBytes(255, 38, 0);
    case SettingStateType::disabled:
        return ColorRGBA::fromBytes(146, 146, 146, 0.5);
    }
    // A state outside the enumeration is drawn like auto.
    return ColorRGBA::fromBytes(146, 146, 146);
}
