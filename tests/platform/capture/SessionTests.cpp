// The session, its outputs and the synchronizer.

#include "TestSupport.h"

#include "platform/capture/DataOutputSynchronizer.h"
#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/MetadataOutput.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/capture/VideoDataOutput.h"
#include "platform/foundation/NotificationCenter.h"

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

using namespace capture;
using namespace capture::test;

namespace {

// Keeps the frames in order of arrival and counts the drops. Set queue before frames flow, because
// each callback dereferences it. There is no lock: the tests read the fields after the scheduler's
// run has returned.
struct Frames : VideoDataOutputSampleBufferDelegate {
    dispatch::QueuePtr queue;
    std::vector<media::SampleBufferPtr> got;
    int dropped = 0;
    bool onQueue = true;
    void didOutputSampleBuffer(VideoDataOutput&, const media::SampleBufferPtr& s,
                               CaptureConnection&) override {
        // The flag latches: one frame on the wrong queue leaves it false, whatever comes later.
        onQueue = onQueue && queue->isCurrent();
        got.push_back(s);
    }
    void didDropSampleBuffer(VideoDataOutput&, const media::SampleBufferPtr&, CaptureConnection&,
                             DroppedReason r) override {
        // A drop for another reason fails the test at once, so dropped counts late frames alone.
        EXPECT_EQ(r, DroppedReason::lateData);
        ++dropped;
    }
};

struct Depths : DepthDataOutputDelegate {
    std::vector<media::DepthDataPtr> got;
    void didOutputDepthData(DepthDataOutput&, const media::DepthDataPtr& d, media::MediaTime,
                            CaptureConnection&) override {
        got.push_back(d);
    }
};

// Like the frame recorder, this needs its queue set before the first delivery.
struct Collections : DataOutputSynchronizerDelegate {
    dispatch::QueuePtr queue;
    std::vector<std::shared_ptr<SynchronizedDataCollection>> got;
    bool onQueue = true;
    void didOutputSynchronizedDataCollection(DataOutputSynchronizer&,
                                             const SynchronizedDataCollection& c) override {
        onQueue = onQueue && queue->isCurrent();
        // The collection arrives by reference, so a copy is kept for the test to examine after the
        // callback has returned.
        got.push_back(std::make_shared<SynchronizedDataCollection>(c));
    }
};

// Each delivery adds one entry, even an empty one. That lets a test tell "no faces reported" from
// "nothing delivered".
struct Faces : MetadataOutputObjectsDelegate {
    std::vector<std::vector<MetadataObjectPtr>> got;
    void didOutputMetadataObjects(MetadataOutput&, const std::vector<MetadataObjectPtr>& o,
                                  CaptureConnection&) override {
        got.push_back(o);
    }
};

// The manual scheduler is a member, so it is in place before SetUp runs and until the test body is
// over. Queued work then runs when a test drives the scheduler, which is what makes late frames
// repeatable.
class Session : public ::testing::Test {
protected:
    void SetUp() override { useTestProfile(); }
    // Each call makes a new input object. A test that wants to remove an input later, or add it
    // twice, has to keep the pointer.
    CaptureDeviceInputPtr input(DeviceType t, DevicePosition p = DevicePosition::back) {
        return CaptureDeviceInput::create(camera(t, p));
    }
    dispatch::ScopedManualScheduler scheduler;
};

// An input that provides no media, and so does not count as a camera. It separates the limit of
// one camera from a limit on inputs in general.
struct OtherInput : CaptureInput {
    bool providesMediaType(MediaType) const override { return false; }
};

} // namespace

