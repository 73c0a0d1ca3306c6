// Writing and saving: what reaches the library, with which type, what the
// screen is told, and the first save asking for access.

#include "PhotoTestSupport.h"

#include "imaging/PhotoCaptureDelegate.h"
#include "imaging/PhotoMetadata.h"
#include "imaging/PhotoWriter.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageSource.h"
#include "platform/image/PixelView.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"
#include "tests/OutsideTools.h"
#include "tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <sys/stat.h>

namespace {

// Half-float disparity map filled with zeros. The tests that use it look at its presence, its size
// and its metadata, or compare two files made from the same map, so a flat map is enough.
// HeicKeepsTheDisparityFinerThanJpeg makes its own map because it compares values.
media::DepthDataPtr smallDisparity(int w, int h) {
    auto map = media::PixelBuffer::create(w, h, media::PixelFormat::disparityFloat16);
    {
        // The inner block ends the lock before the map is handed to DepthData, so the writing is
        // over by the time another owner holds the buffer.
        media::PixelBufferLock lock(*map);
        map->planeMat().setTo(cv::Scalar(0));
    }
    return media::DepthData::create(map);
}

// Matte of one 8-bit channel, evenly 200 out of 255. As with the disparity map, the buffer is
// unlocked again before it is wrapped.
media::PortraitEffectsMattePtr smallMatte(int w, int h) {
    auto b = media::PixelBuffer::create(w, h, media::PixelFormat::oneComponent8);
    {
        media::PixelBufferLock lock(*b);
        b->planeMat().setTo(cv::Scalar(200));
    }
    return media::PortraitEffectsMatte::create(b);
}

// Builds a finished photo as the capture output would deliver it. The pixels stay 64 by 48 as shot
// and the orientation goes into the metadata alone, so with the default of 6 a saved file must
// come out 48 by 64. Depth and matte are 32 by 24, the same 4:3 shape at half the size.
capture::CapturePhoto photoWith(bool depth, bool matte, int orientation = 6) {
    capture::CapturePhoto::Contents c;
    c.pixelBuffer = makeCodedBGRA(64, 48);
    c.metadata = platformPhotoMetadata(orientation, 64, 48);
    c.previewPixelBuffer = makePreviewBuffer();
    if (depth) c.depthData = smallDisparity(32, 24);
    if (matte) c.portraitEffectsMatte = smallMatte(32, 24);
    return capture::CapturePhoto(std::move(c));
}

// Shared ground for the saving tests. A test makes a delegate, announces the capture with
// willCapturePhoto, hands over the photos with didFinishProcessingPhoto, and calls drain() before
// it looks at the library or at the log. Queued work waits for that drain, which is what lets a
// test tell what happens at once from what happens later.
class Saving : public ::testing::Test {
protected:
    // Declared first, so it is in place before the other members are built and is destroyed after
    // them.
    dispatch::ScopedManualScheduler scheduler;
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    capture::PhotoOutputPtr output = capture::PhotoOutput::create();
    // One log for the whole test. Tests that loop over several cases clear the parts they count at
    // the top of the loop, or counts from the pass before would add up.
    CallbackLog log;

    /// `adjust` changes the context and the services before the delegate is made.
    std::shared_ptr<PhotoCaptureDelegate>
    make(TestLibrary& library, MediaType format,
         const std::function<void(CaptureData&, PhotoCaptureDelegate::Services&)>& adjust = {}) {
        CaptureData data;
        data.uniqueID = 5;
        data.format = format;
        // A 64 by 48 photo is already 4:3, so this crop takes nothing off the photos photoWith()
        // makes and the expected sizes stay easy to work out.
        data.crop = CropType::crop_4x3;
        PhotoCaptureDelegate::Services services;
        services.settings = settings;
        services.library = library.library();
        services.reportFailure = log.messageSink();
        // Runs after the defaults are set, so it can replace any of them, and before create(),
        // which may already report a refusal. An empty function tests false, so a caller can leave
        // it out.
        if (adjust) adjust(data, services);
        return PhotoCaptureDelegate::create(data, log.callbacks(), services);
    }
    // Also passed to TestLibrary::authorize(), so that queued work can be run while access is
    // being settled: nothing else in these tests runs the queue.
    void drain() { scheduler->runUntilIdle(); }
};

} // namespace

