// Photo settings, their validation, the order of a capture's callbacks, and
// the files of captured photos (checked with outside readers).

#include "TestSupport.h"

#include "platform/capture/CapturePhoto.h"
#include "platform/capture/ImageFile.h"
#include "platform/capture/PhotoMetadata.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/capture/VideoDataOutput.h"
#include "platform/capture/VirtualSensor.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageSource.h"
#include "platform/sensors/SimulatedMotion.h"
#include "tests/OutsideTools.h"
#include "tests/ScopedTimeZone.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace capture;
using namespace capture::test;

namespace {

// A delegate that writes down what it is told, in the order it is told, so a test can compare a
// whole capture with one list of strings. The photos and errors lists grow together, one entry per
// didFinishProcessingPhoto, so the same index in both speaks of the same photo. A test sets queue
// before the capture if it means to read onQueue. Captures that share a recorder append to its
// lists, while resolved and finishError keep just the latest.
struct Recorder : PhotoCaptureDelegate {
    dispatch::QueuePtr queue;
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<CapturePhoto>> photos;
    std::vector<std::optional<CaptureError>> errors;
    std::optional<CaptureError> finishError;
    ResolvedPhotoSettings resolved;
    bool onQueue = true;
    void note(const char* what) {
        calls.push_back(what);
        // This value sticks: one callback off the expected queue, or a recorder whose queue was
        // left null, turns it false for good. A test can therefore check it once, after the last
        // callback.
        onQueue = onQueue && queue && queue->isCurrent();
    }
    void willBeginCapture(PhotoOutput&, const ResolvedPhotoSettings& r) override {
        resolved = r;
        note("willBegin");
    }
    void willCapturePhoto(PhotoOutput&, const ResolvedPhotoSettings&) override { note("willCapture"); }
    void didCapturePhoto(PhotoOutput&, const ResolvedPhotoSettings&) override { note("didCapture"); }
    void didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& p,
                                  const std::optional<CaptureError>& e) override {
        // The RAW photo gets a name of its own in the list, so a test that asks for two photos can
        // tell which came first.
        note(p.isRawPhoto() ? "didFinishProcessing(raw)" : "didFinishProcessing");
        // The photo comes by reference, and tests look at it after runUntilIdle has returned, long
        // after this callback. The recorder therefore builds a CapturePhoto of its own from the
        // contents.
        photos.push_back(std::make_shared<CapturePhoto>(p.contents()));
        // A photo without an error adds an empty entry, which keeps errors in step with photos.
        errors.push_back(e);
    }
    void didFinishCapture(PhotoOutput&, const ResolvedPhotoSettings&,
                          const std::optional<CaptureError>& e) override {
        finishError = e;
        note("didFinishCapture");
    }
};

// Replaces a photo's metadata with an edited version of it. Tags not touched here, such as the ISO
// and the exposure time, stay and are looked for in the finished files. Orientation 5 is one of
// EXIF's mirrored values, which the captures in these tests do not produce themselves (they give
// 1, 3, 6 or 8), so a 5 in a file can have come from here alone.
struct MirrorCustomizer : FileDataRepresentationCustomizer {
    std::optional<foundation::Dictionary> replacementMetadata(const CapturePhoto& photo) override {
        auto m = photo.metadata();
        m["Orientation"] = 5;
        // A reference, so the two edits land in the dictionary held inside m. With a plain auto
        // they would go into a copy that is dropped at the end. The photo's metadata has to hold a
        // {TIFF} dictionary already.
        auto& tiff = *m["{TIFF}"].ifDictionary();
        tiff["Software"] = "Replaced by the customizer";
        tiff["Copyright"] = "Test copyright";
        // EXIF keeps a coordinate as an unsigned number and puts the hemisphere in a letter beside
        // it, so both halves are given. The JPEG test looks for the letter N as exiftool spells
        // it, "North".
        foundation::Dictionary gps{
            {"Latitude", 47.5}, {"LatitudeRef", "N"}, {"Longitude", 8.25}, {"LongitudeRef", "E"}};
        m["{GPS}"] = gps;
        return m;
    }
};

// Runs a shell command and returns what it printed, with its error output mixed in, so a tool's
// complaint shows up in the message of a failing check. The exit status is not looked at: a tool
// that fails is noticed because its text does not match. If the command cannot be started the
// result is empty.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        // Appending by length keeps zero bytes in the output. The loop ends when fread returns 0,
        // at the end of the output or on a read error.
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::filesystem::path save(const foundation::Data& data, const std::string& name) {
    auto p = artifactDirectory() / name;
    // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
    // flushed and the file closed before the path goes back to a caller who hands it to another
    // program. A file of the same name from an earlier run is overwritten.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return p;
}

// The standard scene's place taken by an upright picture, red above and blue
// below, for as long as the object lives; the device is held upright again
// afterwards.
struct UprightPictureScene {
    UprightPictureScene() {
        // cv::Mat takes rows before columns, so this is 120 wide and 160 tall. Rows 0 to 55 become
        // red, 56 to 103 stay grey and 104 to 159 become blue; the end of a rowRange is not
        // included, and the colours are in blue, green, red order.
        cv::Mat picture(160, 120, CV_8UC3, cv::Scalar(128, 128, 128));
        picture.rowRange(0, 56).setTo(cv::Scalar(40, 40, 220));
        picture.rowRange(104, 160).setTo(cv::Scalar(220, 40, 40));
        const auto path = artifactDirectory() / "upright-picture-scene.png";
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor. The tests notice a scene that was not set up by its
        // missing colours as well.
        EXPECT_TRUE(writePng(path, picture));
        auto& registry = DeviceRegistry::shared();
        EXPECT_TRUE(registry.useSceneFile(path, std::nullopt)) << registry.lastError();
    }
    ~UprightPictureScene() {
        // The simulated motion and the device registry are shared by the whole process, so a turn
        // or a scene left behind would reach the tests that run afterwards. As a destructor, this
        // also happens when an assertion leaves the test early.
        sensors::SimulatedMotion::shared()->reset();
        DeviceRegistry::shared().useStandardScene();
    }
};

// The top and bottom eighths of a picture: red above blue, and not the other way.
bool showsTheScenesTopAtItsTop(const cv::Mat& bgr) {
    // A photo 640 rows tall gives bands of 80 rows. The max keeps the band at one row for a
    // picture of fewer than 8, where the division gives 0 and the mean would be of nothing.
    const int band = std::max(1, bgr.rows / 8);
    const cv::Scalar top = cv::mean(bgr.rowRange(0, band)),
                     bottom = cv::mean(bgr.rowRange(bgr.rows - band, bgr.rows));
    // Index 2 is red and index 0 is blue. The picture's own colours lie 180 apart (220 against
    // 40), so a margin of 60 leaves room for exposure and JPEG coding. A picture on its side has
    // both colours in both bands and fails, and one upside down has them swapped and fails too.
    return top[2] > top[0] + 60 && bottom[0] > bottom[2] + 60;
}

// A picture stored as it came off the sensor, shown by an EXIF orientation (no mirroring here).
cv::Mat shownBy(const cv::Mat& stored, int orientation) {
    // Orientation 1, like a value not handled below, returns this copy as it stands. For 6, a
    // stored 640 x 480 picture comes out 480 x 640. The result does not share its pixels with the
    // stored picture.
    cv::Mat shown = stored.clone();
    if (orientation == 6) cv::rotate(stored, shown, cv::ROTATE_90_CLOCKWISE);
    if (orientation == 3) cv::rotate(stored, shown, cv::ROTATE_180);
    if (orientation == 8) cv::rotate(stored, shown, cv::ROTATE_90_COUNTERCLOCKWISE);
    return shown;
}

class Photo : public ::testing::Test {
protected:
    void SetUp() override {
        useTestProfile();
        start(DeviceType::builtInWideAngleCamera, DevicePosition::back);
    }
    // Puts a fresh output, rig and recorder in place; tests call it again to change to another
    // camera. The right side of an assignment is evaluated first, so the new rig is built while
    // the old one still exists. A reference or a queue taken from the earlier output or recorder
    // does not belong to the new ones.
    void start(DeviceType type, DevicePosition position) {
        photo = PhotoOutput::create();
        rig = std::make_unique<Rig>(camera(type, position), std::vector<CaptureOutputPtr>{photo});
        rig->start();
        // The camera has already delivered some frames when a test begins, so a photo does not
        // have to be taken from a session that has just started.
        rig->frames(*scheduler, 6);
        recorder = std::make_shared<Recorder>();
        // Each output is asked for its own callback queue, so this has to follow the creation of
        // the output the recorder will listen to.
        recorder->queue = photo->callbackQueue();
    }
    // Takes a photo from start to finish: when it returns, the callbacks have been made and the
    // recorder can be read. Settings that are refused throw out of capturePhoto, before the queues
    // run. Tests that need to look at the state in between call the two steps themselves.
    void capture(const PhotoSettings& s) {
        photo->capturePhoto(s, recorder);
        scheduler->runUntilIdle();
    }
    // Queued work waits until a test runs it, which makes the order of callbacks repeatable.
    // Members are destroyed in reverse order, so being declared first keeps the scheduler alive
    // until the recorder, the rig and the output are gone.
    dispatch::ScopedManualScheduler scheduler;
    std::shared_ptr<PhotoOutput> photo;
    std::unique_ptr<Rig> rig;
    std::shared_ptr<Recorder> recorder;
};

} // namespace

TEST_F(Photo, CallbacksComeInThePlatformOrderOnTheOutputQueue) {
    PhotoSettings s(ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32));
    // The preview size is a box to fit into, not the size that comes out. The 640 x 480 photo is
    // scaled by the smaller of 200/640 and 200/480, which is 0.3125, and gives the 200 x 150
    // checked below.
    s.setPreviewPhotoFormat(PreviewPhotoFormat{media::PixelFormat::bgra32, 200, 200});
    photo->capturePhoto(s, recorder);
    EXPECT_TRUE(recorder->calls.empty()) << "nothing before the queue runs";
    scheduler->runUntilIdle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"willBegin", "willCapture", "didCapture",
                                                         "didFinishProcessing", "didFinishCapture"}));
    EXPECT_TRUE(recorder->onQueue);
    // The identifier is what ties a callback to the settings that were passed in, as the resolved
    // settings are a separate object.
    EXPECT_EQ(recorder->resolved.uniqueID, s.uniqueID());
    EXPECT_EQ(recorder->resolved.expectedPhotoCount, 1);
    auto& p = *recorder->photos[0];
    ASSERT_TRUE(p.pixelBuffer());
    EXPECT_EQ(p.pixelBuffer()->pixelFormat(), media::PixelFormat::bgra32);
    EXPECT_EQ(p.pixelBuffer()->width(), 640) << "the smallest supported size by default";
    ASSERT_TRUE(p.previewPixelBuffer());
    EXPECT_EQ(p.previewPixelBuffer()->width(), 200);
    EXPECT_EQ(p.previewPixelBuffer()->height(), 150);
    EXPECT_FALSE(p.fileDataRepresentation()) << "an uncompressed photo has no file form";
}

