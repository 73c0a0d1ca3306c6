#pragma once
// The photo review's aperture dial: the value dial with one uniform tick
// ("selector-tick", in the dial's own tint) and no touch reporting; its
// delegate hears only the selected step. Main thread only.

#include "controls/RyxPickerView.h"

class PortraitPickerView : public RyxPickerView {
    Q_OBJECT
public:
    explicit PortraitPickerView(QWidget* parent = nullptr) : RyxPickerView(parent) {}

    RyxCollectionViewCell cellForItem(int item) override;
    /// Touches on the strip report nothing.
    void reportTouchState(TouchStateType) override {}
};