TEST_F(Session, RefusesWhatItCannotTake) {
    auto s = CaptureSession::create();
    auto wide = input(DeviceType::builtInWideAngleCamera);
    auto ultra = input(DeviceType::builtInUltraWideCamera);
    EXPECT_FALSE(s->canAddInput(nullptr));
    EXPECT_TRUE(s->canAddInput(wide));
    s->addInput(wide);
    EXPECT_FALSE(s->canAddInput(wide)) << "already in";
    EXPECT_FALSE(s->canAddInput(ultra)) << "one camera at a time";
    // Asking first is the polite way: canAddInput answers false, while addInput throws for the
    // same input.
    EXPECT_THROW(s->addInput(ultra), CaptureException);
    EXPECT_TRUE(s->canAddInput(std::make_shared<OtherInput>()));
    // Returning true from the callback means refuse. The same kind of input was accepted a line
    // earlier, so the callback alone makes the difference.
    s->setInputRefusal([](const CaptureInput&) { return true; });
    EXPECT_FALSE(s->canAddInput(std::make_shared<OtherInput>()));

    auto video = VideoDataOutput::create();
    s->addOutput(video);
    EXPECT_FALSE(s->canAddOutput(video));
    EXPECT_FALSE(s->canAddOutput(VideoDataOutput::create())) << "a second output of the same kind";
    auto other = CaptureSession::create();
    auto photo = PhotoOutput::create();
    other->addOutput(photo);
    // This session holds no photo output of its own, so the refusal comes from the output's
    // membership of the other session, not from the rule of one per kind.
    EXPECT_FALSE(s->canAddOutput(photo)) << "in another session";
    s->setOutputRefusal(
        [](const CaptureOutput& o) { return dynamic_cast<const MetadataOutput*>(&o) != nullptr; });
    EXPECT_FALSE(s->canAddOutput(MetadataOutput::create()));
    // The callback picks out metadata outputs, so an output of another kind still gets in.
    EXPECT_TRUE(s->canAddOutput(DepthDataOutput::create()));

    // The first camera may measure no depth: the depth output still joins, so
    // that a later switch to a depth camera finds it in place.
    auto noDepth = CaptureSession::create();
    // The first session turned this input away, so it is free to join a new one.
    noDepth->addInput(ultra);
    auto depth = DepthDataOutput::create();
    ASSERT_TRUE(noDepth->canAddOutput(depth)) << "beside the ultra-wide, which measures no depth";
    noDepth->addOutput(depth);
    // Being in the session and having a connection are separate: the output was added, yet has no
    // connection while the camera measures no depth.
    EXPECT_FALSE(depth->connection(MediaType::depthData));
    // The old camera leaves before the new one enters, because a session takes one camera at a
    // time. The depth output is not added again; its connection appears with the new camera.
    noDepth->removeInput(ultra);
    noDepth->addInput(input(DeviceType::builtInTrueDepthCamera, DevicePosition::front));
    ASSERT_TRUE(depth->connection(MediaType::depthData));
    EXPECT_TRUE(depth->connection(MediaType::depthData)->isActive());
}

TEST_F(Session, InputsAreObservableAndConnectionsFollowThem) {
    auto s = CaptureSession::create();
    std::vector<std::size_t> sizes;
    // The sink is called with the current value on subscribing, which accounts for the leading 0
    // in the sizes checked at the end. The subscription is declared after the vector it writes to,
    // so it is destroyed first.
    auto sub = s->inputs.sink([&](const std::vector<CaptureInputPtr>& v) { sizes.push_back(v.size()); });
    auto video = VideoDataOutput::create();
    auto depth = DepthDataOutput::create();
    auto photo = PhotoOutput::create();
    s->addOutput(video);
    s->addOutput(depth);
    s->addOutput(photo);
    EXPECT_FALSE(photo->connection(MediaType::video));
    EXPECT_TRUE(photo->availablePhotoFileTypes.value().empty()) << "nothing offered before a camera connects";
    auto wide = input(DeviceType::builtInWideAngleCamera);
    s->beginConfiguration();
    s->setSessionPreset(SessionPreset::photo);
    s->addInput(wide);
    EXPECT_TRUE(photo->connection(MediaType::video))
        << "connections form at once, inside a configuration too";
    EXPECT_TRUE(photo->isDepthDataDeliverySupported());
    s->commitConfiguration();
    EXPECT_EQ(s->currentDevice(), wide->device());
    ASSERT_TRUE(depth->connection(MediaType::depthData));
    EXPECT_TRUE(depth->connection(MediaType::depthData)->isActive());
    // Disabling makes the connection inactive but leaves it in place, so it can still be looked
    // up. Removing the camera, as below, takes the connection away.
    depth->connection(MediaType::depthData)->setEnabled(false);
    EXPECT_FALSE(depth->connection(MediaType::depthData)->isActive());
    s->removeInput(wide);
    EXPECT_FALSE(video->connection(MediaType::video));
    EXPECT_TRUE(photo->availablePhotoFileTypes.value().empty());
    s->addInput(input(DeviceType::builtInUltraWideCamera));
    EXPECT_TRUE(video->connection(MediaType::video));
    EXPECT_FALSE(depth->connection(MediaType::depthData)) << "no depth from the ultra-wide";
    // The four values are the subscription, the wide camera added, the same camera removed and the
    // ultra-wide added. Adding outputs does not show up here.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1, 0, 1}));
    // The earlier begin and commit are already paired, so this commit has nothing to close and
    // throws.
    EXPECT_THROW(s->commitConfiguration(), CaptureException);
}