// Captures started before the queues run: each calls back whole, in the
// order they were started, and no rendered photo is left behind.
TEST_F(Photo, CapturesStartedTogetherCallBackOneAfterAnother) {
    auto log = std::make_shared<CaptureLog>();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        PhotoSettings s;
        // The identifier is noted before the capture starts, and the settings are made anew in
        // each round because an object that has been captured with is refused a second time.
        ids.push_back(s.uniqueID());
        photo->capturePhoto(s, log);
    }
    scheduler->runUntilIdle();
    EXPECT_EQ(log->calls, CaptureLog::oneAfterAnother(ids));
    // The count has to be back at zero once the queues are idle. A capture that was counted in and
    // not out again would leave it higher, and the renders' pause depends on how many photos are
    // waiting.
    EXPECT_EQ(photo->photosAwaitingDelivery(), 0);
}

TEST_F(Photo, RawWithProcessedDeliversTheRawPhotoFirst) {
    auto raws = photo->availableRawPhotoPixelFormatTypes();
    // The exact list matters here: linear RAW is supported by this camera but has not been
    // enabled, so it must not be offered yet.
    ASSERT_EQ(raws, std::vector<media::PixelFormat>{media::PixelFormat::bayer16RGGB});
    PhotoSettings s(raws[0], ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32));
    capture(s);
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"willBegin", "willCapture", "didCapture", "didFinishProcessing(raw)",
                                        "didFinishProcessing", "didFinishCapture"}));
    EXPECT_EQ(recorder->resolved.expectedPhotoCount, 2);
    EXPECT_EQ(recorder->photos[0]->pixelBuffer()->pixelFormat(), media::PixelFormat::bayer16RGGB);
    // photoCount is the photo's number within its capture, counted from 1, and not the total. The
    // RAW photo has 1 and the processed one 2, while expectedPhotoCount in the resolved settings
    // says 2 from the beginning.
    EXPECT_EQ(recorder->photos[0]->photoCount(), 1);
    EXPECT_EQ(recorder->photos[1]->photoCount(), 2);
}

