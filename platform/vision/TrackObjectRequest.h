#pragma once
// A request to find, in the next frame of a sequence, the object of its input
// observation. The completion handler runs inside the handler's perform(),
// before it returns, with the request (its results filled) and no error; a
// request that fails gets the error instead and no results.

#include "platform/vision/DetectedObjectObservation.h"
#include "platform/vision/VisionError.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vision {

/// fast searches a coarser picture; accurate a finer one.
enum class RequestTrackingLevel { accurate = 0, fast = 1 };

class TrackObjectRequest {
public:
    using CompletionHandler = std::function<void(TrackObjectRequest&, const std::optional<VisionError>&)>;

    TrackObjectRequest(DetectedObjectObservationPtr inputObservation,
                       CompletionHandler completionHandler = {})
        : input_(std::move(inputObservation)), completion_(std::move(completionHandler)) {}

    const DetectedObjectObservationPtr& inputObservation() const { return input_; }
    void setInputObservation(DetectedObjectObservationPtr observation) { input_ = std::move(observation); }
    RequestTrackingLevel trackingLevel() const { return level_; }
    void setTrackingLevel(RequestTrackingLevel level) { level_ = level; }
    /// Ends the object's sequence after this frame.
    bool isLastFrame() const { return lastFrame_; }
    void setLastFrame(bool last) { lastFrame_ = last; }

    /// The observations of the last perform: one, or none after an error.
    const std::vector<DetectedObjectObservationPtr>& results() const { return results_; }
    const CompletionHandler& completionHandler() const { return completion_; }

private:
    friend class SequenceRequestHandler;
    DetectedObjectObservationPtr input_;
    CompletionHandler completion_;
    RequestTrackingLevel level_ = RequestTrackingLevel::accurate;
    bool lastFrame_ = false;
    std::vector<DetectedObjectObservationPtr> results_;
};

using TrackObjectRequestPtr = std::shared_ptr<TrackObjectRequest>;

} // namespace vision
