#pragma once
// The control: one round button that runs a new VantorelleIntent.

#include "platform/widgetkit/Widget.h"

struct VantorelleControlWidget {
    widgetkit::ControlConfiguration body() const;
};
