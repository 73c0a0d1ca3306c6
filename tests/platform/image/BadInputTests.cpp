// Hostile and broken input: truncated files, flipped bits, files that are no
// images, absurd sizes and broken metadata all give an error, never a crash.

#include "ImageTestSupport.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageHeader.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/internal/HeifContainer.h"
#include "platform/image/internal/JpegSegments.h"
#include "platform/image/internal/Mpf.h"
#include "tests/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace image {
namespace {

using foundation::Data;

Data validFile(const char* type) {
    if (type == std::string(kUTTypePNG)) {
        // libpng's own writer; we write no PNG.
        const Bitmap bitmap = test::quadrantBitmap(160, 120);
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = 160;
        png.height = 120;
        png.format = PNG_FORMAT_BGRA;
        const auto stride = static_cast<png_int_32>(bitmap.bytesPerRow()); // in samples
        png_alloc_size_t size = 0;
        EXPECT_TRUE(png_image_write_get_memory_size(png, size, 0, bitmap.data(), stride, nullptr));
        Data bytes(size);
        EXPECT_TRUE(png_image_write_to_memory(&png, bytes.data(), &size, 0, bitmap.data(), stride, nullptr));
        bytes.resize(size);
        return bytes;
    }
    auto dst = ImageDestination::createWithData(type, 1);
    foundation::Dictionary props{
        {kCGImagePropertyOrientation, 6},
        {kCGImagePropertyTIFFDictionary, foundation::Dictionary{{kCGImagePropertyTIFFModel, "Model"}}},
        {kCGImagePropertyExifDictionary, foundation::Dictionary{{kCGImagePropertyExifFNumber, 2.0}}},
        {kCGImagePropertyMakerAppleDictionary, foundation::Dictionary{{"31", 1}}}};
    Metadata xmp;
    xmp.setValueWithPath("dc:format", "image");
    EXPECT_TRUE(dst->addImage(test::quadrantBitmap(160, 120), props, &xmp));
    EXPECT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, test::disparityInfo(40, 30)));
    EXPECT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::portraitEffectsMatte, test::matteInfo(40, 30)));
    EXPECT_TRUE(dst->finalize());
    return dst->data();
}

// Every accessor of a source made from `bytes`; each failure must say why.
void exercise(const Data& bytes, const SourceOptions& options = {}) {
    std::string error;
    auto src = ImageSource::createWithData(bytes, options, &error);
    if (!src) {
        EXPECT_FALSE(error.empty());
        return;
    }
    src->properties();
    for (std::size_t i = 0; i < std::min<std::size_t>(src->count(), 3); ++i) {
        auto check = [&](bool ok) {
            if (!ok) {
                EXPECT_FALSE(error.empty());
            }
            error.clear();
        };
        check(src->propertiesAtIndex(i, &error).has_value());
        check(src->metadataAtIndex(i, &error).has_value());
        for (AuxiliaryDataType t : {AuxiliaryDataType::disparity, AuxiliaryDataType::depth,
                                    AuxiliaryDataType::portraitEffectsMatte})
            check(src->auxiliaryDataInfoAtIndex(i, t, &error).has_value());
        check(src->createImageAtIndex(i, &error).has_value());
        check(src->createThumbnailAtIndex(i, {24, true}, &error).has_value());
        check(src->auxiliaryImageAtIndex(i, AuxiliaryDataType::disparity, {true}, &error).has_value());
        check(src->createGraySamplesAtIndex(i, &error).has_value());
    }
    EXPECT_FALSE(src->propertiesAtIndex(src->count(), &error));
}

class MangledFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(MangledFiles, TruncationsNeverCrash) {
    const Data file = validFile(GetParam());
    std::vector<std::size_t> cuts = {0, 1, 2, 3, 4, 7, 8, 11, 12, 16, 20, 24, 31, 32, 64, 100, 200, 400, 600};
    for (int i = 1; i < 40; ++i)
        cuts.push_back(file.size() * i / 40);
    for (std::size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        exercise(Data(file.begin(), file.begin() + std::min(cut, file.size())));
    }
}

