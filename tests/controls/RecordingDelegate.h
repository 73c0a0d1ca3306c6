/*
 * Turns each callback from the dialogs and the lens switcher into a short text such as "torch(70)"
 * and appends it to one list. Since all the callbacks share that list, a test can compare it with
 * a single expected list and so check the values, the order and the absence of extra calls at
 * once. The list is not cleared between calls.
 */
#pragma once
// A stand-in for the interface controller: it answers every dialog, the
// lens switcher and records each call as text, in order.

#include "controls/CropDialog.h"
#include "controls/ExternalLensDialog.h"
#include "controls/FlashDialog.h"
#include "controls/GridDialog.h"
#include "controls/LensSwitcher.h"
#include "controls/PhotoFormatsDialog.h"
#include "controls/TimerDialog.h"
#include "controls/WhiteBalanceDialog.h"

#include <string>
#include <vector>

class RecordingDelegate : public CropDialogDelegate,
                          public PhotoFormatsDialogDelegate,
                          public GridDialogDelegate,
                          public FlashDialogDelegate,
                          public TimerDialogDelegate,
                          public WhiteBalanceDialogDelegate,
                          public ExternalLensDialogDelegate,
                          public LensSwitcherDelegate {
public:
    std::vector<std::string> calls;

    // Enumerations are recorded by raw value, so expected texts hold numbers and not option names.
    void cropTypeSelected(CropType type) override { record("crop", rawValue(type)); }
    void photoFormatSelected(MediaType type) override { record("format", rawValue(type)); }
    void gridTypeSelected(GridType type) override { record("grid", rawValue(type)); }
    // The flag converts to int, so on is "levels3D(1)" and off is "levels3D(0)".
    void levels3DChanged(bool isOn) override { record("levels3D", isOn); }
    void flashTypeSelected(FlashType type) override { record("flash", rawValue(type)); }
    void torchLevelChanged(int level) override { record("torch", level); }
    void timerTypeSelected(TimerType type) override { record("timer", rawValue(type)); }
    // This callback carries a temperature and not a preset: 5200 is recorded as "wb(5200)".
    void whiteBalanceTypeSelected(int temperature) override { record("wb", temperature); }
    void tintChanged(int tint) override { record("tint", tint); }
    void externalLensSelected(ExternalLensType lens) override { record("lens", rawValue(lens)); }
    void lensSelected(capture::DeviceType type) override { record("switch", static_cast<int>(type)); }

private:
    // All callbacks go through here, which keeps the format the same for each of them.
    void record(const char* name, int value) {
        calls.push_back(std::string(name) + "(" + std::to_string(value) + ")");
    }
};

using Calls = std::vector<std::string>;