// Follows one HEIC photo from the delegate to the stored file, then opens that file again to check
// the upright size, the turned depth map, the matte and the depth markers.
TEST_F(Saving, HeicWithDepthAndMatteIsOneAssetWithTwoAuxiliaryImages) {
    // The status is the answer the access question will get, not the state at the start. Until
    // authorize() is called the library reads notDetermined, which FirstSaveAsksForAccess relies
    // on.
    TestLibrary library(photos::AuthorizationStatus::authorized);
    library.authorize([this] { drain(); });
    auto d = make(library, MediaType::heic);
    // The number is how many photos this capture will deliver. The delegate counts the capture as
    // completed once that many have been dealt with, so it has to match the
    // didFinishProcessingPhoto calls that follow.
    d->willCapturePhoto(*output, resolvedExpecting(1));
    d->didFinishProcessingPhoto(*output, photoWith(true, true), std::nullopt);
    drain();
    const auto assets = library.assets();
    ASSERT_EQ(assets.size(), 1u);
    // One resource: the depth map and the matte travel inside the photo's file, not as files
    // beside it.
    ASSERT_EQ(assets[0]->resources().size(), 1u);
    const auto& resource = assets[0]->resources()[0];
    EXPECT_EQ(resource.type(), photos::AssetResourceType::photo);
    EXPECT_EQ(resource.uniformTypeIdentifier(), "public.heic");

    auto source = image::ImageSource::createWithFile(resource.filePath().string());
    ASSERT_TRUE(source);
    // Auxiliary images do not count as pictures of their own, so the file still holds one.
    EXPECT_EQ(source->count(), 1u);
    auto props = source->propertiesAtIndex(0);
    ASSERT_TRUE(props);
    // Upright 48 by 64 (orientation 6 applied).
    EXPECT_EQ(*props->at("PixelWidth").asInteger(), 48);
    EXPECT_EQ(*props->at("PixelHeight").asInteger(), 64);
    auto depth = source->auxiliaryDataInfoAtIndex(0, image::AuxiliaryDataType::disparity);
    ASSERT_TRUE(depth);
    // The map is turned along with the photo: it went in 32 wide and 24 high and must come out 24
    // by 32, or it would lie across the upright picture.
    EXPECT_EQ(*depth->dataDescription.at("Width").asInteger(), 24);
    EXPECT_EQ(*depth->dataDescription.at("Height").asInteger(), 32);
    ASSERT_TRUE(depth->metadata);
    EXPECT_EQ(depth->metadata->stringValueWithPath("depthBlurEffect:SimulatedAperture"), "4.500000");
    EXPECT_TRUE(source->auxiliaryDataInfoAtIndex(0, image::AuxiliaryDataType::portraitEffectsMatte));
    // The depth markers.
    EXPECT_EQ(*props->at("{Exif}").find("CustomRendered"), foundation::Value(8));
    // The preview came after the save.
    EXPECT_EQ(log.previewCount(), 1u);
    EXPECT_TRUE(log.previews[0].has_value());
}

// Sends one disparity map through both formats and measures the largest difference between what
// went in and what is read back.
TEST_F(Saving, HeicKeepsTheDisparityFinerThanJpeg) {
    // A 0.2 ... 0.9 map with detail in it: HEIC stores it in 12 bits without
    // loss, JPEG in 8.
    auto map = media::PixelBuffer::create(96, 72, media::PixelFormat::disparityFloat16);
    // Holds the expected values in full floats. It is first filled from the formula, then
    // overwritten with what the map really stores, so rounding to half floats on the way in is not
    // counted as an error of the file.
    cv::Mat want(72, 96, CV_32F);
    {
        media::PixelBufferLock lock(*map);
        // The product of sine and cosine lies between -1 and 1, so the inner bracket lies between
        // 0 and 1 and the values between 0.2 and 0.9.
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 96; ++x)
                want.at<float>(y, x) =
                    static_cast<float>(0.2 + 0.7 * (0.5 + 0.5 * std::sin(x * 0.13) * std::cos(y * 0.11)));
        want.convertTo(map->planeMat(), CV_16F);
        map->planeMat().convertTo(want, CV_32F); // what the map holds, in half floats
    }
    struct Case {
        MediaType format;
        // Bound on the absolute error of a single value. For HEIC, half a step is 0.7 / 4095 / 2 =
        // 0.0000855. Half floats from 0.5 up to 1 lie 1/2048 apart, so rounding adds at most
        // 0.000244, and the bound comes to about 0.00033. An 8-bit step is already 0.7 / 255 =
        // 0.0027, which is why JPEG gets the wider 0.01.
        double largestError;
    };
    // HEIC: half a 12-bit step of the 0.7 range, plus the half float's own rounding.
    // JPEG: 8-bit steps and the codec's loss, as before.
    const Case cases[] = {{MediaType::heic, 0.7 / 4095 / 2 + 0.000245}, {MediaType::jpg, 0.01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        TestLibrary library(photos::AuthorizationStatus::authorized);
        library.authorize([this] { drain(); });
        capture::CapturePhoto::Contents contents;
        contents.pixelBuffer = makeCodedBGRA(96, 72);
        // Orientation 1 leaves the map unturned, and 96 by 72 is 4:3 so the crop leaves it whole.
        // The stored values can therefore be compared with the input place by place.
        contents.metadata = platformPhotoMetadata(1, 96, 72);
        contents.depthData = media::DepthData::create(map);
        auto d = make(library, c.format);
        d->willCapturePhoto(*output, resolvedExpecting(1));
        d->didFinishProcessingPhoto(*output, capture::CapturePhoto(std::move(contents)), std::nullopt);
        drain();
        ASSERT_EQ(library.assets().size(), 1u);
        const auto path = library.assets()[0]->resources()[0].filePath();
        // Keeps a copy per format, told apart by the extension. Without overwrite_existing,
        // copy_file would throw on a second run that finds the file of the first.
        std::filesystem::copy_file(
            path, artifactDirectory() / (std::string("depth-precision") + path.extension().string()),
            std::filesystem::copy_options::overwrite_existing);
        auto source = image::ImageSource::createWithFile(path.string());
        ASSERT_TRUE(source);
        const auto depth = source->auxiliaryDataInfoAtIndex(0, image::AuxiliaryDataType::disparity);
        ASSERT_TRUE(depth);
        // Width and pixel format are asserted, not just expected, because a matrix of fixed width
        // and type is laid over the raw bytes next.
        ASSERT_EQ(*depth->dataDescription.at("Width").asInteger(), 96);
        ASSERT_EQ(*depth->dataDescription.at("PixelFormat").asInteger(),
                  static_cast<std::int64_t>(media::PixelFormat::disparityFloat16));
        // Borrows the bytes in depth->data without copying, so depth must outlive it. The row
        // length comes from the description, as rows may be padded. OpenCV takes no const pointer
        // here, and the matrix is only read.
        const cv::Mat halfs(72, 96, CV_16FC1, const_cast<std::uint8_t*>(depth->data.data()),
                            static_cast<std::size_t>(*depth->dataDescription.at("BytesPerRow").asInteger()));
        cv::Mat got;
        halfs.convertTo(got, CV_32F);
        // NORM_INF gives the largest absolute difference of a single element, so one bad spot
        // cannot hide in an average.
        const double error = cv::norm(got, want, cv::NORM_INF);
        std::printf("largest disparity error in %s: %.6f\n", path.extension().c_str(), error);
        EXPECT_LE(error, c.largestError);
        if (c.format == MediaType::heic && outsidetools::available("heif-info")) {
            // heif-info names the depth item's bit depth.
            const auto dump = runCommand("heif-info -d '" + path.string() + "' 2>&1");
            ASSERT_TRUE(dump);
            EXPECT_NE(dump->find("bits_per_channel: 12"), std::string::npos) << *dump;
        }
    }
}

