/*
 * Looks up the localised title of a grid choice, where none is a real choice with its own text and
 * unknown gives an empty string.
 */
#include "controls/options/GridType.h"

#include "platform/foundation/Bundle.h"

std::string title(GridType type) {
    switch (type) {
    case GridType::unknown:
        return {};
    case GridType::none:
        return foundation::localized("GridTypeNone_STR");
    case GridType::thirds:
        return foundation::localized("GridTypeThirds_STR");
    case GridType::grid:
        return foundation::localized("GridTypeGrid_STR");
    case GridType::phi:
        return foundation::localized("GridTypePhi_STR");
    }
    return {};
}
