// The program's way of running: real threads, frames from the session's
// timer, photos on the output's queue, all at once.

#include "TestSupport.h"

#include "platform/capture/DataOutputSynchronizer.h"
#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/capture/VideoDataOutput.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace capture;
using namespace capture::test;

namespace {

struct Counter : DataOutputSynchronizerDelegate, PhotoCaptureDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    int collections = 0, photos = 0, finished = 0;
    void didOutputSynchronizedDataCollection(DataOutputSynchronizer&,
                                             const SynchronizedDataCollection& c) override {
        std::lock_guard lock(mutex);
        collections += c.count() == 2;
        changed.notify_all();
    }
    void didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& p,
                                  const std::optional<CaptureError>&) override {
        std::lock_guard lock(mutex);
        photos += p.pixelBuffer() != nullptr;
    }
    void didFinishCapture(PhotoOutput&, const ResolvedPhotoSettings&,
                          const std::optional<CaptureError>&) override {
        std::lock_guard lock(mutex);
        ++finished;
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
};

} // namespace

TEST(Threaded, FramesFlowWhileTheCameraIsReconfiguredAndPhotosAreTaken) {
#if defined(__SANITIZE_THREAD__)
    cv::setNumThreads(0); // OpenCV's own pool is invisible to the race detector
#endif
    auto previous = dispatch::Scheduler::install(std::make_shared<dispatch::ThreadedScheduler>(4));
    {
        useTestProfile();
        auto video = VideoDataOutput::create();
        auto depth = DepthDataOutput::create();
        auto photo = PhotoOutput::create();
        Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {video, depth, photo});
        EXPECT_TRUE(rig.session->automaticFrameDelivery());
        auto counter = std::make_shared<Counter>();
        auto sync = DataOutputSynchronizer::create({video, depth});
        sync->setDelegate(counter, dispatch::makeSerialQueue("vantorelle.video-queue"));
        rig.start();
        EXPECT_TRUE(counter->waitFor([&] { return counter->collections >= 5; }));
        // Device changes from another thread while frames render.
        for (int i = 0; i < 20; ++i) {
            Locked lock(*rig.device);
            rig.device->setVideoZoomFactor(1 + i % 3);
            rig.device->setExposureTargetBias(float(i % 5) - 2);
            rig.device->setFocusPointOfInterest({0.3 + 0.02 * i, 0.5});
            rig.device->setFocusMode(FocusMode::continuousAutoFocus);
        }
        for (int i = 0; i < 3; ++i)
            photo->capturePhoto(PhotoSettings(ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32)),
                                counter);
        EXPECT_TRUE(counter->waitFor([&] { return counter->finished == 3; }));
        const int before = counter->collections;
        EXPECT_TRUE(counter->waitFor([&] { return counter->collections >= before + 3; }));
        rig.session->stopRunning();
        EXPECT_EQ(counter->photos, 3);
        EXPECT_FALSE(rig.session->isRunning.value());
    }
    dispatch::Scheduler::install(previous);
}