// A dng_jpg capture delivers two photos, a RAW one and a processed one, and the library ends up
// with two assets. The processed one had no depth map, so its file must hold none.
TEST_F(Saving, JpegWithoutDepthAndRawTypes) {
    TestLibrary library(photos::AuthorizationStatus::authorized);
    library.authorize([this] { drain(); });
    auto d = make(library, MediaType::dng_jpg);
    d->willCapturePhoto(*output, resolvedExpecting(2));
    d->didFinishProcessingPhoto(*output, makeRawPhoto(6, 64, 48, 1, 2), std::nullopt);
    d->didFinishProcessingPhoto(*output, photoWith(false, false), std::nullopt);
    drain();
    std::vector<std::string> types;
    for (const auto& a : library.assets())
        types.push_back(a->resources().at(0).uniformTypeIdentifier());
    // Sorted so that the comparison does not depend on the order in which the library lists its
    // assets.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"com.adobe.raw-image", "public.jpeg"}));
    for (const auto& a : library.assets()) {
        if (a->resources()[0].uniformTypeIdentifier() != "public.jpeg") continue;
        auto source = image::ImageSource::createWithFile(a->resources()[0].filePath().string());
        ASSERT_TRUE(source);
        EXPECT_FALSE(source->auxiliaryDataInfoAtIndex(0, image::AuxiliaryDataType::disparity));
        // dng_jpg is never cropped: the whole 64 by 48 buffer, turned upright.
        EXPECT_EQ(*source->propertiesAtIndex(0)->at("PixelWidth").asInteger(), 48);
    }
    // Completion is told once per capture, not once per photo: two photos were delivered here.
    EXPECT_EQ(log.completedCount(), 1);
}

// Limited access is treated like a denial. The two photos of the capture are dropped, yet the
// person sees a single message and the capture still completes.
TEST_F(Saving, NoAccessDropsEveryPhotoWithOneMessage) {
    for (auto status : {photos::AuthorizationStatus::denied, photos::AuthorizationStatus::limited,
                        photos::AuthorizationStatus::restricted}) {
        SCOPED_TRACE(static_cast<int>(status));
        log.messages.clear();
        log.completed.clear();
        log.previews.clear();
        TestLibrary library(status);
        library.authorize([this] { drain(); });
        // Makes sure the prompt's answer has really taken effect. If the status were still
        // undecided, the test would exercise the first-save question instead.
        ASSERT_EQ(library.library()->authorizationStatus(), status);
        auto d = make(library, MediaType::dng_heic);
        d->willCapturePhoto(*output, resolvedExpecting(2));
        d->didFinishProcessingPhoto(*output, makeRawPhoto(6, 64, 48, 1, 2), std::nullopt);
        d->didFinishProcessingPhoto(*output, photoWith(true, false), std::nullopt);
        // Counted at once, not after a library round trip.
        EXPECT_EQ(log.completedCount(), 1);
        drain();
        EXPECT_TRUE(library.resourceFiles().empty());
        EXPECT_EQ(log.messageCount(), 1u);
        EXPECT_EQ(log.previewCount(), 0u); // no thumbnail for a photo that is not there
    }
}

