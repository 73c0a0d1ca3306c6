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
    case FlashType::flashOff:
        return foundation::localized("FlashTypeOff_STR");
    case FlashType::torchOff:
        return foundation::localized("FlashTypeTorchOff_STR");
    case FlashType::torchOn:
        return foundation::localized("FlashTypeTorchOn_STR");
    }
    return {};
}
