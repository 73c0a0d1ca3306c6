/*
 * Builds the timer's title from its length in seconds and looks up its icon name. The seconds come
 * from a switch because the raw values only number the choices.
 */
#include "controls/options/TimerType.h"

#include "platform/foundation/Bundle.h"

namespace {

// For example, sec10 has raw value 5 but gives 10.
int countdownSeconds(TimerType type) {
    switch (type) {
    case TimerType::off:
        return 0;
    case TimerType::sec1:
        return 1;
    case TimerType::sec3:
        return 3;
    case TimerType::sec5:
        return 5;
    case TimerType::sec10:
        return 10;
    case TimerType::sec30:
        return 30;
    }
    return 0;
}

} // namespace

std::string title(TimerType type) {
    // Off is handled first, since the line below would show it as 0 seconds.
    if (type == TimerType::off) return foundation::localized("TimerTypeOff_STR");
    // For sec10 this gives "10", a space and the localised unit.
    return std::to_string(countdownSeconds(type)) + " " + foundation::localized("TimerTypeSec_STR");
}

std::string iconName(TimerType type) {
    switch (type) {
    case TimerType::off:
        return "timer-off";
    case TimerType::sec1:
        return "timer-sec1";
    case TimerType::sec3:
        return "timer-sec3";
    case TimerType::sec5:
        return "timer-sec5";
    case TimerType::sec10:
        return "timer-sec10";
    case TimerType::sec30:
        return "timer-sec30";
    }
    return {};
}
