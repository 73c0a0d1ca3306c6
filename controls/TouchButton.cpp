/*
 * Turns raw touches into a highlight and one event per lift; a cancelled touch restores the look
 * but sends nothing.
 */
#include "controls/TouchButton.h"

#include <QPointer>

void TouchButton::didConstruct() {
    HighlightingButton::didConstruct();
    imageView()->setContentMode(ui::ContentMode::center);
}

void TouchButton::layoutSubviews() {
    imageView()->setFrame(bounds());
}

void TouchButton::touchesBegan(const ui::Touches&) {
    highlight();
}

// Moving the finger, even off the button, leaves the highlight on.
void TouchButton::touchesMoved(const ui::Touches&) {}

void TouchButton::touchesEnded(const ui::Touches&) {
    QPointer<TouchButton> self(this);
    fadeBack();
    // Inside or not: the legacy row acts on every lift.
    if (self) sendActions(ui::ControlEvent::touchUpInside);
}

void TouchButton::touchesCancelled(const ui::Touches& touches) {
    // The superview is told of the cancellation before the button fades.
    if (ui::View* s = superview()) s->touchesCancelled(touches);
    fadeBack();
}
