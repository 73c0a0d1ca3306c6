/*
 * Feeds an object tracker made-up frames in which a textured square sits at a known place, and
 * compares the boxes it returns with that place. Each step hands the previous result back as the
 * next input, while the handler keeps its tracker for the object between calls. A handler's first
 * call takes the given box as it is; later calls search the image. Boxes are fractions of the
 * frame measured from the bottom left, pixels count from the top left, so conversions flip y.
 */
#include "platform/vision/SequenceRequestHandler.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

using namespace vision;

namespace {

constexpr int W = 640;
constexpr int H = 480;

/// A frame of a textured square (side 60) with its top-left corner at
/// (x, y) pixels on a quiet background, as a padded 420f buffer.
media::PixelBufferPtr frame(int x, int y, bool withObject = true) {
    auto buffer = media::PixelBuffer::create(W, H, media::PixelFormat::yuv420BiPlanarFullRange, {64, 32});
    // Held while the plane is written and released when the function returns. The cv::Mat is a
    // view of the buffer's memory, so drawing into it fills the frame.
    media::PixelBufferLock lock(*buffer);
    cv::Mat luma = buffer->planeMat(0);
    // A faint slope from 90 to 117, since (479 + 639) / 40 is 27: too little structure to be taken
    // for the square.
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            luma.at<std::uint8_t>(r, c) = std::uint8_t(90 + (r + c) / 40);
    if (withObject) {
        cv::Mat patch(60, 60, CV_8UC1);
        // The fixed seed gives the same texture in each frame; with a new one each time there
        // would be nothing to recognise.
        cv::RNG rng(7);
        rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(patch, patch, cv::Size(5, 5), 1.2);
        // The square must lie wholly inside the frame, x up to 580 and y up to 420, or OpenCV
        // throws on the rectangle.
        patch.copyTo(luma(cv::Rect(x, y, 60, 60)));
    }
    return buffer;
}

/// The box of a 60-pixel square at (x, y) in the tracker's space.
NormalizedRect boxAt(double x, double y) {
    // For (100, 120) the bottom edge is at row 180, so y = 1 - 180/480 = 0.625, with x = 0.15625,
    // width 0.09375 and height 0.125.
    return {x / W, 1.0 - (y + 60) / H, 60.0 / W, 60.0 / H};
}

// What one call produced: the error perform() returned, the first result the completion saw (null
// on failure), and how often the completion ran.
struct Step {
    std::optional<VisionError> error;
    DetectedObjectObservationPtr result;
    int completions = 0;
};

Step track(SequenceRequestHandler& handler, const DetectedObjectObservationPtr& input,
           const media::PixelBufferPtr& image, RequestTrackingLevel level = RequestTrackingLevel::fast) {
    Step step;
    // Captures the local step by reference, which holds only because perform() runs the completion
    // before it returns.
    auto request = std::make_shared<TrackObjectRequest>(input, [&](TrackObjectRequest& r, const auto& error) {
        ++step.completions;
        if (!error && !r.results().empty()) step.result = r.results().front();
    });
    request->setTrackingLevel(level);
    step.error = handler.perform({request}, image);
    return step;
}

} // namespace

TEST(ObjectTracker, FollowsAMovingObject) {
    for (auto level : {RequestTrackingLevel::fast, RequestTrackingLevel::accurate}) {
        SequenceRequestHandler handler;
        auto observation = DetectedObjectObservation::create(boxAt(100, 120));
        for (int i = 0; i < 25; ++i) {
            const int x = 100 + 7 * i, y = 120 + 4 * i;
            auto step = track(handler, observation, frame(x, y), level);
            ASSERT_FALSE(step.error) << toString(*step.error);
            ASSERT_EQ(step.completions, 1);
            ASSERT_TRUE(step.result);
            // The identifier survives from step to step, which is how results can be told to
            // belong to the same object.
            EXPECT_EQ(step.result->uuid(), observation->uuid());
            EXPECT_GT(step.result->confidence(), 0.6f) << "frame " << i;
            const auto b = step.result->boundingBox();
            EXPECT_NEAR(b.x * W, x, 3.0) << "frame " << i;
            // Turns the box's y back into a row from the top: (1 - 0.625 - 0.125) * 480 = 120.
            EXPECT_NEAR((1.0 - b.y - b.height) * H, y, 3.0) << "frame " << i;
            // The tracker moves the box but does not resize it, hence the far tighter tolerance
            // than for the position.
            EXPECT_NEAR(b.width * W, 60, 1e-6);
            observation = step.result;
        }
        // 25 steps of one chain share a single tracker.
        EXPECT_EQ(handler.trackerCount(), 1u);
    }
}

