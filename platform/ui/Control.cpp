/*
 * Turns one finger's touches into highlight changes and control events, and runs the actions
 * stored under each event. The touch methods set the highlight before they send, so an action that
 * reads it sees the new state. A lift inside sends touchUpInside and then primaryActionTriggered.
 */
#include "platform/ui/Control.h"

#include <QPointer>

namespace ui {

Control::Control(QWidget* parent) : View(parent) {}

void Control::addAction(ControlEvent event, Action action) {
    if (action) actions_[event].push_back(std::move(action));
}

void Control::removeActions(ControlEvent event) {
    actions_.erase(event);
}

int Control::actionCount(ControlEvent event) const {
    auto it = actions_.find(event);
    return it == actions_.end() ? 0 : static_cast<int>(it->second.size());
}

void Control::sendActions(ControlEvent event) {
    auto it = actions_.find(event);
    if (it == actions_.end()) return;
    // Runs from a copy, because an action may add or remove actions for this event and so change
    // the vector being walked. The copy also survives the control when an action deletes it.
    const std::vector<Action> actions = it->second;
    QPointer<Control> self(this);
    for (const Action& action : actions) {
        if (!self) return;
        action(*this);
    }
}

void Control::touchesBegan(const Touches&) {
    setHighlighted(true);
    sendActions(ControlEvent::touchDown);
}

void Control::touchesMoved(const Touches& touches) {
    if (touches.empty()) return;
    setHighlighted(bounds().contains(touches.front().location(this)));
}

void Control::touchesEnded(const Touches& touches) {
    setHighlighted(false);
    const bool inside = !touches.empty() && bounds().contains(touches.front().location(this));
    sendActions(inside ? ControlEvent::touchUpInside : ControlEvent::touchUpOutside);
    if (inside) sendActions(ControlEvent::primaryActionTriggered);
}

void Control::touchesCancelled(const Touches&) {
    setHighlighted(false);
    sendActions(ControlEvent::touchCancel);
}

} // namespace ui
