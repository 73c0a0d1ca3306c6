// Our files as other software reads them (exiftool, heif-info), and files
// other software wrote as we read them.

#include "ImageTestSupport.h"

#include "platform/image/Context.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace image {
namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

// writePhoto registers this namespace under the prefix readerTest, which is why exiftool lists the
// note in the group XMP-readerTest.
constexpr const char* kNS = "http://example.com/ns/readerTest/1.0/";

// "[Group] Tag : value" lines of `exiftool -s -G1` as "Group:Tag" -> value.
std::map<std::string, std::string> exiftool(const std::filesystem::path& file,
                                            const std::string& options = "") {
    // A key that occurs twice keeps the value of its last line, as -a makes exiftool print
    // duplicates too.
    std::map<std::string, std::string> tags;
    std::istringstream lines(
        test::run("exiftool -a -s -G1 " + options + " '" + file.string() + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 3 || line[0] != '[') continue;
        const auto close = line.find(']');
        // The separator includes its spaces, so colons inside a value such as a date don't split
        // it. The line "[IFD0]  Model   : Test Phone" gives the key "IFD0:Model" and the value
        // "Test Phone".
        const auto colon = line.find(" : ");
        if (close == std::string::npos || colon == std::string::npos) continue;
        std::string tag = line.substr(close + 1, colon - close - 1);
        // exiftool pads tag names into columns, so both ends are trimmed. For an all-blank name
        // the first erase empties the string, and in the second npos + 1 wraps to 0, which is
        // still a valid position.
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        tags[line.substr(1, close - 1) + ":" + tag] = line.substr(colon + 3);
    }
    return tags;
}

Dictionary photoProperties() {
    return {{kCGImagePropertyExifDictionary,
             Dictionary{{kCGImagePropertyExifExposureTime, 0.008},
                        {kCGImagePropertyExifFNumber, 1.8},
                        {kCGImagePropertyExifISOSpeedRatings, Array{Value(200)}},
                        {kCGImagePropertyExifLensModel, "Test lens 4.2mm f/1.8"},
                        {kCGImagePropertyExifDateTimeOriginal, "2024:05:01 12:34:56"}}},
            {kCGImagePropertyTIFFDictionary,
             Dictionary{{kCGImagePropertyTIFFModel, "Test Phone"}, {kCGImagePropertyTIFFCopyright, "Ada"}}},
            {kCGImagePropertyGPSDictionary, Dictionary{{kCGImagePropertyGPSLatitude, 33.86},
                                                       {kCGImagePropertyGPSLatitudeRef, "S"},
                                                       {kCGImagePropertyGPSLongitude, 151.21},
                                                       {kCGImagePropertyGPSLongitudeRef, "E"}}},
            {kCGImagePropertyOrientation, 6}};
}

// Uses EXPECT throughout because googletest's ASSERT macros work only in functions that return
// void. A failure here is therefore reported while the caller carries on with whatever data came
// out.
foundation::Data writePhoto(const char* type, bool withAuxiliaries) {
    Metadata xmp;
    EXPECT_TRUE(xmp.registerNamespace(kNS, "readerTest"));
    EXPECT_TRUE(xmp.setValueWithPath("readerTest:Note", "primary XMP"));
    auto dst = ImageDestination::createWithData(type, 1);
    EXPECT_TRUE(
        dst->addImage(test::quadrantBitmap(160, 120, ColorSpace::displayP3()), photoProperties(), &xmp));
    // Both auxiliary images are half the primary's size, so a reader's 80 can't be mistaken for
    // the primary's 160. The disparity map goes in first, and the JPEG test relies on that order
    // when it expects it as image 2 and the matte as image 3.
    if (withAuxiliaries) {
        EXPECT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, test::disparityInfo(80, 60)));
        EXPECT_TRUE(
            dst->addAuxiliaryDataInfo(AuxiliaryDataType::portraitEffectsMatte, test::matteInfo(80, 60)));
    }
    std::string error;
    EXPECT_TRUE(dst->finalize(&error)) << error;
    return dst->data();
}

