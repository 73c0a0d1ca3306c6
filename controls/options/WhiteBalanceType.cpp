/*
 * Looks up the localised title of a white-balance preset or the grey card, with an empty string
 * for unknown and for values outside the enumeration.
 */
#include "controls/options/WhiteBalanceType.h"

#include "platform/foundation/Bundle.h"

std::string title(WhiteBalanceType type) {
    // These keys have no "_STR" ending.
    switch (type) {
    case WhiteBalanceType::unknown:
        return {};
    // The enumerator spells "gray" and the key "Grey", so a search for one misses the other.
    case WhiteBalanceType::grayCard:
        return foundation::localized("WhiteBalanceTypeGreyCard");
    case WhiteBalanceType::shade:
        return foundation::localized("WhiteBalanceTypeShade");
    case WhiteBalanceType::cloudy:
        return foundation::localized("WhiteBalanceTypeCloudy");
    case WhiteBalanceType::daylight:
        return foundation::localized("WhiteBalanceTypeDaylight");
    case WhiteBalanceType::fluorescent:
        return foundation::localized("WhiteBalanceTypeFluorescent");
    case WhiteBalanceType::tungsten:
        return foundation::localized("WhiteBalanceTypeTungsten");
    }
    return {};
}
