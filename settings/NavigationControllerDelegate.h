#pragma once
// Limits a navigation controller's orientations: portrait only while locked
// (from construction), every orientation otherwise; presentations prefer
// portrait. Made from an interface file, which finds it by its class name
// among the storyboard's objects; nothing in the app creates it.

#include "platform/ui/DeviceEnvironment.h"

#include <QObject>

#include <set>

class NavigationControllerDelegate : public QObject {
public:
    bool isLockedToPortrait = true;

    std::set<ui::InterfaceOrientation> supportedInterfaceOrientations() const;
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const {
        return ui::InterfaceOrientation::portrait;
    }
};