TEST(ObjectTracker, ConfidenceFallsWhenTheObjectIsGone) {
    SequenceRequestHandler handler;
    auto observation = DetectedObjectObservation::create(boxAt(200, 200));
    observation = track(handler, observation, frame(200, 200)).result;
    ASSERT_TRUE(observation);
    // The first call has nothing to compare with, so it reports full confidence.
    EXPECT_FLOAT_EQ(observation->confidence(), 1.0f);
    auto step = track(handler, observation, frame(0, 0, false));
    // Losing the object is no error: a result still comes, and its low confidence is the only
    // sign.
    ASSERT_TRUE(step.result);
    EXPECT_LT(step.result->confidence(), 0.3f);
}

TEST(ObjectTracker, ANewHandlerStartsOverFromTheGivenBox) {
    SequenceRequestHandler first;
    auto observation = DetectedObjectObservation::create(boxAt(100, 100));
    observation = track(first, observation, frame(100, 100)).result;
    observation = track(first, observation, frame(110, 100)).result;
    ASSERT_TRUE(observation);

    // The object jumped away; a fresh handler takes the box as it is.
    SequenceRequestHandler second;
    auto step = track(second, observation, frame(400, 300));
    ASSERT_TRUE(step.result);
    // Exactly the input box, near (110, 100), although the square is now at (400, 300): on its
    // first call the handler does not search.
    EXPECT_EQ(step.result->boundingBox(), observation->boundingBox());
    EXPECT_FLOAT_EQ(step.result->confidence(), 1.0f);
}

TEST(ObjectTracker, LastFrameEndsTheSequence) {
    SequenceRequestHandler handler;
    auto request = std::make_shared<TrackObjectRequest>(DetectedObjectObservation::create(boxAt(50, 50)));
    EXPECT_FALSE(handler.perform({request}, frame(50, 50)));
    EXPECT_EQ(handler.trackerCount(), 1u);
    request->setInputObservation(request->results().front());
    // Set before the call, so this frame is still processed and the tracker is let go afterwards.
    request->setLastFrame(true);
    EXPECT_FALSE(handler.perform({request}, frame(52, 50)));
    EXPECT_EQ(handler.trackerCount(), 0u);
}

TEST(ObjectTracker, BadInputIsAnError) {
    auto depth = media::PixelBuffer::create(64, 48, media::PixelFormat::depthFloat16);
    // A box beginning at 1.2 lies right of the frame, whose range is 0 to 1. NaN needs its own
    // case because every ordering comparison with it is false, so a plain range test can let it
    // through.
    struct Case {
        const char* name;
        DetectedObjectObservationPtr input;
        media::PixelBufferPtr image;
        VisionErrorCode code;
    } cases[] = {
        {"no image", DetectedObjectObservation::create(boxAt(10, 10)), nullptr,
         VisionErrorCode::invalidImage},
        {"depth image", DetectedObjectObservation::create(boxAt(10, 10)), depth,
         VisionErrorCode::invalidImage},
        {"no input", nullptr, frame(10, 10), VisionErrorCode::invalidArgument},
        {"empty box", DetectedObjectObservation::create({0.2, 0.2, 0, 0.1}), frame(10, 10),
         VisionErrorCode::invalidArgument},
        {"box outside", DetectedObjectObservation::create({1.2, 0.2, 0.1, 0.1}), frame(10, 10),
         VisionErrorCode::invalidArgument},
        {"nan box", DetectedObjectObservation::create({std::nan(""), 0.2, 0.1, 0.1}), frame(10, 10),
         VisionErrorCode::invalidArgument},
    };
    for (const auto& c : cases) {
        SequenceRequestHandler handler;
        auto step = track(handler, c.input, c.image);
        ASSERT_TRUE(step.error) << c.name;
        EXPECT_EQ(step.error->code, c.code) << c.name;
        EXPECT_FALSE(step.error->description.empty()) << c.name;
        EXPECT_EQ(step.completions, 1) << c.name << ": the completion hears of the failure";
        EXPECT_FALSE(step.result) << c.name;
    }
}

TEST(ObjectTracker, LimitsTheNumberOfObjects) {
    SequenceRequestHandler handler;
    auto image = frame(10, 10);
    // Each observation is newly created, so each takes a tracker of its own, even though
    // neighbouring boxes are one pixel apart and share an image.
    for (std::size_t i = 0; i < SequenceRequestHandler::maximumTrackers; ++i)
        ASSERT_FALSE(track(handler, DetectedObjectObservation::create(boxAt(10 + i, 10)), image).error);
    // Box and image are both valid, which leaves the number of trackers as the only ground for
    // refusal.
    auto step = track(handler, DetectedObjectObservation::create(boxAt(300, 10)), image);
    ASSERT_TRUE(step.error);
    EXPECT_EQ(step.error->code, VisionErrorCode::tooManyTrackers);
}
