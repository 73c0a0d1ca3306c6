// A capture completes exactly once in every case: after the last expected
// photo is saved, after did-finish-capture when photos failed or fewer came,
// never twice for extra photos, and never before a save has finished.

#include "PhotoTestSupport.h"

#include "imaging/PhotoCaptureDelegate.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/gpu/Testing.h"
#include "platform/photos/PhotoLibrary.h"

#include <gtest/gtest.h>

namespace {

// Drives a delegate by calling its capture callbacks by hand. Work it queues waits for drain(), so
// a test can look at the state between a callback and the end of a save.
class Completion : public ::testing::Test {
protected:
    // Declared first, so it is in place before the library and output are made and is removed only
    // after them.
    dispatch::ScopedManualScheduler scheduler;
    TestLibrary library{photos::AuthorizationStatus::authorized};
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    capture::PhotoOutputPtr output = capture::PhotoOutput::create();
    CallbackLog log;

    void SetUp() override {
        // Authorization is queued work too. The library is handed a way to drain the scheduler so
        // that the answer arrives before the test begins.
        library.authorize([this] { scheduler->runUntilIdle(); });
    }

    std::shared_ptr<PhotoCaptureDelegate> make(MediaType format, std::int64_t id = 41) {
        CaptureData data;
        data.uniqueID = id;
        data.format = format;
        data.crop = CropType::crop_16x9;
        PhotoCaptureDelegate::Services services;
        services.settings = settings;
        services.library = library.library();
        services.reportFailure = log.messageSink();
        return PhotoCaptureDelegate::create(data, log.callbacks(), services);
    }

    void drain() { scheduler->runUntilIdle(); }
};

} // namespace

TEST_F(Completion, OneProcessedPhotoCompletesAfterItsSave) {
    auto d = make(MediaType::jpg);
    // Before the capture announces anything, the count comes from the format: one file for plain
    // JPEG.
    EXPECT_EQ(d->maxImageCount(), 1);
    d->willCapturePhoto(*output, resolvedExpecting(1));
    d->didFinishProcessingPhoto(*output, makeProcessedPhoto(makeCodedBGRA(64, 48), 6), std::nullopt);
    d->didFinishCapture(*output, resolvedExpecting(1), std::nullopt);
    // The save is still on the library's queue.
    EXPECT_EQ(log.completedCount(), 0);
    // Runs the queued save. Only its end counts the photo, although did-finish-capture came
    // earlier.
    drain();
    // Comparing the whole list checks two things at once: one completion, and the right capture
    // id.
    EXPECT_EQ(log.completed, std::vector<std::int64_t>{41});
    EXPECT_EQ(log.willCapture, 1);
    EXPECT_EQ(log.finishCapture, 1);
    EXPECT_EQ(library.assets().size(), 1u);
    EXPECT_EQ(log.messageCount(), 0u);
}

TEST_F(Completion, RawPlusProcessedCompletesOnceAfterTheSecondCount) {
    auto d = make(MediaType::dng_jpg);
    d->willCapturePhoto(*output, resolvedExpecting(2));
    EXPECT_EQ(d->maxImageCount(), 2);
    d->didFinishProcessingPhoto(*output, makeRawPhoto(6, 64, 48, 1, 2), std::nullopt);
    drain();
    // The first photo is saved by now, but one of two is not enough and the capture has not been
    // reported as finished.
    EXPECT_EQ(log.completedCount(), 0);
    d->didFinishProcessingPhoto(*output, makeProcessedPhoto(makeCodedBGRA(64, 48), 6, 2, 2), std::nullopt);
    d->didFinishCapture(*output, resolvedExpecting(2), std::nullopt);
    drain();
    EXPECT_EQ(log.completedCount(), 1);
    EXPECT_EQ(d->currentImageCount(), 2);
    EXPECT_EQ(library.assets().size(), 2u);
}

TEST_F(Completion, TheExpectedCountIsTakenAsAnnounced) {
    // The format alone would give 1, so 0 and 3 show that the announced number replaces it, in
    // both directions.
    for (const int expected : {0, 1, 3}) {
        auto d = make(MediaType::jpg);
        d->willCapturePhoto(*output, resolvedExpecting(expected));
        EXPECT_EQ(d->maxImageCount(), expected);
    }
    // Announcing none does not end the capture while a photo that came is
    // still being saved.
    auto d = make(MediaType::jpg, 77);
    d->willCapturePhoto(*output, resolvedExpecting(0, 77));
    d->didFinishProcessingPhoto(*output, makeProcessedPhoto(makeCodedBGRA(32, 24), 1), std::nullopt);
    d->didFinishCapture(*output, resolvedExpecting(0, 77), std::nullopt);
    EXPECT_FALSE(d->isCompleted());
    drain();
    EXPECT_EQ(log.completed, std::vector<std::int64_t>{77});
    EXPECT_EQ(library.assets().size(), 1u);
}