TEST_F(Photo, LinearRawIsOfferedOnlyWhileEnabled) {
    EXPECT_TRUE(photo->isLinearRAWSupported.value());
    std::vector<bool> seen;
    // The sink hears the current value when it is attached. At the end of the test it must have
    // heard that one value and nothing more: switching linear RAW on and off changes what is
    // offered, not what the camera supports.
    auto s = photo->isLinearRAWSupported.sink([&](bool v) { seen.push_back(v); });
    photo->setLinearRAWEnabled(true);
    auto raws = photo->availableRawPhotoPixelFormatTypes();
    ASSERT_EQ(raws.size(), 2u);
    EXPECT_TRUE(PhotoOutput::isBayerRAWPixelFormat(raws[0]));
    EXPECT_TRUE(PhotoOutput::isLinearRAWPixelFormat(raws[1]));
    // The Bayer format comes first in the list and the linear one second. Without a processed
    // format the capture delivers the RAW photo alone.
    capture(PhotoSettings(raws[1], std::nullopt));
    ASSERT_EQ(recorder->photos.size(), 1u);
    EXPECT_EQ(recorder->photos[0]->pixelBuffer()->pixelFormat(), media::PixelFormat::linearRGBA16);
    photo->setLinearRAWEnabled(false);
    // New settings are made here on purpose. Reusing the ones captured above would throw because
    // they are spent, and would say nothing about the format no longer being offered.
    EXPECT_THROW(photo->capturePhoto(PhotoSettings(raws[1], std::nullopt), recorder), CaptureException);
    EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(Photo, UniqueIdentifiersIncreaseAndSettingsAreNotReused) {
    PhotoSettings a, b;
    EXPECT_GT(b.uniqueID(), a.uniqueID());
    EXPECT_EQ(a.photoCodecType(), CodecType::jpeg) << "the default is JPEG";
    EXPECT_EQ(a.flashMode(), FlashMode::off);
    EXPECT_EQ(a.photoQualityPrioritization(), QualityPrioritization::balanced);
    capture(a);
    // Nothing about the settings has changed since the capture before; having been used once is
    // enough for the refusal. Code that takes several photos needs new settings for each.
    EXPECT_THROW(photo->capturePhoto(a, recorder), CaptureException);
}

TEST_F(Photo, InvalidSettingsAreRefusedWithAReasonAndCaptureNothing) {
    auto raw = media::PixelFormat::bayer16RGGB;
    // The settings come from a function so that they are built inside the loop. The reason is a
    // piece of the text expected both from validate and from the exception; a null reason marks
    // settings that have to be accepted.
    struct Case {
        const char* name;
        std::function<PhotoSettings()> make;
        const char* reason;
    } cases[] = {
        {"raw format not offered",
         [] { return PhotoSettings(media::PixelFormat::linearRGBA16, std::nullopt); },
         "not in availableRawPhotoPixelFormatTypes"},
        {"codec and pixel format",
         [] {
             // Filled in by hand, because withCodec and withPixelFormat are each given one of the
             // two values and this case needs both at once.
             return PhotoSettings(ProcessedFormat{CodecType::jpeg, std::nullopt, media::PixelFormat::bgra32});
         },
         "either a codec or a pixel format"},
        {"quality out of range",
         [] { return PhotoSettings(ProcessedFormat::withCodec(CodecType::jpeg, 1.5f)); },
         "quality must lie in 0 ... 1"},
        {"flash the camera cannot do",
         [] {
             PhotoSettings s;
             s.setFlashMode(FlashMode::on);
             return s;
         },
         nullptr},
        {"high resolution not enabled",
         [] {
             // The output's own switch for this stays off throughout the test, so the settings ask
             // for more than the output was set up to give. The depth and quality cases after it
             // are refused on the same ground.
             PhotoSettings s;
             s.setHighResolutionPhotoEnabled(true);
             return s;
         },
         "high-resolution capture enabled"},
        {"depth without the output's depth",
         [] {
             PhotoSettings s;
             s.setDepthDataDeliveryEnabled(true);
             return s;
         },
         "depth data delivery needs"},
        {"quality above the output's maximum",
         [] {
             PhotoSettings s;
             s.setPhotoQualityPrioritization(QualityPrioritization::quality);
             return s;
         },
         "maxPhotoQualityPrioritization"},
        {"dimensions above the output's maximum",
         [] {
             PhotoSettings s;
             // The camera does have this size, as the test of the maximum dimensions shows by
             // setting it. What refuses it is the output's limit, which is still at its default of
             // 640 x 480.
             s.setMaxPhotoDimensions({1280, 960});
             return s;
         },
         "exceed the photo output's maxPhotoDimensions"},
        {"dimensions the camera does not have",
         [] {
             PhotoSettings s;
             // This size is also above the output's limit of 640 x 480, yet the expected reason is
             // the camera's list of sizes. The case therefore fixes which of the two checks speaks
             // first.
             s.setMaxPhotoDimensions({1000, 750});
             return s;
         },
         "not among the camera's supported"},
        {"thumbnail without raw",
         [] {
             PhotoSettings s;
             s.setRawEmbeddedThumbnailPhotoFormat(ThumbnailPhotoFormat{CodecType::jpeg, 160, 160});
             return s;
         },
         "needs a RAW photo"},
        {"empty preview",
         [] {
             PhotoSettings s;
             // One side of zero is enough to make the preview empty, even with a usable height.
             s.setPreviewPhotoFormat(PreviewPhotoFormat{media::PixelFormat::bgra32, 0, 200});
             return s;
         },
         "preview needs a width and a height"},
        {"raw file type for a processed photo",
         [] { return PhotoSettings(ProcessedFormat::withCodec(CodecType::hevc)); }, nullptr},
        {"processed file type that does not match",
         [raw] { return PhotoSettings(raw, ProcessedFormat::withCodec(CodecType::jpeg), FileType::heic); },
         "does not match the codec"},
    };
    for (auto& c : cases) {
        auto settings = c.make();
        // validate leaves the settings unused, which is why the same object can go to capturePhoto
        // below. Both have to give the same reason, so that a caller who asks first learns what
        // the exception would have said.
        auto reason = photo->validate(settings);
        if (!c.reason) {
            // valid here: the flash exists on this camera, HEVC is offered
            EXPECT_FALSE(reason) << c.name << ": " << reason.value_or("");
            continue;
        }
        ASSERT_TRUE(reason) << c.name;
        EXPECT_NE(reason->find(c.reason), std::string::npos) << c.name << ": " << *reason;
        try {
            photo->capturePhoto(settings, recorder);
            // Reached when capturePhoto returns normally. The test goes on with the other cases
            // instead of stopping at the first that was accepted.
            ADD_FAILURE() << c.name << " was captured";
        } catch (const CaptureException& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // Callbacks are made when the queues run, so an empty list means nothing before this line.
    // Running them here would bring out a capture that had been queued before its settings were
    // refused. The valid cases above were not captured, so they add no calls.
    scheduler->runUntilIdle();
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(Photo, MaximumDimensionsDefaultToTheSmallestSupportedSize) {
    EXPECT_EQ(photo->maxPhotoDimensions(), (Dimensions{640, 480}));
    EXPECT_EQ(PhotoSettings().maxPhotoDimensions(), (Dimensions{640, 480}));
    EXPECT_THROW(photo->setMaxPhotoDimensions({800, 600}), CaptureException);
    // This raises the ceiling and leaves the size of photos alone. A larger photo needs both: the
    // output has to allow it and the settings have to ask for it, as the two captures below show.
    photo->setMaxPhotoDimensions({1280, 960});
    PhotoSettings unset;
    capture(unset);
    EXPECT_EQ(recorder->resolved.photoDimensions, (Dimensions{640, 480}))
        << "settings keep their own default";
    PhotoSettings large;
    large.setMaxPhotoDimensions({1280, 960});
    capture(large);
    EXPECT_EQ(recorder->resolved.photoDimensions, (Dimensions{1280, 960}));
}

TEST_F(Photo, DepthAndMatteAreDeliveredWhenTheOutputAndTheSettingsAskForThem) {
    EXPECT_TRUE(photo->isDepthDataDeliverySupported());
    EXPECT_FALSE(photo->isPortraitEffectsMatteDeliverySupported()) << "the matte needs depth delivery first";
    EXPECT_THROW(photo->setPortraitEffectsMatteDeliveryEnabled(true), CaptureException);
    // The order is part of the rule: the matte can be enabled once depth delivery is on, and the
    // attempt just above, made before that, throws. Settings then have to ask for both again for
    // the photo to carry them.
    photo->setDepthDataDeliveryEnabled(true);
    photo->setPortraitEffectsMatteDeliveryEnabled(true);
    PhotoSettings s(ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32));
    s.setDepthDataDeliveryEnabled(true);
    s.setPortraitEffectsMatteDeliveryEnabled(true);
    capture(s);
    auto& p = *recorder->photos.at(0);
    ASSERT_TRUE(p.depthData());
    // The maps are smaller than the photo. For a photo 640 wide, the depth map is 160 wide, a
    // quarter, and the matte is 320, a half.
    EXPECT_EQ(p.depthData()->depthDataMap()->width(), 160);
    ASSERT_TRUE(p.portraitEffectsMatte());
    EXPECT_EQ(p.portraitEffectsMatte()->mattingImage()->width(), 320);
    EXPECT_EQ(recorder->resolved.portraitEffectsMatteDimensions, (Dimensions{320, 240}));
    // The person is in the middle of the matte, the wall at its corner.
    auto& m = *p.portraitEffectsMatte()->mattingImage();
    // The pixels may be read while the buffer is locked, and the lock lasts until the end of the
    // test, so the lambda below can use the base address.
    media::PixelBufferLock lock(m, media::LockFlags::readOnly);
    auto at = [&](int x, int y) {
        // Rows are stepped by bytesPerRow and not by the width, since a row may be padded at its
        // end. The matte has one byte per pixel, so x is added as it is.
        return static_cast<const std::uint8_t*>(m.baseAddress())[y * m.bytesPerRow() + x];
    };
    // The matte is 320 x 240, so this is its exact centre, where the value is the full 255; a
    // point near the corner has 0.
    EXPECT_EQ(at(160, 120), 255);
    EXPECT_EQ(at(5, 5), 0);
    photo->setDepthDataDeliveryEnabled(false);
    EXPECT_FALSE(photo->isPortraitEffectsMatteDeliveryEnabled()) << "turning depth off turns the matte off";
}

TEST_F(Photo, MetadataDescribesTheCaptureAndItsOrientation) {
    // The orientation belongs to the connection and is read for the capture, so it is set before
    // the photo is taken. The sensor stores a wide picture, and portrait is expressed as EXIF 6, a
    // quarter turn clockwise for whoever shows it.
    photo->connection(MediaType::video)->setVideoOrientation(VideoOrientation::portrait);
    {
        // The device is configured under its lock. The block ends the lock before the session
        // delivers the next frame.
        Locked lock(*rig->device);
        rig->device->setExposureModeCustom(media::MediaTime(1, 125), 400);
    }
    rig->frame(*scheduler);
    capture(PhotoSettings());
    auto& m = recorder->photos.at(0)->metadata();
    EXPECT_EQ(*m.at("Orientation").asInteger(), 6);
    auto& exif = *m.at("{Exif}").ifDictionary();
    EXPECT_NEAR(*exif.at("ExposureTime").asDouble(), 1.0 / 125, 1e-9);
    // EXIF allows several ISO ratings, so the value is a list even when there is one.
    EXPECT_EQ(*(*exif.at("ISOSpeedRatings").ifArray())[0].asInteger(), 400);
    // The width is that of the stored picture. The portrait orientation does not swap it with the
    // height: the pixels stay as they came from the sensor and the orientation tag alone describes
    // the turn.
    EXPECT_EQ(*exif.at("PixelXDimension").asInteger(), 640);
    EXPECT_TRUE(exif.at("LensModel").ifString());
    EXPECT_TRUE(exif.at("SubjectArea").ifArray());
    EXPECT_EQ(*m.at("{TIFF}").ifDictionary()->at("Orientation").asInteger(), 6);
    EXPECT_TRUE(m.at("{MakerApple}").ifDictionary());
}

TEST_F(Photo, FlashAndCamerasWithoutIt) {
    EXPECT_EQ(photo->supportedFlashModes(),
              (std::vector<FlashMode>{FlashMode::off, FlashMode::on, FlashMode::automatic}));
    PhotoSettings on;
    on.setFlashMode(FlashMode::on);
    capture(on);
    EXPECT_TRUE(recorder->resolved.isFlashEnabled);
    // A front camera has no flash of its own; the screen lights its subject.
    start(DeviceType::builtInTrueDepthCamera, DevicePosition::front);
    EXPECT_EQ(photo->supportedFlashModes(),
              (std::vector<FlashMode>{FlashMode::off, FlashMode::on, FlashMode::automatic}));
    PhotoSettings screen;
    screen.setFlashMode(FlashMode::on);
    capture(screen);
    EXPECT_TRUE(recorder->resolved.isFlashEnabled);
    // A back camera without a flash offers none.
    ASSERT_TRUE(DeviceRegistry::shared().selectProfile("pad"));
    start(DeviceType::builtInWideAngleCamera, DevicePosition::back);
    EXPECT_EQ(photo->supportedFlashModes(), std::vector<FlashMode>{FlashMode::off});
    PhotoSettings again;
    again.setFlashMode(FlashMode::on);
    // The same request was accepted twice above. Flash on is refused when the camera offers no
    // such mode, which differs from a flash that exists but is not available at the moment: that
    // one is accepted and simply does not fire.
    EXPECT_THROW(photo->capturePhoto(again, recorder), CaptureException);
}

// The Exif Flash value, as exiftool reads it: the mode (on: compulsory
// firing 0x08, off: compulsory suppression 0x10, auto 0x18) and whether it
// fired (0x01); a front camera's screen is its flash; "no flash function"
// (0x20) only where there is neither. A flash that fires lowers the ISO and
// leaves the exposure time as set, unless the ISO stops at its floor, when
// the exposure comes down too.
TEST_F(Photo, TheFlashTagSaysTheModeAndWhetherItFired) {
    // dark: 1/30 s at ISO 800; bright: 1/60 s at ISO 100; nearFloor: 1/60 s
    // at ISO 40, a little above the floor of 32.
    enum class Light { bright, dark, nearFloor };
    // The expected flash value is the mode plus 1 if it fired. On gives 8 + 1 = 9, or 8 when the
    // flash was not available; automatic gives 24 + 1 = 25 in the dark and 24 in bright light; off
    // gives 16, and a camera with neither flash nor screen gives 32.
    struct Case {
        const char* name;
        bool pad; ///< the pad profile, whose back camera has no flash
        DevicePosition position;
        FlashMode mode;
        Light light;
        bool flashAvailable;
        bool fired;
        int flash;
    } cases[] = {
        {"back on", false, DevicePosition::back, FlashMode::on, Light::bright, true, true, 9},
        {"back on, dark", false, DevicePosition::back, FlashMode::on, Light::dark, true, true, 9},
        {"back on, ISO near its floor", false, DevicePosition::back, FlashMode::on, Light::nearFloor, true,
         true, 9},
        {"back on, flash not available", false, DevicePosition::back, FlashMode::on, Light::bright, false,
         false, 8},
        {"back off", false, DevicePosition::back, FlashMode::off, Light::dark, true, false, 16},
        {"back auto, dark", false, DevicePosition::back, FlashMode::automatic, Light::dark, true, true, 25},
        {"back auto, bright", false, DevicePosition::back, FlashMode::automatic, Light::bright, true, false,
         24},
        {"front screen on", false, DevicePosition::front, FlashMode::on, Light::bright, true, true, 9},
        {"front screen off", false, DevicePosition::front, FlashMode::off, Light::dark, true, false, 16},
        {"front screen auto, dark", false, DevicePosition::front, FlashMode::automatic, Light::dark, true,
         true, 25},
        {"front screen auto, bright", false, DevicePosition::front, FlashMode::automatic, Light::bright, true,
         false, 24},
        {"no flash at all", true, DevicePosition::back, FlashMode::off, Light::dark, true, false, 32},
    };
    // What exiftool has to find later for one saved photo. The files are collected first so that
    // the checks on the photos themselves run on a machine without the tool.
    struct File {
        std::filesystem::path path;
        int flash;
        std::string exposure; ///< as exiftool says it; empty where the ISO's floor moved it
    };
    std::vector<File> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pad)
            ASSERT_TRUE(DeviceRegistry::shared().selectProfile("pad"));
        else
            useTestProfile();
        // A new rig for each case, because the cases change camera and profile. It also brings a
        // new recorder, which is why the photo is at index 0 every time.
        start(c.position == DevicePosition::front ? DeviceType::builtInTrueDepthCamera
                                                  : DeviceType::builtInWideAngleCamera,
              c.position);
        const double setSeconds = c.light == Light::dark ? 1.0 / 30 : 1.0 / 60;
        const float setIso = c.light == Light::dark ? 800 : c.light == Light::bright ? 100 : 40;
        {
            Locked lock(*rig->device);
            rig->device->setExposureModeCustom(media::MediaTime(1, c.light == Light::dark ? 30 : 60), setIso);
        }
        // Set after start, on the device the new rig uses. It applies to the capture that follows
        // and does not change which flash modes are offered.
        rig->device->setTorchAndFlashAvailable(c.flashAvailable);
        PhotoSettings s(ProcessedFormat::withCodec(CodecType::jpeg, 0.8f));
        s.setFlashMode(c.mode);
        capture(s);
        ASSERT_EQ(recorder->photos.size(), 1u);
        EXPECT_EQ(recorder->resolved.isFlashEnabled, c.fired);
        const auto& exif = *recorder->photos[0]->metadata().at("{Exif}").ifDictionary();
        EXPECT_EQ(exif.at("Flash").asInteger(), c.flash);
        const double seconds = *exif.at("ExposureTime").asDouble();
        const double iso = *exif.at("ISOSpeedRatings").ifArray()->at(0).asDouble();
        const double floor = rig->device->activeFormat()->minISO();
        // Three outcomes are possible. Without a flash the exposure is exactly what was set. A
        // flash above the ISO's floor lowers the ISO and leaves the time alone. At ISO 40 with a
        // floor of 32 the ISO can fall by a fifth at the most, so the rest of the flash's light
        // has to come out of the exposure time.
        if (!c.fired) {
            EXPECT_EQ(seconds, setSeconds);
            EXPECT_EQ(iso, setIso);
        } else if (iso > floor) {
            EXPECT_EQ(seconds, setSeconds) << "the ISO alone takes the flash's light";
            EXPECT_LT(iso, setIso);
        } else {
            EXPECT_LT(seconds, setSeconds) << "the ISO at its floor, the exposure takes the rest";
        }
        // The branches above follow the result, so they would accept a case that ended in the
        // wrong one. This line settles it: the case near the floor must end at the floor with its
        // flash fired, and the others must not.
        EXPECT_EQ(c.fired && iso <= floor, c.light == Light::nearFloor) << "where the ISO reaches its floor";
        const bool asSet = !c.fired || iso > floor;
        const auto data = recorder->photos[0]->fileDataRepresentation();
        ASSERT_TRUE(data);
        // The number in the file name is taken before the entry is added, so the names start at
        // flash-0. The exposure is left empty where the flash shortened it, because the exact time
        // is then not known beforehand, and exiftool is not asked for it.
        files.push_back({save(*data, std::string("flash-") + std::to_string(files.size()) + ".jpg"), c.flash,
                         !asSet ? "" : c.light == Light::dark ? "1/30" : "1/60"});
    }
    // The skip leaves the test, so it stands after the checks that need no outside program.
    SKIP_WITHOUT_TOOLS("exiftool");
    for (const auto& f : files) {
        // With -n exiftool prints the number stored in the tag instead of a sentence describing
        // it. The exposure below is asked for without -n, to get it as a fraction such as 1/30.
        EXPECT_EQ(run("exiftool -s3 -n -Flash " + f.path.string()), std::to_string(f.flash) + "\n") << f.path;
        if (!f.exposure.empty()) {
            EXPECT_EQ(run("exiftool -s3 -ExposureTime " + f.path.string()), f.exposure + "\n") << f.path;
        }
    }
}

TEST_F(Photo, InjectedErrorsFailPhotosButTheCaptureStillEnds) {
    // The error is aimed at the RAW photo of the next capture. The capture asks for a processed
    // photo as well, to show that one photo's failure does not take the other with it.
    photo->injectErrorForNextCapture({ErrorCode::unknown, "the sensor overheated"},
                                     PhotoOutput::FailingPhotos::raw);
    capture(PhotoSettings(media::PixelFormat::bayer16RGGB, ProcessedFormat::withCodec(CodecType::jpeg)));
    // A photo that fails is still delivered, with its error and without pixels or file. The number
    // of callbacks therefore matches the expected photo count, and a delegate can keep counting on
    // it.
    ASSERT_EQ(recorder->photos.size(), 2u);
    ASSERT_TRUE(recorder->errors[0]);
    EXPECT_EQ(recorder->errors[0]->message, "the sensor overheated");
    EXPECT_FALSE(recorder->photos[0]->pixelBuffer());
    EXPECT_FALSE(recorder->photos[0]->fileDataRepresentation());
    EXPECT_FALSE(recorder->errors[1]);
    EXPECT_TRUE(recorder->photos[1]->fileDataRepresentation());
    // One failed photo is enough for the capture to end with an error, although the JPEG beside it
    // is good. A delegate that looks at this error alone would give up a usable photo.
    EXPECT_TRUE(recorder->finishError);
    EXPECT_EQ(recorder->calls.back(), "didFinishCapture");
    // The next capture is fine again.
    recorder->photos.clear();
    capture(PhotoSettings());
    EXPECT_TRUE(recorder->photos.at(0)->fileDataRepresentation());
}

TEST_F(Photo, AGoneDelegateGetsNothing) {
    auto gone = std::make_shared<Recorder>();
    photo->capturePhoto(PhotoSettings(), gone);
    std::weak_ptr<Recorder> weak = gone;
    // The last owning reference goes while the capture is still queued, so the callbacks find no
    // delegate to call. That the weak pointer has expired after the run shows that the output has
    // kept no owning reference either: whoever starts a capture must keep the delegate alive.
    gone.reset();
    scheduler->runUntilIdle();
    EXPECT_TRUE(weak.expired());
}

TEST_F(Photo, CapturesNeedARunningSession) {
    rig->session->stopRunning();
    // Whether the session runs is part of the validation, so settings that were valid a moment ago
    // can be refused after a stop.
    auto reason = photo->validate(PhotoSettings());
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("not running"), std::string::npos);
}

