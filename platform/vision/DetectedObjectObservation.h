#pragma once
// One object found in a frame: its box and how sure the finder is. The
// identifier stays the same while one tracker follows the object, so a
// result handed back as the next request's input continues its sequence.

#include "platform/vision/Geometry.h"

#include <cstdint>
#include <memory>

namespace vision {

class DetectedObjectObservation;
using DetectedObjectObservationPtr = std::shared_ptr<const DetectedObjectObservation>;

class DetectedObjectObservation {
public:
    /// A new object (new identifier) with confidence 1.
    static DetectedObjectObservationPtr create(NormalizedRect boundingBox);
    /// A later sighting of the same object.
    static DetectedObjectObservationPtr continuing(const DetectedObjectObservation& previous,
                                                   NormalizedRect boundingBox, float confidence);

    NormalizedRect boundingBox() const { return box_; }
    /// 0 (lost) to 1 (certain).
    float confidence() const { return confidence_; }
    std::uint64_t uuid() const { return uuid_; }

private:
    DetectedObjectObservation() = default;
    NormalizedRect box_;
    float confidence_ = 1;
    std::uint64_t uuid_ = 0;
};

} // namespace vision
