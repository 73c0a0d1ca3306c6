// The camera's and the motion sensor's published values shown as they come.
#include "screen/UIController.h"

#include "controls/BottomToolbar.h"
#include "controls/CustomButton.h"
#include "controls/GridView.h"
#include "controls/LevelsView.h"
#include "controls/ManualSettingsToolbar.h"
#include "platform/ui/Label.h"

#include <cmath>

void UIController::setManualValueText(ManualSettingType type, double value) {
    ManualSettingsToolbar& bar = *bottomToolbar->manualSettingsToolbar();
    const auto setText = [](CustomButton& button, const QString& text) {
        if (button.textLabel()->text() != text) button.textLabel()->setText(text);
    };
    switch (type) {
    case ManualSettingType::iso:
        setText(*bar.isoButton(), QString::number(std::llround(value)));
        break;
    case ManualSettingType::shutterSpeed:
        bar.shutterText(static_cast<float>(value));
        break;
    case ManualSettingType::evBias:
        setText(*bar.evButton(), QString::asprintf("%.1f", value));
        break;
    case ManualSettingType::focus:
        bar.focusText(static_cast<float>(value));
        break;
    case ManualSettingType::whiteBalance:
        // Before the device has measured a white point it reports no
        // temperature (0): the button keeps its text rather than read "0K".
        if (value > 0) setText(*bar.wbButton(), QString::number(std::llround(value)) + "K");
        break;
    case ManualSettingType::unknown:
    case ManualSettingType::whiteBalanceTint:
        break;
    }
}

void UIController::updateLevel(const sensors::Acceleration& gravity) {
    // Dropped while the grid or the level is hidden; the next one shows.
    LevelsView& level = *gridView->levelView();
    if (gridView->isHidden() || level.isHidden()) return;
    level.setGravity(gravity);
    level.setNeedsDisplay();
}
