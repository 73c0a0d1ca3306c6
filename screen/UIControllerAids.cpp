// Focus peaking and the loupe while the focus picker is worked, the
// histogram's tap that switches the clipping warnings, and the photo
// library watch until the first grant.
#include "screen/UIController.h"

#include "imaging/Renderer.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Haptics.h"

namespace {

int aidMode(const Settings* settings, const char* key) {
    return settings ? static_cast<int>(settings->integerValue(key, 0)) : 0;
}

} // namespace

void UIController::selectorTouchStateChanged(TouchStateType state) {
    const auto store = settings();
    const bool down = state == TouchStateType::down;
    const auto on = [down](int mode) { return mode == 2 || (mode == 1 && down); };
    if (renderingController->renderer)
        renderingController->renderer->isFocusPeakingActive.setIfChanged(
            on(aidMode(store.get(), "focusPeakingState")));
    ui::View& loupe = *renderingController->zoomViewContainer;
    loupe.setHidden(!on(aidMode(store.get(), "focusLoupeState")));
    renderingController->iszoomViewContainerVisible = !loupe.isHidden();
}

void UIController::closeFocusAids() {
    dispatch::mainQueue()->async([self = QPointer<UIController>(this)] {
        if (!self) return;
        RenderingController& rendering = *self->renderingController;
        if (rendering.renderer) rendering.renderer->isFocusPeakingActive.setIfChanged(false);
        rendering.zoomViewContainer->setHidden(true);
        rendering.iszoomViewContainerVisible = false;
    });
}

void UIController::histogramTapped(HistogramView& view) {
    const auto store = settings();
    if (!store) return;
    const bool on = !store->boolValue("zebraPattern", false);
    ui::SelectionFeedbackGenerator().selectionChanged();
    const QColor remembered = view.backgroundColor();
    view.setBackgroundColor(Qt::white);
    ui::animate(histogramFlashDuration, [&view, remembered] { view.setBackgroundColor(remembered); });
    if (const auto link = delegate()) {
        store->set("zebraPattern", foundation::Value(on));
        link->refresh();
    }
    // The refresh above and this set the new state's colour behind the
    // flash, so it shows once the flash has run.
    updateHistogramColor();
    if (renderingController->renderer)
        renderingController->renderer->isClippingWarningActive.setIfChanged(on);
}

void UIController::observePhotoLibrary() {
    libraryObservation_.start();
}

void UIController::photoLibraryDidChange(std::shared_ptr<const photos::PhotoLibraryChange>) {
    // On the library's thread: touch no view here.
    dispatch::mainQueue()->async([self = QPointer<UIController>(this)] {
        if (self) self->updatePreviewImage(std::nullopt);
    });
    libraryObservation_.stop();
}

void UIController::LibraryObservation::start() {
    if (registered_.exchange(true)) return;
    if (const auto library = photos::PhotoLibrary::shared()) library->registerChangeObserver(observer_);
}

void UIController::LibraryObservation::stop() {
    if (!registered_.exchange(false)) return;
    if (const auto library = photos::PhotoLibrary::shared()) library->unregisterChangeObserver(observer_);
}