TEST_F(Photo, DngFilesReadBackWithOutsideTools) {
    PhotoSettings s(media::PixelFormat::bayer16RGGB, std::nullopt);
    // The thumbnail's size is a box as well: 640 x 480 fits into 160 x 160 as 160 x 120, which is
    // the size raw-identify has to report below.
    s.setRawEmbeddedThumbnailPhotoFormat(ThumbnailPhotoFormat{CodecType::jpeg, 160, 160});
    capture(s);
    auto& p = *recorder->photos.at(0);
    ASSERT_TRUE(p.isRawPhoto());
    auto plain = p.fileDataRepresentation();
    ASSERT_TRUE(plain);
    // A DNG is a TIFF file, and these two letters at its start say that its numbers are stored
    // with the low byte first.
    EXPECT_EQ(std::string(plain->begin(), plain->begin() + 2), "II");
    MirrorCustomizer customizer;
    // A second file is made from the same photo. Making the first one did not use up its pixels,
    // and the customizer affects this file alone.
    auto customised = p.fileDataRepresentation(customizer);
    ASSERT_TRUE(customised);
    auto file = save(*customised, "capture-photo.dng");
    // Each skip ends the test at the point where its tool is missing. Asking for the tools one at
    // a time lets the checks before that point still count.
    SKIP_WITHOUT_TOOLS("raw-identify");
    {
        auto info = run("raw-identify -v " + file.string());
        EXPECT_NE(info.find("Image size:   640 x 480"), std::string::npos) << info;
        EXPECT_NE(info.find("ISO speed"), std::string::npos) << info;
        EXPECT_NE(info.find("Filter pattern: RGGBRGGB"), std::string::npos) << info;
        EXPECT_NE(info.find("Thumb size:   160 x 120"), std::string::npos) << info;
    }
    SKIP_WITHOUT_TOOLS("dcraw_emu");
    {
        auto out = run("dcraw_emu -T -Z " + (artifactDirectory() / "capture-photo-dng.tiff").string() + " " +
                       file.string());
        EXPECT_TRUE(std::filesystem::exists(artifactDirectory() / "capture-photo-dng.tiff")) << out;
    }
    SKIP_WITHOUT_TOOLS("exiftool");
    {
        // The # after a tag's name makes exiftool print that one as a number, so the check can
        // look for 5. The ISO, lens and exposure are asked for along with the replaced tags to see
        // that the replacement kept them.
        auto tags =
            run("exiftool -s -Orientation# -Software -Copyright -ISO -ExposureTime -LensModel -GPSLatitude "
                "-DNGVersion -AsShotNeutral " +
                file.string());
        EXPECT_NE(tags.find("Orientation                     : 5"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Replaced by the customizer"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Test copyright"), std::string::npos) << tags;
        EXPECT_NE(tags.find("GPSLatitude"), std::string::npos) << tags;
        EXPECT_NE(tags.find("ExposureTime"), std::string::npos) << tags;
        EXPECT_NE(tags.find("DNGVersion                      : 1.4.0.0"), std::string::npos) << tags;
    }
}

// A DNG's preview is one whole JPEG stream: exiftool takes it out as a JPEG
// of the preview's size, LibRaw finds and extracts it, and our own reader
// still opens the DNG by it. Full size it used to be strips of 64 rows each,
// which no reader could take out.
TEST_F(Photo, DngPreviewsAreOneJpegReadersCanTakeOut) {
    struct Case {
        int asked;
        int width, height;
    };
    // The preview keeps the photo's 4 to 3 shape inside the square asked for: 160 gives 160 x 120
    // and 640 gives 640 x 480, the full size of the photo.
    for (const Case c : {Case{160, 160, 120}, Case{640, 640, 480}}) {
        SCOPED_TRACE(c.asked);
        recorder->photos.clear();
        PhotoSettings s(media::PixelFormat::bayer16RGGB, std::nullopt);
        s.setRawEmbeddedThumbnailPhotoFormat(ThumbnailPhotoFormat{CodecType::jpeg, c.asked, c.asked});
        capture(s);
        auto data = recorder->photos.at(0)->fileDataRepresentation();
        ASSERT_TRUE(data);
        const std::string name = "capture-preview-" + std::to_string(c.asked);
        const auto file = save(*data, name + ".dng");
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);

        auto source = image::ImageSource::createWithData(*data);
        ASSERT_TRUE(source);
        auto picture = source->createImageAtIndex(0);
        ASSERT_TRUE(picture);
        // In the first case this tells the preview from the RAW picture: the RAW pixels are 640 x
        // 480, and the reader has to give a picture of 160 x 120.
        EXPECT_EQ(std::to_string(picture->width()) + "x" + std::to_string(picture->height()), size);

        SKIP_WITHOUT_TOOLS("exiftool");
        const auto preview = artifactDirectory() / (name + "-preview.jpg");
        // A preview left by an earlier run would pass the checks below even if exiftool wrote
        // nothing this time.
        std::filesystem::remove(preview);
        // run adds its own redirection of the error output behind this one, so a complaint from
        // exiftool ends up in the preview file too. It then fails the checks for the JPEG markers.
        run("exiftool -b -PreviewImage " + file.string() + " > " + preview.string());
        std::ifstream in(preview, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(bytes.size(), 4u) << run("exiftool -b -PreviewImage " + file.string());
        // FF D8 opens a JPEG and FF D9 closes it. Finding them as the first and the last two bytes
        // shows that the whole stream was taken out, with nothing before it and no padding behind
        // it.
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
        EXPECT_EQ(run("exiftool -s3 -FileType -ImageSize " + preview.string()), "JPEG\n" + size + "\n");
        // The length written in the DNG has to equal the number of bytes taken out, since readers
        // go by that tag to know where the preview ends.
        EXPECT_EQ(run("exiftool -s3 -PreviewImageLength " + file.string()),
                  std::to_string(bytes.size()) + "\n");
        // Our reader shows the very pixels of that JPEG.
        auto jpeg = image::ImageSource::createWithFile(preview.string());
        ASSERT_TRUE(jpeg);
        auto fromJpeg = jpeg->createImageAtIndex(0);
        ASSERT_TRUE(fromJpeg);
        const auto a = picture->view(), b = fromJpeg->view();
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        // Counts the bytes that differ, row by row, with a step of its own for each picture since
        // their rows may be padded differently. The fourth byte of each pixel is left out. JPEG
        // decoding is repeatable, so the same stream read by the same reader has to give a count
        // of exactly 0.
        int differing = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width * 4; ++x)
                differing += (x % 4 != 3) && a.data[y * a.bytesPerRow + x] != b.data[y * b.bytesPerRow + x];
        EXPECT_EQ(differing, 0);

        SKIP_WITHOUT_TOOLS("raw-identify", "simple_dcraw");
        const auto info = run("raw-identify -v " + file.string());
        EXPECT_NE(info.find("Thumb size:   " + std::to_string(c.width) + " x " + std::to_string(c.height)),
                  std::string::npos)
            << info;
        // simple_dcraw writes the thumbnail next to its input, under the input's name with this
        // ending. An older one is removed first, so that its existence afterwards means something.
        const auto thumb = std::filesystem::path(file.string() + ".thumb.jpg");
        std::filesystem::remove(thumb);
        const auto said = run("simple_dcraw -e " + file.string());
        ASSERT_TRUE(std::filesystem::exists(thumb)) << said;
        EXPECT_EQ(run("exiftool -s3 -FileType -ImageSize " + thumb.string()), "JPEG\n" + size + "\n");
    }
}

