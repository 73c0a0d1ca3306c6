/*
 * Forwards the interface's selection and notification feedback to the static functions of
 * sensors::Haptics. The generators hold no state, so no call has to come first; each notification
 * type maps to the feedback value of the same name.
 */
#include "platform/ui/Haptics.h"

#include "platform/sensors/Haptics.h"

namespace ui {

void SelectionFeedbackGenerator::selectionChanged() {
    sensors::Haptics::selectionChanged();
}

void NotificationFeedbackGenerator::notificationOccurred(NotificationFeedbackType type) {
    switch (type) {
    case NotificationFeedbackType::success:
        sensors::Haptics::notificationOccurred(sensors::HapticFeedback::success);
        break;
    case NotificationFeedbackType::warning:
        sensors::Haptics::notificationOccurred(sensors::HapticFeedback::warning);
        break;
    case NotificationFeedbackType::error:
        sensors::Haptics::notificationOccurred(sensors::HapticFeedback::error);
        break;
    }
}

} // namespace ui
