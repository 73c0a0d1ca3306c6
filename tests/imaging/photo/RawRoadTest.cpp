// The RAW and ProRAW roads: the platform writes the file, the customizer
// hands it the app's metadata, mirroring only the orientation entry of a
// front-camera photo while "mirrorFrontCamera" is on.

#include "PhotoTestSupport.h"

#include "imaging/Customizer.h"
#include "imaging/PhotoCaptureDelegate.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/sensors/HardwareIdentifier.h"
#include "tests/OutsideTools.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Plays the part of the photo output: calls willCapturePhoto, then didFinishProcessingPhoto for
// each photo, and checks what reaches the photo library. Saving waits on queues that run only when
// the manual scheduler is drained, so the tests call runUntilIdle before looking at files. Saved
// DNG and JPEG files are read back with exiftool. Two tests skip the capture and ask the delegate
// or the Customizer for metadata directly.
class RawRoad : public ::testing::Test {
protected:
    // Must stay the first member: TestLibrary opens on the scheduler installed at that moment, and
    // reverse destruction takes the library down while the scheduler is still there.
    dispatch::ScopedManualScheduler scheduler;
    TestLibrary library{photos::AuthorizationStatus::authorized};
    capture::PhotoOutputPtr output = capture::PhotoOutput::create();
    CallbackLog log;

    void SetUp() override {
        library.authorize([this] { scheduler->runUntilIdle(); });
    }

    std::shared_ptr<PhotoCaptureDelegate> make(MediaType format, bool front, std::optional<bool> mirror) {
        return make(library, format, front, mirror);
    }

    std::shared_ptr<PhotoCaptureDelegate> make(TestLibrary& into, MediaType format, bool front,
                                               std::optional<bool> mirror) {
        CaptureData data;
        data.uniqueID = 9;
        data.format = format;
        data.isFrontCamera = front;
        sensors::Location where;
        where.coordinate = {48.8584, 2.2945};
        where.horizontalAccuracy = 5;
        where.verticalAccuracy = 5;
        where.altitude = 35;
        where.timestamp = std::chrono::system_clock::now();
        data.location = where;
        auto settings = std::make_shared<MemorySettings>(foundation::Dictionary{{"copyrightText", "© Test"}});
        if (mirror) settings->set("mirrorFrontCamera", *mirror);
        PhotoCaptureDelegate::Services services;
        services.settings = settings;
        services.library = into.library();
        services.reportFailure = log.messageSink();
        return PhotoCaptureDelegate::create(data, log.callbacks(), services);
    }

    // The library's files by type identifier.
    static std::map<std::string, std::filesystem::path> files(const TestLibrary& from) {
        // Only resource 0 of each asset is read, so finding both a RAW and a JPEG key proves that
        // they were saved as two assets. Two assets of one type would overwrite each other here.
        std::map<std::string, std::filesystem::path> out;
        for (const auto& a : from.assets())
            out[a->resources().at(0).uniformTypeIdentifier()] = a->resources().at(0).filePath();
        return out;
    }
};

} // namespace

