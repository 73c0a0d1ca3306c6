// The viewfinder's gestures: a tap sets one point for focus and exposure,
// two fingers set them apart, a pan drags a marker, a long press starts
// face or object tracking, a double tap returns to automatic.
#include "screen/UIController.h"

#include "controls/GestureRecognizerView.h"
#include "core/CameraController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Haptics.h"
#include "platform/ui/ImageView.h"

namespace {

// Turns viewfinder gestures into focus and exposure points or into tracking. The handlers get view
// coordinates, place the markers there, and convert with viewPointToDevicePoint, whose result can
// be empty. Points reach the camera through setPointsOfInterest, which drops them unless the
// focusing mode is standard. A pan keeps its target in currentArea: panBegan chooses it and
// dragArea reads it on each move.
bool isStandard(const CameraController& camera) {
    return camera.focusingMode == FocusingModeType::standard;
}

/// The stored "focusingMode" when it is an integer.
std::optional<std::int64_t> storedFocusingMode(const Settings& settings) {
    const auto value = settings.object("focusingMode");
    if (!value) return std::nullopt;
    if (const std::int64_t* mode = value->ifInteger()) return *mode;
    return std::nullopt;
}

} // namespace

// Either point may be empty, meaning that one is to be left alone. The camera takes plain points,
// so an empty one goes as a default Point with its flag set: exposure alone at (0.3, 0.6) is sent
// as Point{}, true, (0.3, 0.6), false.
void UIController::setPointsOfInterest(std::optional<Point> focus, std::optional<Point> exposure) const {
    if (!focus && !exposure) return;
    const auto camera = cameraController();
    if (!camera || !isStandard(*camera)) return;
    camera->setPointsOfInterest(focus.value_or(Point{}), !focus, exposure.value_or(Point{}), !exposure);
}

void UIController::stopTracking() {
    const auto camera = cameraController();
    if (!camera) return;
    // Minus one stands for no face. The face and the last observation are both cleared before the
    // tracking state is worked out again, and the empty rectangle at the end replaces any object
    // being followed.
    camera->trackedFaceID.setIfChanged(-1);
    camera->setLastObservation(nullptr);
    camera->updateTrackingState();
    camera->startObjectTracking(0, 0, 0, 0);
}

void UIController::handleSingleTap(QPointF point) {
    stopTracking();
    if (areaFadeTimer) areaFadeTimer->invalidate();
    // Set before the markers are shown, so that whatever follows the value already knows one point
    // serves both.
    focusAndExposureInOnePoint.setIfChanged(true);
    showFocusArea(point);
    if (manualSettings)
        updateAreasVisibility(manualSettings->focusState.value(), manualSettings->isoState.value(),
                              manualSettings->shutterState.value());
    showExposureArea(point);
    const auto device = viewPointToDevicePoint(point);
    // The markers have moved by now even if the point has no device position; only the camera is
    // then left as it was.
    if (device) setPointsOfInterest(device, device);
}

void UIController::handleTwoPointTap(QPointF first, QPointF second) {
    const auto store = settings();
    if (!store) return;
    const auto mode = storedFocusingMode(*store);
    // Only a stored integer other than 1 refuses the gesture. A missing or non-integer mode lets
    // it through, while having no store at all does not.
    if (mode && *mode != 1) return;
    if (areaFadeTimer) areaFadeTimer->invalidate();
    focusAndExposureInOnePoint.setIfChanged(false);
    showFocusArea(first);
    if (manualSettings)
        updateAreasVisibility(manualSettings->focusState.value(), manualSettings->isoState.value(),
                              manualSettings->shutterState.value());
    showExposureArea(second);
    const auto focus = viewPointToDevicePoint(first);
    const auto exposure = viewPointToDevicePoint(second);
    // Both points or neither: if one cannot be converted, the camera does not get the other alone.
    if (focus && exposure) setPointsOfInterest(focus, exposure);
}

