/*
 * Gives each widget family its enumerator's spelling, which galleryLines prints; a value outside
 * the enumeration gives "?" instead of a null pointer.
 */
#include "platform/widgetkit/Timeline.h"

namespace widgetkit {

const char* familyName(WidgetFamily family) {
    switch (family) {
    case WidgetFamily::systemSmall:
        return "systemSmall";
    case WidgetFamily::systemMedium:
        return "systemMedium";
    case WidgetFamily::systemLarge:
        return "systemLarge";
    case WidgetFamily::systemExtraLarge:
        return "systemExtraLarge";
    }
    return "?";
}

} // namespace widgetkit