// Leaves out authorize(), so the save itself has to put the question. Its answer then decides
// whether the waiting photo is written or dropped with a message.
TEST_F(Saving, FirstSaveAsksForAccess) {
    for (auto answer : {photos::AuthorizationStatus::authorized, photos::AuthorizationStatus::denied}) {
        SCOPED_TRACE(static_cast<int>(answer));
        log.messages.clear();
        log.completed.clear();
        TestLibrary library(answer);
        ASSERT_EQ(library.library()->authorizationStatus(), photos::AuthorizationStatus::notDetermined);
        auto d = make(library, MediaType::jpg);
        d->willCapturePhoto(*output, resolvedExpecting(1));
        d->didFinishProcessingPhoto(*output, photoWith(false, false), std::nullopt);
        // One drain carries the whole chain: the question, its answer and, if access was granted,
        // the write.
        drain();
        EXPECT_EQ(library.prompt().authorizationQuestions(), 1);
        EXPECT_EQ(log.completedCount(), 1);
        const bool granted = answer == photos::AuthorizationStatus::authorized;
        // Granted: one file and no message. Denied: no file and one message. The capture completes
        // either way, or it would stay open after a refusal.
        EXPECT_EQ(library.resourceFiles().size(), granted ? 1u : 0u);
        EXPECT_EQ(log.messageCount(), granted ? 0u : 1u);
    }
}

// Calls savePhoto directly with bytes that are no image, so rendering plays no part and the
// failure comes from the library's change.
TEST_F(Saving, AFailedChangeIsReportedAndCounted) {
    TestLibrary library(photos::AuthorizationStatus::authorized);
    library.authorize([this] { drain(); });
    auto d = make(library, MediaType::jpg);
    // Still needed although no photo is delivered through the delegate's usual call: it sets the
    // expected number to one, so this single failed save completes the capture.
    d->willCapturePhoto(*output, resolvedExpecting(1));
    // Bytes the library cannot recognise: the change fails.
    d->savePhoto(foundation::Data{1, 2, 3, 4}, false, foundation::Data{9});
    // The change is queued, so its failure cannot be known before the drain.
    // NoAccessDropsEveryPhotoWithOneMessage shows the other case, where the loss is counted at
    // once.
    EXPECT_EQ(log.completedCount(), 0);
    drain();
    EXPECT_EQ(log.completedCount(), 1);
    EXPECT_EQ(log.messageCount(), 1u);
    EXPECT_EQ(log.previewCount(), 0u);
    EXPECT_TRUE(library.resourceFiles().empty());
}

// The read-only disk is reported whether or not access has been decided, and an undecided library
// must not lead to a question whose answer could not help.
TEST_F(Saving, AReadOnlyLibraryRefusesEveryPhotoWithTheReasonAndAsksNothing) {
    for (auto status :
         {photos::AuthorizationStatus::authorized, photos::AuthorizationStatus::notDetermined}) {
        SCOPED_TRACE(static_cast<int>(status));
        log.messages.clear();
        log.completed.clear();
        log.previews.clear();
        TestLibrary library(photos::AuthorizationStatus::authorized, true);
        // A library on a read-only disk can still be opened. That sets it apart from a refused
        // library, where there is no library object to hand over.
        ASSERT_TRUE(library.library());
        if (status == photos::AuthorizationStatus::authorized) library.authorize([this] { drain(); });
        // Taken after authorize(), which may have put a question of its own. The check at the end
        // compares with this number instead of zero, so it covers the saves alone.
        const int questions = library.prompt().authorizationQuestions();
        auto d = make(library, MediaType::dng_heic);
        d->willCapturePhoto(*output, resolvedExpecting(2));
        d->didFinishProcessingPhoto(*output, makeRawPhoto(6, 64, 48, 1, 2), std::nullopt);
        d->didFinishProcessingPhoto(*output, photoWith(false, false), std::nullopt);
        drain();
        EXPECT_EQ(log.completedCount(), 1);
        EXPECT_TRUE(library.resourceFiles().empty());
        // Asserted because front() on an empty list of messages would be undefined.
        ASSERT_EQ(log.messageCount(), 1u);
        EXPECT_EQ(log.messages.front(), "Photo not saved: the photo library is on a read-only disk.");
        EXPECT_EQ(log.previewCount(), 0u);
        EXPECT_EQ(library.prompt().authorizationQuestions(), questions);
    }
}

