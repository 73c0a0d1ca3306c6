// The manual-settings toolbar: which setting the picker serves, the states
// of the two exposure controls under the priority modes, and the buttons'
// gestures.
#include "screen/UIController.h"

#include "controls/BottomToolbar.h"
#include "core/CameraController.h"
#include "core/Constants.h"
#include "platform/ui/Haptics.h"
#include "platform/ui/Label.h"
#include "screen/ManualSettingResolver.h"

#include <QString>

#include <algorithm>

namespace {

using S = SettingStateType;

// An empty list contains nothing, so a device that reports no modes fails the checks the select
// methods make with this.
template <class T> bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void selectionHaptic() {
    ui::SelectionFeedbackGenerator().selectionChanged();
}

void errorHaptic() {
    ui::NotificationFeedbackGenerator().notificationOccurred(ui::NotificationFeedbackType::error);
}

} // namespace

// Describes the exposure pair as seen from ISO, so that one set of methods can serve both
// controls. The initialisers are positional and must keep the order of ExposureSide's fields:
// ISO's state is mine and the shutter's is other. The closing false makes selectExposureSetting
// show its message before it restyles the toolbar.
UIController::ExposureSide UIController::isoSide(ManualSettingsData& m) {
    return {ManualSettingType::iso,
            m.isoState,
            m.shutterState,
            m.evBiasState,
            &CameraController::beginManualIso,
            &CameraController::setAutoIso,
            &CameraController::setAutoShutter,
            "IsoPriorityMode_STR",
            "ShutterPriorityMode_STR",
            false};
}

// The mirror of isoSide: states, camera calls and message keys change places, while the bias state
// is shared by both. A field added to ExposureSide needs a value in both functions.
UIController::ExposureSide UIController::shutterSide(ManualSettingsData& m) {
    return {ManualSettingType::shutterSpeed,
            m.shutterState,
            m.isoState,
            m.evBiasState,
            &CameraController::beginManualShutter,
            &CameraController::setAutoShutter,
            &CameraController::setAutoIso,
            "ShutterPriorityMode_STR",
            "IsoPriorityMode_STR",
            true};
}

// Without settings each type reads as disabled, which is what the toolbar styling then gets.
SettingStateType UIController::stateForManualSetting(ManualSettingType type) const {
    if (!manualSettings) return S::disabled;
    return manual_setting_resolver::stateForManualSetting(*manualSettings, type);
}

// The resolver may answer with another type than the one asked for. Without settings the answer is
// the bias.
ManualSettingType UIController::resolveManualSetting(ManualSettingType type) const {
    if (!manualSettings) return ManualSettingType::evBias;
    return manual_setting_resolver::resolveManualSetting(*manualSettings, type);
}

// Stores the settings first, because resolveManualSetting reads the member and not the argument.
// Without a requested type the current one is resolved again against the new settings. The result
// is kept before the matching select method runs, so it stays in place even when that method
// returns early. Null settings resolve to the bias, and selectEvBiasSetting then returns at once.
void UIController::selectManualSetting(std::shared_ptr<ManualSettingsData> settings,
                                       std::optional<ManualSettingType> select) {
    manualSettings = std::move(settings);
    currentManualSetting = resolveManualSetting(select.value_or(currentManualSetting));
    switch (currentManualSetting) {
    case ManualSettingType::iso:
        selectIsoSetting();
        break;
    case ManualSettingType::shutterSpeed:
        selectShutterSetting();
        break;
    case ManualSettingType::whiteBalance:
        selectWhiteBalanceSetting();
        break;
    case ManualSettingType::focus:
        selectFocusSetting();
        break;
    default:
        selectEvBiasSetting();
        break;
    }
}

// Sets the picker up for one type: the number of steps comes from the device's range, the starting
// position from the camera. Nothing happens without both the toolbar and the device data. A type
// outside the five cases gets a count of 0, and a missing camera gives position 0.
void UIController::configureSelectors(ManualSettingType type) {
    if (!bottomToolbar || !currentDeviceData) return;
    const DeviceData& data = *currentDeviceData;
    int count = 0;
    switch (type) {
    case ManualSettingType::iso:
        count = data.isoRange.count;
        break;
    case ManualSettingType::shutterSpeed:
        count = data.shutterSpeedRange.count;
        break;
    case ManualSettingType::evBias:
        count = data.evBiasRange.count;
        break;
    case ManualSettingType::whiteBalance:
        count = data.whiteBalanceRange.count;
        break;
    case ManualSettingType::focus:
        count = data.focusDistanceRange.count;
        break;
    default:
        break;
    }
    const auto camera = cameraController();
    const int index = camera ? camera->indexForManualSetting(type) : 0;
    bottomToolbar->selectorsToolbar()->configure(count, type, index);
}