bool UIController::isPanAllowed() const {
    const auto store = settings();
    if (!store) return false;
    // An empty optional differs from 3, so a pan is allowed when no mode is stored. Mode 3 refuses
    // it, and so does a missing store.
    return storedFocusingMode(*store) != std::optional<std::int64_t>(3);
}

void UIController::panBegan(QPointF point) {
    if (!isPanAllowed()) return;
    // Cleared first, so a pan that starts on neither marker drags nothing instead of the marker
    // chosen by the previous pan.
    currentArea = AreaType::unknown;
    if (areaFadeTimer) areaFadeTimer->invalidate();
    // The focus marker wins where the two overlap.
    if (!focusArea->isHidden() && focusArea->frame().contains(point)) {
        currentArea = AreaType::focus;
        focusArea->setAlpha(1);
    } else if (!exposureArea->isHidden() && exposureArea->frame().contains(point)) {
        currentArea = AreaType::exposure;
        exposureArea->setAlpha(1);
    }
}

void UIController::panChanged(QPointF point) {
    if (isPanAllowed()) dragArea(point);
}

void UIController::panEnded(QPointF point) {
    // The release point is applied too, so the marker and the camera both end where the finger
    // left.
    if (isPanAllowed()) dragArea(point);
}

void UIController::dragArea(QPointF point) {
    switch (currentArea) {
    case AreaType::exposure: {
        exposureArea->setCenter(point);
        exposureArea->setAlpha(1);
        // Focus goes as empty, so dragging the exposure marker leaves the focus point where it is.
        setPointsOfInterest(std::nullopt, viewPointToDevicePoint(point));
        break;
    }
    case AreaType::focus: {
        focusArea->setCenter(point);
        focusArea->setAlpha(1);
        const auto device = viewPointToDevicePoint(point);
        // While the focus marker stands for both, exposure follows it.
        const bool both = isExposureEffectivelyAutomatic() && exposureArea->isHidden();
        setPointsOfInterest(device, both ? device : std::nullopt);
        break;
    }
    case AreaType::unknown:
        break;
    }
}

void UIController::handleLongPress(QPointF point) {
    ui::SelectionFeedbackGenerator().selectionChanged();
    // The markers jump to half size at once and then grow back, which gives the pop. Both are
    // handled, whether or not they are visible.
    for (ui::ImageView* marker : {focusArea, exposureArea})
        marker->setTransform(ui::Transform::identity().scaled(0.5, 0.5));
    ui::animate(markerPopDuration, [this] {
        focusArea->setTransform(ui::Transform::identity());
        exposureArea->setTransform(ui::Transform::identity());
    });

    const auto camera = cameraController();
    if (!camera) return;
    const auto device = viewPointToDevicePoint(point);
    if (!device) return;
    // Faces are tried before objects. The press is compared in device coordinates, edges included,
    // and the first face that contains it wins and ends the method.
    for (const FaceBBoxType& face : trackedFaces) {
        const Rect& r = face.rect;
        if (device->x >= r.minX() && device->x <= r.maxX() && device->y >= r.minY() &&
            device->y <= r.maxY()) {
            camera->trackedFaceID.setIfChanged(face.id);
            camera->setLastObservation(nullptr);
            camera->updateTrackingState();
            return;
        }
    }
    // The square is centred on the press itself; one wholly outside the
    // picture has nothing to follow.
    const double h = focusArea->bounds().width() / 2;
    // The square is as wide as the focus marker. With a marker 80 wide, h is 40, and a press at
    // (100, 200) gives a square from (60, 160) to (140, 240).
    const QRectF square(point.x() - h, point.y() - h, 2 * h, 2 * h);
    if (!square.intersects(gestureRecognizerView->activeRect())) return;
    const auto d1 = viewPointToDevicePoint(square.topLeft());
    const auto d2 = viewPointToDevicePoint(square.bottomRight());
    // The y values are turned over for the tracker: a device y of 0.25 is passed as 0.75.
    camera->startObjectTracking(d1->x, 1 - d1->y, d2->x, 1 - d2->y);
}

void UIController::handleDoubleTap() {
    if (const auto link = delegate()) link->resetToAutomatic();
}