// Indexing tags with a name exiftool did not print yields an empty string, so a missing tag shows
// up as a failed comparison.
TEST(ExternalReaders, ExiftoolReadsOurJpeg) {
    if (!test::toolAvailable("exiftool")) GTEST_SKIP() << "exiftool not installed";
    const auto file = test::writeArtifact("exiftool-check.jpg", writePhoto(kUTTypeJPEG, true));
    auto tags = exiftool(file);
    EXPECT_EQ(tags["IFD0:Model"], "Test Phone");
    EXPECT_EQ(tags["IFD0:Orientation"], "Rotate 90 CW");
    EXPECT_EQ(tags["ExifIFD:ExposureTime"], "1/125");
    EXPECT_EQ(tags["ExifIFD:ISO"], "200");
    EXPECT_EQ(tags["ExifIFD:LensModel"], "Test lens 4.2mm f/1.8");
    EXPECT_EQ(tags["GPS:GPSLatitudeRef"], "South");
    EXPECT_EQ(tags["GPS:GPSLatitude"], "33 deg 51' 36.00\"");
    EXPECT_EQ(tags["XMP-readerTest:Note"], "primary XMP");
    EXPECT_EQ(tags["ICC_Profile:ProfileDescription"], "Display P3");
    // The primary image counts as well: one photo and two auxiliary images make three.
    EXPECT_EQ(tags["MPF0:NumberOfImages"], "3");
    EXPECT_EQ(tags["MPImage1:MPImageType"], "Baseline MP Primary Image");
    EXPECT_TRUE(tags.count("MPImage2:MPImageLength") && tags.count("MPImage3:MPImageLength"));

    // The secondary images are greyscale JPEGs with their own XMP.
    for (const auto& [index, kind] : {std::pair{2, "disparity"}, std::pair{3, "portraitEffectsMatte"}}) {
        const auto part = test::artifactDir() / ("exiftool-mpimage" + std::to_string(index) + ".jpg");
        // With -b exiftool emits the raw bytes of the embedded image, which become a file of their
        // own that can be inspected like any other JPEG.
        test::run("exiftool -b -MPImage" + std::to_string(index) + " '" + file.string() + "' > '" +
                  part.string() + "'");
        auto sub = exiftool(part);
        EXPECT_EQ(sub["File:FileType"], "JPEG");
        EXPECT_EQ(sub["File:ColorComponents"], "1");
        EXPECT_EQ(sub["XMP-vantorelleAux:AuxiliaryType"], kind);
        EXPECT_EQ(sub["File:ImageWidth"], "80");
    }
}

TEST(ExternalReaders, HeifInfoListsDepthAndAuxiliaryImages) {
    if (!test::toolAvailable("heif-info") || !test::toolAvailable("exiftool"))
        GTEST_SKIP() << "heif-info or exiftool not installed";
    const auto file = test::writeArtifact("heif-info-check.heic", writePhoto(kUTTypeHEIC, true));
    // Error output is merged in so that the failure messages, which print info, also show why the
    // tool failed.
    const std::string info = test::run("heif-info '" + file.string() + "' 2>&1");
    EXPECT_NE(info.find("image: 160x120"), std::string::npos) << info;
    EXPECT_NE(info.find("depth channel: yes"), std::string::npos) << info;
    EXPECT_NE(info.find("Exif:"), std::string::npos) << info;
    // heif-info 1.15 names auxiliary images other than depth only in its box dump.
    const std::string boxes = test::run("heif-info -d '" + file.string() + "' 2>&1");
    EXPECT_NE(boxes.find("aux type: urn:mpeg:hevc:2015:auxid:2"), std::string::npos);
    EXPECT_NE(boxes.find("aux type: urn:com:apple:photo:2018:aux:portraiteffectsmatte"), std::string::npos);
    // In HEIF an auxl item reference ties an auxiliary image to the image it belongs to.
    EXPECT_NE(boxes.find("reference with type 'auxl'"), std::string::npos);

    auto tags = exiftool(file);
    EXPECT_EQ(tags["IFD0:Model"], "Test Phone");
    EXPECT_EQ(tags["ICC_Profile:ProfileDescription"], "Display P3");
    EXPECT_EQ(tags["XMP-readerTest:Note"], "primary XMP");
    // HEIF counts rotation anticlockwise, so the clockwise quarter turn of orientation 6 appears
    // as 270.
    EXPECT_EQ(tags["QuickTime:Rotation"], "270");

    // Without heif-convert only this last part is left out; the checks above still count.
    if (test::toolAvailable("heif-convert")) {
        const auto png = test::artifactDir() / "heif-convert-check.png";
        const std::string out =
            test::run("heif-convert --with-aux '" + file.string() + "' '" + png.string() + "' 2>&1");
        EXPECT_NE(out.find("Depth image written"), std::string::npos) << out;
        EXPECT_NE(out.find("Auxiliary image written"), std::string::npos) << out;
    }
}