TEST_F(Completion, EveryShapeOfCaptureCompletesExactlyOnce) {
    // One row per course a capture can take. The last number counts the library assets the case
    // adds, which can be fewer than the photos delivered: a RAW photo for a JPEG capture is
    // counted but not saved.
    struct Case {
        const char* name;
        MediaType format;
        int expected;
        std::vector<int> photos; // 0 processed, 1 RAW, 2 failed processed, 3 failed RAW
        bool finishCapture;
        int saved;
    };
    const Case cases[] = {
        {"all photos failed", MediaType::dng_heic, 2, {3, 2}, true, 0},
        {"failed RAW, processed saved", MediaType::dng_jpg, 2, {3, 0}, true, 1},
        {"fewer photos than expected", MediaType::dng_jpg, 2, {0}, true, 1},
        {"no photo at all", MediaType::heic, 1, {}, true, 0},
        {"extra photo", MediaType::jpg, 1, {0, 0}, true, 2},
        {"extra photo without finish", MediaType::jpg, 1, {0, 0}, false, 2},
        {"RAW for a format without RAW", MediaType::jpg, 2, {1, 0}, true, 1},
        {"no file type for the format", MediaType::png, 1, {0}, true, 0},
        {"none announced, one delivered", MediaType::jpg, 0, {0}, true, 1},
        {"none announced, none delivered", MediaType::jpg, 0, {}, true, 0},
    };
    // Each case gets an id of its own, starting at 101, so a completion from an earlier delegate
    // could not pass for this one.
    std::int64_t id = 100;
    // The cases share one library, so each is judged by the growth since the one before and not by
    // the total.
    std::size_t assetsBefore = library.assets().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.completed.clear();
        auto d = make(c.format, ++id);
        d->willCapturePhoto(*output, resolvedExpecting(c.expected, id));
        for (int kind : c.photos) {
            capture::CapturePhoto photo = kind == 0   ? makeProcessedPhoto(makeCodedBGRA(32, 24), 1)
                                          : kind == 1 ? makeRawPhoto(1, 32, 24)
                                                      : makeFailedPhoto(kind == 3);
            d->didFinishProcessingPhoto(*output, photo, std::nullopt);
        }
        // Left out in one case, where the capture must complete through the photo count alone.
        if (c.finishCapture) d->didFinishCapture(*output, resolvedExpecting(c.expected, id), std::nullopt);
        drain();
        EXPECT_EQ(log.completed, std::vector<std::int64_t>{id});
        EXPECT_TRUE(d->isCompleted());
        const std::size_t assetsNow = library.assets().size();
        EXPECT_EQ(assetsNow - assetsBefore, static_cast<std::size_t>(c.saved));
        assetsBefore = assetsNow;
        // A late callback changes nothing.
        d->didFinishCapture(*output, resolvedExpecting(c.expected, id), std::nullopt);
        // Counts one photo more after the end. Together with the repeated finish it shows that a
        // completed delegate does not call back again.
        d->countProcessedPhoto();
        drain();
        EXPECT_EQ(log.completed.size(), 1u);
    }
}

TEST_F(Completion, WithoutGpuEveryPhotoIsCountedAndReported) {
    // Declared outside the block so that the delegate outlives the scope without a device.
    std::shared_ptr<PhotoCaptureDelegate> d;
    {
        // The GPU is missing only while the delegate is made. The photo comes later and still
        // fails, so the outcome is settled at creation.
        gpu::testing::ScopedNoDevice noDevice;
        d = make(MediaType::heic);
    }
    d->willCapturePhoto(*output, resolvedExpecting(1));
    d->didFinishProcessingPhoto(*output, makeProcessedPhoto(makeCodedBGRA(32, 24), 1), std::nullopt);
    drain();
    EXPECT_EQ(log.completedCount(), 1);
    // The capture still completes, and the user gets one message for the lost photo instead of a
    // silent gap.
    EXPECT_EQ(log.messageCount(), 1u);
    EXPECT_TRUE(library.resourceFiles().empty());
}
