// Links every control of the camera screen to its handler, and the helpers
// the handlers share.
#include "screen/UIController.h"

#include "controls/BottomToolbar.h"
#include "controls/CustomButton.h"
#include "controls/GestureRecognizerView.h"
#include "controls/GridView.h"
#include "controls/TopToolbar.h"
#include "core/CameraController.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace {

template <class T> T* made(T*& view, ui::View& container) {
    if (!view) {
        view = ui::make<T>();
        container.addSubview(view);
    }
    return view;
}

template <class Dialog> void placeDialog(Dialog*& dialog, ui::View& container) {
    if (dialog) return;
    dialog = ui::make<Dialog>();
    dialog->setUserInteractionEnabled(false);
    dialog->setHidden(true);
    container.addSubview(dialog);
}

} // namespace

void UIController::setupInteractions() {
    // Missing views first (the view tree places the ones it builds).
    made(gridView, *viewfinderContainer);
    for (auto [marker, name] :
         {std::pair{&focusArea, "focus-area"}, std::pair{&exposureArea, "exposure-area"}}) {
        if (*marker) continue;
        *marker = ui::make<ui::ImageView>();
        viewfinderContainer->addSubview(*marker);
        (*marker)->setHidden(true);
        (*marker)->setImage(ui::Image::named(name));
        (*marker)->setBoundsSize(QSizeF(markerSide, markerSide));
    }
    made(gestureRecognizerView, *viewfinderContainer);
    made(depthSelector, *viewfinderContainer)->setHidden(true);
    made(topToolbar, *mainContainer);
    made(bottomToolbar, *mainContainer);
    placeDialog(cropDialog, *mainContainer);
    placeDialog(photoFormatsDialog, *mainContainer);
    placeDialog(gridDialog, *mainContainer);
    placeDialog(flashDialog, *mainContainer);
    placeDialog(timerDialog, *mainContainer);
    placeDialog(whiteBalanceDialog, *mainContainer);
    placeDialog(externalLensDialog, *mainContainer);
    if (!histogramView->singleTapGestureRecognizer) {
        histogramView->singleTapGestureRecognizer =
            new ui::TapGestureRecognizer([view = histogramView](ui::GestureRecognizer&) { view->onTap(); });
        histogramView->addGestureRecognizer(histogramView->singleTapGestureRecognizer);
    }

    // Handlers.
    topToolbar->setDelegate(interactionsAnchor_.weak<TopToolbarDelegate>());
    bottomToolbar->setDelegate(interactionsAnchor_.weak<BottomToolbarDelegate>());
    gestureRecognizerView->setDelegate(interactionsAnchor_.weak<GestureRecognizerViewDelegate>());
    histogramView->setDelegate(this);
    cropDialog->setDelegate(this);
    photoFormatsDialog->setDelegate(this);
    gridDialog->setDelegate(this);
    flashDialog->setDelegate(this);
    timerDialog->setDelegate(this);
    whiteBalanceDialog->setDelegate(this);
    externalLensDialog->setDelegate(this);
}

void UIController::layoutInteractionViews() {
    const QRectF area = viewfinderContainer->bounds();
    gridView->setFrame(area);
    gestureRecognizerView->setFrame(area);
    gestureRecognizerView->setActiveRect(area);
    const QRectF b = mainContainer->bounds();
    topToolbar->setFrame(QRectF(0, 0, b.width(), 40));
    bottomToolbar->setFrame(QRectF(0, area.bottom(), b.width(), std::max(0.0, b.height() - area.bottom())));
    for (ui::View* dialog :
         std::initializer_list<ui::View*>{cropDialog, photoFormatsDialog, gridDialog, flashDialog,
                                          timerDialog, whiteBalanceDialog, externalLensDialog})
        dialog->setFrame(b);
}

std::shared_ptr<CameraController> UIController::cameraController() const {
    const auto link = delegate();
    return link ? link->cameraController() : nullptr;
}

bool UIController::isPriorityOn() const {
    const auto store = settings();
    return store && store->boolValue("isoShutterPriority", false);
}

void UIController::showExposureModeMessageForKey(const char* key) {
    showExposureModeMessage(foundation::localized(key));
}

void UIController::setButtonIcon(CustomButton& button, const std::string& name) {
    button.imageView()->setImage(name.empty() ? ui::Image() : ui::Image::named(name));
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