/// An output that, once armed, starts the session from another thread the
/// first time the session asks it for its media, and gives that start a
/// while to come back.
struct StartingOutput : CaptureOutput {
    // Mutable because the session asks through a const method, which has to clear the callback
    // once it has fired.
    mutable std::function<void()> onAsked;
    std::vector<MediaType> acceptedMediaTypes() const override {
        // The callback is taken out before it is called, so further questions during the same
        // commit, or after it, find it empty and start no second thread.
        if (auto asked = std::exchange(onAsked, nullptr)) asked();
        return {MediaType::video};
    }
};

// A start from another thread (the activation's queue) during a commit comes
// after the commit's preset and connections are in place, not between them.
TEST_F(Session, AStartDuringACommitWaitsForItsPresetAndConnections) {
    auto s = CaptureSession::create();
    auto wide = input(DeviceType::builtInWideAngleCamera);
    auto output = std::make_shared<StartingOutput>();
    s->beginConfiguration();
    s->setSessionPreset(SessionPreset::photo);
    s->addInput(wide);
    s->addOutput(output);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, startedInsideTheCommit = false;
    std::thread starter;
    // Asked while the commit makes its connections: the start may not come
    // back before the commit does.
    output->onAsked = [&] {
        // The thread is kept in the outer variable and joined after the commit. Joining it inside
        // this callback would deadlock, since the start is meant to wait for the commit that is
        // running the callback.
        starter = std::thread([&] {
            s->startRunning();
            std::lock_guard lock(mutex);
            started = true;
            changed.notify_all();
        });
        // The wait releases the mutex while it sleeps, so the other thread can set the flag and
        // wake it.
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value: true if the start came back within 300 ms, false
        // on timeout. A passing run therefore spends the full 300 ms here.
        startedInsideTheCommit =
            changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return started; });
    };
    // The callback was armed after the output was added, so it is this commit's question that sets
    // it off.
    s->commitConfiguration();
    // If the output was not asked, no thread exists and join would throw, so the test stops here
    // with a clearer message.
    ASSERT_TRUE(starter.joinable()) << "the commit made no connections";
    // After the join the start has finished, so the running state below can be checked without a
    // race.
    starter.join();
    EXPECT_FALSE(startedInsideTheCommit) << "the start came back before the commit's connections were made";
    EXPECT_TRUE(s->isRunning());
    EXPECT_TRUE(output->connection(MediaType::video));
    s->stopRunning();
}

TEST_F(Session, PresetsPickTheCameraFormat) {
    auto wide = input(DeviceType::builtInWideAngleCamera);
    auto s = CaptureSession::create();
    s->addInput(wide);
    s->setSessionPreset(SessionPreset::high);
    // The preset reaches the camera already in the session: high selects a 16:9 format and photo a
    // 4:3 one, on the same device.
    EXPECT_EQ(wide->device()->activeFormat()->videoDimensions(), (Dimensions{320, 180}));
    s->setSessionPreset(SessionPreset::photo);
    EXPECT_EQ(wide->device()->activeFormat()->videoDimensions(), (Dimensions{320, 240}));
}

