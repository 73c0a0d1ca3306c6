/*
 * Describes the control for the host; the intent field holds a factory, so each call makes a
 * separate VantorelleIntent.
 */
#include "widget/VantorelleControlWidget.h"

#include "widget/VantorelleIntent.h"

widgetkit::ControlConfiguration VantorelleControlWidget::body() const {
    widgetkit::ControlConfiguration c;
    c.kind = "com.merrow-field.vantorelle.control";
    c.displayName = {"Vantorelle"};
    c.label = {"Vantroelle", "vantorelle"};
    c.intent = [] { return std::make_unique<VantorelleIntent>(); };
    return c;
}