// Selection --------------------------------------------------------------------

void UIController::selectIsoSetting() {
    if (manualSettings) selectExposureSetting(isoSide(*manualSettings));
}

void UIController::selectShutterSetting() {
    if (manualSettings) selectExposureSetting(shutterSide(*manualSettings));
}

// The shared path behind tapping ISO or shutter. A disabled control is ignored silently. The
// haptic comes before the check for the custom exposure mode, so a device without that mode still
// answers the tap but changes no state and starts nothing on the camera.
void UIController::selectExposureSetting(const ExposureSide& side) {
    if (side.mine.value() == S::disabled) return;
    selectionHaptic();
    if (!currentDeviceData || !contains(currentDeviceData->exposureModes, capture::ExposureMode::custom))
        return;
    // The camera is started while mine still holds its old state; priorityGesture depends on the
    // same order, since the camera takes the device's present value when the state is not manual.
    if (const auto camera = cameraController()) ((*camera).*side.beginManual)();
    side.mine.setIfChanged(S::manual);
    // Without priority modes ISO and shutter are manual together.
    if (settings()) {
        // With priority modes on, choosing ISO while the shutter is automatic leaves the shutter
        // and the bias alone. If the shutter is already manual, nothing automatic is left for the
        // bias to steer, so it is disabled. With priority modes off, one tap makes both manual and
        // disables the bias. Without a store neither branch runs.
        if (isPriorityOn()) {
            if (side.other.value() == S::manual) side.bias.setIfChanged(S::disabled);
        } else {
            side.other.setIfChanged(S::manual);
            side.bias.setIfChanged(S::disabled);
        }
    }
    // Reads the other state when called, after the writes above. With priority modes off the other
    // control has just become manual, so the text is the full manual one; with them on and the
    // other still automatic it is this side's priority text.
    const auto showMessage = [&] {
        showExposureModeMessageForKey(side.other.value() == S::manual ? "ManualExposureMode_STR"
                                                                      : side.priorityKey);
    };
    if (!side.toolbarBeforeMessage) showMessage();
    // Must be set before the toolbar update, which marks the button of currentManualSetting as
    // selected.
    currentManualSetting = side.type;
    updateManualSettingsToolbar();
    if (side.toolbarBeforeMessage) showMessage();
    configureSelectors(side.type);
    closeFocusAids();
}

// Unlike the other select methods this one makes no mode check and starts nothing on the camera:
// the bias works while exposure is automatic. It also writes the current bias on its button.
void UIController::selectEvBiasSetting() {
    if (!manualSettings || manualSettings->evBiasState.value() == S::disabled) return;
    selectionHaptic();
    manualSettings->evBiasState.setIfChanged(S::manual);
    currentManualSetting = ManualSettingType::evBias;
    updateManualSettingsToolbar();
    configureSelectors(ManualSettingType::evBias);
    if (bottomToolbar && currentDeviceData) {
        const auto camera = cameraController();
        const int index = camera ? camera->indexForManualSetting(ManualSettingType::evBias) : 0;
        const auto& table = Constants::Manual::evBiasValues;
        // The range's min is a position in the table, not a bias, and the picker's index counts
        // from there. With min 10 and index 3 the entry is 13; if the table holds 7 there, the
        // button reads 0.7, as the table is in tenths. The clamp keeps an index beyond the table
        // on its last entry, and a negative one on its first.
        const std::size_t entry =
            std::clamp<long>(long{currentDeviceData->evBiasRange.min} + index, 0, long(table.size()) - 1);
        const float bias = static_cast<float>(table[entry]) / 10.0f;
        bottomToolbar->manualSettingsToolbar()->evButton()->textLabel()->setText(
            QString::asprintf("%.1f", bias).toStdString());
    }
    closeFocusAids();
}

// Manual white balance needs the locked mode. As with exposure, the haptic is given before that is
// checked, and the state changes after the camera has been started.
void UIController::selectWhiteBalanceSetting() {
    if (!manualSettings || manualSettings->whiteBalanceState.value() == S::disabled) return;
    selectionHaptic();
    if (!currentDeviceData ||
        !contains(currentDeviceData->whiteBalanceModes, capture::WhiteBalanceMode::locked))
        return;
    if (const auto camera = cameraController()) camera->beginManualWhiteBalance();
    manualSettings->whiteBalanceState.setIfChanged(S::manual);
    currentManualSetting = ManualSettingType::whiteBalance;
    updateManualSettingsToolbar();
    configureSelectors(ManualSettingType::whiteBalance);
    closeFocusAids();
}