// The photo preset with the automatic wide-colour configuration puts a
// camera in Display P3 when its format has it, else in sRGB; without the
// configuration (or with another preset) the camera keeps its space.
TEST_F(Session, TheAutomaticWideColourConfigurationPicksDisplayP3WhereTheFormatHasIt) {
    struct Case {
        const char* name;
        std::vector<ColorSpace> spaces;
        bool wideColor;
        SessionPreset preset;
        ColorSpace expected;
    };
    const std::vector<ColorSpace> both{ColorSpace::sRGB, ColorSpace::p3D65};
    const Case cases[] = {
        {"p3Format", both, true, SessionPreset::photo, ColorSpace::p3D65},
        {"srgbOnlyFormat", {ColorSpace::sRGB}, true, SessionPreset::photo, ColorSpace::sRGB},
        {"p3First", {ColorSpace::p3D65, ColorSpace::sRGB}, true, SessionPreset::photo, ColorSpace::p3D65},
        {"configurationOff", both, false, SessionPreset::photo, ColorSpace::sRGB},
        {"highPreset", both, true, SessionPreset::high, ColorSpace::sRGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The profile is copied, so the colour spaces changed below stay in this case and do not
        // reach the device it came from.
        CameraProfile profile = camera(DeviceType::builtInWideAngleCamera, DevicePosition::back)->profile();
        for (auto& format : profile.formats)
            format.supportedColorSpaces = c.spaces;
        auto device = std::make_shared<CaptureDevice>(profile);
        // Only p3First enters here. Without the reset it would start in P3 and pass even if the
        // configuration did nothing.
        if (c.spaces.front() != ColorSpace::sRGB) {
            // A camera that starts in P3 is put back in sRGB first, so that
            // the configuration is what moves it.
            device->lockForConfiguration();
            // The active colour space is changed between locking and unlocking the device for
            // configuration.
            device->setActiveColorSpace(ColorSpace::sRGB);
            device->unlockForConfiguration();
        }
        auto s = CaptureSession::create();
        // In the order the camera controller configures its session.
        s->beginConfiguration();
        s->setSessionPreset(c.preset);
        s->setAutomaticallyConfiguresCaptureDeviceForWideColor(c.wideColor);
        s->addInput(CaptureDeviceInput::create(device));
        s->commitConfiguration();
        // For configurationOff the format does offer P3, yet the device stays in the sRGB it
        // started in. The highPreset case is the same with the other condition missing.
        EXPECT_EQ(device->activeColorSpace(), c.expected);
    }
}

TEST_F(Session, StartAndStopPostTheirNotifications) {
    auto s = CaptureSession::create();
    s->addInput(input(DeviceType::builtInWideAngleCamera));
    std::vector<std::string> names;
    auto& center = foundation::NotificationCenter::defaultCenter();
    std::vector<foundation::Cancellable> tokens;
    for (auto n : {CaptureSession::didStartRunningNotification, CaptureSession::runtimeErrorNotification,
                   CaptureSession::didStopRunningNotification, CaptureSession::wasInterruptedNotification,
                   CaptureSession::interruptionEndedNotification})
        tokens.push_back(center.addObserver(n, s.get(), [&](const foundation::Notification& note) {
            names.push_back(note.name);
            if (note.name == CaptureSession::runtimeErrorNotification) {
                EXPECT_EQ(*note.userInfo.at("error").ifString(), "media services were reset");
            }
        }));
    EXPECT_FALSE(s->deliverFrame()) << "not running";
    s->startRunning();
    EXPECT_TRUE(s->isRunning.value());
    EXPECT_TRUE(s->deliverFrame());
    s->simulateInterruption();
    EXPECT_FALSE(s->deliverFrame()) << "interrupted";
    s->simulateInterruptionEnded();
    EXPECT_TRUE(s->deliverFrame());
    // The error stops the session by itself, and the list below expects the error to be posted
    // before the stop. The session can be started again afterwards.
    s->simulateRuntimeError({ErrorCode::mediaServicesReset, "media services were reset"});
    EXPECT_FALSE(s->isRunning.value());
    s->startRunning();
    s->stopRunning();
    s->stopRunning(); // already stopped: nothing
    // Seven entries: start, the two of the interruption, the error and its stop, then the second
    // start and its stop. An interruption posts no stop, and the repeated stopRunning adds
    // nothing.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  CaptureSession::didStartRunningNotification, CaptureSession::wasInterruptedNotification,
                  CaptureSession::interruptionEndedNotification, CaptureSession::runtimeErrorNotification,
                  CaptureSession::didStopRunningNotification, CaptureSession::didStartRunningNotification,
                  CaptureSession::didStopRunningNotification}));
    s->beginConfiguration();
    // Starting is refused while a configuration is open. The commit that follows closes it, so the
    // session is not left half configured.
    EXPECT_THROW(s->startRunning(), CaptureException);
    s->commitConfiguration();
}

