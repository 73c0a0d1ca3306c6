/*
 * Gives each kind of auxiliary image its ImageIO key name; a value outside the enum falls past the
 * switch and yields an empty view.
 */
#include "platform/image/AuxiliaryDataInfo.h"

namespace image {

std::string_view auxiliaryDataTypeName(AuxiliaryDataType type) {
    switch (type) {
    case AuxiliaryDataType::disparity:
        return "kCGImageAuxiliaryDataTypeDisparity";
    case AuxiliaryDataType::depth:
        return "kCGImageAuxiliaryDataTypeDepth";
    case AuxiliaryDataType::portraitEffectsMatte:
        return "kCGImageAuxiliaryDataTypePortraitEffectsMatte";
    }
    return {};
}

} // namespace image