// A reason that is known when the delegate is made is told right then, before a photo exists. The
// photo that arrives later is counted as lost without a second message. The three cases differ in
// the reason and in where it comes from: the access status, the disk, or the program's own
// library.
TEST_F(Saving, ARefusalIsSaidAtThePressAndItsPhotoIsCountedLostWhenItComes) {
    struct Case {
        const char* name;
        photos::AuthorizationStatus status;
        bool readOnlyDisk;
        bool refusedLibrary; ///< the program's library, in a folder of other files
        // Compared as a beginning because the refused library's message goes on with details that
        // name a temporary folder.
        const char* message; ///< the start of what is said
    };
    const Case cases[] = {
        {"no access", photos::AuthorizationStatus::denied, false, false,
         "Photo not saved: full access to the photo library was not allowed."},
        {"read-only disk", photos::AuthorizationStatus::authorized, true, false,
         "Photo not saved: the photo library is on a read-only disk."},
        {"refused library", photos::AuthorizationStatus::authorized, false, true,
         "Photo not saved: the photo library cannot be used: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.messages.clear();
        log.completed.clear();
        TestLibrary library(c.status, c.readOnlyDisk);
        if (!c.readOnlyDisk) library.authorize([this] { drain(); });
        TempFolder other;
        // The unnamed stream closes at the end of this statement, so the file is on disk before a
        // library is opened on the folder.
        std::ofstream(other.path() / "notes.txt") << "someone's notes";
        // Points the program's own library at the folder of foreign files until the end of this
        // pass.
        testenv::ScopedEnvironment place{{"VANTORELLE_PHOTO_LIBRARY", other.path().string()}};
        // Drops a shared library left from before, so that it cannot stand in for the one the
        // changed environment names.
        photos::PhotoLibrary::setShared(nullptr);
        ::testing::internal::CaptureStderr();
        auto d = make(library, MediaType::jpg, [&](CaptureData&, PhotoCaptureDelegate::Services& services) {
            // With no library among its services the delegate turns to the program's own, which
            // here lies in the folder set above. The message naming that folder confirms it.
            if (c.refusedLibrary) services.library = nullptr;
        });
        // Said at the press: no photo has come yet.
        ASSERT_EQ(log.messageCount(), 1u);
        // rfind with position 0 can match at the very start or not at all, so this is a test for a
        // beginning.
        EXPECT_EQ(log.messages.front().rfind(c.message, 0), 0u) << log.messages.front();
        if (c.refusedLibrary) {
            EXPECT_NE(log.messages.front().find(other.path().string()), std::string::npos)
                << "the reason names the folder: " << log.messages.front();
        }
        // The refusal alone completes nothing: the capture still waits for its photo, which is
        // then counted as lost.
        EXPECT_EQ(log.completedCount(), 0);
        d->willCapturePhoto(*output, resolvedExpecting(1));
        d->didFinishProcessingPhoto(*output, photoWith(false, false), std::nullopt);
        drain();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.completedCount(), 1) << "the photo is counted lost";
        EXPECT_EQ(log.messageCount(), 1u) << "and not said twice";
        EXPECT_TRUE(library.resourceFiles().empty());
        // The foreign folder must stay as it was: a library that set itself up there would have
        // made this subfolder.
        EXPECT_FALSE(std::filesystem::exists(other.path() / "resources"));
        // Cleared again so that the next pass and later tests do not inherit a library tied to
        // this temporary folder.
        photos::PhotoLibrary::setShared(nullptr);
    }
}

// Calls writeImage directly, without a capture or a save, so the library needs no access here.
TEST_F(Saving, WriteImageGivesNothingForAnUnknownType) {
    TestLibrary library(photos::AuthorizationStatus::authorized);
    auto d = make(library, MediaType::jpg);
    // Rows are 4 pixels of 4 bytes, so 16 bytes, and 4 rows make the 64 in the vector. That vector
    // is a temporary which lives until the end of this statement, long enough because the bitmap
    // takes a copy.
    auto bitmap = image::Bitmap::copying(image::PixelView{4, 4, 16, std::vector<std::uint8_t>(64, 128).data(),
                                                          image::PixelFormat::bgra8, nullptr, 0},
                                         image::BitmapLayout::bgrx8, image::ColorSpace::sRGB());
    ASSERT_TRUE(bitmap);
    EXPECT_FALSE(d->writeImage(*bitmap, {}, "public.png", std::nullopt, std::nullopt));
    // The same bitmap and arguments succeed with the JPEG type, so the refusal above is down to
    // the type name alone.
    EXPECT_TRUE(d->writeImage(*bitmap, {}, image::kUTTypeJPEG, std::nullopt, std::nullopt));
}