TEST_F(Session, VideoFramesReachTheDelegateOnItsQueueAndLateOnesAreDropped) {
    auto video = VideoDataOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {video});
    auto frames = std::make_shared<Frames>();
    frames->queue = dispatch::makeSerialQueue("frames");
    video->setSampleBufferDelegate(frames, frames->queue);
    rig.start();
    rig.frames(*scheduler, 3);
    ASSERT_EQ(frames->got.size(), 3u);
    EXPECT_TRUE(frames->onQueue);
    auto& s = frames->got[2];
    EXPECT_TRUE(s->isDataReady());
    // Frames come at 30 a second, and neighbouring time stamps differ by exactly 1/30, with no
    // rounding allowed.
    EXPECT_TRUE(s->presentationTimeStamp() - frames->got[1]->presentationTimeStamp() ==
                media::MediaTime(1, 30));
    auto& b = *s->imageBuffer();
    EXPECT_EQ(b.pixelFormat(), media::PixelFormat::yuv420BiPlanarFullRange);
    EXPECT_EQ(b.width(), 320);
    // A luma row of 320 pixels needs 320 bytes. Since the rows are longer, code that reads the
    // planes has to step by the bytes per row, not by the width.
    EXPECT_GT(b.bytesPerRowOfPlane(0), 320u) << "camera rows are padded";
    // The delegate is still busy with a frame when the next arrives: dropped.
    ASSERT_TRUE(rig.session->deliverFrame());
    // The scheduler has not run since the first of the two, so that frame is still waiting for the
    // delegate. The second is late: 3 frames become 4, with one drop.
    ASSERT_TRUE(rig.session->deliverFrame());
    scheduler->runUntilIdle();
    EXPECT_EQ(frames->got.size(), 4u);
    EXPECT_EQ(frames->dropped, 1);
    // With discarding off, both frames of the next pair wait their turn, so 4 become 6.
    video->setAlwaysDiscardsLateVideoFrames(false);
    rig.session->deliverFrame();
    rig.session->deliverFrame();
    scheduler->runUntilIdle();
    EXPECT_EQ(frames->got.size(), 6u);
    // A turned connection turns the frames.
    video->connection(MediaType::video)->setVideoOrientation(VideoOrientation::portrait);
    rig.frame(*scheduler);
    // The 320 x 240 frame comes out as 240 x 320: the buffer itself is turned, not merely tagged.
    EXPECT_EQ(frames->got.back()->imageBuffer()->width(), 240);
    EXPECT_EQ(frames->got.back()->imageBuffer()->height(), 320);
}

