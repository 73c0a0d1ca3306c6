// The shutter pressed on the simulated device, all the way to files in the
// photo library, read back with exiftool, heif-info and LibRaw.

#include "PhotoTestSupport.h"

#include "core/CameraController.h"
#include "imaging/PhotoCaptureDelegateMaker.h"
#include "imaging/PhotoMetadata.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/image/ImageSource.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"
#include "platform/sensors/HardwareIdentifier.h"
#include "tests/OutsideTools.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fstream>

#include <chrono>
#include <cmath>
#include <ctime>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace {

class EndToEnd : public ::testing::Test {
protected:
    dispatch::ScopedManualScheduler scheduler;
    std::unique_ptr<TestLibrary> library;
    std::unique_ptr<PhotoRig> rig;
    // The device profile names the model the metadata writes.
    ScopedHardwareIdentifier device{"iPhone15,2"};

    void SetUp() override { open(photos::AuthorizationStatus::authorized, true); }

    void open(photos::AuthorizationStatus answer, bool askNow,
              capture::DeviceProfile profile = smallPhotoProfile(640, 480)) {
        rig.reset();
        library = std::make_unique<TestLibrary>(answer);
        if (askNow) library->authorize([this] { drain(); });
        rig = std::make_unique<PhotoRig>(nullptr, std::move(profile));
        PhotoCaptureDelegate::Services services;
        services.settings = rig->settings;
        services.library = library->library();
        // As the screen wires it: a lost photo is said in the message box.
        services.reportFailure = [delegate = rig->delegate](const std::string& m) {
            delegate->showMessage(m);
        };
        rig->controller->setPhotoCaptureDelegateFactory(
            std::make_shared<PhotoCaptureDelegateMaker>(services));
        drain();
        rig->activate(true);
        drain();
        rig->delegate->clear();
    }

    void drain() { scheduler->runUntilIdle(); }

    sensors::Location where() const {
        sensors::Location l;
        l.coordinate = {-33.8568, 151.2153};
        l.altitude = -12;
        l.horizontalAccuracy = 6;
        l.verticalAccuracy = 4;
        l.timestamp = std::chrono::system_clock::now();
        return l;
    }

    // Presses the shutter and waits until the capture is released.
    void press() {
        rig->controller->shutterPressed();
        for (int i = 0; i < 100 && (i == 0 || rig->controller->captureDelegateCount() > 0); ++i)
            drain();
        EXPECT_EQ(rig->controller->captureDelegateCount(), 0u);
    }

    std::map<std::string, std::filesystem::path> filesByType(const std::string& artifactName) {
        std::map<std::string, std::filesystem::path> out;
        for (const auto& a : library->assets()) {
            const auto& r = a->resources().at(0);
            out[r.uniformTypeIdentifier()] = r.filePath();
            std::filesystem::copy_file(
                r.filePath(), artifactDirectory() / (artifactName + r.filePath().extension().string()),
                std::filesystem::copy_options::overwrite_existing);
        }
        return out;
    }
};

} // namespace