// A shot at 1/30 s, -0.7 EV: its DNG carries each Exif number as the same
// fraction as its JPEG (no float turned into 8947849/268435456).
TEST_F(Photo, DngAndJpegOfAShotHoldTheSameExifFractions) {
    {
        Locked lock(*rig->device);
        rig->device->setExposureModeCustom(media::MediaTime(1, 30), rig->device->activeFormat()->minISO());
        rig->device->setExposureTargetBias(-0.7f);
    }
    rig->frames(*scheduler, 6);
    // Both files come from one capture, so they describe the same exposure, and a difference
    // between them can only come from the way each format's writer turns the numbers into
    // fractions.
    PhotoSettings s(media::PixelFormat::bayer16RGGB, ProcessedFormat::withCodec(CodecType::jpeg, 0.8f));
    capture(s);
    ASSERT_EQ(recorder->photos.size(), 2u);
    auto dng = recorder->photos.at(0)->fileDataRepresentation();
    auto jpeg = recorder->photos.at(1)->fileDataRepresentation();
    ASSERT_TRUE(dng && jpeg);
    const auto dngFile = save(*dng, "capture-fractions.dng"), jpegFile = save(*jpeg, "capture-fractions.jpg");
    SKIP_WITHOUT_TOOLS("exiftool");
    // The values come in the order the tags were asked for. The bias was set as the float -0.7,
    // which has no exact binary form, and must still read as -0.7.
    EXPECT_EQ(run("exiftool -s3 -ExposureTime -ExposureCompensation " + dngFile.string()), "1/30\n-0.7\n");
    // -n shows each fraction as its decimal, to the last digit exiftool keeps.
    const std::string tags = "exiftool -n -s -ExposureTime -FNumber -ExposureCompensation -FocalLength "
                             "-ShutterSpeedValue -ApertureValue -BrightnessValue -LensInfo ";
    const auto fromDng = run(tags + dngFile.string());
    EXPECT_NE(fromDng.find("ExposureTime                    : 0.03333333333\n"), std::string::npos)
        << fromDng;
    // The whole output is compared as text, so a tag that is missing from one of the files fails
    // the check just as a different number does.
    EXPECT_EQ(fromDng, run(tags + jpegFile.string()));
    // The profile's figures are written as the short fractions they stand
    // for, not as their nearest floats (1.399999976 for f/1.4).
    for (const char* line :
         {"FNumber                         : 1.4\n", "ExposureCompensation            : -0.7\n",
          "LensInfo                        : 9 9 1.4 1.4\n"})
        EXPECT_NE(fromDng.find(line), std::string::npos) << line << fromDng;
}

TEST_F(Photo, LinearDngFilesReadBack) {
    // Has to come before the capture, which would otherwise be refused because the linear format
    // is not offered.
    photo->setLinearRAWEnabled(true);
    capture(PhotoSettings(media::PixelFormat::linearRGBA16, std::nullopt));
    auto data = recorder->photos.at(0)->fileDataRepresentation();
    ASSERT_TRUE(data);
    auto file = save(*data, "capture-photo-linear.dng");
    SKIP_WITHOUT_TOOLS("raw-identify");
    {
        auto info = run("raw-identify -v " + file.string());
        EXPECT_NE(info.find("Image size:   640 x 480"), std::string::npos) << info;
    }
}

// The JPEG or HEIC companion of a RAW photo is encoded by the output: it
// comes on the encode queue, after the RAW photo, so the next capture's
// delivery on the callback queue does not wait for its encode.
TEST_F(Photo, ARawPhotosCompanionComesOnTheEncodeQueue) {
    // Adds to the recorder the name of the queue on which each photo and the end of the capture
    // arrive, so a capture of two photos gives three entries. The inherited onQueue compares with
    // the callback queue and turns false when a companion comes from the encode queue, so this
    // test reads where instead.
    struct Where : Recorder {
        std::shared_ptr<PhotoOutput> output;
        std::vector<std::string> where;
        void didFinishProcessingPhoto(PhotoOutput& o, const CapturePhoto& p,
                                      const std::optional<CaptureError>& e) override {
            // The base class keeps its own lists, which are checked as well, so each override
            // passes the call on before adding the queue's name.
            Recorder::didFinishProcessingPhoto(o, p, e);
            where.push_back(queueName());
        }
        void didFinishCapture(PhotoOutput& o, const ResolvedPhotoSettings& r,
                              const std::optional<CaptureError>& e) override {
            Recorder::didFinishCapture(o, r, e);
            where.push_back(queueName());
        }
        std::string queueName() const {
            if (output->callbackQueue()->isCurrent()) return "callback";
            if (output->encodeQueue()->isCurrent()) return "encode";
            return "other";
        }
    };
    photo->setLinearRAWEnabled(true);
    // The lists read as RAW photo, companion, end of capture. The end follows the last photo onto
    // its queue, which keeps it last: in the HEIC case both are on the encode queue. An
    // uncompressed companion needs no encoding and stays on the callback queue, and RAW alone has
    // two entries.
    struct Case {
        const char* name;
        std::optional<ProcessedFormat> processed;
        std::vector<std::string> where;
    };
    const Case cases[] = {
        {"ProRAW + HEIC",
         ProcessedFormat::withCodec(CodecType::hevc, 0.9f),
         {"callback", "encode", "encode"}},
        {"ProRAW + JPEG",
         ProcessedFormat::withCodec(CodecType::jpeg, 0.9f),
         {"callback", "encode", "encode"}},
        {"ProRAW + uncompressed",
         ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32),
         {"callback", "callback", "callback"}},
        {"ProRAW alone", std::nullopt, {"callback", "callback"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate for every case, so the lists start empty and can be compared whole.
        auto where = std::make_shared<Where>();
        where->output = photo;
        where->queue = photo->callbackQueue();
        photo->capturePhoto(PhotoSettings(media::PixelFormat::linearRGBA16, c.processed), where);
        scheduler->runUntilIdle();
        EXPECT_EQ(where->where, c.where);
        ASSERT_EQ(where->photos.size(), c.processed ? 2u : 1u);
        EXPECT_TRUE(where->photos[0]->isRawPhoto());
        EXPECT_EQ(where->calls.back(), "didFinishCapture");
    }
}

// A DNG written into its file as it is made (never whole in memory) is the
// DNG of the photo's file data, byte for byte, whichever its kind; a file that
// cannot be written, or a processed photo, gives none.
TEST_F(Photo, ADngWrittenToItsFileAsItIsMadeIsTheDngOfItsFileData) {
    // O_TMPFILE gives a file without a name in the directory, which disappears when its last
    // descriptor is closed, so the test has nothing to delete. Linux requires write access in the
    // flags for it.
    auto newFile = [](int flags) { return ::open(testing::TempDir().c_str(), O_TMPFILE | flags, 0600); };
    // The base class without an override leaves the metadata as it is. The comparison byte for
    // byte depends on this, because the file data is made without a customizer.
    FileDataRepresentationCustomizer unchanged;
    for (const bool linear : {false, true})
        for (const bool thumbnail : {false, true}) {
            SCOPED_TRACE(std::string(linear ? "linear" : "Bayer") + (thumbnail ? ", with preview" : ""));
            recorder->photos.clear();
            // Set in both directions, since the loop goes through both kinds and the RAW format
            // has to be on offer when its photo is taken.
            photo->setLinearRAWEnabled(linear);
            PhotoSettings s(linear ? media::PixelFormat::linearRGBA16 : media::PixelFormat::bayer16RGGB,
                            std::nullopt);
            if (thumbnail)
                s.setRawEmbeddedThumbnailPhotoFormat(ThumbnailPhotoFormat{CodecType::jpeg, 320, 320});
            capture(s);
            const auto& raw = *recorder->photos.at(0);
            const auto data = raw.fileDataRepresentation();
            ASSERT_TRUE(data);
            const int fd = newFile(O_RDWR);
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(raw.writeFileDataRepresentation(fd, unchanged));
            // The position at the end of the file is its length, which sizes the buffer. pread
            // then reads from offset 0 whatever the current position is, so there is no need to
            // seek back.
            std::vector<std::uint8_t> written(std::size_t(::lseek(fd, 0, SEEK_END)));
            EXPECT_EQ(::pread(fd, written.data(), written.size(), 0), ssize_t(written.size()));
            ::close(fd);
            EXPECT_TRUE(written == *data) << written.size() << " bytes against " << data->size();

            // The file has to be created writable, as a nameless file cannot be opened for reading
            // alone. Opening it again through /proc/self/fd gives a second descriptor with its own
            // access mode; dup would have shared the first one's and stayed writable.
            const int readOnly = newFile(O_RDWR);
            ASSERT_GE(readOnly, 0);
            const int reading = ::open(("/proc/self/fd/" + std::to_string(readOnly)).c_str(), O_RDONLY);
            EXPECT_FALSE(raw.writeFileDataRepresentation(reading, unchanged))
                << "a file open only for reading";
            ::close(reading);
            ::close(readOnly);
        }
    recorder->photos.clear();
    photo->setLinearRAWEnabled(false);
    capture(PhotoSettings(ProcessedFormat::withCodec(CodecType::jpeg, 0.9f)));
    const int fd = newFile(O_RDWR);
    // The descriptor is writable here, so what makes the call fail is the kind of photo: a JPEG is
    // not written this way.
    EXPECT_FALSE(recorder->photos.at(0)->writeFileDataRepresentation(fd, unchanged));
    ::close(fd);
}

// The RAW pixels and the DNG's preview belong to the RAW photo
// alone: its companion, which the output encodes itself for seconds beside
// the next photo's render, is encoded without them. The processed pixels it
// is made of stay with the photo for as many files as are asked of it, and
// go with the file made once, which nothing else holds them for.
TEST_F(Photo, ARawPhotosPixelsGoBeforeItsCompanionIsEncodedAndItsPictureWithItsFile) {
    // Looks from inside the callbacks at what is still alive. It holds the pixels by weak
    // pointers, since an owning one would keep them alive and spoil the answer. The flags start at
    // the values that fail the test, so a callback that does not come cannot pass for a good
    // result.
    struct Watcher : PhotoCaptureDelegate {
        std::weak_ptr<media::PixelBuffer> raw;
        std::weak_ptr<const DngPreview> thumbnail;
        bool rawKept = true, thumbnailKept = true, companion = false;
        bool pictureKept = false, sameFile = false, pictureGone = false, noFileAfter = false;
        void didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& p,
                                      const std::optional<CaptureError>&) override {
            if (p.isRawPhoto()) {
                raw = p.pixelBuffer();
                thumbnail = p.contents().embeddedThumbnail;
                return;
            }
            // The order of these steps is the test. The file is made once in the way that keeps
            // the picture, then the picture is looked for, then the file is taken in the way that
            // lets the picture go. The photo p is alive throughout, so the picture can have gone
            // only if p itself dropped it.
            const std::weak_ptr<media::PixelBuffer> picture = p.contents().encodedSource;
            const auto file = p.fileDataRepresentation();
            companion = file.has_value();
            rawKept = !raw.expired();
            thumbnailKept = !thumbnail.expired();
            pictureKept = !picture.expired();
            FileDataRepresentationCustomizer unchanged;
            // Taking the file has to give the same bytes as asking for it did. Afterwards there is
            // nothing left to encode, so a further request returns no file: code that may need a
            // second one must not use the taking form.
            sameFile = p.takeFileDataRepresentation(unchanged) == file;
            pictureGone = picture.expired();
            noFileAfter = !p.fileDataRepresentation();
        }
    };
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "ProRAW + HEIC" : "RAW + HEIC");
        photo->setLinearRAWEnabled(linear);
        auto watcher = std::make_shared<Watcher>();
        PhotoSettings s(linear ? media::PixelFormat::linearRGBA16 : media::PixelFormat::bayer16RGGB,
                        ProcessedFormat::withCodec(CodecType::hevc, 0.9f));
        // Without a preview the weak pointer would be empty from the start, and thumbnailKept
        // would come out false without having shown anything.
        s.setRawEmbeddedThumbnailPhotoFormat(ThumbnailPhotoFormat{CodecType::jpeg, 640, 640});
        photo->capturePhoto(s, watcher);
        scheduler->runUntilIdle();
        EXPECT_TRUE(watcher->companion) << "the companion is still coded";
        EXPECT_FALSE(watcher->rawKept);
        EXPECT_FALSE(watcher->thumbnailKept);
        EXPECT_TRUE(watcher->pictureKept) << "the picture stays for the next file asked";
        EXPECT_TRUE(watcher->sameFile);
        EXPECT_TRUE(watcher->pictureGone) << "neither the photo nor the output holds the picture";
        EXPECT_TRUE(watcher->noFileAfter);
    }
}