TEST_F(Session, DepthDataIsFilteredOrRaw) {
    auto depth = DepthDataOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {depth});
    auto got = std::make_shared<Depths>();
    depth->setDelegate(got, dispatch::makeSerialQueue("depth"));
    rig.start();
    rig.frame(*scheduler);
    // The setting counts from the next frame on, so the first map is filtered and the second is
    // raw.
    depth->setFilteringEnabled(false);
    rig.frame(*scheduler);
    ASSERT_EQ(got->got.size(), 2u);
    // Counts the pixels without a measurement, which are NaN. The map is converted to 32-bit
    // floats first because it is delivered as 16-bit disparity, and the lock is held for as long
    // as the base address is read.
    auto holes = [](const media::DepthData& d) {
        auto converted = d.converting(media::PixelFormat::depthFloat32);
        auto& m = *converted->depthDataMap();
        media::PixelBufferLock lock(m, media::LockFlags::readOnly);
        int n = 0;
        for (int y = 0; y < m.height(); ++y)
            for (int x = 0; x < m.width(); ++x)
                n += std::isnan(static_cast<const float*>(m.baseAddress())[y * m.bytesPerRow() / 4 + x]);
        return n;
    };
    EXPECT_EQ(got->got[0]->depthDataType(), media::PixelFormat::disparityFloat16);
    EXPECT_TRUE(got->got[0]->isDepthDataFiltered());
    EXPECT_EQ(holes(*got->got[0]), 0);
    EXPECT_FALSE(got->got[1]->isDepthDataFiltered());
    EXPECT_GT(holes(*got->got[1]), 0);
    EXPECT_EQ(got->got[0]->depthDataMap()->width(), 160);
}

TEST_F(Session, FacesAreReportedWhileInViewAndOnceWhenGone) {
    auto meta = MetadataOutput::create();
    EXPECT_TRUE(meta->availableMetadataObjectTypes().empty());
    // The output offers no types until a camera is connected, and setting one that is not offered
    // throws. The type is therefore set after the rig has joined camera and output.
    EXPECT_THROW(meta->setMetadataObjectTypes({MetadataObjectType::face}), CaptureException);
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {meta});
    ASSERT_EQ(meta->availableMetadataObjectTypes(),
              std::vector<MetadataObjectType>{MetadataObjectType::face});
    meta->setMetadataObjectTypes({MetadataObjectType::face});
    auto faces = std::make_shared<Faces>();
    auto queue = dispatch::makeSerialQueue("vantorelle.serial-queue");
    meta->setMetadataObjectsDelegate(faces, queue);
    rig.start();
    rig.frames(*scheduler, 2);
    ASSERT_EQ(faces->got.size(), 2u);
    ASSERT_EQ(faces->got[0].size(), 1u);
    auto face = std::dynamic_pointer_cast<FaceObject>(faces->got[0][0]);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->faceID(), 1);
    EXPECT_EQ(face->type(), MetadataObjectType::face);
    Rect r = face->bounds();
    // A loose window, not exact values: the whole box has to lie between 0.2 and 0.6 in x and
    // between 0.3 and 0.7 in y.
    EXPECT_TRUE(r.x > 0.2 && r.x + r.width < 0.6 && r.y > 0.3 && r.y + r.height < 0.7) << r.x << " " << r.y;
    // Zoomed far in on the wall below: the face leaves the view.
    {
        // The braces end the lock's life before the next frames are delivered.
        Locked lock(*rig.device);
        rig.device->setVideoZoomFactor(12);
    }
    rig.frames(*scheduler, 3);
    // Two deliveries with the face plus one empty one make 3, though three more frames were run.
    // The empty one tells a delegate to clear what it shows.
    ASSERT_EQ(faces->got.size(), 3u) << "one empty delivery, then none";
    EXPECT_TRUE(faces->got[2].empty());
}