TEST_F(EndToEnd, HeicWithDepthMatteAndFullMetadata) {
    SKIP_WITHOUT_TOOLS("exiftool", "heif-info");
    rig->settings->set("location", true);
    rig->settings->set("copyrightText", "© Vantorelle tests");
    rig->settings->set("externalLens", 5);
    rig->controller->setCurrentFormatType(MediaType::heic);
    rig->controller->setCurrentCropType(CropType::crop_16x9);
    rig->controller->setLocation(where());
    rig->controller->setHeading(sensors::Heading{200, 210.5, 3, std::chrono::system_clock::now()});
    // Depth and matte come with the depth camera, as the depth selector picks it.
    rig->controller->switchLens(capture::DeviceType::builtInDualCamera, false);
    drain();
    ASSERT_EQ(rig->controller->captureDevice.value()->deviceType(), capture::DeviceType::builtInDualCamera);
    press();

    const auto files = filesByType("end-to-end-heic");
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(files.count("public.heic"));
    const auto heic = files.at("public.heic");
    auto tags = exifTags(heic);
    // 640 × 480 cropped to 640 × 360, turned upright (portrait): 360 × 640.
    EXPECT_EQ(tags["ImageWidth"], "360");
    EXPECT_EQ(tags["ImageHeight"], "640");
    EXPECT_EQ(tags["ExifImageWidth"], "360");
    EXPECT_EQ(tags["ExifImageHeight"], "640");
    EXPECT_EQ(tags["Orientation"], "1");
    EXPECT_EQ(tags["GPSLatitudeRef"], "S");
    EXPECT_EQ(tags["GPSLongitudeRef"], "E");
    EXPECT_NEAR(std::fabs(std::stod(tags["GPSLatitude"])), 33.8568, 1e-4);
    EXPECT_EQ(tags["GPSAltitudeRef"], "1");
    EXPECT_NEAR(std::fabs(std::stod(tags["GPSAltitude"])), 12, 1e-3);
    EXPECT_NEAR(std::stod(tags["GPSHPositioningError"]), 6, 1e-3);
    EXPECT_FALSE(tags.count("GPSDOP"));
    EXPECT_NEAR(std::stod(tags["GPSImgDirection"]), 210.5, 1e-3);
    EXPECT_EQ(tags["GPSImgDirectionRef"], "T");
    EXPECT_EQ(tags["GPSTimeStamp"].size(), 8u);
    EXPECT_EQ(tags["GPSDateStamp"].size(), 10u);
    EXPECT_EQ(tags["Software"], kSoftware);
    EXPECT_EQ(tags["Model"], "iPhone 14 Pro");
    EXPECT_EQ(tags["Copyright"], "© Vantorelle tests");
    EXPECT_NE(tags["LensModel"].find(" + " + lensFullName(ExternalLensType::olloclipMacro10x)),
              std::string::npos);
    EXPECT_EQ(tags["DateTimeOriginal"].size(), 19u);
    EXPECT_EQ(tags["CustomRendered"], "8");

    // One image with a depth map (heif-info) and the matte beside it.
    const auto info = runCommand("heif-info '" + heic.string() + "'");
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("depth channel: yes"), std::string::npos) << *info;
    auto source = image::ImageSource::createWithFile(heic.string());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), 1u);
    auto depth = source->auxiliaryDataInfoAtIndex(0, image::AuxiliaryDataType::disparity);
    ASSERT_TRUE(depth && depth->metadata);
    EXPECT_EQ(depth->metadata->stringValueWithPath("depthBlurEffect:SimulatedAperture"), "4.500000");
    EXPECT_EQ(depth->metadata->stringValueWithPath("depthData:IntrinsicMatrixReferenceWidth"), "360");
    EXPECT_TRUE(source->auxiliaryDataInfoAtIndex(0, image::AuxiliaryDataType::portraitEffectsMatte));

    const auto calls = rig->delegate->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "blinkViewfinder"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "showPreviewImage data"), calls.end());
}

TEST_F(EndToEnd, JpegWithoutLocationTaggingHasNoGps) {
    SKIP_WITHOUT_TOOLS("exiftool");
    rig->settings->set("location", false);
    rig->controller->setCurrentFormatType(MediaType::jpg);
    rig->controller->setCurrentCropType(CropType::crop_1x1);
    rig->controller->setLocation(where()); // a fix kept from earlier
    press();
    const auto files = filesByType("end-to-end-jpg");
    ASSERT_TRUE(files.count("public.jpeg"));
    auto tags = exifTags(files.at("public.jpeg"));
    EXPECT_EQ(tags["ImageWidth"], "480");
    EXPECT_EQ(tags["ImageHeight"], "480");
    for (const auto& [name, value] : tags)
        EXPECT_NE(name.rfind("GPS", 0), 0u) << name << " = " << value;
}

TEST_F(EndToEnd, DngPlusJpegGivesTwoFilesThatOtherSoftwareReads) {
    SKIP_WITHOUT_TOOLS("raw-identify", "dcraw_emu", "exiftool");
    rig->controller->setCurrentFormatType(MediaType::dng_jpg);
    ASSERT_EQ(rig->controller->currentFormatType(), MediaType::dng_jpg);
    press();
    const auto files = filesByType("end-to-end-dng");
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(files.count("com.adobe.raw-image"));
    ASSERT_TRUE(files.count("public.jpeg"));
    const auto dng = files.at("com.adobe.raw-image");
    const auto identify = runCommand("raw-identify -v '" + dng.string() + "'");
    ASSERT_TRUE(identify) << "LibRaw cannot read the DNG";
    EXPECT_NE(identify->find("640"), std::string::npos) << *identify;
    // dcraw_emu decodes it to a picture.
    TempFolder out;
    const auto copy = out.path() / "photo.dng";
    std::filesystem::copy_file(dng, copy);
    EXPECT_TRUE(runCommand("dcraw_emu -T '" + copy.string() + "'"));
    EXPECT_TRUE(std::filesystem::exists(out.path() / "photo.dng.tiff"));
    auto dngTags = exifTags(dng);
    EXPECT_EQ(dngTags["Software"], kSoftware);
    EXPECT_EQ(dngTags["Model"], "iPhone 14 Pro");
    // The processed half is not cropped: the whole 480 × 640 photo.
    auto jpegTags = exifTags(files.at("public.jpeg"));
    EXPECT_EQ(jpegTags["ImageWidth"], "480");
    EXPECT_EQ(jpegTags["ImageHeight"], "640");
    // Both halves carry one shutter time.
    EXPECT_EQ(jpegTags["DateTimeOriginal"].size(), 19u);
    EXPECT_EQ(dngTags["DateTimeOriginal"], jpegTags["DateTimeOriginal"]);
    // Their Exif fractions are the same numbers (1/30 s, not libtiff's 8947849/268435456).
    for (const char* tag : {"ExposureTime", "FNumber", "ExposureCompensation", "FocalLength",
                            "ShutterSpeedValue", "ApertureValue", "BrightnessValue", "LensInfo"}) {
        EXPECT_FALSE(jpegTags[tag].empty()) << tag;
        EXPECT_EQ(dngTags[tag], jpegTags[tag]) << tag;
    }
}