// A JPEG is coded while its photo is drawn and converted band by band, and
// its depth map and matte are made meanwhile: the file is byte for byte the
// one written from the whole render, at sizes that fill whole 16-pixel
// blocks and at sizes that do not, over one band and several.
TEST_F(Saving, AJpegCodedWhileDrawnIsTheFileOfTheWholeRender) {
    struct Case {
        int width, height, orientation;
    };
    // 64 and 48 are whole multiples of 16, while 1000 leaves 8 and 750 leaves 14. The two large
    // sizes are there for the several bands. Orientations 6 and 8 swap the sides in opposite
    // turns, and 1 keeps the picture as shot.
    const Case cases[] = {{64, 48, 6}, {70, 46, 6}, {1300, 700, 8}, {1000, 750, 1}};
    // The date is written into the file, so the clock must stand still or two correct files could
    // differ in their bytes.
    const auto fixed = foundation::WallTime(std::chrono::seconds(1'800'000'000));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " orientation " +
                     std::to_string(c.orientation));
        TestLibrary library(photos::AuthorizationStatus::authorized);
        library.authorize([this] { drain(); });
        CaptureData data;
        data.uniqueID = 9;
        data.format = MediaType::jpg;
        data.crop = CropType::crop_4x3;
        data.colorSpace = CaptureColorSpace::displayP3;
        data.quality = 0.99;
        PhotoCaptureDelegate::Services services;
        services.settings = settings;
        services.library = library.library();
        services.clock = [fixed] { return fixed; };
        auto d = PhotoCaptureDelegate::create(data, log.callbacks(), services);

        capture::CapturePhoto::Contents contents;
        contents.pixelBuffer = makeCodedBGRA(c.width, c.height);
        contents.metadata = platformPhotoMetadata(c.orientation, c.width, c.height);
        contents.depthData = smallDisparity(32, 24);
        contents.portraitEffectsMatte = smallMatte(64, 48);
        // Kept whole and const because it is used twice: once by the normal save and once for the
        // render the result is compared with.
        const capture::CapturePhoto photo(std::move(contents));

        d->willCapturePhoto(*output, resolvedExpecting(1));
        d->didFinishProcessingPhoto(*output, photo, std::nullopt);
        drain();
        const auto files = library.resourceFiles();
        ASSERT_EQ(files.size(), 1u);
        std::ifstream in(files[0], std::ios::binary);
        // The extra brackets around the first iterator keep this from being read as the
        // declaration of a function.
        const foundation::Data saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        // From here the same photo is taken through the separate steps: render the whole picture,
        // wrap it as a bitmap, mark the metadata, then write it with its depth map and matte.
        auto rendered = d->renderImage(photo);
        ASSERT_TRUE(rendered.buffer);
        auto bitmap = bitmapOfRenderedBuffer(rendered.buffer, d->outputColorSpace());
        ASSERT_TRUE(bitmap);
        // The normal save marks a photo that has depth in its metadata. The comparison file needs
        // the same marks before it is written, or the bytes would differ for that reason alone.
        addDepthMarkers(rendered.metadata);
        const auto whole = writePhotoFile(*bitmap, rendered.metadata, image::kUTTypeJPEG,
                                          d->processDepth(photo, bitmap->width(), bitmap->height()),
                                          d->processPortraitMatte(photo));
        ASSERT_TRUE(whole);
        // Guards the comparison below, which two equally empty results would also pass.
        EXPECT_GT(whole->size(), 1000u);
        // Compared as a plain truth value so that a failure prints the two sizes instead of
        // dumping both files.
        EXPECT_TRUE(saved == *whole) << saved.size() << " bytes against " << whole->size();
    }
}

// The written bitmap shows the rendered buffer itself; the buffer stays
// locked (its memory valid) exactly as long as the bitmap lives.
TEST(RenderedBitmap, HoldsTheBufferLockedWhileItLives) {
    auto buffer = media::PixelBuffer::create(40, 30, media::PixelFormat::bgra32);
    {
        media::PixelBufferLock lock(*buffer);
        std::memset(buffer->baseAddress(), 0x7F, buffer->bytesPerRow() * 30);
    }
    // Watches the buffer without keeping it alive, so the test can see when the last owner lets
    // go.
    std::weak_ptr<media::PixelBuffer> weak = buffer;
    auto bitmap = bitmapOfRenderedBuffer(buffer, image::ColorSpace::displayP3());
    ASSERT_TRUE(bitmap);
    // The lock taken for filling ended with its block, so the one seen here belongs to the bitmap.
    EXPECT_TRUE(buffer->isLocked());
    EXPECT_EQ(bitmap->width(), 40);
    // The same row length shows that the rows were not repacked.
    EXPECT_EQ(bitmap->bytesPerRow(), buffer->bytesPerRow());
    EXPECT_EQ(bitmap->layout(), image::BitmapLayout::bgrx8);
    EXPECT_EQ(bitmap->data()[0], 0x7F);
    // Gives up the test's own reference. The buffer must live on through the bitmap alone, and go
    // as soon as the bitmap does.
    buffer.reset();
    EXPECT_FALSE(weak.expired());
    bitmap.reset();
    EXPECT_TRUE(weak.expired());

    std::string error;
    // Without a buffer there is no bitmap, and a one-channel buffer is refused as well. The error
    // text is optional: the second call leaves it out.
    EXPECT_FALSE(bitmapOfRenderedBuffer(nullptr, image::ColorSpace::sRGB(), &error));
    EXPECT_FALSE(bitmapOfRenderedBuffer(media::PixelBuffer::create(8, 8, media::PixelFormat::oneComponent8),
                                        image::ColorSpace::sRGB()));
}

