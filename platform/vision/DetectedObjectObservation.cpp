/*
 * Builds observations that are not changed afterwards. The identifier links sightings: create()
 * draws a fresh number, continuing() copies that of the previous sighting.
 */
#include "platform/vision/DetectedObjectObservation.h"

#include <atomic>

namespace vision {

namespace {
// Starts at 1, apart from the 0 of an unset observation; atomic, so threads draw different
// numbers.
std::atomic<std::uint64_t> nextUUID{1};
}

DetectedObjectObservationPtr DetectedObjectObservation::create(NormalizedRect boundingBox) {
    std::shared_ptr<DetectedObjectObservation> o(new DetectedObjectObservation);
    o->box_ = boundingBox;
    o->confidence_ = 1;
    o->uuid_ = nextUUID.fetch_add(1);
    return o;
}

DetectedObjectObservationPtr DetectedObjectObservation::continuing(const DetectedObjectObservation& previous,
                                                                   NormalizedRect boundingBox,
                                                                   float confidence) {
    std::shared_ptr<DetectedObjectObservation> o(new DetectedObjectObservation);
    o->box_ = boundingBox;
    o->confidence_ = confidence;
    o->uuid_ = previous.uuid_;
    return o;
}

} // namespace vision