// Follows the same steps as white balance, with the focus mode locked as the condition.
void UIController::selectFocusSetting() {
    if (!manualSettings || manualSettings->focusState.value() == S::disabled) return;
    selectionHaptic();
    if (!currentDeviceData || !contains(currentDeviceData->focusModes, capture::FocusMode::locked)) return;
    if (const auto camera = cameraController()) camera->beginManualFocus();
    manualSettings->focusState.setIfChanged(S::manual);
    currentManualSetting = ManualSettingType::focus;
    updateManualSettingsToolbar();
    // The aids stay as they are: the selectors toolbar reports "up" once
    // configured for focus, which turns on the permanent ones.
    configureSelectors(ManualSettingType::focus);
}

// Restyles the five buttons from the stored states and passes the result on to the markers.
// Callers write the states and currentManualSetting first, as nothing here changes either.
void UIController::updateManualSettingsToolbar() {
    if (!manualSettings) return;
    // Selected is laid over the stored state for display: a current ISO that is stored as manual
    // is shown as selected, and its stored state stays manual.
    const auto shown = [this](ManualSettingType type) {
        return type == currentManualSetting ? S::selected : stateForManualSetting(type);
    };
    if (bottomToolbar) {
        ManualSettingsToolbar& toolbar = *bottomToolbar->manualSettingsToolbar();
        for (ManualSettingType type :
             {ManualSettingType::iso, ManualSettingType::shutterSpeed, ManualSettingType::evBias,
              ManualSettingType::focus, ManualSettingType::whiteBalance}) {
            CustomButton& button = *toolbar.button(type);
            const S state = shown(type);
            // Styling goes first, so that the enabling below has the last word for the bias
            // button.
            toolbar.styleButton(button, type, state);
            // The bias button stays usable in full manual: its long press
            // returns to automatic exposure.
            if (type == ManualSettingType::evBias) button.setEnabled(true);
            if (state == S::selected) toolbar.setCurrentSetting(type);
        }
    }
    // Runs even without a toolbar. The markers get the shown states, so the current control
    // arrives as selected and not as its stored auto or manual.
    updateAreasVisibility(shown(ManualSettingType::focus), shown(ManualSettingType::iso),
                          shown(ManualSettingType::shutterSpeed));
}

// The resolver chooses from the stored states, so a caller has to write its changes before calling
// this. The choice then goes through the full select method: landing on the shutter, for example,
// also starts manual shutter on the camera.
void UIController::selectNextManualSetting() {
    if (!manualSettings) return;
    switch (manual_setting_resolver::nextManualSetting(*manualSettings)) {
    case ManualSettingType::evBias:
        selectEvBiasSetting();
        break;
    case ManualSettingType::iso:
        selectIsoSetting();
        break;
    case ManualSettingType::shutterSpeed:
        selectShutterSetting();
        break;
    case ManualSettingType::focus:
        selectFocusSetting();
        break;
    default:
        selectWhiteBalanceSetting();
        break;
    }
}

// Gestures ---------------------------------------------------------------------

void UIController::autoIsoGesture() {
    if (manualSettings) autoExposureSideGesture(isoSide(*manualSettings));
}

void UIController::autoShutterGesture() {
    if (manualSettings) autoExposureSideGesture(shutterSide(*manualSettings));
}

// Returns one exposure control to automatic. From full manual with priority modes off, the gesture
// on ISO makes ISO and shutter automatic and the bias usable again. With priority modes on, a
// manual shutter stays manual and the message names its priority mode.
void UIController::autoExposureSideGesture(const ExposureSide& side) {
    if (side.mine.value() == S::disabled) return;
    side.mine.setIfChanged(S::auto_);
    if (settings() && !isPriorityOn()) side.other.setIfChanged(S::auto_);
    // Full manual had disabled the bias. It must be usable before the next setting is chosen,
    // because selectEvBiasSetting ignores a disabled one.
    side.bias.setIfChanged(S::manual);
    // The selection may change the other state and show a message of its own, so the message below
    // is worked out and shown afterwards.
    selectNextManualSetting();
    // The other control left manual is the priority mode of that one.
    showExposureModeMessageForKey(side.other.value() == S::manual ? side.otherPriorityKey
                                                                  : "AutoExposureMode_STR");
    if (const auto camera = cameraController()) ((*camera).*side.setAuto)();
}

// The state turns automatic before the next setting is chosen, so that the resolver sees it that
// way. The camera is told last.
void UIController::autoWhiteBalanceGesture() {
    if (!manualSettings || manualSettings->whiteBalanceState.value() == S::disabled) return;
    manualSettings->whiteBalanceState.setIfChanged(S::auto_);
    selectNextManualSetting();
    if (const auto camera = cameraController()) camera->setAutoWhiteBalance();
}