// The platform records a photo's press to the millisecond (its sub-second
// and offset texts); the date every road writes beside them is that
// press's, not the moment the capture's delegate was made, which may lie
// in the second before.
TEST_F(Saving, TheOriginalDateIsThePressThePhotoRecords) {
    SKIP_WITHOUT_TOOLS("exiftool");
    using namespace std::chrono;
    // The press is at 1.002 seconds past the round number, and the clock below gives 0.999. They
    // lie 3 milliseconds apart but in different seconds, so a date taken from the wrong one shows
    // in EXIF, which counts whole seconds.
    const auto pressed = foundation::WallTime(seconds(1'800'000'001)) + milliseconds(2);
    struct Case {
        const char* name;
        MediaType format;
        bool raw;
        const char* type;
    } cases[] = {{"own render path", MediaType::jpg, false, "public.jpeg"},
                 {"RAW road", MediaType::dng, true, "com.adobe.raw-image"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary library(photos::AuthorizationStatus::authorized);
        library.authorize([this] { drain(); });
        CaptureData data;
        data.uniqueID = 5;
        data.format = c.format;
        PhotoCaptureDelegate::Services services;
        services.settings = settings;
        services.library = library.library();
        services.clock = [] { return foundation::WallTime(seconds(1'800'000'000)) + milliseconds(999); };
        auto d = PhotoCaptureDelegate::create(data, log.callbacks(), services);

        // Takes a copy of the contents, so the press time and the metadata can be changed before a
        // new photo is made from them.
        auto contents = (c.raw ? makeRawPhoto(1) : photoWith(false, false, 1)).contents();
        contents.pressTime = pressed;
        auto& exif = *contents.metadata["{Exif}"].ifDictionary();
        // Must agree with the 2 milliseconds of the press time, since the platform records both
        // from the same press.
        exif["SubsecTimeOriginal"] = "002";
        d->willCapturePhoto(*output, resolvedExpecting(1));
        d->didFinishProcessingPhoto(*output, capture::CapturePhoto(std::move(contents)), std::nullopt);
        drain();
        const auto assets = library.assets();
        ASSERT_EQ(assets.size(), 1u);
        const auto& resource = assets[0]->resources().at(0);
        EXPECT_EQ(resource.uniformTypeIdentifier(), c.type);
        auto tags = exifTags(resource.filePath());
        EXPECT_EQ(tags["DateTimeOriginal"], exifDateString(floor<microseconds>(pressed)));
        EXPECT_EQ(tags["SubSecTimeOriginal"], "002");
    }
}

// The moment the program's clock gives at the shutter press dates the photo
// everywhere: its EXIF, the library's index and its file's time, also past
// 2262 (where a nanosecond count of the system clock wraps) and on the last
// day of 9999.
TEST_F(Saving, ThePressMomentDatesTheFileTheIndexAndTheFileTime) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        foundation::WallTime clock;
    };
    // Noon UTC: the same day in every time zone the machine may be in.
    auto noon = [](year_month_day day) { return foundation::WallTime(sys_days(day) + hours(12)); };
    // A signed 64-bit count of nanoseconds from 1970 ends on 11 April 2262, shortly before
    // midnight UTC, so noon on the next day is just past it.
    const Case cases[] = {{"today", noon(year(2024) / March / 10)},
                          {"pastTheNanosecondRange", noon(year(2262) / April / 12)},
                          {"lastDayOf9999", noon(year(9999) / December / 31)}};
    for (const Case& c : cases) {
        for (MediaType format : {MediaType::jpg, MediaType::dng}) {
            SCOPED_TRACE(std::string(c.name) + (format == MediaType::jpg ? " jpg" : " dng"));
            TestLibrary library(photos::AuthorizationStatus::authorized);
            library.authorize([this] { drain(); });
            // The clock refers to the case instead of copying it, which holds because the delegate
            // is gone before the loop moves on to the next case.
            auto d = make(library, format, [&c](CaptureData&, PhotoCaptureDelegate::Services& services) {
                services.clock = [&c] { return c.clock; };
            });
            d->willCapturePhoto(*output, resolvedExpecting(1));
            d->didFinishProcessingPhoto(
                *output, format == MediaType::jpg ? photoWith(false, false) : makeRawPhoto(1, 64, 48, 1, 1),
                std::nullopt);
            drain();
            const auto assets = library.assets();
            ASSERT_EQ(assets.size(), 1u);
            const std::filesystem::path file = assets[0]->resources().at(0).filePath();

            // EXIF dates are written in local time, so the expected text goes through localtime_r
            // and follows the time zone of the machine.
            const std::time_t pressed = foundation::secondsSince1970(c.clock);
            std::tm local{};
            localtime_r(&pressed, &local);
            char text[32];
            std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
            if (outsidetools::available("exiftool")) {
                EXPECT_EQ(exifTag(file, "DateTimeOriginal"), std::string(text));
            }
            // Compared in whole seconds, so the test does not depend on how finely the index
            // stores a date.
            EXPECT_EQ(floor<seconds>(assets[0]->creationDate()), floor<seconds>(c.clock));

            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            // The file system may hold no time that far out and keep its
            // furthest instead; never one in the past.
            EXPECT_LE(st.st_mtim.tv_sec, pressed);
            // For the 2024 case the smaller value is the press itself, so together with the check
            // above the file time must match to the second. The two far dates lie beyond
            // 9,000,000,000 seconds, so there a file system may stop short, but no earlier than
            // that.
            EXPECT_GT(st.st_mtim.tv_sec, std::min<std::time_t>(pressed, 9'000'000'000LL) - 1);
        }
    }
}

// A camera in Display P3 delivers its photo in P3; the file says so in its
// profile, and a known sRGB colour read through that profile is the colour
// it was.
TEST_F(Saving, AWideColourPhotoCarriesItsProfileAndKeepsItsColours) {
    const std::uint8_t patch[3] = {40, 170, 220}; // B, G, R in sRGB
    auto buffer = media::PixelBuffer::create(64, 48, media::PixelFormat::bgra32);
    {
        media::PixelBufferLock lock(*buffer);
        buffer->planeMat().setTo(cv::Scalar(patch[0], patch[1], patch[2], 255));
        // Converts in place: the buffer is filled with the sRGB colour first and then holds the P3
        // numbers for the same colour, as a P3 camera would deliver it.
        ASSERT_TRUE(image::convertPixels({64, 48, buffer->bytesPerRow(),
                                          static_cast<std::uint8_t*>(buffer->baseAddress()),
                                          image::PixelFormat::bgra8},
                                         image::ColorSpace::sRGB(), image::ColorSpace::displayP3()));
    }
    // Declares the primaries on the buffer, so that the delegate can tell what the pixel numbers
    // mean.
    buffer->attachments()["ColorPrimaries"] = "P3_D65";
    for (MediaType format : {MediaType::jpg, MediaType::heic}) {
        SCOPED_TRACE(format == MediaType::jpg ? "jpg" : "heic");
        TestLibrary library(photos::AuthorizationStatus::authorized);
        library.authorize([this] { drain(); });
        auto d = make(library, format, [](CaptureData& data, PhotoCaptureDelegate::Services&) {
            data.colorSpace = CaptureColorSpace::displayP3;
        });
        capture::CapturePhoto::Contents contents;
        contents.pixelBuffer = buffer;
        // Upright and already 4:3, so the picture stays 64 by 48 and its centre is at row 24,
        // column 32, where the colour is read below.
        contents.metadata = platformPhotoMetadata(1, 64, 48);
        d->willCapturePhoto(*output, resolvedExpecting(1));
        d->didFinishProcessingPhoto(*output, capture::CapturePhoto(std::move(contents)), std::nullopt);
        drain();
        const auto files = library.resourceFiles();
        ASSERT_EQ(files.size(), 1u);
        if (outsidetools::available("exiftool")) {
            EXPECT_EQ(exifTag(files[0], "ProfileDescription"), std::string("Display P3"));
        }

        auto source = image::ImageSource::createWithFile(files[0].string());
        ASSERT_TRUE(source);
        auto stored = source->createImageAtIndex(0);
        ASSERT_TRUE(stored && stored->colorSpace());
        EXPECT_EQ(*stored->colorSpace(), image::ColorSpace::displayP3());
        // Skips 24 rows, then 32 pixels of 4 bytes. The order is blue, green, red, so index 2 is
        // red both here and in the patch.
        const std::uint8_t* centre = stored->data() + 24 * stored->bytesPerRow() + 32 * 4;
        // A file that carried the P3 profile over unconverted sRGB numbers would pass the profile
        // check. The stored red must therefore differ from 220 by more than 6, twice the tolerance
        // used at the end.
        EXPECT_GT(std::abs(int(centre[2]) - int(patch[2])), 6) << "the pixels are P3's, not sRGB's";
        cv::Mat shown(stored->height(), stored->width(), CV_8UC4, const_cast<std::uint8_t*>(stored->data()),
                      stored->bytesPerRow());
        // The matrix first borrows the decoded image's memory, which must not be written. The
        // clone gives the in-place conversion below pixels of its own.
        shown = shown.clone();
        ASSERT_TRUE(image::convertPixels(
            {shown.cols, shown.rows, shown.step[0], shown.data, image::PixelFormat::bgra8},
            *stored->colorSpace(), image::ColorSpace::sRGB()));
        const cv::Vec4b back = shown.at<cv::Vec4b>(24, 32);
        // Covers blue, green and red and leaves out the fourth channel. The tolerance of 3 allows
        // for the codec's loss and the rounding of two conversions.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], patch[i], 3) << "channel " << i;
    }
}
