#pragma once
// The legacy toolbar's own delegate: the fifteen gestures of the five
// manual-setting buttons and the five taps of the capture row, twenty calls
// under the names of the new bars. Nothing adopts it: the legacy toolbar
// reports to a BottomToolbarDelegate. Main thread only.

#include "controls/CaptureControlsToolbarDelegate.h"
#include "controls/ManualSettingsToolbarDelegate.h"

class BottomToolbarDelegateOld : public ManualSettingsToolbarDelegate, public CaptureControlsToolbarDelegate {
public:
    ~BottomToolbarDelegateOld() override = default;
};
