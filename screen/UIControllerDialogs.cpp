// The option dialogs: the states they open with, and what each choice does
// to the camera, the stored settings, the icons and the viewfinder.
#include "screen/UIController.h"

#include "controls/BottomToolbar.h"
#include "controls/GridView.h"
#include "controls/LevelsView.h"
#include "controls/ToggleButton.h"
#include "controls/TopToolbar.h"
#include "core/CameraController.h"
#include "core/ManualValueRules.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Slider.h"
#include "screen/DialogStates.h"

#include <cstdio>
#include <sstream>

namespace {

// Opens the option dialogs and carries out what is picked in them. A show method reads the current
// choice from the camera, the manual settings or the store, turns it into button states through
// dialog_states, and calls showDialog last, so the dialog slides in with its states already set.
// The choice handlers go the other way: they update the icon, view or camera concerned and store
// the raw value under its key. White balance and tint go to the camera without being stored here.
// The camera is looked up on each call and may be null, in which case the other steps still run.
template <class Dialog> void showDialog(Dialog& dialog) {
    dialog.setHidden(false);
    dialog.setUserInteractionEnabled(true);
    ui::animate(Dialog::showAnimationDuration, [&dialog] { dialog.slideIn(); });
}

/// The format's own name for the console (the combined formats have no
/// title to show).
const char* formatName(MediaType type) {
    switch (type) {
    case MediaType::unknown:
        return "unknown";
    case MediaType::heic:
        return "heic";
    case MediaType::jpg:
        return "jpg";
    case MediaType::dng:
        return "dng";
    case MediaType::dng_heic:
        return "dng_heic";
    case MediaType::dng_jpg:
        return "dng_jpg";
    case MediaType::png:
        return "png";
    case MediaType::ldng:
        return "ldng";
    case MediaType::ldng_heic:
        return "ldng_heic";
    case MediaType::ldng_jpg:
        return "ldng_jpg";
    }
    return "unknown";
}

// Two formats give "[heic, jpg]" and an empty list gives "[]": the comma goes before each entry
// but the first.
std::string formatList(const std::vector<MediaType>& formats) {
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < formats.size(); ++i)
        out << (i ? ", " : "") << formatName(formats[i]);
    out << "]";
    return out.str();
}

// Entries come out in the map's key order, which need not be the order formatList printed, and
// each state is shown as its number.
std::string stateList(const std::map<MediaType, StateType>& states) {
    std::ostringstream out;
    out << "[";
    bool first = true;
    for (const auto& [type, state] : states) {
        out << (first ? "" : ", ") << formatName(type) << ": " << static_cast<int>(state);
        first = false;
    }
    out << "]";
    return out.str();
}

} // namespace

// Showing -----------------------------------------------------------------------

void UIController::showCropDialog() {
    const auto camera = cameraController();
    // Without a camera the current crop is passed as nullopt, so no crop is claimed to be current.
    // The format dialog differs: it falls back to heic.
    const auto current = camera ? std::optional(camera->currentCropType()) : std::nullopt;
    cropDialog->resetStates();
    cropDialog->setButtonStates(dialog_states::cropStates(availableCropTypes, current));
    cropDialog->enableButtons();
    cropDialog->updateStates();
    showDialog(*cropDialog);
}

void UIController::showPhotoFormatsDialog() {
    std::printf("GET: %s\n", formatList(availableFormatTypes).c_str());
    const auto camera = cameraController();
    MediaType format = camera ? camera->currentFormatType() : MediaType::heic;
    // Once the device's data is known, the format is first matched against the types that device
    // offers; until then the camera's own value is used as it is.
    if (currentDeviceData) format = dialog_states::shownFormat(format, currentDeviceData->formatTypes);
    const auto states = dialog_states::formatStates(availableFormatTypes, format);
    // The dialog wants the selected formats apart from the states. Both come from the same map, so
    // they cannot disagree.
    std::vector<MediaType> selected;
    for (const auto& [type, state] : states)
        if (state == StateType::selected) selected.push_back(type);
    photoFormatsDialog->setSelectedFormats(selected);
    photoFormatsDialog->updateStates();
    photoFormatsDialog->setButtonStates(states);
    photoFormatsDialog->showButtons();
    std::printf("GET: %s\n", stateList(states).c_str());
    // Output to a pipe or file is buffered, so without the flush these lines could appear long
    // after the dialog opened.
    std::fflush(stdout);
    showDialog(*photoFormatsDialog);
}

void UIController::showGridDialog() {
    // Kept in a local because dialog_states takes a bare pointer from it twice; the pointer is
    // null when there are no settings.
    const auto store = settings();
    const GridType grid = dialog_states::storedGrid(store.get());
    gridDialog->setButtonStates(dialog_states::gridStates(grid));
    if (dialog_states::storedLevels3D(store.get()))
        gridDialog->levels3DStateButton()->setOn();
    else
        gridDialog->levels3DStateButton()->setOff();
    gridDialog->updateStates();
    showDialog(*gridDialog);
}

void UIController::showFlashDialog() {
    const auto camera = cameraController();
    const auto current = camera ? std::optional(camera->currentFlashType()) : std::nullopt;
    // The torch level is read from the store, while the flash type above comes from the camera.
    const int level = dialog_states::storedTorchLevel(settings().get());
    flashDialog->resetStates();
    flashDialog->setButtonStates(dialog_states::flashStates(availableFlashTypes, current));
    flashDialog->enableButtons();
    // Moving the slider from here must not report a change.
    ui::Slider& slider = *flashDialog->torchLevelSlider();
    slider.setUserInteractionEnabled(false);
    flashDialog->setTorchLevelCurrent(level);
    slider.setUserInteractionEnabled(true);
    flashDialog->updateStates();
    showDialog(*flashDialog);
}

