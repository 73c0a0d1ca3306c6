#pragma once
// Runs tracking requests over the frames of one sequence and keeps each
// followed object's state (its appearance and last place) from frame to
// frame, keyed by the observation's identifier. A new handler knows nothing:
// the first request for an object takes its look from the given box, later
// ones search for it near where it was last seen (template matching in a
// search window, on a reduced picture).
//
// Frames are bi-planar Y'CbCr (the luma plane is read), one-byte or BGRA
// pixel buffers, read as they are (no orientation applied). perform() is
// not reentrant; one handler serves one queue.

#include "platform/media/PixelBuffer.h"
#include "platform/vision/TrackObjectRequest.h"
#include "platform/vision/VisionError.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vision {

class SequenceRequestHandler {
public:
    static constexpr std::size_t maximumTrackers = 16;

    SequenceRequestHandler();
    ~SequenceRequestHandler();
    SequenceRequestHandler(const SequenceRequestHandler&) = delete;
    SequenceRequestHandler& operator=(const SequenceRequestHandler&) = delete;

    /// Performs every request on the frame, in order, each completion running
    /// before the next request. Gives the first request's error, if any.
    std::optional<VisionError> perform(const std::vector<TrackObjectRequestPtr>& requests,
                                       const std::shared_ptr<media::PixelBuffer>& image);

    /// Objects being followed.
    std::size_t trackerCount() const { return trackers_.size(); }

    struct Tracker;

private:
    std::optional<VisionError> performOne(TrackObjectRequest& request, const cv::Mat& gray);

    std::map<std::uint64_t, std::unique_ptr<Tracker>> trackers_;
    cv::Mat grayScratch_;
};

} // namespace vision
