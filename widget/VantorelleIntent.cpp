/*
 * Supplies a constant title and an empty result; opening the app rests on openAppWhenRun.
 */
#include "widget/VantorelleIntent.h"

widgetkit::LocalizedStringResource VantorelleIntent::title() const {
    static const widgetkit::LocalizedStringResource title{"Vantorelle"};
    return title;
}

widgetkit::IntentResult VantorelleIntent::perform() {
    return widgetkit::IntentResult::result();
}
