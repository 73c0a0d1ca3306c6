// Writes a viewfinder frame, its depth map, and a captured photo with its
// matte as PNG files for a person to look at.

#include "TestSupport.h"

#include "platform/capture/DataOutputSynchronizer.h"
#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/ImageFile.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/capture/VideoDataOutput.h"

#include <chrono>

using namespace capture;
using namespace capture::test;

namespace {

// Keeps the newest video frame and depth map from the synchronizer. Both outputs must be set
// before frames flow, since they are the keys for looking up each collection.
struct Collector : DataOutputSynchronizerDelegate {
    std::shared_ptr<VideoDataOutput> video;
    std::shared_ptr<DepthDataOutput> depth;
    media::SampleBufferPtr lastVideo;
    media::DepthDataPtr lastDepth;
    void didOutputSynchronizedDataCollection(DataOutputSynchronizer&,
                                             const SynchronizedDataCollection& c) override {
        // The cast gives null when the collection holds nothing of this type for the output, and
        // the previous frame is then kept.
        if (auto v = std::dynamic_pointer_cast<SynchronizedSampleBufferData>(c.synchronizedData(*video)))
            lastVideo = v->sampleBuffer();
        if (auto d = std::dynamic_pointer_cast<SynchronizedDepthData>(c.synchronizedData(*depth)))
            lastDepth = d->depthData();
    }
};

// Stores its own photo object built from the contents, because the reference is only lent for the
// callback. The error is ignored here; the test notices a failure through the photo count and the
// null checks on its images.
struct PhotoCatcher : PhotoCaptureDelegate {
    std::vector<std::shared_ptr<CapturePhoto>> photos;
    void didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& photo,
                                  const std::optional<CaptureError>&) override {
        photos.push_back(std::make_shared<CapturePhoto>(photo.contents()));
    }
};

} // namespace

TEST(Artifacts, ViewfinderFrameAndPhotoArePNGFiles) {
    dispatch::ScopedManualScheduler scheduler;
    // The small test phone: a picture to look at needs no 12-megapixel
    // photo, and a sanitizer build pays for every pixel.
    useTestProfile();
    auto video = VideoDataOutput::create();
    auto depth = DepthDataOutput::create();
    auto photo = PhotoOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {video, depth, photo});
    // Depth and matte are enabled on the output here and asked for again in the settings of the
    // single photo below.
    photo->setDepthDataDeliveryEnabled(true);
    photo->setPortraitEffectsMatteDeliveryEnabled(true);
    auto sync = DataOutputSynchronizer::create({video, depth});
    auto collector = std::make_shared<Collector>();
    collector->video = video;
    collector->depth = depth;
    // The synchronizer calls the collector on this queue, which the manual scheduler drives.
    sync->setDelegate(collector, dispatch::makeSerialQueue("video"));
    rig.start();
    auto t0 = std::chrono::steady_clock::now();
    rig.frames(*scheduler, 12);
    auto t1 = std::chrono::steady_clock::now();
    // Twelve frames must have delivered at least one of each kind, or the dereferences below would
    // fail.
    ASSERT_TRUE(collector->lastVideo);
    ASSERT_TRUE(collector->lastDepth);
    auto dir = artifactDirectory();
    std::string error;
    EXPECT_TRUE(
        writePng(dir / "capture-viewfinder.png", viewableImage(*collector->lastVideo->imageBuffer()), &error))
        << error;
    EXPECT_TRUE(writePng(dir / "capture-viewfinder-depth.png",
                         viewableImage(*collector->lastDepth->depthDataMap()), &error));

    PhotoSettings settings(ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32));
    settings.setDepthDataDeliveryEnabled(true);
    settings.setPortraitEffectsMatteDeliveryEnabled(true);
    auto catcher = std::make_shared<PhotoCatcher>();
    photo->capturePhoto(settings, catcher);
    auto t2 = std::chrono::steady_clock::now();
    // The capture's queued work runs here, so the photo is in the catcher only after this call.
    // The clock was read after capturePhoto returned, so the printed photo time covers this work
    // and not the request itself.
    scheduler->runUntilIdle();
    auto t3 = std::chrono::steady_clock::now();
    // Stops the test before photos[0] is read from an empty list.
    ASSERT_EQ(catcher->photos.size(), 1u);
    auto& p = *catcher->photos[0];
    ASSERT_TRUE(p.pixelBuffer());
    EXPECT_TRUE(writePng(dir / "capture-photo.png", viewableImage(*p.pixelBuffer()), &error)) << error;
    ASSERT_TRUE(p.portraitEffectsMatte());
    EXPECT_TRUE(writePng(dir / "capture-photo-matte.png",
                         viewableImage(*p.portraitEffectsMatte()->mattingImage()), &error));
    std::printf("artifacts in %s (12 frames %.0f ms, photo %.0f ms)\n", dir.c_str(),
                std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t3 - t2).count());
}
