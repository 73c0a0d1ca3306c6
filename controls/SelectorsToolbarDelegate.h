#pragma once
// What the selectors toolbar reports: a step the user picked on the dial,
// and the finger on the focus dial going down or up (also "up" after every
// change of a focus aid's mode, so that the owner re-applies both modes).
// Main thread only.

#include "controls/options/ManualSettingType.h"
#include "controls/options/TouchStateType.h"

class SelectorsToolbarDelegate {
public:
    virtual ~SelectorsToolbarDelegate() = default;

    virtual void selectorValueSelected(int index, ManualSettingType type) = 0;
    virtual void selectorTouchStateChanged(TouchStateType state) = 0;
};
