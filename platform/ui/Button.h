#pragma once
// A plain button without title or image: laid over a row to take its
// touches, it sends touch-up-inside to its actions in the order they were
// added. Main thread only.

#include "platform/ui/Control.h"

namespace ui {

class Button : public Control {
    Q_OBJECT
public:
    explicit Button(QWidget* parent = nullptr);
};

} // namespace ui