void UIController::showTimerDialog() {
    timerDialog->setButtonStates(dialog_states::timerStates(dialog_states::storedTimer(settings().get())));
    timerDialog->updateStates();
    showDialog(*timerDialog);
}

void UIController::showWhiteBalanceDialog() {
    const int tint = manualSettings ? manualSettings->whiteBalanceTintValue.value() : 0;
    whiteBalanceDialog->setButtonStates(dialog_states::whiteBalanceStates());
    ui::Slider& slider = *whiteBalanceDialog->tintSlider();
    // The slider is switched off while its value is set in code, as in the flash dialog. A
    // reported change would reach tintChanged, and merely opening this dialog would then mark
    // white balance as manual.
    slider.setUserInteractionEnabled(false);
    whiteBalanceDialog->setTintCurrent(tint);
    slider.setUserInteractionEnabled(true);
    whiteBalanceDialog->updateStates();
    showDialog(*whiteBalanceDialog);
}

// Choices -----------------------------------------------------------------------

void UIController::cropTypeSelected(CropType type) {
    setIcon(*topToolbar->cropButton(), iconName(type));
    if (const auto camera = cameraController()) {
        // This must come before layoutViewfinder, which reads the crop back from the camera and
        // would otherwise lay out the old region.
        camera->setCurrentCropType(type);
        camera->resetTracking();
    }
    // The raw value is widened to 64 bits, the integer type that a stored value's ifInteger hands
    // back.
    saveSetting("crop", foundation::Value(std::int64_t{rawValue(type)}));
    layoutViewfinder();
    renderingController->layoutIfNeeded();
}

void UIController::photoFormatSelected(MediaType type) {
    // An unknown format is no choice: icon, camera and setting stay.
    if (type == MediaType::unknown) return;
    setIcon(*topToolbar->formatButton(), iconName(type));
    if (const auto camera = cameraController()) {
        // The format goes in first, so that the crop types and the zoom range are worked out with
        // the new format already set.
        camera->setCurrentFormatType(type);
        camera->updateCropTypes();
        camera->updateZoomRange(false);
    }
    saveSetting("format", foundation::Value(std::int64_t{rawValue(type)}));
}

void UIController::gridTypeSelected(GridType type) {
    gridView->setGridType(type);
    gridView->update();
    saveSetting("grid", foundation::Value(std::int64_t{rawValue(type)}));
}

void UIController::levels3DChanged(bool isOn) {
    // The switch says "on" where the view asks "hidden", hence the negation. While the level is
    // hidden, updateLevel drops the motion values.
    gridView->levelView()->setHidden(!isOn);
    saveSetting("levels3D", foundation::Value(isOn));
}

void UIController::flashTypeSelected(FlashType type) {
    setIcon(*bottomToolbar->captureControlsToolbar()->flashButton(), iconName(type));
    if (const auto camera = cameraController()) camera->setFlashType(type);
    saveSetting("flash", foundation::Value(std::int64_t{rawValue(type)}));
}

void UIController::torchLevelChanged(int level) {
    if (const auto camera = cameraController()) {
        camera->setCurrentTorchLevel(level);
        // The camera is told the level in every flash mode, but the torch itself is touched only
        // when it is the chosen mode. Moving the slider in another mode therefore lights nothing.
        if (camera->currentFlashType() == FlashType::torchOn) camera->setTorch(true, level);
    }
    saveSetting("torchLevel", foundation::Value(std::int64_t{level}));
}

void UIController::timerTypeSelected(TimerType type) {
    setIcon(*bottomToolbar->captureControlsToolbar()->timerButton(), iconName(type));
    if (const auto camera = cameraController()) camera->setCurrentTimerType(type);
    saveSetting("timer", foundation::Value(std::int64_t{rawValue(type)}));
}

void UIController::whiteBalanceTypeSelected(int temperature) {
    // A negative temperature is the gray card choice, not a temperature. It returns before the
    // index lookup and, unlike the other choices, does not mark the control manual here.
    if (temperature < 0) {
        if (const auto camera = cameraController()) camera->applyGrayCardWhiteBalance();
        return;
    }
    // The camera takes white balance as an index into the rule's values, so the temperature is
    // turned into the nearest index. Tint needs no lookup and is sent as it is.
    sendWhiteBalance(static_cast<int>(ManualRules::nearestWhiteBalanceIndex(temperature)),
                     ManualSettingType::whiteBalance);
}

void UIController::tintChanged(int tint) {
    sendWhiteBalance(tint, ManualSettingType::whiteBalanceTint);
}

void UIController::sendWhiteBalance(int value, ManualSettingType type) {
    // The camera's white balance leaves the state alone: the control is
    // marked manual here, before the value goes.
    if (manualSettings) manualSettings->whiteBalanceState.setIfChanged(SettingStateType::manual);
    // Refreshed after the state is set, so the toolbar already shows white balance as manual. This
    // happens even when there is no camera to send the value to.
    updateManualSettingsToolbar();
    if (const auto camera = cameraController()) camera->setManualValue(value, type);
}

void UIController::externalLensSelected(ExternalLensType lens) {
    // Stored first, because updateExternalLensSelector is not handed the lens and runs after the
    // choice is in the settings.
    saveSetting("externalLens", foundation::Value(std::int64_t{rawValue(lens)}));
    updateExternalLensSelector();
}