// The renders pause only once the photos awaiting their delivery fill the
// road: a lone photo leaves it open (filling it is in the threaded tests).
TEST_F(Photo, ALonePhotoLeavesTheRendersRunning) {
    // Static, so that the lambda can count without capturing a local of this test.
    static std::atomic<int> pauses{0};
    PhotoOutput::setRendersPausedHook([] { ++pauses; });
    pauses = 0;
    capture(PhotoSettings());
    // The hook is set on the class and so applies to every output in the process. It is taken away
    // as soon as the capture is over, before the checks.
    PhotoOutput::setRendersPausedHook(nullptr);
    EXPECT_EQ(pauses.load(), 0);
    EXPECT_EQ(recorder->photos.size(), 1u);
}

// The renders' pause only lets memory go: a hook that fails there costs no
// photo of a burst that fills the road.
TEST_F(Photo, AFailingRendersPausedHookCostsNoPhoto) {
    static std::atomic<int> calls{0};
    calls = 0;
    PhotoOutput::setRendersPausedHook([] {
        ++calls;
        // Thrown from inside the output's own work, where it has to be caught: an exception that
        // got out would end the delivery of the photos still waiting.
        throw std::runtime_error("no memory to queue the release");
    });
    for (int i = 0; i < 3; ++i)
        photo->capturePhoto(PhotoSettings(), recorder);
    scheduler->runUntilIdle();
    // Removed before the assertions, because the fatal one below can leave the test and would
    // carry a throwing hook into the next.
    PhotoOutput::setRendersPausedHook(nullptr);
    EXPECT_GT(calls.load(), 0) << "the burst filled the road";
    // All three captures of the burst must have delivered. The errors list has an entry for a good
    // photo too, so its length is the number of photos.
    ASSERT_EQ(recorder->errors.size(), 3u);
    for (const auto& e : recorder->errors)
        EXPECT_FALSE(e) << e->message;
}