// Same order as for white balance: state, next selection, camera.
void UIController::autoFocusGesture() {
    if (!manualSettings || manualSettings->focusState.value() == S::disabled) return;
    manualSettings->focusState.setIfChanged(S::auto_);
    selectNextManualSetting();
    if (const auto camera = cameraController()) camera->setAutoFocus();
}

void UIController::manualIsoGesture() {
    if (manualSettings) priorityGesture(isoSide(*manualSettings));
}

void UIController::manualShutterGesture() {
    if (manualSettings) priorityGesture(shutterSide(*manualSettings));
}

// Enters the priority mode of one control: that one is set by hand, the other is handed back to
// the camera, and the bias becomes usable. From full manual, the gesture on ISO sets the bias to
// manual and the shutter to automatic, and shows the ISO priority text.
void UIController::priorityGesture(const ExposureSide& side) {
    // With a store whose priority modes are off, the gesture is refused with the error haptic and
    // no state changes. Without a store it goes on.
    if (settings() && !isPriorityOn()) {
        errorHaptic();
        return;
    }
    if (side.mine.value() == S::disabled || side.other.value() == S::disabled) return;
    selectionHaptic();
    const auto camera = cameraController();
    side.bias.setIfChanged(S::manual);
    // Not manual, so that the camera takes the device's present value.
    side.mine.setIfChanged(S::auto_);
    if (camera) ((*camera).*side.beginManual)();
    // An other control that is already automatic needs no second request to the camera.
    if (side.other.value() != S::auto_) {
        side.other.setIfChanged(S::auto_);
        if (camera) ((*camera).*side.setOtherAuto)();
    }
    // Mine was set to automatic above, yet its button shows as selected, because the toolbar goes
    // by currentManualSetting.
    currentManualSetting = side.type;
    updateManualSettingsToolbar();
    configureSelectors(side.type);
    showExposureModeMessageForKey(side.priorityKey);
    closeFocusAids();
}

// Puts the bias back in the middle of its range and makes it the current setting.
void UIController::evBiasGesture() {
    if (!manualSettings || manualSettings->evBiasState.value() == S::disabled) return;
    selectionHaptic();
    const auto camera = cameraController();
    if (camera && camera->captureDevice.value()) {
        // Halving the count gives the middle position, counted from 0: with 41 steps it is 20,
        // leaving 20 on either side. Without device data the whole table stands in for the
        // device's range.
        const int count = currentDeviceData ? currentDeviceData->evBiasRange.count
                                            : static_cast<int>(Constants::Manual::evBiasValues.size());
        camera->setExposureBias(count / 2);
    }
    manualSettings->evBiasState.setIfChanged(S::manual);
    currentManualSetting = ManualSettingType::evBias;
    updateManualSettingsToolbar();
    configureSelectors(ManualSettingType::evBias);
    closeFocusAids();
}

// Returns both exposure controls to automatic and moves the picker to the bias. The two parts are
// independent: the picker moves even when exposure was automatic already.
void UIController::autoExposureGesture() {
    if (!manualSettings) return;
    ManualSettingsData& m = *manualSettings;
    const S iso = m.isoState.value();
    const S shutter = m.shutterState.value();
    // One manual control is enough to reset both, for instance manual ISO with an automatic
    // shutter. If both are automatic, or either is disabled, the camera is not called and no
    // message appears.
    if (iso != S::disabled && shutter != S::disabled && !(iso == S::auto_ && shutter == S::auto_)) {
        m.isoState.setIfChanged(S::auto_);
        m.shutterState.setIfChanged(S::auto_);
        if (const auto camera = cameraController()) camera->setAutoExposure();
        showExposureModeMessageForKey("AutoExposureMode_STR");
    }
    // When the bias is already current, the toolbar and the picker are left as they are.
    if (currentManualSetting != ManualSettingType::evBias) {
        m.evBiasState.setIfChanged(S::manual);
        currentManualSetting = ManualSettingType::evBias;
        updateManualSettingsToolbar();
        configureSelectors(ManualSettingType::evBias);
    }
    closeFocusAids();
}

// Peaking is a help for focusing, so a disabled focus control turns the gesture off too.
void UIController::focusPeakingGesture() {
    if (!manualSettings || manualSettings->focusState.value() == S::disabled) return;
    selectionHaptic();
    if (const auto camera = cameraController()) camera->toggleFocusPeaking();
}

void UIController::whiteBalanceButtonLongPressed() {
    selectWhiteBalanceSetting();
    showWhiteBalanceDialog();
}
