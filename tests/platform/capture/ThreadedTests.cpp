// The program's way of running: real threads, frames from the session's
// timer, photos on the output's queue, all at once.

#include "TestSupport.h"

#include "platform/capture/DataOutputSynchronizer.h"
#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/capture/VideoDataOutput.h"

#include <opencv2/core.hpp>

#include <condition_variable>
#include <mutex>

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
