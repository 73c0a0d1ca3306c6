/*
 * Turns a crop choice into a title, an aspect rectangle and an icon name through three switches
 * that share no state and need no order of calls. The switches have no default, so a compiler that
 * warns about unhandled enumerators can point at each one when a crop is added. The returns after
 * them cover a value cast from an integer outside the enumeration.
 */
#include "controls/options/CropType.h"

#include "platform/foundation/Bundle.h"

#include <utility>

std::string title(CropType type) {
    switch (type) {
    // Unknown has a text of its own here, while its icon name is empty.
    case CropType::unknown:
        return foundation::localized("CropTypeUnknown_STR");
    case CropType::crop_4x3:
        return foundation::localized("CropTypeStandard_STR");
    case CropType::crop_16x9:
        return foundation::localized("CropTypeWide_STR");
    case CropType::crop_3x2:
        return foundation::localized("CropTypeFilm35mm_STR");
    case CropType::crop_1x1:
        return foundation::localized("CropTypeSquare_STR");
    }
    return {};
}

Rect cropAspectSize(CropType type, bool isPortrait) {
    double width = 0;
    double height = 0;
    switch (type) {
    case CropType::unknown:
        // The sides stay 0 by 0, so a caller that divides one by the other must rule this case out
        // first.
        break;
    case CropType::crop_4x3:
        width = 4, height = 3;
        break;
    case CropType::crop_16x9:
        width = 16, height = 9;
        break;
    case CropType::crop_3x2:
        width = 3, height = 2;
        break;
    case CropType::crop_1x1:
        width = 1, height = 1;
        break;
    }
    // The ratios above are landscape; 16 by 9 becomes 9 by 16, and the square stays the same.
    if (isPortrait) std::swap(width, height);
    return Rect{0, 0, width, height};
}

std::string iconName(CropType type) {
    switch (type) {
    case CropType::unknown:
        return {};
    case CropType::crop_4x3:
        return "crop-4x3";
    case CropType::crop_16x9:
        return "crop-16x9";
    case CropType::crop_3x2:
        return "crop-3x2";
    case CropType::crop_1x1:
        return "crop-1x1";
    }
    return {};
}
