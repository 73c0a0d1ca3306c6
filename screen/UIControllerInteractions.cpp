// Links every control of the camera screen to its handler, and the helpers
// the handlers share.
#include "screen/UIController.h"

#include "controls/BottomToolbar.h"
#include "controls/GestureRecognizerView.h"
#include "controls/TopToolbar.h"
#include "core/CameraController.h"
#include "platform/foundation/Bundle.h"

// Makes this controller the listener of its controls and passes their taps on to the root view
// controller. The link from delegate() is weak, so each forwarding method checks it and does
// nothing once it is gone. The views are dereferenced here, so setupViews must have run first.
void UIController::setupInteractions() {
    topToolbar->setDelegate(anchor_.weak<TopToolbarDelegate>());
    bottomToolbar->setDelegate(anchor_.weak<BottomToolbarDelegate>());
    gestureRecognizerView->setDelegate(anchor_.weak<GestureRecognizerViewDelegate>());
    // From here on a bare pointer is given instead of a weak handle; these views sit in this
    // controller's own view tree.
    histogramView->setDelegate(this);
    cropDialog->setDelegate(this);
    photoFormatsDialog->setDelegate(this);
    gridDialog->setDelegate(this);
    flashDialog->setDelegate(this);
    timerDialog->setDelegate(this);
    whiteBalanceDialog->setDelegate(this);
    externalLensDialog->setDelegate(this);
}

// Null in two cases, when the link is gone or when it has no camera to give, so callers must check
// the result on each use.
std::shared_ptr<CameraController> UIController::cameraController() const {
    const auto link = delegate();
    return link ? link->cameraController() : nullptr;
}

bool UIController::isPriorityOn() const {
    const auto store = settings();
    // Having no store counts as priority off, the same as the default for the key.
    return store && store->boolValue("isoShutterPriority", false);
}

void UIController::showExposureModeMessageForKey(const char* key) {
    showExposureModeMessage(foundation::localized(key));
}

void UIController::saveSetting(const std::string& key, foundation::Value value) {
    // The store saves every key on each change.
    if (const auto store = settings()) store->set(key, std::move(value));
}

void UIController::selectorValueSelected(int index, ManualSettingType type) {
    if (const auto link = delegate()) link->setManualValue(index, type);
}

void UIController::previewButtonTapped() {
    showPhotoReview();
}

void UIController::showPhotoReview() {
    if (const auto link = delegate()) link->showPhotoReview();
}

void UIController::captureButtonTapped() {
    if (const auto link = delegate()) link->shutterPressed();
}

void UIController::switchCameraButtonTapped() {
    if (const auto link = delegate()) link->switchCamera();
}

void UIController::showSettings() {
    if (const auto link = delegate()) link->showSettings();
}