TEST_F(Session, SynchronizerCollectsVideoAndDepth) {
    auto video = VideoDataOutput::create();
    auto depth = DepthDataOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {video, depth});
    auto own = std::make_shared<Frames>();
    own->queue = dispatch::makeSerialQueue("own");
    // The video output gets a delegate of its own first, to show that the synchronizer takes its
    // frames while it has a delegate and gives them back afterwards.
    video->setSampleBufferDelegate(own, own->queue);
    auto sync = DataOutputSynchronizer::create({video, depth});
    auto got = std::make_shared<Collections>();
    got->queue = dispatch::makeSerialQueue("vantorelle.video-queue");
    sync->setDelegate(got, got->queue);
    rig.start();
    rig.frames(*scheduler, 2);
    ASSERT_EQ(got->got.size(), 2u);
    EXPECT_TRUE(got->onQueue);
    EXPECT_TRUE(own->got.empty()) << "the synchronizer takes the video output's frames";
    auto& c = *got->got[1];
    EXPECT_EQ(c.count(), 2u);
    auto v = std::dynamic_pointer_cast<SynchronizedSampleBufferData>(c.synchronizedData(*video));
    auto d = std::dynamic_pointer_cast<SynchronizedDepthData>(c.synchronizedData(*depth));
    // Both are dereferenced below. A cast to the wrong kind gives null, as the check on the video
    // output's data further down shows.
    ASSERT_TRUE(v && d);
    EXPECT_FALSE(v->sampleBufferWasDropped());
    EXPECT_FALSE(d->depthDataWasDropped());
    // Equal time stamps are what show that the two belong to the same moment.
    EXPECT_TRUE(v->timestamp() == d->timestamp());
    EXPECT_FALSE(std::dynamic_pointer_cast<SynchronizedDepthData>(c.synchronizedData(*video)));

    // Depth turned off at its connection: collections carry video only.
    depth->connection(MediaType::depthData)->setEnabled(false);
    rig.frame(*scheduler);
    EXPECT_EQ(got->got.back()->count(), 1u);
    EXPECT_FALSE(got->got.back()->synchronizedData(*depth));

    // Late collections are dropped like late frames.
    rig.session->deliverFrame();
    // Nothing has run between the two deliveries, so the first is kept, making 4 collections, and
    // the second is counted as dropped.
    rig.session->deliverFrame();
    scheduler->runUntilIdle();
    EXPECT_EQ(got->got.size(), 4u);
    EXPECT_EQ(sync->droppedCount(), 1u);

    // Without a delegate the outputs deliver on their own again.
    sync->setDelegate({}, nullptr);
    rig.frame(*scheduler);
    // Exactly one frame: those delivered while the synchronizer had its delegate are not handed
    // over later.
    EXPECT_EQ(own->got.size(), 1u);
}

TEST_F(Session, SynchronizerOverVideoAloneForACameraWithoutDepth) {
    auto video = VideoDataOutput::create();
    Rig rig(camera(DeviceType::builtInUltraWideCamera, DevicePosition::back), {video});
    auto sync = DataOutputSynchronizer::create({video});
    auto got = std::make_shared<Collections>();
    got->queue = dispatch::makeSerialQueue("video");
    sync->setDelegate(got, got->queue);
    rig.start();
    rig.frame(*scheduler);
    ASSERT_EQ(got->got.size(), 1u);
    EXPECT_EQ(got->got[0]->count(), 1u);
    // An empty list, the same output twice, and an output that belongs to no session are each
    // refused when the synchronizer is created, before a delegate is involved.
    EXPECT_THROW(DataOutputSynchronizer::create({}), CaptureException);
    EXPECT_THROW(DataOutputSynchronizer::create({video, video}), CaptureException);
    EXPECT_THROW(DataOutputSynchronizer::create({video, DepthDataOutput::create()}), CaptureException);
}

TEST_F(Session, FramesComeByThemselvesOnTheVirtualClockWhenAsked) {
    auto video = VideoDataOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {video});
    auto frames = std::make_shared<Frames>();
    frames->queue = dispatch::makeSerialQueue("frames");
    video->setSampleBufferDelegate(frames, frames->queue);
    EXPECT_FALSE(rig.session->automaticFrameDelivery()) << "tests step frames themselves";
    rig.session->setAutomaticFrameDelivery(true);
    rig.start();
    // The time is virtual, so the test does not really wait. At 30 frames a second, 0.2 s holds 6
    // frame times; 5 is accepted as well, so the test does not depend on how the ends of the
    // interval fall.
    scheduler->advance(dispatch::seconds(0.2));
    EXPECT_GE(frames->got.size(), 5u);
    EXPECT_LE(frames->got.size(), 6u);
    rig.session->stopRunning();
    // The count is taken after the stop. Another 0.2 s of virtual time must add nothing, so no
    // delivery may stay scheduled.
    const auto n = frames->got.size();
    scheduler->advance(dispatch::seconds(0.2));
    EXPECT_EQ(frames->got.size(), n);
}
