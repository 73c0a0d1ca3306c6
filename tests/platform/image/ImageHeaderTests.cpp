// The header reader against generated files of every type it knows, from
// memory and from a file, whole and cut short.

#include "ImageTestSupport.h"
#include "SampleFiles.h"

#include "platform/foundation/PropertyList.h"
#include "platform/image/ImageHeader.h"
#include "tests/HostileFiles.h"
#include "tests/TestFolders.h"

#include <gtest/gtest.h>

#include <sstream>

namespace image::test {
namespace {

struct HeaderCase {
    std::string name;
    Bytes bytes;
    std::string type;
    int width;
    int height;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<HeaderCase> headerCases() {
    foundation::Dictionary d{{"a", foundation::Value(1)}};
    return {
        {"jpeg", makeJpeg(64, 48), "public.jpeg", 64, 48},
        // Orientation 6: stored landscape, shown portrait.
        {"jpegRotated", makeJpeg(64, 48, 6), "public.jpeg", 48, 64},
        {"jpegMirrored", makeJpeg(64, 48, 2), "public.jpeg", 64, 48},
        {"heic", makeHeic(96, 64), "public.heic", 96, 64},
        // Turned by its Exif alone, with no irot (as the ProRAW companion is).
        {"heicTurnedByExifOnly", makeOrientedHeic(96, 64, 6, std::nullopt), "public.heic", 64, 96},
        {"heicTurnedByBoxes", makeOrientedHeic(96, 64, std::nullopt, 8), "public.heic", 64, 96},
        // The raw image of the sub-IFD, not the preview of IFD0; its default
        // crop when it has one.
        {"dng", makeDng(4032, 3024), "com.adobe.raw-image", 4032, 3024},
        {"dngCropped", makeDng(4032, 3024, 4000, 3000), "com.adobe.raw-image", 4000, 3000},
        {"dngPortrait", makeDng(4032, 3024, 0, 0, 8), "com.adobe.raw-image", 3024, 4032},
        {"tiff", makeTiff(300, 200), "public.tiff", 300, 200},
        {"png", makePng(7, 5), "public.png", 7, 5},
        {"mp4", makeMp4(), "public.mpeg-4", 0, 0},
        {"xmlPlist", foundation::writePlist(foundation::Value(d), foundation::PlistFormat::xml),
         "public.property-list", 0, 0},
        {"binaryPlist", foundation::writePlist(foundation::Value(d), foundation::PlistFormat::binary),
         "public.property-list", 0, 0},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "", 0, 0},
        {"truncatedJpeg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, "public.jpeg", 0, 0},
        {"empty", Bytes{}, "", 0, 0},
    };
}

class ImageHeaderCases : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ImageHeaderCases, RecognisesTypeAndSizeFromBytesAndFromFile) {
    const auto& c = GetParam();
    ImageHeader fromBytes = ImageHeader::read(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(fromBytes.typeIdentifier, c.type);
    EXPECT_EQ(fromBytes.pixelWidth, c.width);
    EXPECT_EQ(fromBytes.pixelHeight, c.height);

    ImageHeader fromFile = ImageHeader::readFile(writeArtifact("header-" + c.name, c.bytes));
    EXPECT_EQ(fromFile.typeIdentifier, c.type);
    EXPECT_EQ(fromFile.pixelWidth, c.width);
    EXPECT_EQ(fromFile.pixelHeight, c.height);
}

INSTANTIATE_TEST_SUITE_P(Files, ImageHeaderCases, ::testing::ValuesIn(headerCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ImageHeader, FindsTheFrameBehindLargeMetadataSegments) {
    // Two 60 KB application segments before the frame header: the file reader
    // must follow the segment lengths rather than give up after its first read.
    Bytes jpeg = makeJpeg(40, 30);
    Bytes filler = {0xFF, 0xE2, 0xEA, 0x62}; // length 60002
    filler.resize(4 + 60000, 0x20);
    jpeg.insert(jpeg.begin() + 2, filler.begin(), filler.end());
    jpeg.insert(jpeg.begin() + 2, filler.begin(), filler.end());
    ImageHeader header = ImageHeader::readFile(writeArtifact("header-big-segments.jpg", jpeg));
    EXPECT_EQ(header.pixelWidth, 40);
    EXPECT_EQ(header.pixelHeight, 30);
}

TEST(ImageHeader, SurvivesDamagedHeadersWithoutReadingPastTheEnd) {
    // Every prefix of real files: whatever is recognised, nothing crashes
    // and sizes are never invented beyond what the full file says.
    for (const Bytes& full : {makeJpeg(64, 48, 6), makeHeic(64, 64), makeDng(4032, 3024)}) {
        ImageHeader complete = ImageHeader::read(full.data(), full.size());
        for (std::size_t n = 0; n < std::min<std::size_t>(full.size(), 2048); n += 7) {
            ImageHeader h = ImageHeader::read(full.data(), n);
            EXPECT_TRUE(h.pixelWidth == 0 || h.pixelWidth == complete.pixelWidth)
                << n << " of " << complete.typeIdentifier << " " << h.pixelWidth;
        }
    }
}

// A FIFO, a link to a device or a sparse giant in a photo's place neither
// holds the header reader nor passes for a photo.
TEST(ImageHeader, AFileThatIsNoPhotoIsNotWaitedOn) {
    testfolders::ScopedFolder folder("vantorelle-header-special");
    const auto path = folder.path() / "photo.jpg";
    for (const auto& [name, kind] : hostile::specialFiles()) {
        SCOPED_TRACE(name);
        std::filesystem::remove(path);
        ASSERT_TRUE(hostile::makeSpecialFile(path, kind));
        ImageHeader header;
        ASSERT_TRUE(hostile::finishesWithoutWaiting(path, [&] { header = ImageHeader::readFile(path); }))
            << "the file held the reader";
        EXPECT_FALSE(header.isRecognized());
    }
}

TEST(ImageHeader, AgreesWithExiftoolOnGeneratedFiles) {
    if (!toolAvailable("exiftool")) GTEST_SKIP() << "exiftool not installed";
    for (auto [name, bytes] : {std::pair<std::string, Bytes>{"a.jpg", makeJpeg(120, 80)},
                               std::pair<std::string, Bytes>{"b.heic", makeHeic(160, 96)}}) {
        const auto file = writeArtifact("header-" + name, bytes);
        const std::string out = run("exiftool -s3 -n -ImageWidth -ImageHeight '" + file.string() + "'");
        ASSERT_FALSE(out.empty()) << name;
        std::istringstream in(out);
        int w = 0, h = 0;
        in >> w >> h;
        ImageHeader header = ImageHeader::readFile(file);
        EXPECT_EQ(header.pixelWidth, w) << name;
        EXPECT_EQ(header.pixelHeight, h) << name;
    }
}

} // namespace
} // namespace image::test