TEST_P(MangledFiles, FlippedBitsNeverCrash) {
    const Data file = validFile(GetParam());
    std::mt19937 rng(20240501);
    std::uniform_int_distribution<std::size_t> anywhere(0, file.size() - 1);
    // Headers and metadata live in the first kilobytes: aim most flips there.
    std::uniform_int_distribution<std::size_t> early(0, std::min<std::size_t>(file.size() - 1, 4096));
    for (int round = 0; round < 250; ++round) {
        Data mangled = file;
        const int flips = 1 + round % 8;
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = round % 3 == 0 ? anywhere(rng) : early(rng);
            mangled[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
        SCOPED_TRACE("round " + std::to_string(round));
        exercise(mangled);
    }
}

TEST_P(MangledFiles, OverwrittenRunsNeverCrash) {
    const Data file = validFile(GetParam());
    std::mt19937 rng(7);
    for (int round = 0; round < 120; ++round) {
        Data mangled = file;
        const std::size_t at = rng() % std::min<std::size_t>(file.size(), 3000);
        const std::size_t n = 1 + rng() % 8;
        const std::uint8_t fill = round % 2 ? 0xFF : 0x00;
        for (std::size_t k = at; k < std::min(file.size(), at + n); ++k)
            mangled[k] = fill;
        SCOPED_TRACE("round " + std::to_string(round));
        exercise(mangled);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MangledFiles, ::testing::Values(kUTTypeJPEG, kUTTypeHEIC, kUTTypePNG), [](const auto& info) {
        const std::string type = info.param;
        return std::string(type == kUTTypeJPEG ? "JPEG" : type == kUTTypeHEIC ? "HEIC" : "PNG");
    });

TEST(BadInput, NotAnImage) {
    std::string error;
    EXPECT_FALSE(ImageSource::createWithData(Data{}, {}, &error));
    EXPECT_FALSE(error.empty());
    const std::string text = "this is a text file, not a picture";
    EXPECT_FALSE(ImageSource::createWithData(Data(text.begin(), text.end()), {}, &error));
    EXPECT_NE(error.find("not an image"), std::string::npos);
    EXPECT_FALSE(ImageSource::createWithFile("/no/such/file.jpg", {}, &error));
    EXPECT_NE(error.find("/no/such/file.jpg"), std::string::npos);
    EXPECT_FALSE(ImageSource::createWithFile("/tmp", {}, &error));
}

// A link planted in a photo's place was read through (a file from elsewhere
// shown as the photo), and a FIFO blocked the reader for good.
TEST(BadInput, OnlyARegularFileItselfIsRead) {
    const testfolders::ScopedFolder folder("vantorelle-image-files");
    const auto photo = folder.path() / "photo.jpg", link = folder.path() / "link.jpg",
               fifo = folder.path() / "fifo.jpg";
    const Data bytes = validFile(kUTTypeJPEG);
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::create_symlink(photo, link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_TRUE(ImageSource::createWithFile(photo.string(), {}, &error)) << error;
    EXPECT_FALSE(ImageSource::createWithFile(link.string(), {}, &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(ImageSource::createWithFile(fifo.string(), {}, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

/// Makes the frame header (`marker`: 0xC0 baseline, 0xC2 progressive) of a
/// JPEG claim `side` × `side` pixels; false when the file has none.
bool claimFrameSize(Data& file, std::uint8_t marker, int side) {
    std::vector<internal::JpegSegment> segments;
    if (!internal::parseJpegSegments(file.data(), file.size(), segments, nullptr)) return false;
    bool found = false;
    for (const auto& s : segments)
        if (s.marker == marker) {
            std::uint8_t* p = file.data() + (s.payload - file.data());
            p[1] = std::uint8_t(side >> 8), p[2] = std::uint8_t(side & 0xff);
            p[3] = std::uint8_t(side >> 8), p[4] = std::uint8_t(side & 0xff);
            found = true;
        }
    return found;
}

TEST(BadInput, HugeImagesAreRefusedBeforeDecoding) {
    // A real JPEG whose frame header claims 60000 × 60000 pixels.
    Data file = validFile(kUTTypeJPEG);
    ASSERT_TRUE(claimFrameSize(file, 0xC0, 60000));
    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(src) << error;
    EXPECT_EQ(src->propertiesAtIndex(0)->at(kCGImagePropertyPixelWidth).asInteger(), 60000);
    EXPECT_FALSE(src->createImageAtIndex(0, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    // A thumbnail is decoded at a fraction of the size and stays within the cap.
    error.clear();
    src->createThumbnailAtIndex(0, {256, true}, &error);

    // The caps are the caller's to choose.
    SourceOptions tight;
    tight.maxPixelCount = 1000;
    for (const char* type : {kUTTypeJPEG, kUTTypeHEIC}) {
        auto small = ImageSource::createWithData(validFile(type), tight, &error);
        ASSERT_TRUE(small);
        EXPECT_TRUE(small->propertiesAtIndex(0));
        EXPECT_FALSE(small->createImageAtIndex(0, &error));
        EXPECT_NE(error.find("too large"), std::string::npos) << error;
    }
    SourceOptions tinyFiles;
    tinyFiles.maxFileSize = 100;
    EXPECT_FALSE(ImageSource::createWithData(validFile(kUTTypeJPEG), tinyFiles, &error));
    EXPECT_NE(error.find("too large"), std::string::npos);
}

// A JPEG as some cameras write one: Exif first, 4:2:2 colour, a restart
// marker after every row of blocks, and the last three bytes of the scan
// header zero instead of the sequential values (which decoders warn about and
// read past).
// A JPEG of a noisy gradient through libjpeg itself, set up by `configure`
// before it starts and by `started` after the start of image.
Data compressJpeg(int w, int h, const std::function<void(jpeg_compress_struct&)>& configure,
                  const std::function<void(jpeg_compress_struct&)>& started = {}) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 rng(33);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c)) / 4 + rng() % 24);
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    if (started) started(info);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &rgb[static_cast<std::size_t>(info.next_scanline) * w * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Data file(out, out + size);
    std::free(out);
    return file;
}

Data cameraLikeJpeg(int w, int h) {
    Data file = compressJpeg(
        w, h,
        [](jpeg_compress_struct& info) {
            info.write_JFIF_header = FALSE;
            info.comp_info[0].h_samp_factor = 2;
            info.comp_info[0].v_samp_factor = 1;
            info.restart_in_rows = 1;
        },
        [](jpeg_compress_struct& info) {
            static const std::uint8_t exif[] = {
                'E', 'x', 'i', 'f', 0,  0, 'I', 'I', 42, 0, 8, 0, 0,   0,   1,   0,   0x0f, 0x01, 2, 0,
                7,   0,   0,   0,   26, 0, 0,   0,   0,  0, 0, 0, 'C', 'a', 'm', 'e', 'r',  'a',  0};
            jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
        });
    std::vector<internal::JpegSegment> segments;
    EXPECT_TRUE(internal::parseJpegSegments(file.data(), file.size(), segments, nullptr));
    for (const auto& segment : segments)
        if (segment.marker == 0xDA) {
            std::uint8_t* end = file.data() + (segment.payload - file.data()) + segment.size;
            end[-3] = end[-2] = end[-1] = 0;
        }
    return file;
}

// The offset of the n-th restart marker of the entropy-coded data.
std::size_t restartMarker(const Data& file, int n) {
    std::vector<internal::JpegSegment> segments;
    if (!internal::parseJpegSegments(file.data(), file.size(), segments, nullptr)) return 0;
    const std::size_t scan =
        static_cast<std::size_t>(segments.back().payload - file.data()) + segments.back().size;
    for (std::size_t i = scan; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7 && n-- == 0) return i;
    return 0;
}

struct MissingDataCase {
    const char* name;
    int width, height;
    bool damagedRestart; ///< one restart marker numbered wrong, which decoders resynchronise past
    double cut;          ///< share of the file kept
};

class MissingData : public ::testing::TestWithParam<MissingDataCase> {};

// Whatever the decoder forgave before, rows it never got are an error, not
// a picture with a grey bottom.
TEST_P(MissingData, IsAnErrorHoweverManyWarningsCameBefore) {
    const auto& c = GetParam();
    Data file = cameraLikeJpeg(c.width, c.height);
    if (c.damagedRestart) {
        const std::size_t at = restartMarker(file, 2);
        ASSERT_GT(at, 0u);
        file[at + 1] = 0xD5;
    }
    std::string error;
    auto whole = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(whole) << error;
    EXPECT_TRUE(whole->createImageAtIndex(0, &error)) << "a forgiven oddity still decodes: " << error;

    const Data cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * c.cut));
    auto source = ImageSource::createWithData(cut, {}, &error);
    ASSERT_TRUE(source) << "the header is all there: " << error;
    error.clear();
    EXPECT_FALSE(source->createImageAtIndex(0, &error));
    EXPECT_NE(error.find("Premature end"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(source->createThumbnailAtIndex(0, {c.width / 4, true}, &error));
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, MissingData,
    ::testing::Values(MissingDataCase{"CameraFileAt30Percent", 640, 480, false, 0.3},
                      MissingDataCase{"DamagedRestartAt50Percent", 640, 480, true, 0.5},
                      MissingDataCase{"LargeCameraFileAt30Percent", 1280, 960, false, 0.3},
                      MissingDataCase{"LargeDamagedRestartAt50Percent", 1280, 960, true, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenExifCase {
    const char* type;
    bool orientationInContainer; ///< HEIC turns by its own boxes too; JPEG only by EXIF
};

// Progressive files are decoded whole; one cut short is an error, and one of
// more scans than any real file has (each a pass over the whole picture) is
// refused rather than decoded for minutes.
TEST(BadInput, ProgressiveJpegsDecodeWholeButNotCutOrEndless) {
    std::string error;
    const Data progressive =
        compressJpeg(320, 240, [](jpeg_compress_struct& info) { jpeg_simple_progression(&info); });
    auto whole = ImageSource::createWithData(progressive, {}, &error);
    ASSERT_TRUE(whole) << error;
    auto image = whole->createImageAtIndex(0, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width(), 320);

    const Data cut(progressive.begin(),
                   progressive.begin() + static_cast<std::ptrdiff_t>(progressive.size() * 6 / 10));
    EXPECT_FALSE(ImageSource::createWithData(cut)->createImageAtIndex(0, &error));
    EXPECT_NE(error.find("Premature end"), std::string::npos) << error;

    // One grey component: its DC, then each AC coefficient in eight passes of one bit.
    std::vector<jpeg_scan_info> script{{1, {0}, 0, 0, 0, 0}};
    for (int k = 1; k < 64; ++k) {
        script.push_back({1, {0}, k, k, 0, 7});
        for (int bit = 7; bit > 0; --bit)
            script.push_back({1, {0}, k, k, bit, bit - 1});
    }
    const Data endless = compressJpeg(64, 48, [&](jpeg_compress_struct& info) {
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    });
    auto many = ImageSource::createWithData(endless, {}, &error);
    ASSERT_TRUE(many) << error;
    EXPECT_FALSE(many->createImageAtIndex(0, &error));
    EXPECT_NE(error.find("more than 500 scans"), std::string::npos) << error;

    // A few kilobytes whose frame claims 20000 x 20000: buffering its
    // coefficients took gigabytes even for a small thumbnail.
    Data huge = progressive;
    ASSERT_TRUE(claimFrameSize(huge, 0xC2, 20000));
    auto claimed = ImageSource::createWithData(huge, {}, &error);
    ASSERT_TRUE(claimed) << error;
    EXPECT_EQ(claimed->propertiesAtIndex(0)->at(kCGImagePropertyPixelWidth).asInteger(), 20000);
    error.clear();
    EXPECT_FALSE(claimed->createThumbnailAtIndex(0, {256, true}, &error));
    EXPECT_NE(error.find("progressive picture of 20000 x 20000 is too large"), std::string::npos) << error;
}

class BrokenExif : public ::testing::TestWithParam<BrokenExifCase> {};

// An EXIF block that cannot be read is left out alone: the picture's size,
// colour model, profile and the container's orientation are still there, and
// its pixels still decode.
TEST_P(BrokenExif, LeavesOutOnlyTheCaptureData) {
    const Data good = validFile(GetParam().type);
    Data file = good;
    // The first TIFF header is the EXIF block's (the MPF index follows it).
    auto at = file.end();
    for (const char* header : {"II*\0", "MM\0*"})
        at = std::min(at, std::search(file.begin(), file.end(), header, header + 4));
    ASSERT_NE(at, file.end());
    std::memcpy(&*at, "XX\0\0", 4); // no TIFF byte order
    auto expected = *ImageSource::createWithData(good)->propertiesAtIndex(0);
    ASSERT_TRUE(expected.count(kCGImagePropertyExifDictionary));
    ASSERT_TRUE(expected.count(kCGImagePropertyProfileName));
    for (const char* key : {kCGImagePropertyExifDictionary, kCGImagePropertyTIFFDictionary,
                            kCGImagePropertyMakerAppleDictionary})
        expected.erase(key);
    if (!GetParam().orientationInContainer) expected.erase(kCGImagePropertyOrientation);

    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(src) << error;
    auto properties = src->propertiesAtIndex(0, &error);
    ASSERT_TRUE(properties) << error;
    EXPECT_EQ(*properties, expected);
    EXPECT_EQ(properties->at(kCGImagePropertyPixelWidth), foundation::Value(160));
    EXPECT_EQ(properties->count(kCGImagePropertyOrientation), GetParam().orientationInContainer ? 1u : 0u);
    EXPECT_TRUE(src->createImageAtIndex(0));
}

INSTANTIATE_TEST_SUITE_P(Formats, BrokenExif,
                         ::testing::Values(BrokenExifCase{kUTTypeJPEG, false},
                                           BrokenExifCase{kUTTypeHEIC, true}),
                         [](const auto& info) {
                             return std::string(info.param.type == std::string(kUTTypeJPEG) ? "JPEG"
                                                                                            : "HEIC");
                         });

TEST(BadInput, MpfIndexPointingOutsideTheFile) {
    Data file = validFile(kUTTypeJPEG);
    std::vector<internal::JpegSegment> segments;
    ASSERT_TRUE(internal::parseJpegSegments(file.data(), file.size(), segments, nullptr));
    for (const auto& s : segments)
        if (s.marker == 0xE2 && internal::hasSignature(s, "MPF\0", 4)) {
            auto entries = internal::parseMpf(s.payload, s.size);
            ASSERT_TRUE(entries);
            (*entries)[1].offset = 0xfffffff0u;
            (*entries)[2].size = 0xfffffff0u;
            const Data patched = internal::mpfPayload(*entries);
            std::memcpy(file.data() + (s.payload - file.data()), patched.data(), patched.size());
        }
    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(src);
    EXPECT_FALSE(src->auxiliaryDataInfoAtIndex(0, AuxiliaryDataType::disparity, &error));
    EXPECT_FALSE(src->auxiliaryDataInfoAtIndex(0, AuxiliaryDataType::portraitEffectsMatte, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(src->createImageAtIndex(0));
}

// libheif sizes an overlay's canvas from the item's data, not from its
// spatial extent; such items are not handed to it.
TEST(BadInput, HeifOverlayIsNotDecoded) {
    Data file = validFile(kUTTypeHEIC);
    const std::string bytes(file.begin(), file.end());
    const auto at = bytes.find("hvc1", bytes.find("infe"));
    ASSERT_NE(at, std::string::npos);
    std::memcpy(file.data() + at, "iovl", 4);
    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    if (!src) return; // refused outright: as good
    EXPECT_FALSE(src->createImageAtIndex(0, &error));
    EXPECT_NE(error.find("not decoded"), std::string::npos) << error;
}

/// A big-endian box of `type` around `payload`.
Data boxOf(const char (&type)[5], const Data& payload) {
    Data b;
    const std::uint32_t size = static_cast<std::uint32_t>(payload.size() + 8);
    for (int shift : {24, 16, 8, 0})
        b.push_back(static_cast<std::uint8_t>(size >> shift));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

void appendBE32(Data& d, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0})
        d.push_back(static_cast<std::uint8_t>(v >> shift));
}

/// The valid HEIC file with its primary item's properties changed by `change`.
Data heifWithPrimary(const std::function<void(internal::HeifContainer&)>& change) {
    const Data file = validFile(kUTTypeHEIC);
    auto c = internal::parseHeif(file.data(), file.size(), nullptr);
    EXPECT_TRUE(c);
    if (!c) return {};
    change(*c);
    auto written = internal::writeHeif(*c, nullptr);
    EXPECT_TRUE(written);
    return written.value_or(Data{});
}

void addPrimaryProperty(internal::HeifContainer& c, Data property) {
    c.properties.push_back(std::move(property));
    c.associations[c.primaryID].push_back({static_cast<std::uint16_t>(c.properties.size()), false});
}

// Files a hostile writer makes to hang the reader, abort it or make it
// allocate gigabytes from a few kilobytes. Each must end as a refusal or a
// picture within the limits, promptly.
TEST(BadInput, HostileHeifFilesAreRefusedOrReadWithinBounds) {
    // A box whose 64-bit size wraps the reader's position back to the start
    // of the file: the header reader looped for ever.
    {
        const Data file = validFile(kUTTypeHEIC);
        const std::size_t ftypEnd = (std::size_t(file[0]) << 24 | std::size_t(file[1]) << 16 |
                                     std::size_t(file[2]) << 8 | std::size_t(file[3]));
        Data wrapped(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(ftypEnd));
        appendBE32(wrapped, 1);
        wrapped.insert(wrapped.end(), {'f', 'r', 'e', 'e'});
        const std::uint64_t size = ~std::uint64_t(0) - ftypEnd + 1; // position + size == 0
        appendBE32(wrapped, static_cast<std::uint32_t>(size >> 32));
        appendBE32(wrapped, static_cast<std::uint32_t>(size));
        wrapped.insert(wrapped.end(), file.begin() + static_cast<std::ptrdiff_t>(ftypEnd), file.end());
        EXPECT_EQ(ImageHeader::read(wrapped.data(), wrapped.size()).pixelWidth, 0);
        std::string error;
        ImageSource::createWithData(wrapped, {}, &error);
    }
    // A clean aperture whose size and offsets pass an int: the crop overflowed
    // its checks and OpenCV aborted the program on a picture that is not there.
    {
        Data clap;
        for (std::uint32_t v : {0x7fffffffu, 1u, 0x7fffffffu, 1u, 0x80000000u, 1u, 0x80000000u, 1u})
            appendBE32(clap, v);
        const Data file =
            heifWithPrimary([&](internal::HeifContainer& c) { addPrimaryProperty(c, boxOf("clap", clap)); });
        std::string error;
        auto src = ImageSource::createWithData(file, {}, &error);
        ASSERT_TRUE(src) << error;
        auto image = src->createImageAtIndex(0, &error);
        ASSERT_TRUE(image) << "the aperture is left out: " << error;
        EXPECT_EQ(image->width(), 160);
        EXPECT_TRUE(src->createThumbnailAtIndex(0, {64, true}, &error)) << error;
    }
    // An ispe that understates the stream: the decoder allocates what the
    // stream says, so the pixel limit is held to the stream's size too.
    {
        const Data file = heifWithPrimary([](internal::HeifContainer& c) {
            const std::uint16_t ispe = internal::itemProperty(c, c.primaryID, internal::boxType("ispe"));
            ASSERT_NE(ispe, 0);
            c.properties[ispe - 1] = internal::makeImageSpatialExtentProperty(8, 8);
        });
        SourceOptions limited;
        limited.maxPixelCount = 1000; // above the claimed 8 x 8, below the 160 x 120 coded
        std::string error;
        auto src = ImageSource::createWithData(file, limited, &error);
        ASSERT_TRUE(src) << error;
        EXPECT_FALSE(src->createImageAtIndex(0, &error));
        EXPECT_NE(error.find("its stream is 160 × 128"), std::string::npos) << error;
    }
    // Many items each naming the whole file ("to its end" from 0): every one
    // was copied, a file of kilobytes costing gigabytes.
    {
        std::uint32_t firstAdded = 0;
        Data file = heifWithPrimary([&](internal::HeifContainer& c) {
            firstAdded = c.maxItemID() + 1;
            for (std::uint32_t i = 0; i < 64; ++i) {
                internal::HeifItem item;
                item.id = firstAdded + i;
                item.type = internal::boxType("Exif");
                item.hidden = true;
                item.infe = internal::makeItemInfoEntry(item.id, item.type, true);
                item.data = {0};
                c.items.push_back(item);
            }
        });
        // Each added item's one extent (id, method, reference, count, offset,
        // length) made to start at 0 and run to the end of the file.
        const std::string bytes(file.begin(), file.end());
        const std::size_t iloc = bytes.find("iloc");
        ASSERT_NE(iloc, std::string::npos);
        std::size_t patched = 0;
        for (std::size_t at = iloc + 12; at + 16 <= file.size() && patched < 64; ++at) {
            const std::uint32_t id = std::uint32_t(file[at]) << 8 | file[at + 1];
            if (id != firstAdded + patched || file[at + 7] != 1) continue;
            std::fill(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 16), 0);
            ++patched;
            at += 15;
        }
        ASSERT_EQ(patched, 64u);
        std::string error;
        EXPECT_FALSE(internal::parseHeif(file.data(), file.size(), &error));
        EXPECT_NE(error.find("more than four times the file"), std::string::npos) << error;
    }
    // Thousands of items at all: libheif spends seconds reading them before
    // anything can refuse the file, so it is refused before them.
    {
        const Data file = heifWithPrimary([](internal::HeifContainer& c) {
            const std::uint32_t first = c.maxItemID() + 1;
            for (std::uint32_t i = 0; i < 6000; ++i)
                c.items.push_back({first + i,
                                   internal::boxType("Exif"),
                                   {},
                                   true,
                                   internal::makeItemInfoEntry(first + i, internal::boxType("Exif"), true),
                                   0,
                                   {0},
                                   {},
                                   {}});
        });
        std::string error;
        EXPECT_FALSE(ImageSource::createWithData(file, {}, &error));
        EXPECT_NE(error.find("items; more than 5000 are not read"), std::string::npos) << error;
    }
}

TEST(BadInput, HeifBoxReaderRejectsWhatDoesNotAddUp) {
    const Data file = validFile(kUTTypeHEIC);
    ASSERT_TRUE(internal::parseHeif(file.data(), file.size(), nullptr));
    std::mt19937 rng(99);
    int rejected = 0;
    for (int round = 0; round < 2000; ++round) {
        Data mangled = file;
        const std::size_t at = rng() % std::min<std::size_t>(file.size(), 1200); // the meta box
        mangled[at] = static_cast<std::uint8_t>(rng());
        std::string error;
        auto c = internal::parseHeif(mangled.data(), mangled.size(), &error);
        if (!c) {
            ++rejected;
            EXPECT_FALSE(error.empty());
        } else {
            // Whatever parses must be writable again.
            internal::writeHeif(*c, nullptr);
        }
    }
    EXPECT_GT(rejected, 0);
}

} // namespace
} // namespace image