// A JPEG companion whose EXIF would not fit its segment (a very long
// copyright text) is still written, with its metadata cut to fit.
TEST_F(Photo, AJpegWhoseExifIsTooLargeIsStillWritten) {
    // A JPEG segment gives its length in 16 bits, so it can hold at most 65535 bytes, two of which
    // are the length itself. A text of 70000 characters cannot fit, whatever else the EXIF
    // contains.
    struct LongCopyright : FileDataRepresentationCustomizer {
        std::optional<foundation::Dictionary> replacementMetadata(const CapturePhoto& photo) override {
            auto m = photo.metadata();
            (*m["{TIFF}"].ifDictionary())["Copyright"] = std::string(70000, 'c');
            return m;
        }
    } customizer;
    capture(PhotoSettings(ProcessedFormat::withCodec(CodecType::jpeg, 0.8f)));
    auto data = recorder->photos.at(0)->fileDataRepresentation(customizer);
    ASSERT_TRUE(data);
    const auto file = save(*data, "capture-long-copyright.jpg");
    SKIP_WITHOUT_TOOLS("exiftool");
    const auto tags = run("exiftool -s -ISO -Model " + file.string());
    // The tags that have nothing to do with the long text must survive the cut; dropping the EXIF
    // as a whole would fail here.
    EXPECT_NE(tags.find("ISO"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Model"), std::string::npos) << tags;
}

// The companions carry the colour profile of their pixels (the camera's
// active colour space), as the program's own processed photos do; the HEIC
// stores its orientation in its boxes as well as in its EXIF.
TEST_F(Photo, CompanionFilesCarryTheirColourProfile) {
    // Asked for at the beginning, since nearly everything checked below is read by exiftool.
    SKIP_WITHOUT_TOOLS("exiftool");
    photo->setLinearRAWEnabled(true);
    photo->connection(MediaType::video)->setVideoOrientation(VideoOrientation::portrait);
    struct Case {
        CodecType codec;
        ColorSpace space;
        const char* profile;
        const char* file;
    };
    const Case cases[] = {
        {CodecType::jpeg, ColorSpace::sRGB, "sRGB IEC61966-2.1", "companion-srgb.jpg"},
        {CodecType::jpeg, ColorSpace::p3D65, "Display P3", "companion-p3.jpg"},
        {CodecType::hevc, ColorSpace::sRGB, "sRGB IEC61966-2.1", "companion-srgb.heic"},
        {CodecType::hevc, ColorSpace::p3D65, "Display P3", "companion-p3.heic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        {
            // The colour space is changed on the running camera between captures, and the photo
            // that follows has to carry the profile of the new one. Going from sRGB to P3 and back
            // covers both directions.
            Locked lock(*rig->device);
            rig->device->setActiveColorSpace(c.space);
        }
        recorder->photos.clear();
        capture(PhotoSettings(media::PixelFormat::linearRGBA16, ProcessedFormat::withCodec(c.codec, 0.9f)));
        ASSERT_EQ(recorder->photos.size(), 2u);
        // Index 0 is the RAW photo, which comes first; the companion is at 1.
        auto data = recorder->photos[1]->fileDataRepresentation();
        ASSERT_TRUE(data);
        const auto file = save(*data, c.file);
        const auto tags =
            run("exiftool -s -ProfileDescription -Orientation# -ImageWidth -ImageHeight " + file.string());
        EXPECT_NE(tags.find(std::string("ProfileDescription              : ") + c.profile), std::string::npos)
            << tags;
        EXPECT_NE(tags.find("Orientation                     : 6"), std::string::npos) << tags;
        if (c.codec == CodecType::hevc) {
            // The stored picture is 640 wide; the boxes turn it upright.
            const auto boxes = run("exiftool -s -ImageSpatialExtent -Rotation " + file.string());
            EXPECT_NE(boxes.find("ImageSpatialExtent              : 640x480"), std::string::npos) << boxes;
            // HEIF counts its rotation anticlockwise, so 270 degrees is the same turn as 90
            // clockwise, which is what EXIF 6 means. The two have to agree, as some readers go by
            // the boxes and others by the EXIF.
            EXPECT_NE(boxes.find("Rotation                        : 270"), std::string::npos) << boxes;
        }
    }
}

TEST_F(Photo, CodecPhotosHaveFilesWithTheirMetadata) {
    capture(PhotoSettings(ProcessedFormat::withCodec(CodecType::jpeg, 0.8f)));
    auto& jpeg = *recorder->photos.at(0);
    EXPECT_FALSE(jpeg.pixelBuffer()) << "an encoded photo carries no pixel buffer";
    MirrorCustomizer customizer;
    auto data = jpeg.fileDataRepresentation(customizer);
    ASSERT_TRUE(data);
    // FF D8 are the two bytes that open a JPEG.
    EXPECT_EQ((*data)[0], 0xFF);
    EXPECT_EQ((*data)[1], 0xD8);
    auto file = save(*data, "capture-photo.jpg");
    SKIP_WITHOUT_TOOLS("exiftool");
    {
        auto tags =
            run("exiftool -s -Orientation# -Software -ISO -ImageWidth -GPSLatitudeRef " + file.string());
        EXPECT_NE(tags.find("Orientation                     : 5"), std::string::npos) << tags;
        // The width is still 640 although the customizer wrote an orientation that swaps the
        // sides. Replacing the metadata changes the tag and does not turn the pixels.
        EXPECT_NE(tags.find("ImageWidth                      : 640"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Replaced by the customizer"), std::string::npos) << tags;
        EXPECT_NE(tags.find("North"), std::string::npos) << tags;
    }
    // The list is emptied so that index 0 is the HEIC photo; the reference to the JPEG above is
    // not used after this.
    recorder->photos.clear();
    capture(PhotoSettings(ProcessedFormat::withCodec(CodecType::hevc, 0.7f)));
    auto heic = recorder->photos.at(0)->fileDataRepresentation();
    ASSERT_TRUE(heic) << "HEVC encoding available";
    auto heicFile = save(*heic, "capture-photo.heic");
    SKIP_WITHOUT_TOOLS("heif-info");
    {
        auto info = run("heif-info " + heicFile.string());
        EXPECT_NE(info.find("640x480"), std::string::npos) << info;
        EXPECT_NE(info.find("Exif"), std::string::npos) << info;
    }
}

// The sensor turns with the device while the world stays put. A turned
// device used to photograph the scene as if held upright, so its photo,
// turned by its orientation, lay on its side, and the maker note held one
// fixed acceleration vector whatever the device felt.
TEST(TurnedDevice, TakesPhotosThatShowTheSceneUprightAsTheViewfinderDoes) {
    dispatch::ScopedManualScheduler scheduler;
    useTestProfile();
    // Declared after the scheduler and so destroyed before it. It has to live to the end of the
    // test, because the red and blue scene goes away with it.
    const UprightPictureScene scene;
    auto motion = sensors::SimulatedMotion::shared();
    const auto upright = showsTheScenesTopAtItsTop;

    struct Case {
        DevicePosition position;
        double roll;                  ///< clockwise, as the turn keys turn the device
        VideoOrientation orientation; ///< what the camera screen makes of that gravity
        int exif;
    };
    // The back and the front camera agree when the device is upright or upside down. Held across
    // they change places: a roll of 90 gives 3 on the back and 1 on the front, and 270 gives the
    // reverse.
    const Case cases[] = {
        {DevicePosition::back, 0, VideoOrientation::portrait, 6},
        {DevicePosition::back, 90, VideoOrientation::landscapeLeft, 3},
        {DevicePosition::back, 180, VideoOrientation::portraitUpsideDown, 8},
        {DevicePosition::back, 270, VideoOrientation::landscapeRight, 1},
        {DevicePosition::front, 0, VideoOrientation::portrait, 6},
        {DevicePosition::front, 90, VideoOrientation::landscapeLeft, 1},
        {DevicePosition::front, 180, VideoOrientation::portraitUpsideDown, 8},
        {DevicePosition::front, 270, VideoOrientation::landscapeRight, 3},
    };
    for (const Case& c : cases) {
        const bool front = c.position == DevicePosition::front;
        std::ostringstream name;
        name << (front ? "front" : "back") << "-" << c.roll;
        SCOPED_TRACE(name.str());
        // The device is turned before the rig starts, so the viewfinder's frames and the photo are
        // of the same attitude.
        motion->setAttitude(0, c.roll);
        auto photo = PhotoOutput::create();
        auto video = VideoDataOutput::create();
        Rig rig(camera(front ? DeviceType::builtInTrueDepthCamera : DeviceType::builtInWideAngleCamera,
                       c.position),
                {photo, video});
        // Keeps the latest frame and drops the one before, so what remains after the run is one
        // frame of the current turn to compare with the photo.
        struct Keep : VideoDataOutputSampleBufferDelegate {
            media::SampleBufferPtr frame;
            void didOutputSampleBuffer(VideoDataOutput&, const media::SampleBufferPtr& s,
                                       CaptureConnection&) override {
                frame = s;
            }
        };
        auto keep = std::make_shared<Keep>();
        // The delegate has to be in place before the frames below are run, or there would be none
        // to keep.
        video->setSampleBufferDelegate(keep, dispatch::makeSerialQueue("v"));
        rig.start();
        rig.frames(*scheduler, 6);
        // This is set on the photo's connection alone. The video frame is left as it comes, and
        // the check below turns it by the same EXIF value.
        photo->connection(MediaType::video)->setVideoOrientation(c.orientation);
        auto recorder = std::make_shared<Recorder>();
        recorder->queue = photo->callbackQueue();
        photo->capturePhoto(PhotoSettings(ProcessedFormat::withCodec(CodecType::jpeg, 0.9f)), recorder);
        scheduler->runUntilIdle();
        ASSERT_EQ(recorder->photos.size(), 1u);
        const auto& shot = *recorder->photos[0];
        const auto data = shot.fileDataRepresentation();
        ASSERT_TRUE(data);
        const auto file = save(*data, "turned-device-" + name.str() + ".jpg");

        EXPECT_EQ(shot.metadata().at("Orientation").asInteger(), c.exif);
        const cv::Mat shown = readImageFile(file);
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(upright(shown)) << "the photo, shown by its orientation, has the scene's top at its top";
        // A device held across takes a picture wider than tall.
        EXPECT_EQ(shown.cols > shown.rows, c.exif == 1 || c.exif == 3);
        // The viewfinder sees the world as the photo does.
        ASSERT_TRUE(keep->frame);
        // The frame is turned here by hand, while the photo was turned by its own tag. That both
        // come out upright shows that the two see the same world and that the tag is the right
        // one.
        EXPECT_TRUE(upright(shownBy(viewableImage(*keep->frame->imageBuffer()), c.exif)));

        const auto gravity = motion->gravity();
        const auto* maker = shot.metadata().at("{MakerApple}").ifDictionary();
        ASSERT_TRUE(maker);
        // Entry "8" of the maker note holds the acceleration vector as three numbers. They are
        // compared with the gravity the simulated motion reports for this turn, so a fixed vector
        // could match at one roll but not at the others.
        const auto* vector = maker->at("8").ifArray();
        ASSERT_TRUE(vector);
        ASSERT_EQ(vector->size(), 3u);
        EXPECT_NEAR(*(*vector)[0].asDouble(), gravity.x, 1e-3);
        EXPECT_NEAR(*(*vector)[1].asDouble(), gravity.y, 1e-3);
        EXPECT_NEAR(*(*vector)[2].asDouble(), gravity.z, 1e-3);
    }
    SKIP_WITHOUT_TOOLS("exiftool");
    for (const Case& c : cases) {
        // The loop above wrote the roll through a stream, which prints 90.0 as 90. Converting it
        // to int here gives the same name; std::to_string of the double would give 90.000000.
        const auto file =
            artifactDirectory() /
            ((c.position == DevicePosition::front ? "turned-device-front-" : "turned-device-back-") +
             std::to_string(int(c.roll)) + ".jpg");
        EXPECT_EQ(run("exiftool -s3 -Orientation# " + file.string()), std::to_string(c.exif) + "\n") << file;
    }
}

namespace {

// A processed photo filed as the program's own render path files it: its
// pixels with the platform's metadata, maker note included, through the
// image writer.
std::filesystem::path fileAsTheProgramDoes(const CapturePhoto& photo, const std::string& name) {
    const auto& buffer = photo.pixelBuffer();
    EXPECT_TRUE(buffer);
    // The check above records a failure but does not leave the function, so this keeps a missing
    // buffer from being used. The caller gets an empty path.
    if (!buffer) return {};
    // Held until the function returns, so the pixels stay readable while the writer encodes them.
    media::PixelBufferLock lock(*buffer, media::LockFlags::readOnly);
    auto bitmap = bitmapOfBGRA(buffer, ColorSpace::sRGB);
    auto destination = image::ImageDestination::createWithData(image::kUTTypeJPEG, 1);
    std::string error;
    // The steps run from left to right and stop at the first that fails, so a missing bitmap or
    // destination is not used, and error holds the text of the step that failed. The data is read
    // after finalize, which completes the file.
    EXPECT_TRUE(bitmap && destination && destination->addImage(*bitmap, photo.metadata(), nullptr, &error) &&
                destination->finalize(&error))
        << error;
    return save(destination->data(), name);
}

// Each line of `exiftool -s3 -n` for the tags, in their order.
std::vector<std::string> tagValues(const std::filesystem::path& file, const std::vector<std::string>& tags) {
    // With -f exiftool prints a dash for a tag the file does not have. Each tag therefore gets its
    // line, and the caller can go by position; without it a missing tag would shift the ones
    // behind it.
    std::string command = "exiftool -s3 -n -f";
    for (const auto& t : tags)
        command += " -" + t;
    std::istringstream lines(run(command + " " + file.string()));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);)
        out.push_back(line);
    return out;
}

// The instant an Exif date, its sub-second text and its offset name, in
// milliseconds since the epoch; nothing when they do not read as one.
std::optional<std::int64_t> exifInstant(const std::string& date, const std::string& subsec,
                                        const std::string& offset) {
    std::tm tm{};
    int ms = 0, offH = 0, offM = 0;
    char sign = 0;
    // The sub-second text is the digits after the decimal point, so "9" would mean 900 ms and not
    // 9. Insisting on three digits makes the number read here the milliseconds. The offset has to
    // carry its sign, as "+05:30" does.
    if (std::sscanf(date.c_str(), "%d:%d:%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6 ||
        subsec.size() != 3 || std::sscanf(subsec.c_str(), "%d", &ms) != 1 ||
        std::sscanf(offset.c_str(), "%c%d:%d", &sign, &offH, &offM) != 3 || (sign != '+' && sign != '-'))
        return std::nullopt;
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The sign applies to the hours and the minutes together: "+05:30" is 19800 seconds and
    // "-05:30" is -19800.
    const std::int64_t east = (sign == '-' ? -1 : 1) * (offH * 3600 + offM * 60);
    // timegm reads the local date as if it were UTC, which for a zone at +05:30 comes out 19800
    // seconds too late. Taking the offset away gives the true instant.
    return (std::int64_t(timegm(&tm)) - east) * 1000 + ms;
}

} // namespace

// Presses queue behind the render of the photo before; a photo is what the
// camera saw at its press, though the device turns and the dial moves
// before its render begins.
TEST(ShutterPress, EachPhotoOfABurstIsTakenAtItsPress) {
    dispatch::ScopedManualScheduler scheduler;
    useTestProfile();
    const UprightPictureScene scene;
    // Half an hour off a whole hour east of UTC, so a date written in UTC
    // or with the wrong offset cannot pass for the right one.
    const testzone::ScopedTimeZone zone("IST-5:30");
    auto motion = sensors::SimulatedMotion::shared();
    auto output = PhotoOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {output});
    rig.start();
    rig.frames(*scheduler, 6);
    using namespace std::chrono;
    // Just before a whole second, so the burst runs into the next one.
    foundation::WallTime wall = foundation::WallTime(seconds(1'750'000'000)) + microseconds(900'400);
    // The clock reads the variable itself, so moving wall on moves the output's time. A date taken
    // at the render instead of the press would be seconds late.
    output->setClock([&] { return wall; });
    // Sets what a press has to freeze: the attitude, the connection's orientation and the
    // exposure. The device's lock lasts to the end of the call.
    auto hold = [&](double roll, VideoOrientation orientation, float iso, int shutter) {
        motion->setAttitude(0, roll);
        output->connection(MediaType::video)->setVideoOrientation(orientation);
        Locked lock(*rig.device);
        rig.device->setExposureModeCustom(media::MediaTime(1, shutter), iso);
    };

    struct Press {
        double roll;
        VideoOrientation orientation;
        int exif;
        float iso;
        int shutter;        ///< 1/shutter s
        milliseconds after; ///< since the press before
    };
    const Press presses[] = {
        {0, VideoOrientation::portrait, 6, 100, 60, milliseconds(0)},
        {90, VideoOrientation::landscapeLeft, 3, 400, 250, milliseconds(200)},
        {270, VideoOrientation::landscapeRight, 1, 50, 25, milliseconds(350)},
    };
    auto recorder = std::make_shared<Recorder>();
    recorder->queue = output->callbackQueue();
    std::vector<sensors::Acceleration> gravity;
    std::vector<std::int64_t> pressedAt, ids;
    // The queues are not run between the presses, so the three captures are waiting when the loop
    // ends. In each round the clock and the camera are set first, then the expected values are
    // noted, and the press comes last.
    for (const Press& p : presses) {
        wall += p.after;
        hold(p.roll, p.orientation, p.iso, p.shutter);
        gravity.push_back(motion->gravity());
        // Cut down to whole milliseconds, the precision that both pressTime and the EXIF date are
        // compared at.
        pressedAt.push_back(duration_cast<milliseconds>(wall.time_since_epoch()).count());
        PhotoSettings settings(ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32));
        ids.push_back(settings.uniqueID());
        output->capturePhoto(settings, recorder);
    }
    // Everything changes again before the first render begins.
    hold(180, VideoOrientation::portraitUpsideDown, 800, 10);
    wall += seconds(3);
    scheduler->runUntilIdle();

    ASSERT_EQ(recorder->photos.size(), std::size(presses));
    std::vector<std::string> order;
    for (std::size_t n = 0; n < ids.size(); ++n)
        for (const char* what :
             {"willBegin", "willCapture", "didCapture", "didFinishProcessing", "didFinishCapture"})
            order.push_back(what);
    EXPECT_EQ(recorder->calls, order) << "each capture's callbacks together, in the order of the presses";
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        SCOPED_TRACE("press " + std::to_string(i + 1));
        const Press& p = presses[i];
        const auto& shot = *recorder->photos[i];
        EXPECT_EQ(shot.resolvedSettings().uniqueID, ids[i]);
        files.push_back(fileAsTheProgramDoes(shot, "burst-press-" + std::to_string(i + 1) + ".jpg"));
        const cv::Mat shown = readImageFile(files.back());
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(showsTheScenesTopAtItsTop(shown))
            << "the scene's top at the photo's top, as held at the press";
        // A photo stored wide stays wide for EXIF 1 and 3. For 6 it is shown turned, and so taller
        // than wide.
        EXPECT_EQ(shown.cols > shown.rows, p.exif == 1 || p.exif == 3);
        EXPECT_EQ(shot.pressTime(), foundation::WallTime(milliseconds(pressedAt[i])));
    }

    SKIP_WITHOUT_TOOLS("exiftool");
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        SCOPED_TRACE("press " + std::to_string(i + 1));
        const Press& p = presses[i];
        // The checks below go by position, so v[0] to v[7] follow the order of this list. The
        // acceleration vector is one line with three numbers.
        const auto v = tagValues(files[i], {"Orientation", "ISO", "ExposureTime", "AccelerationVector",
                                            "DateTimeOriginal", "SubsecTimeOriginal", "OffsetTimeOriginal",
                                            "SubsecTimeDigitized"});
        ASSERT_EQ(v.size(), 8u);
        EXPECT_EQ(v[0], std::to_string(p.exif));
        EXPECT_EQ(v[1], std::to_string(int(p.iso)));
        EXPECT_NEAR(std::stod(v[2]), 1.0 / p.shutter, 1e-9);
        double x = 0, y = 0, z = 0;
        ASSERT_EQ(std::sscanf(v[3].c_str(), "%lf %lf %lf", &x, &y, &z), 3) << v[3];
        EXPECT_NEAR(x, gravity[i].x, 1e-3);
        EXPECT_NEAR(y, gravity[i].y, 1e-3);
        EXPECT_NEAR(z, gravity[i].z, 1e-3);
        EXPECT_EQ(exifInstant(v[4], v[5], v[6]), pressedAt[i]) << v[4] << "." << v[5] << v[6];
        EXPECT_EQ(v[6], "+05:30");
        EXPECT_EQ(v[7], v[5]) << "digitized at the press";
    }
}