TEST(ExternalReaders, WeReadExiftoolEditedJpeg) {
    if (!test::toolAvailable("exiftool")) GTEST_SKIP() << "exiftool not installed";
    // A plain JPEG without metadata, then metadata added by exiftool.
    auto px = test::quadrantPixels(64, 48);
    // The row stride is 256 bytes: 64 pixels of 4 bytes each.
    auto img = Image::fromPixels(PixelView{64, 48, 256, px.data(), PixelFormat::bgra8});
    const auto file =
        test::writeArtifact("exiftool-edited.jpg", *Context().jpegRepresentation(*img, ColorSpace::sRGB()));
    // The # after Orientation makes exiftool take 8 as the raw number instead of a description.
    // -overwrite_original edits the file in place without leaving a backup copy beside it.
    test::run("exiftool -q -overwrite_original -Orientation#=8 -Model='Other Camera' -ExposureTime=0.5 "
              "-GPSLatitude=48.2 -GPSLatitudeRef=N -XMP-dc:Title='From exiftool' '" +
              file.string() + "'");
    std::string error;
    auto src = ImageSource::createWithFile(file.string(), {}, &error);
    ASSERT_TRUE(src) << error;
    auto p = src->propertiesAtIndex(0, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->at(kCGImagePropertyOrientation).asInteger(), 8);
    EXPECT_EQ(*p->at(kCGImagePropertyTIFFDictionary).ifDictionary()->at(kCGImagePropertyTIFFModel).ifString(),
              "Other Camera");
    EXPECT_NEAR(*p->at(kCGImagePropertyExifDictionary)
                     .ifDictionary()
                     ->at(kCGImagePropertyExifExposureTime)
                     .asDouble(),
                0.5, 1e-9);
    // EXIF stores a latitude as degrees, minutes and seconds in rationals, so 48.2 may return with
    // a small rounding error; 0.5 s is the exact fraction 1/2 and gets a tighter tolerance.
    EXPECT_NEAR(
        *p->at(kCGImagePropertyGPSDictionary).ifDictionary()->at(kCGImagePropertyGPSLatitude).asDouble(),
        48.2, 1e-6);
    auto xmp = src->metadataAtIndex(0, &error);
    ASSERT_TRUE(xmp) << error;
    auto title = xmp->tagWithPath("dc:title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->value(), Value("From exiftool"));
    // The stored corners read RGBW, top row first. Orientation 8 turns the picture a quarter
    // anticlockwise: the right column G, W becomes the top row and the left column R, B the bottom
    // one, giving GWRB.
    EXPECT_EQ(test::corners(*src->createThumbnailAtIndex(0, {48, true})), "GWRB");
}

// Covers a HEIC whose turn is known from EXIF alone, where our own files also carry a rotation in
// the container. The input is written without auxiliary images.
TEST(ExternalReaders, WeReadHeifEncFiles) {
    if (!test::toolAvailable("heif-enc")) GTEST_SKIP() << "heif-enc not installed";
    // heif-enc keeps the EXIF orientation and writes no orientation boxes.
    const auto jpeg = test::writeArtifact("heif-enc-input.jpg", writePhoto(kUTTypeJPEG, false));
    const auto heic = test::artifactDir() / "heif-enc-output.heic";
    test::run("heif-enc -q 80 '" + jpeg.string() + "' -o '" + heic.string() + "' 2>&1");
    std::string error;
    auto src = ImageSource::createWithFile(heic.string(), {}, &error);
    ASSERT_TRUE(src) << error;
    EXPECT_EQ(src->type(), kUTTypeHEIC);
    auto p = src->propertiesAtIndex(0, &error);
    ASSERT_TRUE(p) << error;
    // The width is that of the stored pixels, not swapped for the quarter turn, which is reported
    // separately as the orientation.
    EXPECT_EQ(p->at(kCGImagePropertyPixelWidth).asInteger(), 160);
    EXPECT_EQ(p->at(kCGImagePropertyOrientation).asInteger(), 6);
    EXPECT_EQ(*p->at(kCGImagePropertyTIFFDictionary).ifDictionary()->at(kCGImagePropertyTIFFModel).ifString(),
              "Test Phone");
    // Orientation 6 turns RGBW a quarter clockwise: the left column, read upwards as B, R, becomes
    // the top row, and the right column, read upwards as W, G, the bottom one. A turn left out or
    // applied twice would give other corners.
    EXPECT_EQ(test::corners(*src->createThumbnailAtIndex(0, {64, true})), "BRWG");
}

} // namespace
} // namespace image
