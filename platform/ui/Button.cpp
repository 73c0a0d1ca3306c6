/*
 * Gives the control a transparent background, so what lies beneath shows.
 */
#include "platform/ui/Button.h"

namespace ui {

Button::Button(QWidget* parent) : Control(parent) {
    setBackgroundColor(Qt::transparent);
}

} // namespace ui
