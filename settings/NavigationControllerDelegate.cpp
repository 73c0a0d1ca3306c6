#include "settings/NavigationControllerDelegate.h"

std::set<ui::InterfaceOrientation> NavigationControllerDelegate::supportedInterfaceOrientations() const {
    using O = ui::InterfaceOrientation;
    if (isLockedToPortrait) return {O::portrait};
    return {O::portrait, O::portraitUpsideDown, O::landscapeLeft, O::landscapeRight};
}
