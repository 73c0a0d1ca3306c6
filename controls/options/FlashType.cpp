/*
 * Gives each flash and torch mode its localised title and its icon name through two independent
 * switches. A mode added to the enumeration needs a case in both, or it falls through to the empty
 * string at the end.
 */
#include "controls/options/FlashType.h"

#include "platform/foundation/Bundle.h"

std::string title(FlashType type) {
    switch (type) {
    case FlashType::unknown:
        return {};
    case FlashType::flashAuto:
        return foundation::localized("FlashTypeAuto_STR");
    case FlashType::flashOn:
        return foundation::localized("FlashTypeOn_STR");
    // Flash off and torch off are separate modes with separate texts and icons, so one cannot
    // stand in for the other.
    case FlashType::flashOff:
        return foundation::localized("FlashTypeOff_STR");
    case FlashType::torchOff:
        return foundation::localized("FlashTypeTorchOff_STR");
    case FlashType::torchOn:
        return foundation::localized("FlashTypeTorchOn_STR");
    }
    return {};
}

std::string iconName(FlashType type) {
    switch (type) {
    case FlashType::unknown:
        return {};
    case FlashType::flashAuto:
        return "flash-auto";
    case FlashType::flashOn:
        return "flash-on";
    case FlashType::flashOff:
        return "flash-off";
    case FlashType::torchOff:
        return "torch-off";
    case FlashType::torchOn:
        return "torch-on";
    }
    return {};
}