// The next capture's photo is rendered while the callback queue still
// delivers the one before; a third waits until one of the two is delivered.
// The callbacks still come capture by capture. The renders pause (their
// working memory unused until a delivery ends) once the second has filled
// the road, not after the first.
TEST(Threaded, TheNextPhotoIsRenderedWhileTheOneBeforeIsDelivered) {
    static std::atomic<int> pauses{0};
    pauses = 0;
    PhotoOutput::setRendersPausedHook([] { ++pauses; });
#if defined(__SANITIZE_THREAD__)
    cv::setNumThreads(0);
#endif
    auto previous = dispatch::Scheduler::install(std::make_shared<dispatch::ThreadedScheduler>(4));
    {
        useTestProfile();
        auto photo = PhotoOutput::create();
        Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {photo});
        rig.start();

        // Holds the first photo's delivery until the second has been rendered.
        struct HoldingLog : CaptureLog {
            std::weak_ptr<PhotoOutput> output;
            std::int64_t held = 0;
            bool secondRendered = false;
            int awaitingOnceTheRendersRan = -1;
            int pausesOnceTwoWait = -1;
            void didFinishProcessingPhoto(PhotoOutput& o, const CapturePhoto& p,
                                          const std::optional<CaptureError>& e) override {
                if (p.resolvedSettings().uniqueID == held) {
                    // A guard against a hang, not a timing check.
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (o.photosAwaitingDelivery() < 2 && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    secondRendered = o.photosAwaitingDelivery() == 2;
                    pausesOnceTwoWait = pauses.load();
                    // Whatever the render queue was given has run now.
                    o.renderQueue()->sync([] {});
                    awaitingOnceTheRendersRan = o.photosAwaitingDelivery();
                }
                CaptureLog::didFinishProcessingPhoto(o, p, e);
            }
        };
        auto log = std::make_shared<HoldingLog>();
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 3; ++i) {
            PhotoSettings s(ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32));
            ids.push_back(s.uniqueID());
            if (i == 0) log->held = s.uniqueID();
            photo->capturePhoto(s, log);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto finished = [&] {
            std::lock_guard lock(log->mutex);
            return log->calls.size() == ids.size() * 5;
        };
        while (!finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rig.session->stopRunning();

        EXPECT_TRUE(log->secondRendered) << "the second photo waited for the first one's delivery";
        // One in its delivery, the next one rendered: a third waits.
        EXPECT_EQ(log->awaitingOnceTheRendersRan, 2) << "a third photo was rendered while two waited";
        EXPECT_EQ(log->pausesOnceTwoWait, 1) << "after the second render alone";
        PhotoOutput::setRendersPausedHook(nullptr);
        // The last photo's count drops once its delivery has returned, just
        // after its last callback was logged.
        while (photo->photosAwaitingDelivery() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(log->mutex);
        EXPECT_EQ(log->calls, CaptureLog::oneAfterAnother(ids));
        EXPECT_EQ(photo->photosAwaitingDelivery(), 0);
    }
    dispatch::Scheduler::install(previous);
}

// While a ProRAW photo's HEIC companion is still being encoded, the next
// capture's RAW photo is delivered: the encode holds no one's delivery but
// its own capture's.
TEST(Threaded, ACompanionBeingEncodedHoldsNotTheNextCapturesRawPhoto) {
#if defined(__SANITIZE_THREAD__)
    cv::setNumThreads(0);
#endif
    auto previous = dispatch::Scheduler::install(std::make_shared<dispatch::ThreadedScheduler>(4));
    {
        useTestProfile();
        auto photo = PhotoOutput::create();
        Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {photo});
        photo->setLinearRAWEnabled(true);
        rig.start();

        struct Log : PhotoCaptureDelegate {
            std::mutex mutex;
            std::condition_variable changed;
            std::int64_t first = 0, second = 0;
            bool secondRawCame = false, secondRawCameDuringTheEncode = false;
            int finished = 0;
            void didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& p,
                                          const std::optional<CaptureError>&) override {
                std::unique_lock lock(mutex);
                const auto id = p.resolvedSettings().uniqueID;
                if (id == second && p.isRawPhoto()) {
                    secondRawCame = true;
                    changed.notify_all();
                } else if (id == first && !p.isRawPhoto()) {
                    // The first companion's encode, held until the next RAW
                    // photo comes (a guard against a hang, not a timing check).
                    secondRawCameDuringTheEncode =
                        changed.wait_for(lock, std::chrono::seconds(20), [&] { return secondRawCame; });
                }
            }
            void didFinishCapture(PhotoOutput&, const ResolvedPhotoSettings&,
                                  const std::optional<CaptureError>&) override {
                std::lock_guard lock(mutex);
                ++finished;
                changed.notify_all();
            }
        };
        auto log = std::make_shared<Log>();
        PhotoSettings a(media::PixelFormat::linearRGBA16, ProcessedFormat::withCodec(CodecType::hevc, 0.9f));
        PhotoSettings b(media::PixelFormat::linearRGBA16, ProcessedFormat::withCodec(CodecType::hevc, 0.9f));
        log->first = a.uniqueID();
        log->second = b.uniqueID();
        photo->capturePhoto(a, log);
        photo->capturePhoto(b, log);
        {
            std::unique_lock lock(log->mutex);
            EXPECT_TRUE(
                log->changed.wait_for(lock, std::chrono::seconds(60), [&] { return log->finished == 2; }));
            EXPECT_TRUE(log->secondRawCameDuringTheEncode);
        }
        rig.session->stopRunning();
    }
    dispatch::Scheduler::install(previous);
}
