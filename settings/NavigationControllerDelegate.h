#pragma once
// Limits a navigation controller's orientations: portrait only while locked
// (from construction), every orientation otherwise; presentations prefer
// portrait. Made from an interface file; nothing in the app creates it.

#include "platform/ui/DeviceEnvironment.h"

#include <set>

class NavigationControllerDelegate {
public:
    bool isLockedToPortrait = true;

    std::set<ui::InterfaceOrientation> supportedInterfaceOrientations() const;
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const {
        return ui::InterfaceOrientation::portrait;
    }
};
