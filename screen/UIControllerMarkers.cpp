// The focus and exposure markers over the viewfinder: when they show, how
// they pop in, move and fade, and the conversion between viewfinder points
// and the device's points of interest.
#include "screen/UIController.h"

#include "controls/CustomButton.h"
#include "controls/GestureRecognizerView.h"
#include "core/CameraController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "screen/AreaVisibility.h"
#include "screen/ViewfinderPoints.h"

namespace {

using S = SettingStateType;

// A missing camera or device counts as not front.
bool isFrontCamera(const CameraController* camera) {
    const auto device = camera ? camera->captureDevice.value() : nullptr;
    return device && device->position() == capture::DevicePosition::front;
}

// The start values are set outside the animation, so the marker jumps to its point and then grows
// from half size and fades in there. Setting the centre inside the block would make it glide over
// from its last place.
void popIn(ui::ImageView& marker, QPointF point) {
    marker.setAlpha(0);
    marker.setTransform(ui::Transform::identity().scaled(0.5, 0.5));
    marker.setCenter(point);
    ui::animate(UIController::markerPopDuration, [&marker] {
        marker.setAlpha(1);
        marker.setTransform(ui::Transform::identity());
    });
}

} // namespace

// Judges the stored focus state, while updateAreasVisibility judges the states it is given.
// Without settings the answer is false.
bool UIController::isFocusEffectivelyAutomatic() const {
    if (!manualSettings) return false;
    return area_visibility::isFocusEffectivelyAutomatic(
        manualSettings->focusState.value(), depthSelector && depthSelector->isSelected(),
        currentDeviceData && currentDeviceData->isLockingFocusSupported);
}

// Like the focus version, but the decision takes both ISO and shutter.
bool UIController::isExposureEffectivelyAutomatic() const {
    if (!manualSettings) return false;
    return area_visibility::isExposureEffectivelyAutomatic(
        manualSettings->isoState.value(), manualSettings->shutterState.value(),
        depthSelector && depthSelector->isSelected(),
        currentDeviceData && currentDeviceData->isLockingExposureSupported);
}

// Takes the states as arguments because updateManualSettingsToolbar passes the shown ones, where
// the current control is selected. Missing device data counts as no support for locking.
void UIController::updateAreasVisibility(SettingStateType focusState, SettingStateType isoState,
                                         SettingStateType shutterState) {
    const bool depth = depthSelector && depthSelector->isSelected();
    const bool focusAuto = area_visibility::isFocusEffectivelyAutomatic(
        focusState, depth, currentDeviceData && currentDeviceData->isLockingFocusSupported);
    const bool exposureAuto = area_visibility::isExposureEffectivelyAutomatic(
        isoState, shutterState, depth, currentDeviceData && currentDeviceData->isLockingExposureSupported);
    const auto hidden =
        area_visibility::visibility(focusAuto, exposureAuto, focusAndExposureInOnePoint.value());
    focusArea->setHidden(hidden.focus);
    exposureArea->setHidden(hidden.exposure);
}

// Stops a pending fade first, so that it cannot blank markers that are about to be shown again,
// and joins focus and exposure in one point. When resetVisibility gives no answer, both markers
// keep their hidden flags.
void UIController::applyResetVisibility() {
    if (areaFadeTimer) areaFadeTimer->invalidate();
    focusAndExposureInOnePoint.setIfChanged(true);
    if (const auto hidden = area_visibility::resetVisibility(isFocusEffectivelyAutomatic(),
                                                             isExposureEffectivelyAutomatic())) {
        exposureArea->setHidden(hidden->exposure);
        focusArea->setHidden(hidden->focus);
    }
}

// Pops both markers in at the middle of the active area and starts the countdown to their fade.
// applyResetVisibility has already cancelled the previous timer, so replacing it here leaves one
// fade pending. The timer holds a QPointer, as the controller may be gone when it fires.
void UIController::resetFocusAndExposureAreas() {
    applyResetVisibility();
    const QPointF centre = gestureRecognizerView->activeRect().center();
    showExposureArea(centre);
    showFocusArea(centre);
    QPointer<UIController> self(this);
    areaFadeTimer =
        dispatch::Timer::scheduled(dispatch::seconds(markerFadeDelay), false, [self](dispatch::Timer&) {
            if (self) self->fadeOutAreas();
        });
}

// The fade works on alpha and scale and leaves the hidden flags alone.
void UIController::fadeOutAreas() {
    ui::animate(
        markerFadeDuration,
        [this] {
            for (ui::ImageView* marker : {focusArea, exposureArea}) {
                marker->setAlpha(0);
                marker->setTransform(ui::Transform::identity().scaled(markerFadeScale, markerFadeScale));
            }
        },
        [self = QPointer<UIController>(this)](bool) {
            // The full size is restored once the markers are invisible. moveFocusAndExposureAreas
            // sets just centre and alpha, so without this a moved marker would reappear at the
            // faded scale.
            if (!self) return;
            self->focusArea->setTransform(ui::Transform::identity());
            self->exposureArea->setTransform(ui::Transform::identity());
        });
}

void UIController::showFocusArea(QPointF point) {
    popIn(*focusArea, point);
}

void UIController::showExposureArea(QPointF point) {
    popIn(*exposureArea, point);
}

// Moves both markers to a point given in device coordinates. The visibility is reset even if the
// point has no place in the view; the markers then stay where they are. The reset stops the fade
// timer and no new one is started here, so the moved markers stay visible.
void UIController::moveFocusAndExposureAreas(Point point) {
    applyResetVisibility();
    const auto view = devicePointToViewPoint(point);
    if (!view) return;
    ui::animate(markerMoveDuration, [this, at = *view] {
        exposureArea->setCenter(at);
        exposureArea->setAlpha(1);
        focusArea->setCenter(at);
        focusArea->setAlpha(1);
    });
}

// Hands the same active area, crop and front-camera flag to the conversion as
// devicePointToViewPoint does. The two must agree on these, or a point sent to the device would
// come back elsewhere. Without a camera the crop is unknown.
std::optional<Point> UIController::viewPointToDevicePoint(QPointF point) const {
    const auto camera = cameraController();
    const CropType crop = camera ? camera->currentCropType() : CropType::unknown;
    return viewfinder_points::viewPointToDevicePoint(point, gestureRecognizerView->activeRect(), crop,
                                                     isFrontCamera(camera.get()));
}

// The way back from device to view; an empty result means there is no view point to use, and
// callers must check for it.
std::optional<QPointF> UIController::devicePointToViewPoint(Point point) const {
    const auto camera = cameraController();
    const CropType crop = camera ? camera->currentCropType() : CropType::unknown;
    return viewfinder_points::devicePointToViewPoint(point, gestureRecognizerView->activeRect(), crop,
                                                     isFrontCamera(camera.get()));
}