TEST_F(RawRoad, OrientationIsMirroredOnlyForAMirroredFrontCameraPhoto) {
    SKIP_WITHOUT_TOOLS("exiftool", "raw-identify");
    ScopedHardwareIdentifier device("iPhone15,2");
    struct Case {
        const char* name;
        bool front;
        std::optional<bool> mirror;
        std::optional<int> orientation;
        std::optional<int> expected; // none: the file has no orientation
    };
    // Mirroring flips the picture left to right after it is turned. 6 is a transpose followed by
    // such a flip, so a second flip leaves the plain transpose, 5. 3 is a half turn, which flipped
    // becomes a top-to-bottom flip, 4.
    const Case cases[] = {
        {"back camera keeps the platform's", false, true, 6, 6},
        {"front, mirroring on", true, true, 6, 5},
        {"front, mirroring on, upside down", true, true, 3, 4},
        {"front, mirroring off", true, false, 6, 6},
        {"front, no setting", true, std::nullopt, 8, 8},
        // Only an orientation that is there is mirrored; one outside 1 ... 8 stays.
        {"front, mirroring on, no orientation", true, true, std::nullopt, std::nullopt},
        {"front, mirroring on, orientation 0", true, true, 0, 0},
        {"front, mirroring on, orientation 9", true, true, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh library for each case, since files() keys by type and would mix in the files of
        // earlier cases.
        TestLibrary own(photos::AuthorizationStatus::authorized);
        own.authorize([this] { scheduler->runUntilIdle(); });
        auto d = make(own, MediaType::ldng_jpg, c.front, c.mirror);
        // Two photos are announced, and the RAW and its companion together give one completion.
        d->willCapturePhoto(*output, resolvedExpecting(2));
        d->didFinishProcessingPhoto(*output, makeRawPhoto(c.orientation, 64, 48, 1, 2), std::nullopt);
        d->didFinishProcessingPhoto(*output, makeEncodedPhoto(capture::CodecType::jpeg, c.orientation),
                                    std::nullopt);
        scheduler->runUntilIdle();
        ASSERT_EQ(log.completedCount(), 1);
        // The log outlives the case; without this the next one would count 2 completions.
        log.completed.clear();

        const auto byType = files(own);
        ASSERT_TRUE(byType.count("com.adobe.raw-image"));
        ASSERT_TRUE(byType.count("public.jpeg"));
        const auto dng = byType.at("com.adobe.raw-image");
        // Two cases expect 6 and write the same raw-road-6.dng, so without overwrite_existing
        // copy_file would throw on the second.
        std::filesystem::copy_file(
            dng,
            artifactDirectory() /
                ("raw-road-" + (c.expected ? std::to_string(*c.expected) : "none") + ".dng"),
            std::filesystem::copy_options::overwrite_existing);
        for (const auto& file : {dng, byType.at("public.jpeg")}) {
            SCOPED_TRACE(file.extension().string());
            auto tags = exifTags(file);
            // A DNG always says how it stands: its writer puts upright (1) where
            // the metadata has no orientation a DNG can hold.
            const bool valid = c.expected && *c.expected >= 1 && *c.expected <= 8;
            // For orientation 9 the DNG must read 1 while the JPEG still reads 9. With none given
            // the DNG again reads 1 and the JPEG has no tag.
            if (file == dng)
                EXPECT_EQ(tags["Orientation"], valid ? std::to_string(*c.expected) : "1");
            else if (c.expected)
                EXPECT_EQ(tags["Orientation"], std::to_string(*c.expected));
            else
                EXPECT_FALSE(tags.count("Orientation")) << tags["Orientation"];
            EXPECT_EQ(tags["Software"], kSoftware);
            EXPECT_EQ(tags["Model"], "iPhone 14 Pro");
            EXPECT_EQ(tags["Copyright"], "© Test");
            EXPECT_TRUE(tags.count("GPSLatitude"));
        }
        // The app writes no size of its own on this road: the companion keeps the platform's.
        EXPECT_EQ(exifTags(byType.at("public.jpeg"))["ExifImageWidth"], "64");
        // The pixels stay as captured: LibRaw decodes the platform's DNG.
        EXPECT_TRUE(runCommand("raw-identify '" + dng.string() + "'"));
    }
}

TEST_F(RawRoad, ProRawCompanionIsSavedAsAnOrdinaryPhotoUncropped) {
    SKIP_WITHOUT_TOOLS("exiftool");
    auto d = make(MediaType::ldng_jpg, false, false);
    d->willCapturePhoto(*output, resolvedExpecting(2));
    d->didFinishProcessingPhoto(*output, makeRawPhoto(6, 64, 48, 1, 2), std::nullopt);
    d->didFinishProcessingPhoto(*output, makeEncodedPhoto(capture::CodecType::jpeg, 6, 64, 48), std::nullopt);
    scheduler->runUntilIdle();
    EXPECT_EQ(log.completedCount(), 1);
    const auto byType = files(library);
    ASSERT_TRUE(byType.count("public.jpeg"));
    ASSERT_TRUE(byType.count("com.adobe.raw-image"));
    const auto jpeg = byType.at("public.jpeg");
    auto tags = exifTags(jpeg);
    EXPECT_EQ(tags["Orientation"], "6");
    // The stored width stays 64 beside orientation 6, so the pixels were neither cropped nor
    // turned; a quarter turn would have made it 48.
    EXPECT_EQ(tags["ImageWidth"], "64");
    EXPECT_EQ(tags["Copyright"], "© Test");
    EXPECT_EQ(tags["Software"], kSoftware);
    EXPECT_EQ(log.previewCount(), 2u);
}

TEST_F(RawRoad, UnknownDeviceKeepsThePlatformsModel) {
    ScopedHardwareIdentifier device("Gadget99,9");
    auto d = make(MediaType::dng, false, false);
    // Asks for the metadata directly, without a capture; an identifier with no known model must
    // leave the TIFF entry alone.
    const auto out = d->updateMetadata(platformPhotoMetadata(1, 4, 4), {}, false);
    EXPECT_EQ(*out.at("{TIFF}").find("Model"), foundation::Value("Platform Model"));
}

TEST_F(RawRoad, CustomizerWithoutItsDelegateKeepsThePlatformsMetadata) {
    Customizer customizer;
    {
        // The test's only strong reference ends with this block. `parent` must not keep the
        // delegate alive, and the customizer then has to answer with nothing, even for a photo
        // whose orientation would be mirrored.
        auto d = make(MediaType::dng, true, true);
        customizer.parent = d;
    }
    EXPECT_FALSE(customizer.replacementMetadata(makeRawPhoto(6)));
}

TEST_F(RawRoad, RawPhotoWithoutFileDataIsCountedAndReported) {
    auto d = make(MediaType::dng, false, false);
    d->willCapturePhoto(*output, resolvedExpecting(1));
    d->didFinishProcessingPhoto(*output, makeFailedPhoto(true), std::nullopt);
    // Checked without draining the scheduler: with nothing to save, the completion and the message
    // must both arrive before didFinishProcessingPhoto returns.
    EXPECT_EQ(log.completedCount(), 1);
    EXPECT_EQ(log.messageCount(), 1u);
}
