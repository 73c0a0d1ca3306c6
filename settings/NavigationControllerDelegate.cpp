/*
 * Registers the delegate under its storyboard name and answers orientation queries from the lock
 * flag at the time of the call, so a changed flag counts from the next query on, with no cached
 * set to refresh.
 */
#include "settings/NavigationControllerDelegate.h"

#include "platform/ui/Storyboard.h"
#include "settings/InterfaceClass.h"

namespace {
// Found by the name an interface file gives it.
VANTORELLE_INTERFACE_CLASS_NAME(className, "NavigationControllerDelegate");
[[maybe_unused]] const bool registered = ui::Storyboard::registerObjectClass(
    className, [] { return std::make_shared<NavigationControllerDelegate>(); });
} // namespace

std::set<ui::InterfaceOrientation> NavigationControllerDelegate::supportedInterfaceOrientations() const {
    using O = ui::InterfaceOrientation;
    if (isLockedToPortrait) return {O::portrait};
    return {O::portrait, O::portraitUpsideDown, O::landscapeLeft, O::landscapeRight};
}
