// Object tracking and face metadata.
//
// Coordinates: the tracker works in the frame's normalised coordinates with
// the origin at the bottom left; the device's points of interest have theirs
// at the top left. A device rectangle with origin (x, y) and height h is the
// tracker rectangle with origin (x, 1 - y - h), and back the same way.

#include "core/CameraController.h"

#include "platform/vision/SequenceRequestHandler.h"
#include "platform/vision/TrackObjectRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

/// Below this confidence the object counts as lost.
constexpr float trackingConfidenceThreshold = 0.3f;

double unit(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5;
}

} // namespace

bool CameraController::replaceLastObservation(const ObservationPtr& expected, ObservationPtr replacement) {
    std::lock_guard lock(lastObservationMutex_);
    const auto current = lastObservation_.value();
    if (!current || !expected || current->uuid() != expected->uuid()) return false;
    lastObservation_.setIfChanged(std::move(replacement));
    return true;
}

void CameraController::startObjectTracking(double x1, double y1, double x2, double y2) {
    setLastObservation(nullptr);
    trackedFaceID.setIfChanged(-1);
    if (x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0) return;
    // The corners come in device x and tracker y. The box's origin in the
    // tracker's bottom-left space is its lower edge: the smaller y.
    const double left = unit(std::min(x1, x2));
    const double right = unit(std::max(x1, x2));
    const double bottom = unit(std::min(y1, y2));
    const double top = unit(std::max(y1, y2));
    setLastObservation(vision::DetectedObjectObservation::create({left, bottom, right - left, top - bottom}));
    updateTrackingState();
}

void CameraController::trackObject(const std::shared_ptr<media::PixelBuffer>& image,
                                   const ObservationPtr& observation) {
    if (!visionSequenceHandler_) visionSequenceHandler_ = std::make_shared<vision::SequenceRequestHandler>();
    auto request = std::make_shared<vision::TrackObjectRequest>(
        observation,
        [this, observation](vision::TrackObjectRequest& r, const std::optional<vision::VisionError>&) {
            handleTrackingResult(r, observation);
        });
    request->setTrackingLevel(vision::RequestTrackingLevel::fast);
    if (const auto error = visionSequenceHandler_->perform({request}, image)) {
        std::fprintf(stderr, "Throws: %s\n", vision::toString(*error).c_str());
        if (error->code == vision::VisionErrorCode::invalidArgument) {
            // The box will never be tracked: end the tracking (once)
            // instead of failing on every frame.
            replaceLastObservation(observation, nullptr);
            updateTrackingState();
            return;
        }
        // The tracker's history goes; the next frame starts a new sequence
        // from the observation, which stays.
        visionSequenceHandler_ = std::make_shared<vision::SequenceRequestHandler>();
    }
}

void CameraController::handleTrackingResult(const vision::TrackObjectRequest& request,
                                            const ObservationPtr& requested) {
    if (!lastObservation()) return;
    const auto& results = request.results();
    if (results.empty() || !results.front()) return;
    const auto& observation = results.front();

    // A result only counts for the tracking it was asked for: a tap that
    // ended tracking, or a new target, is not undone by a late result.
    if (!replaceLastObservation(requested, observation)) return;

    if (observation->confidence() < trackingConfidenceThreshold) {
        replaceLastObservation(observation, nullptr);
        updateTrackingState();
        return;
    }
    const auto box = observation->boundingBox();
    const Point centre{unit(box.midX()), unit(1.0 - box.midY())};
    if (focusingMode == FocusingModeType::standard) setPointsOfInterest(centre, false, centre, false);
    toDelegate([centre](CameraControllerDelegate& d) { d.moveFocusAndExposureAreas(centre); });
}

void CameraController::resetTracking() {
    setLastObservation(nullptr);
    trackedFaceID.setIfChanged(-1);
    updateTrackingState();
    setPointsOfInterest({0.5, 0.5}, false, {0.5, 0.5}, false);
    toDelegate([](CameraControllerDelegate& d) {
        d.resetFocusAndExposureAreas();
        d.updateTrackedFaces({});
    });
}

void CameraController::didOutputMetadataObjects(capture::MetadataOutput&,
                                                const std::vector<capture::MetadataObjectPtr>& objects,
                                                capture::CaptureConnection&) {
    handleFaceMetadata(objects);
}

void CameraController::handleFaceMetadata(const std::vector<capture::MetadataObjectPtr>& objects) {
    std::vector<const capture::FaceObject*> faces;
    faces.reserve(objects.size());
    for (const auto& object : objects) {
        const auto* face = dynamic_cast<const capture::FaceObject*>(object.get());
        // A delivery holding anything but faces is ignored whole.
        if (!face || face->type() != capture::MetadataObjectType::face) return;
        faces.push_back(face);
    }
    if (faces.empty()) {
        trackedFaceID.setIfChanged(-1);
        updateTrackingState();
        toDelegate([](CameraControllerDelegate& d) { d.updateTrackedFaces({}); });
        return;
    }

    std::vector<FaceBBoxType> boxes;
    boxes.reserve(faces.size());
    int followed = -1;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        boxes.push_back(FaceBBoxType{faces[i]->bounds(), faces[i]->faceID(), false});
        if (faces[i]->faceID() == trackedFaceID.value()) followed = int(i);
    }
    if (followed < 0) {
        trackedFaceID.setIfChanged(-1);
        updateTrackingState();
        toDelegate([boxes = std::move(boxes)](CameraControllerDelegate& d) { d.updateTrackedFaces(boxes); });
        return;
    }
    auto& face = boxes[std::size_t(followed)];
    face.tracked = true;
    trackedFaceID.setIfChanged(face.id);
    const Point centre{unit(face.rect.midX()), unit(face.rect.midY())};
    setPointsOfInterest(centre, false, centre, false);
    toDelegate([centre, boxes = std::move(boxes)](CameraControllerDelegate& d) {
        d.moveFocusAndExposureAreas(centre);
        d.updateTrackedFaces(boxes);
    });
}