// Where nothing changes between the press and the render, the photo is the
// one the sensor renders of the present moment.
TEST(ShutterPress, APhotoWhosePressAndRenderSeeTheSameIsTheSensorsPresentPhoto) {
    dispatch::ScopedManualScheduler scheduler;
    useTestProfile();
    auto output = PhotoOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {output});
    rig.start();
    rig.frames(*scheduler, 6);
    {
        Locked lock(*rig.device);
        rig.device->setExposureModeCustom(media::MediaTime(1, 125), 400);
    }
    rig.frame(*scheduler);
    auto recorder = std::make_shared<Recorder>();
    PhotoSettings settings(ProcessedFormat::withPixelFormat(media::PixelFormat::bgra32));
    settings.setFlashMode(FlashMode::on);
    output->capturePhoto(settings, recorder);
    scheduler->runUntilIdle();
    ASSERT_EQ(recorder->photos.size(), 1u);
    const auto& shot = *recorder->photos[0];

    // The request is written out by hand with what the settings above come to: the default size of
    // 640 x 480 and the flash on. If the default size changed, this would have to follow.
    VirtualSensor::PhotoRequest request;
    request.dimensions = {640, 480};
    request.flash = true;
    // Rendered after the capture with no frame or setting in between, so the sensor is in the
    // state it had at the press.
    const auto present = rig.device->sensor().renderPhoto(request);
    ASSERT_TRUE(shot.pixelBuffer());
    ASSERT_TRUE(present.processed);
    media::PixelBufferLock a(*shot.pixelBuffer(), media::LockFlags::readOnly);
    media::PixelBufferLock b(*present.processed, media::LockFlags::readOnly);
    // This norm is the largest difference between two values anywhere in the pictures, so 0 means
    // that they are the same in each pixel and channel.
    EXPECT_EQ(cv::norm(shot.pixelBuffer()->planeMat(0), present.processed->planeMat(0), cv::NORM_INF), 0);
    const auto& exif = *shot.metadata().at("{Exif}").ifDictionary();
    // EXIF has the ISO as a whole number, so the sensor's value is rounded in the same way before
    // comparing. The exposure time and the brightness are compared exactly.
    EXPECT_EQ(*(*exif.at("ISOSpeedRatings").ifArray())[0].asInteger(), int(std::lround(present.iso)));
    EXPECT_EQ(*exif.at("ExposureTime").asDouble(), present.exposureSeconds);
    EXPECT_EQ(*exif.at("BrightnessValue").asDouble(), present.brightnessValue);
    EXPECT_EQ(shot.timestamp(), rig.device->sensor().lastFrameTime());
}

TEST(PhotoBrightness, ComesFromTheExposureUsedAndTheScenesLight) {
    dispatch::ScopedManualScheduler scheduler;
    useTestProfile();
    auto output = PhotoOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {output});
    auto scene = rig.device->sensor().scene();
    // Puts the scene's light back when the test ends, also when an assertion or an exception ends
    // it early. It keeps its own pointer to the scene, so it does not depend on the rig.
    struct Restore {
        ScenePtr scene;
        float illuminance;
        ~Restore() { scene->setIlluminance(illuminance); }
    } restore{scene, scene->illuminance()};
    auto expose = [&](double seconds, float iso) {
        Locked lock(*rig.device);
        // The time is given in millionths of a second: 1/100 s becomes 10000 over 1000000.
        // Rounding, rather than cutting off, keeps a product such as 9999.9999 from losing a whole
        // unit.
        rig.device->setExposureModeCustom(media::MediaTime(std::llround(seconds * 1e6), 1000000), iso);
    };
    auto recorder = std::make_shared<Recorder>();
    // Takes one photo with the current exposure and light and returns its brightness. The recorder
    // collects the photos of all the calls, so the newest one is at the back.
    auto brightness = [&] {
        output->capturePhoto(PhotoSettings(), recorder);
        scheduler->runUntilIdle();
        const auto& exif = *recorder->photos.back()->metadata().at("{Exif}").ifDictionary();
        return *exif.at("BrightnessValue").asDouble();
    };

    expose(1.0 / 100, 200);
    rig.start();
    // The session runs but has delivered no frame yet, so this has to be measured before the
    // frames below. It then serves as the reference for the other measurements.
    const double unmetered = brightness();
    EXPECT_GT(unmetered, -6) << "a photo before the first frame reads its scene, not an empty meter";
    rig.frames(*scheduler, 3);
    EXPECT_NEAR(brightness(), unmetered, 0.05);

    // The same scene at another exposure is just as bright.
    expose(1.0 / 25, 50);
    rig.frames(*scheduler, 2);
    EXPECT_NEAR(brightness(), unmetered, 0.05);

    // Four times the light: two stops, a little less where highlights clip.
    scene->setIlluminance(scene->illuminance() * 4);
    rig.frames(*scheduler, 2);
    const double brighter = brightness() - unmetered;
    EXPECT_GT(brighter, 1.7);
    EXPECT_LE(brighter, 2.01);
}

// A full-size photo takes long to render (seconds in checked builds); the
// viewfinder keeps running meanwhile and a stop does not wait for the photo.
TEST(PhotoRender, FramesAndAStopDoNotWaitForAPhotoBeingRendered) {
    dispatch::ScopedManualScheduler scheduler;
    useTestProfile();
    auto video = VideoDataOutput::create();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back), {video});
    rig.start();
    rig.frames(*scheduler, 1);

    // Shared with the thread that renders, hence atomic. started tells the main thread when to
    // begin delivering frames, and done tells whether the photo was still being made at a given
    // moment.
    std::atomic<bool> started{false}, done{false};
    std::thread photo([&] {
        VirtualSensor::PhotoRequest request;
        // A large photo with depth and matte keeps the render busy long enough for three frames
        // and a stop to fit in.
        request.dimensions = {2016, 1512};
        request.wantsProcessed = true;
        request.wantsDepth = true;
        request.wantsMatte = true;
        started = true;
        auto rendered = rig.device->sensor().renderPhoto(request);
        done = true;
        EXPECT_TRUE(rendered.processed);
    });
    while (!started)
        std::this_thread::yield();
    // Without the photo lock, a frame or two slip in before the photo begins;
    // after that, each one waited for the whole photo.
    int framesDuringPhoto = 0;
    // A frame counts if the photo is still unfinished after it was delivered; one that had waited
    // for the photo would come back with done set. The loop ends after three such frames, or when
    // the photo is ready, so it cannot run on for ever.
    while (!done && framesDuringPhoto < 3) {
        const bool delivered = rig.session->deliverFrame();
        if (delivered && !done) ++framesDuringPhoto;
    }
    const bool photoRunning = !done;
    rig.session->stopRunning();
    // done is read before the stop and again after it. The stop ran beside the photo if the photo
    // was unfinished both times; a stop that waited would return to find it done.
    const bool stoppedDuringPhoto = photoRunning && !done;
    // The thread uses local variables of this test by reference and has to end before they do.
    // Destroying a std::thread that has not been joined would also end the program. None of the
    // lines since its start can leave the test early.
    photo.join();
    scheduler->runUntilIdle();
    EXPECT_EQ(framesDuringPhoto, 3) << "video frames waited for the photo";
    EXPECT_TRUE(stoppedDuringPhoto) << "the stop waited for the photo";
    EXPECT_FALSE(rig.session->isRunning());
}

// A render that keeps to fewer threads for a while (the photo before still
// being delivered) gives the same pixels, depth and matte as one that never does.
TEST(PhotoRender, FewerThreadsForAWhileGiveTheSamePhoto) {
    dispatch::ScopedManualScheduler scheduler;
    useTestProfile();
    Rig rig(camera(DeviceType::builtInWideAngleCamera, DevicePosition::back));
    rig.start();
    VirtualSensor::PhotoRequest request;
    request.dimensions = {1280, 960};
    request.wantsDepth = true;
    request.wantsMatte = true;
    const auto alone = rig.device->sensor().renderPhoto(request);
    std::atomic<int> asked{0};
    // Says yes to the first four questions and no from the fifth on, so a count above 4 afterwards
    // means that the render asked until the answer changed. The counter is atomic because the
    // render may ask from more than one thread.
    request.crowded = [&] { return ++asked <= 4; };
    const auto crowded = rig.device->sensor().renderPhoto(request);
#if !defined(__SANITIZE_THREAD__) // where the strips run one after another, nothing is held back
    EXPECT_GT(asked.load(), 4) << "the render kept asking until it was no longer crowded";
#endif

    auto sameBytes = [](const media::PixelBufferPtr& a, const media::PixelBufferPtr& b) {
        // Two missing buffers count as equal, and one missing against one present does not.
        if (!a || !b) return a == b;
        media::PixelBufferLock la(*a, media::LockFlags::readOnly), lb(*b, media::LockFlags::readOnly);
        const cv::Mat ma = a->planeMat(0), mb = b->planeMat(0);
        // Size and type are compared first because cv::norm accepts just matrices that agree in
        // both.
        return ma.size() == mb.size() && ma.type() == mb.type() && cv::norm(ma, mb, cv::NORM_INF) == 0;
    };
    ASSERT_TRUE(alone.processed);
    EXPECT_TRUE(sameBytes(alone.processed, crowded.processed));
    // Both renders must have depth or both must lack it. As a fatal check it also makes sure that
    // the second one can be used inside the if, which tests the first alone. The matte below is
    // handled in the same way.
    ASSERT_EQ(bool(alone.depthData), bool(crowded.depthData));
    if (alone.depthData) {
        EXPECT_TRUE(sameBytes(alone.depthData->depthDataMap(), crowded.depthData->depthDataMap()));
    }
    ASSERT_EQ(bool(alone.matte), bool(crowded.matte));
    if (alone.matte) {
        EXPECT_TRUE(sameBytes(alone.matte->mattingImage(), crowded.matte->mattingImage()));
    }
}