// The press as the photo output's clock gives it dates the photo in its
// Exif, the library's index and its file's time, also past 2262 (where a
// nanosecond count of the system clock wraps) and on the last day of 9999.
TEST_F(EndToEnd, ThePressOnTheOutputsClockDatesTheFileTheIndexAndTheFileTime) {
    SKIP_WITHOUT_TOOLS("exiftool");
    using namespace std::chrono;
    // Noon UTC: the same day in every time zone the machine may be in.
    auto noon = [](year_month_day day) { return foundation::WallTime(sys_days(day) + hours(12)); };
    const std::pair<const char*, foundation::WallTime> clocks[] = {
        {"pastTheNanosecondRange", noon(year(2262) / April / 12)},
        {"lastDayOf9999", noon(year(9999) / December / 31)}};
    for (const auto& [name, clock] : clocks)
        for (MediaType format : {MediaType::jpg, MediaType::dng}) {
            SCOPED_TRACE(std::string(name) + (format == MediaType::jpg ? " jpg" : " dng"));
            open(photos::AuthorizationStatus::authorized, true);
            rig->controller->photoOutput()->setClock([at = clock] { return at; });
            rig->controller->setCurrentFormatType(format);
            ASSERT_EQ(rig->controller->currentFormatType(), format);
            press();
            const auto assets = library->assets();
            ASSERT_EQ(assets.size(), 1u);
            const std::filesystem::path file = assets[0]->resources().at(0).filePath();

            const std::time_t pressed = foundation::secondsSince1970(clock);
            std::tm local{};
            localtime_r(&pressed, &local);
            char text[32];
            std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
            EXPECT_EQ(exifTag(file, "DateTimeOriginal"), std::string(text));
            EXPECT_EQ(floor<seconds>(assets[0]->creationDate()), floor<seconds>(clock));

            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            // The file system may hold no time that far out and keep its
            // furthest instead (ext4's is in 2446); never one in the past.
            EXPECT_LE(st.st_mtim.tv_sec, pressed);
            EXPECT_GT(st.st_mtim.tv_sec, std::min<std::time_t>(pressed, 15'000'000'000LL) - 1);
        }
}

TEST_F(EndToEnd, ProRawPlusHeicSavesThePlatformsFiles) {
    SKIP_WITHOUT_TOOLS("exiftool");
    rig->controller->setCurrentFormatType(MediaType::ldng_heic);
    if (rig->controller->currentFormatType() != MediaType::ldng_heic)
        GTEST_SKIP() << "no ProRAW on this profile";
    press();
    const auto files = filesByType("end-to-end-proraw");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.count("com.adobe.raw-image"));
    ASSERT_TRUE(files.count("public.heic"));
    EXPECT_EQ(exifTags(files.at("public.heic"))["Software"], kSoftware);
}

// Every format's files, with location, heading and (where the format takes
// them) depth and matte, pass exiftool's validation without a warning.
class ValidatedFiles : public EndToEnd, public testing::WithParamInterface<MediaType> {};

TEST_P(ValidatedFiles, ExiftoolFindsNothingToWarnAbout) {
    SKIP_WITHOUT_TOOLS("exiftool");
    const MediaType format = GetParam();
    rig->settings->set("location", true);
    rig->settings->set("copyrightText", "© Vantorelle tests");
    rig->controller->setLocation(where());
    rig->controller->setHeading(sensors::Heading{200, 210.5, 3, std::chrono::system_clock::now()});
    if (format == MediaType::heic || format == MediaType::jpg) {
        rig->controller->switchLens(capture::DeviceType::builtInDualCamera, false);
        drain();
    }
    rig->controller->setCurrentFormatType(format);
    if (rig->controller->currentFormatType() != format) GTEST_SKIP() << "format not offered on this profile";
    press();
    const auto files = library->resourceFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const auto out = runCommand("exiftool -validate -warning -a -S '" + file.string() + "'");
        ASSERT_TRUE(out) << file;
        std::istringstream lines(*out);
        for (std::string line; std::getline(lines, line);) {
            // exiftool 12.57 takes every item reference box of a type after the
            // first for a duplicate; a depth map and a matte each need their own.
            if (line.rfind("Warning:", 0) != 0 || line.find("Duplicate tag 'auxl'") != std::string::npos)
                continue;
            ADD_FAILURE() << file.filename() << ": " << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ValidatedFiles,
                         testing::Values(MediaType::heic, MediaType::jpg, MediaType::dng, MediaType::dng_heic,
                                         MediaType::dng_jpg, MediaType::ldng, MediaType::ldng_heic,
                                         MediaType::ldng_jpg),
                         [](const testing::TestParamInfo<MediaType>& info) {
                             return "format" + std::to_string(static_cast<int>(info.param));
                         });

// The row is recorded but the file cannot be put in place yet (a file where
// every resource folder would be made): the library keeps it in staging for
// the next change, so the photo road counts it saved, says nothing and shows
// the preview.
TEST_F(EndToEnd, APhotoRecordedWithItsFilePendingCountsAsSaved) {
    const char* hex = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i)
        std::ofstream(library->root() / "resources" / std::string{hex[i / 16], hex[i % 16]}) << "x";
    rig->controller->setCurrentFormatType(MediaType::jpg);
    press();
    int messages = 0, previews = 0;
    for (const auto& c : rig->delegate->calls()) {
        messages += c.rfind("showMessage", 0) == 0;
        previews += c.rfind("showPreviewImage", 0) == 0;
    }
    EXPECT_EQ(messages, 0);
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(library->assets().size(), 1u);
}

TEST_F(EndToEnd, FirstPressAsksForAccessAndADenialIsSaidOnce) {
    open(photos::AuthorizationStatus::denied, false);
    rig->controller->setCurrentFormatType(MediaType::dng_heic);
    press();
    EXPECT_EQ(library->prompt().authorizationQuestions(), 1);
    EXPECT_TRUE(library->resourceFiles().empty());
    int messages = 0, previews = 0;
    for (const auto& c : rig->delegate->calls()) {
        messages += c.rfind("showMessage", 0) == 0;
        previews += c.rfind("showPreviewImage", 0) == 0;
    }
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(previews, 0);
}

namespace {

struct InFlightCase {
    MediaType format;
    std::size_t filesPerPhoto;
};

class PressesDuringASave : public EndToEnd, public testing::WithParamInterface<InFlightCase> {};

} // namespace

// Presses that come while the photos before them are still being rendered,
// written and saved: each gives its photo, at the largest size the camera
// offers (as the 48-megapixel size is on the wide camera), and nothing is
// said to be lost.
TEST_P(PressesDuringASave, EveryPressGivesItsPhoto) {
    SKIP_WITHOUT_TOOLS("exiftool");
    auto profile = smallPhotoProfile(640, 480);
    for (auto& camera : profile.cameras)
        for (auto& format : camera.formats)
            if (!format.supportedMaxPhotoDimensions.empty())
                format.supportedMaxPhotoDimensions = {{320, 240}, {640, 480}};
    open(photos::AuthorizationStatus::authorized, true, std::move(profile));
    rig->controller->setCurrentFormatType(GetParam().format);
    ASSERT_EQ(rig->controller->currentFormatType(), GetParam().format);
    constexpr int kPresses = 3;
    // All three before any queue runs: every capture is started while the
    // ones before it are still being rendered, written and saved.
    for (int i = 0; i < kPresses; ++i)
        rig->controller->shutterPressed();
    for (int i = 0; i < 100 && (i == 0 || rig->controller->captureDelegateCount() > 0); ++i)
        drain();
    EXPECT_EQ(rig->controller->captureDelegateCount(), 0u);

    const auto files = library->resourceFiles();
    EXPECT_EQ(files.size(), kPresses * GetParam().filesPerPhoto);
    std::set<std::string> names;
    for (const auto& file : files) {
        names.insert(file.filename().string());
        if (file.extension() == ".heic") {
            auto tags = exifTags(file);
            EXPECT_EQ(tags["ImageWidth"], "480") << file;
            EXPECT_EQ(tags["ImageHeight"], "640") << file;
        }
    }
    EXPECT_EQ(names.size(), files.size()) << "no file written over another";
    int blinks = 0, previews = 0;
    for (const auto& c : rig->delegate->calls()) {
        EXPECT_NE(c.rfind("showMessage", 0), 0u) << c;
        blinks += c == "blinkViewfinder";
        previews += c == "showPreviewImage data";
    }
    EXPECT_EQ(blinks, kPresses);
    EXPECT_GE(previews, kPresses);
}

INSTANTIATE_TEST_SUITE_P(Formats, PressesDuringASave,
                         testing::Values(InFlightCase{MediaType::heic, 1},
                                         InFlightCase{MediaType::dng_heic, 2}),
                         [](const testing::TestParamInfo<InFlightCase>& info) {
                             return info.param.format == MediaType::heic ? std::string("heic")
                                                                         : std::string("rawPlusHeic");
                         });
