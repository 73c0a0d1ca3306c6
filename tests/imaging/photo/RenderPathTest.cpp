// The own render path on a small coded fixture, over orientation × mirror ×
// crop × format, compared with a reference transform of the pixels.

#include "PhotoTestSupport.h"

#include "core/TextureCache.h"
#include "imaging/PhotoCaptureDelegate.h"
#include "imaging/PhotoRender.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/gpu/Testing.h"
#include "platform/image/Context.h"
#include "platform/image/Image.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/media/DepthData.h"
#include "platform/photos/PhotoLibrary.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace {

// Renders small photos through PhotoCaptureDelegate and checks where the pixels land against
// reference(), a plain OpenCV version of the same crop, turn and mirror. The source buffers encode
// positions in their values, so a misplaced pixel shows as a wrong value. renderPhotoTransform is
// also driven directly, and the colour-converting render, the subject area, the preview, the depth
// map and the matte are held to the same placement rules. Further tests cover crop rectangles,
// buffer sizes, the shared texture cache, saving without a preview, and failures that must give no
// buffer.
constexpr int kW = 96, kH = 72;

// The clone is needed because the lock ends on return; a bare planeMat() would still point into
// the buffer's memory after it was unlocked.
cv::Mat bufferMat(media::PixelBuffer& buffer) {
    media::PixelBufferLock lock(buffer, media::LockFlags::readOnly);
    return buffer.planeMat().clone();
}

// The order is fixed: crop in stored coordinates, then turn, then mirror left to right as the
// viewer sees it. Mirroring before a quarter turn would flip the result top to bottom instead.
cv::Mat reference(const cv::Mat& source, const cv::Rect& crop, int orientation, bool mirrored) {
    // Cloned so that the in-place flip at the end cannot write back into the caller's pixels when
    // the default branch makes `m` share them with `c`.
    cv::Mat c = source(crop).clone(), m;
    switch (orientation) {
    case 2:
        cv::flip(c, m, 1);
        break;
    case 3:
        cv::rotate(c, m, cv::ROTATE_180);
        break;
    case 4:
        cv::flip(c, m, 0);
        break;
    case 5:
        cv::transpose(c, m);
        break;
    case 6:
        cv::rotate(c, m, cv::ROTATE_90_CLOCKWISE);
        break;
    case 7:
        // A transpose followed by a half turn (flip code -1 flips both axes) mirrors the picture
        // about its other diagonal.
        cv::transpose(c, m), cv::flip(m, m, -1);
        break;
    case 8:
        cv::rotate(c, m, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    default:
        // Orientation 1 and whatever lies outside 2 to 8 count as upright.
        m = c;
        break;
    }
    if (mirrored) cv::flip(m, m, 1);
    return m;
}

// The rectangles are written out for 96 × 72 instead of computed, so they do not share the
// delegate's arithmetic. For 16:9 the height is 96 × 9 / 16 = 54 and the top (72 - 54) / 2 = 9;
// for 1:1 the side is 72 and the left edge (96 - 72) / 2 = 12.
cv::Rect expectedCrop(CropType crop, MediaType format) {
    // A photo that goes with a DNG keeps its whole frame, whatever crop was chosen.
    if (format != MediaType::jpg && format != MediaType::heic) return {0, 0, kW, kH};
    switch (crop) {
    case CropType::crop_16x9:
        return {0, 9, 96, 54};
    case CropType::crop_3x2:
        return {0, 4, 96, 64};
    case CropType::crop_1x1:
        return {12, 0, 72, 72};
    // The fixture is itself 4:3, so crop_4x3 takes the whole frame just as unknown does.
    default:
        return {0, 0, kW, kH};
    }
}

// The delegate gets no callbacks and no photo library, so it serves for calls that render or
// compute, not for a whole capture. The quality set here is the one the metadata check expects
// back.
std::shared_ptr<PhotoCaptureDelegate> makeDelegate(MediaType format, CropType crop, bool front,
                                                   std::shared_ptr<Settings> settings) {
    CaptureData data;
    data.uniqueID = 7;
    data.format = format;
    data.crop = crop;
    data.isFrontCamera = front;
    data.quality = 0.9f;
    PhotoCaptureDelegate::Services services;
    services.settings = std::move(settings);
    return PhotoCaptureDelegate::create(data, {}, services);
}

} // namespace

TEST(RenderPath, PixelsMatchTheReferenceTransform) {
    // Both sides are below 256, so blue and green give x and y without wrapping and no two pixels
    // are alike.
    const auto source = makeCodedBGRA(kW, kH);
    const cv::Mat sourceMat = bufferMat(*source);
    const CropType crops[] = {CropType::unknown, CropType::crop_4x3, CropType::crop_16x9, CropType::crop_3x2,
                              CropType::crop_1x1};
    const MediaType formats[] = {MediaType::jpg, MediaType::heic, MediaType::dng_jpg, MediaType::dng_heic};
    struct Side {
        bool front;
        bool mirrorSetting;
    };
    // The first entry has the setting on with the back camera: the setting alone must not mirror.
    const Side sides[] = {{false, true}, {true, false}, {true, true}};
    // The fixture tells the eight orientations apart, and each from its
    // mirror, so a render that turns or mirrors wrongly cannot match the
    // reference by symmetry.
    const auto differ = [](const cv::Mat& a, const cv::Mat& b) {
        // Sizes are compared first because cv::norm throws on matrices of different size, as an
        // upright and a quarter-turned picture are.
        return a.size() != b.size() || cv::norm(a, b, cv::NORM_INF) > 0;
    };
    for (int a = 1; a <= 8; ++a) {
        const cv::Mat placed = reference(sourceMat, {0, 0, kW, kH}, a, false);
        EXPECT_TRUE(differ(placed, reference(sourceMat, {0, 0, kW, kH}, a, true))) << a;
        // Starting at a + 1 visits each of the 28 pairs once.
        for (int b = a + 1; b <= 8; ++b)
            EXPECT_TRUE(differ(placed, reference(sourceMat, {0, 0, kW, kH}, b, false))) << a << " and " << b;
    }
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const capture::CapturePhoto photo = makeProcessedPhoto(source, orientation);
        for (const Side side : sides) {
            // One store serves the 20 delegates of this side, five crops by four formats.
            auto settings = std::make_shared<MemorySettings>(
                foundation::Dictionary{{"mirrorFrontCamera", side.mirrorSetting}});
            const bool mirrored = side.front && side.mirrorSetting;
            for (CropType crop : crops) {
                for (MediaType format : formats) {
                    SCOPED_TRACE("orientation " + std::to_string(orientation) + " front " +
                                 std::to_string(side.front) + " mirror " +
                                 std::to_string(side.mirrorSetting) + " crop " +
                                 std::to_string(static_cast<int>(crop)) + " format " +
                                 std::to_string(static_cast<int>(format)));
                    auto delegate = makeDelegate(format, crop, side.front, settings);
                    EXPECT_EQ(delegate->mirrorScale(), mirrored ? -1 : 1);
                    const auto result = delegate->renderImage(photo);
                    ASSERT_TRUE(result.buffer);
                    const cv::Rect cropRect = expectedCrop(crop, format);
                    // The crop is given in stored coordinates and turned afterwards: with
                    // orientation 6 the 16:9 crop of 96 × 54 comes out 54 wide and 96 high.
                    const cv::Mat want = reference(sourceMat, cropRect, orientation, mirrored);
                    const cv::Mat got = bufferMat(*result.buffer);
                    // Has to stop the test on a mismatch, since the norm below would throw.
                    ASSERT_EQ(got.size(), want.size());
                    // No tolerance: this render only moves pixels, so a single interpolated or
                    // colour-converted value is an error.
                    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);

                    const auto& exif =
                        *result.metadata.at(image::kCGImagePropertyExifDictionary).ifDictionary();
                    // The written bitmap's size, after the orientation.
                    EXPECT_EQ(*exif.at(image::kCGImagePropertyExifPixelXDimension).ifInteger(), want.cols);
                    // For orientation 6 with the 16:9 crop, X is 54 and Y is 96. Writing the
                    // stored size would swap them.
                    EXPECT_EQ(*exif.at(image::kCGImagePropertyExifPixelYDimension).ifInteger(), want.rows);
                    // The pixels are already turned, so the orientation must be reset to 1;
                    // keeping a 6 would make a viewer turn the picture a second time.
                    EXPECT_EQ(*result.metadata.at(image::kCGImagePropertyOrientation).ifInteger(), 1);
                    // The quality is held as a float, and 0.9f widened to double is not the double
                    // 0.9. The expected value takes the same route so that the comparison can be
                    // exact.
                    EXPECT_EQ(*result.metadata.at(image::kCGImageDestinationLossyCompressionQuality).ifReal(),
                              static_cast<double>(0.9f));
                }
            }
        }
    }
}

// The exact pass in bands of rows, as the JPEG road draws it, from a crop
// inside rows with room at their ends into rows with room at theirs.
TEST(RenderPath, TheExactPassDrawsEveryBandOfEveryOrientation) {
    const cv::Mat coded = bufferMat(*makeCodedBGRA(53, 41));
    // Seven filler columns follow each source row, so the step is 240 bytes and not 53 × 4 = 212.
    // A pass that worked out the step from the width would drift further with each row.
    cv::Mat wide(41, 60, CV_8UC4, cv::Scalar::all(9));
    coded.copyTo(wide(cv::Rect(0, 0, 53, 41)));
    const cv::Mat source = wide(cv::Rect(0, 0, 53, 41));
    // Starts away from the corner and ends short of the far edges (48 of 53 columns, 39 of 41
    // rows), so a dropped offset or a wrong edge changes the result.
    const cv::Rect crop{3, 2, 45, 37};
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (bool mirrored : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + (mirrored ? " mirrored" : ""));
            PhotoTransform t;
            t.cropX = crop.x, t.cropY = crop.y, t.cropWidth = crop.width, t.cropHeight = crop.height;
            t.orientation = orientation;
            t.mirrored = mirrored;
            // Orientations 5 to 8 swap the sides: the 45 × 37 crop gives 37 × 45 there.
            const int w = t.outputWidth(), h = t.outputHeight();
            // `out` is a view into this wider matrix, so the three zero columns at the right catch
            // writes past the end of a row.
            cv::Mat padded(h, w + 3, CV_8UC4, cv::Scalar::all(0));
            cv::Mat out = padded(cv::Rect(0, 0, w, h));
            // Bands are counted in output rows, each beginning where the one before ended. With h
            // = 37 they hold 5, 17 and 15 rows, and with h = 45 the last holds 23. The output
            // pointer stays at row 0 for all of them.
            const int cuts[] = {0, 5, 22, h};
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(renderPhotoTransform(source.data, source.step[0], source.cols, source.rows, t,
                                                 out.data, out.step[0], cuts[i], cuts[i + 1]));
            EXPECT_EQ(cv::norm(out, reference(coded, crop, orientation, mirrored), cv::NORM_INF), 0);
            // Coded pixels have alpha 255, so even a black one written too far is counted. The
            // reshape is there because countNonZero takes a single channel.
            EXPECT_EQ(cv::countNonZero(padded.colRange(w, w + 3).reshape(1)), 0); // nothing past the rows
        }
}

TEST(RenderPath, ColourConvertingRenderPlacesPixelsLikeTheExactOne) {
    // A photo in sRGB written in Display P3 goes through the converting
    // render; it must land where the exact pass puts it.
    auto sRGBSource = makeCodedBGRA(kW, kH);
    // Both sources hold the same numbers and differ only in the colour space they name, so one
    // needs converting to Display P3 and the other does not.
    sRGBSource->attachments()["ColorSpace"] = "sRGB";
    auto p3Source = makeCodedBGRA(kW, kH);
    p3Source->attachments()["ColorSpace"] = "Display P3";
    auto settings = std::make_shared<MemorySettings>(foundation::Dictionary{{"mirrorFrontCamera", true}});
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (bool front : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " front " + std::to_string(front));
            CaptureData data;
            data.format = MediaType::heic;
            data.crop = CropType::crop_16x9;
            data.isFrontCamera = front;
            data.colorSpace = CaptureColorSpace::displayP3;
            PhotoCaptureDelegate::Services services;
            services.settings = settings;
            auto delegate = PhotoCaptureDelegate::create(data, {}, services);
            const auto converted = delegate->renderImage(makeProcessedPhoto(sRGBSource, orientation));
            // Source and target spaces agree here, so the numbers pass through unchanged and only
            // their places differ from the source.
            const auto exact = delegate->renderImage(makeProcessedPhoto(p3Source, orientation));
            ASSERT_TRUE(converted.buffer && exact.buffer);
            // The exact result, converted from sRGB to P3 on its own.
            cv::Mat exactMat = bufferMat(*exact.buffer);
            image::PixelView view{exactMat.cols,
                                  exactMat.rows,
                                  exactMat.step[0],
                                  exactMat.data,
                                  image::PixelFormat::bgra8,
                                  nullptr,
                                  0};
            // The numbers are read as sRGB although they came from the buffer tagged Display P3:
            // they are the same numbers the sRGB source holds, now in their final places.
            auto img = image::Image::fromPixels(view, image::ColorSpace::sRGB());
            ASSERT_TRUE(img);
            cv::Mat want(exactMat.rows, exactMat.cols, CV_8UC4);
            image::Context().render(
                *img, {want.cols, want.rows, want.step[0], want.data, image::PixelFormat::bgra8},
                img->extent(), image::ColorSpace::displayP3());
            // Converting a colour does not depend on where the pixel is, so placing and then
            // converting must equal the converting render exactly.
            EXPECT_EQ(cv::norm(bufferMat(*converted.buffer), want, cv::NORM_INF), 0.0);
        }
    }
}

TEST(RenderPath, SubjectAreaMovesWithThePixels) {
    // A subject at stored pixel (60, 20) must land on the rendered pixel that
    // shows stored pixel (60, 20).
    auto source = makeCodedBGRA(kW, kH);
    capture::CapturePhoto::Contents c;
    c.pixelBuffer = source;
    c.metadata = platformPhotoMetadata(6, kW, kH);
    (*c.metadata["{Exif}"].ifDictionary())["SubjectArea"] = foundation::Array{60, 20, 10, 6};
    const capture::CapturePhoto photo(std::move(c));
    auto settings = std::make_shared<MemorySettings>(foundation::Dictionary{{"mirrorFrontCamera", true}});
    // The 1:1 crop moves (60, 20) to (48, 20) in a 72 × 72 square. Turned clockwise it lies at (71
    // - 20, 48) = (51, 48), and mirrored at (20, 48), give or take rounding.
    auto delegate = makeDelegate(MediaType::jpg, CropType::crop_1x1, true, settings);
    const auto result = delegate->renderImage(photo);
    ASSERT_TRUE(result.buffer);
    const auto& area = *result.metadata.at("{Exif}").ifDictionary()->at("SubjectArea").ifArray();
    ASSERT_EQ(area.size(), 4u);
    const int x = static_cast<int>(*area[0].ifInteger()), y = static_cast<int>(*area[1].ifInteger());
    const cv::Mat got = bufferMat(*result.buffer);
    // OpenCV takes the row first, hence (y, x).
    const auto px = got.at<cv::Vec4b>(y, x);
    // B = stored x, G = stored y (within a pixel of rounding).
    EXPECT_NEAR(px[0], 60, 1);
    EXPECT_NEAR(px[1], 20, 1);
    EXPECT_EQ(*area[2].ifInteger(), 6); // width and height turned with the image
    EXPECT_EQ(*area[3].ifInteger(), 10);
}

TEST(RenderPath, PhotoWithoutOrientationIsRenderedUpright) {
    const auto source = makeCodedBGRA(kW, kH);
    auto delegate =
        makeDelegate(MediaType::jpg, CropType::unknown, false, std::make_shared<MemorySettings>());
    // With neither an orientation nor a chosen crop, the result must equal the stored buffer pixel
    // for pixel.
    const auto result = delegate->renderImage(makeProcessedPhoto(source, std::nullopt));
    ASSERT_TRUE(result.buffer);
    EXPECT_EQ(cv::norm(bufferMat(*result.buffer), bufferMat(*source), cv::NORM_INF), 0.0);
}

namespace {

// A one-plane buffer whose bytes run 0, 1, 2, ... along each row, so any turn
// or mirror of it shows.
media::PixelBufferPtr rampBuffer(int width, int height, media::PixelFormat format) {
    auto buffer = media::PixelBuffer::create(width, height, format);
    media::PixelBufferLock lock(*buffer);
    cv::Mat m = buffer->planeMat();
    // Fills bytes, not samples, over the whole row step: the value rises by 5 along a row and by 1
    // down a column, modulo 251. For a 16-bit format two neighbouring bytes form one sample, which
    // is enough for comparing results with each other.
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < int(m.step[0]); ++x)
            m.data[y * m.step[0] + x] = static_cast<std::uint8_t>((x * 5 + y) % 251);
    return buffer;
}

// Blue, then green, along the preview's top row, left to right.
std::vector<int> previewTopRow(const foundation::Data& jpeg) {
    auto source = image::ImageSource::createWithData(jpeg);
    if (!source) return {};
    auto bitmap = source->createImageAtIndex(0);
    if (!bitmap) return {};
    std::vector<int> row;
    // Reads byte 0 of each four-byte pixel, the blue one. For a coded buffer that is x, so the row
    // climbs from 0 as stored and falls towards 0 when mirrored. A JPEG that cannot be decoded
    // gives an empty row, which the size check catches.
    for (int x = 0; x < bitmap->width(); ++x)
        row.push_back(bitmap->data()[x * 4]);
    return row;
}

} // namespace

TEST(RenderPath, AFrontPhotoWithoutOrientationIsNeitherTurnedNorMirrored) {
    // Without an orientation entry the photo is left as it came, mirroring
    // on or not: the image, the preview, the depth map and the matte.
    capture::CapturePhoto::Contents c;
    c.pixelBuffer = makeCodedBGRA(kW, kH);
    c.previewPixelBuffer = makeCodedBGRA(64, 16);
    c.depthData = media::DepthData::create(rampBuffer(48, 36, media::PixelFormat::disparityFloat16));
    c.portraitEffectsMatte =
        media::PortraitEffectsMatte::create(rampBuffer(48, 36, media::PixelFormat::oneComponent8));
    c.metadata = platformPhotoMetadata(std::nullopt, kW, kH);
    // Copied, not moved, because `c` is used again: the second photo has the same images and
    // differs only in carrying orientation 1.
    const capture::CapturePhoto unoriented(c);
    c.metadata = platformPhotoMetadata(1, kW, kH);
    const capture::CapturePhoto upright(std::move(c));

    auto settings = std::make_shared<MemorySettings>(foundation::Dictionary{{"mirrorFrontCamera", true}});
    auto front = makeDelegate(MediaType::jpg, CropType::crop_1x1, true, settings);
    auto back = makeDelegate(MediaType::jpg, CropType::crop_1x1, false, settings);
    // The delegate itself is set to mirror, so leaving the photo alone has to follow from its
    // missing orientation.
    ASSERT_EQ(front->mirrorScale(), -1);

    const auto image = front->renderImage(unoriented);
    ASSERT_TRUE(image.buffer);
    const cv::Mat source = bufferMat(*unoriented.pixelBuffer());
    // The crop still applies to a photo without orientation; only the turn and the mirror are left
    // out.
    EXPECT_EQ(cv::norm(bufferMat(*image.buffer), reference(source, {12, 0, 72, 72}, 1, false), cv::NORM_INF),
              0)
        << "image";

    const auto preview = front->makePreviewJPEG(unoriented);
    ASSERT_TRUE(preview);
    const auto row = previewTopRow(*preview);
    ASSERT_EQ(row.size(), 64u);
    EXPECT_NEAR(row.front(), 0, 3) << "the preview's left edge is the buffer's left edge";
    EXPECT_NEAR(row.back(), 63, 3);
    // The counter-check: with orientation 1 the same buffer must come out differently, so the
    // checks above cannot pass merely because previews are never mirrored.
    EXPECT_NE(row, previewTopRow(*front->makePreviewJPEG(upright))) << "with an orientation it is mirrored";

    const auto samples = [](const std::optional<AuxiliaryImage>& a) {
        return a ? a->info.data : foundation::Data{};
    };
    const auto depth = front->processDepth(unoriented, 72, 72);
    ASSERT_TRUE(depth);
    // The back camera's delegate never mirrors, so equal bytes mean that the front one did not
    // either. The ASSERT before it keeps two missing results from comparing equal as empty data.
    EXPECT_EQ(samples(depth), samples(back->processDepth(unoriented, 72, 72))) << "depth";
    EXPECT_NE(samples(depth), samples(front->processDepth(upright, 72, 72))) << "depth mirrored with 1";
    const auto matte = front->processPortraitMatte(unoriented);
    ASSERT_TRUE(matte);
    EXPECT_EQ(samples(matte), samples(back->processPortraitMatte(unoriented))) << "matte";
    EXPECT_NE(samples(matte), samples(front->processPortraitMatte(upright))) << "matte mirrored with 1";
}

namespace {

// Blue grows along x and green along y, smoothly, so a JPEG keeps both.
media::PixelBufferPtr gradientPreview(int width, int height) {
    // Both sides must be at least 2, as the scale divides by width - 1 and height - 1. At 16 × 64
    // blue rises by 17 a column and green by about 4 a row, each from 0 to 255.
    auto buffer = media::PixelBuffer::create(width, height, media::PixelFormat::bgra32);
    media::PixelBufferLock lock(*buffer);
    cv::Mat m = buffer->planeMat();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<std::uint8_t>(x * 255 / (width - 1)),
                                              static_cast<std::uint8_t>(y * 255 / (height - 1)), 128, 255);
    return buffer;
}

cv::Mat decodedBGRA(const foundation::Data& jpeg) {
    auto source = image::ImageSource::createWithData(jpeg);
    if (!source) return {};
    auto bitmap = source->createImageAtIndex(0);
    if (!bitmap) return {};
    // The matrix only borrows the bitmap's memory, which may go away on return, so it is cloned.
    // The const_cast is needed for the constructor, and nothing is written through it. Failures
    // give an empty matrix, whose size then fails the caller's check.
    return cv::Mat(bitmap->height(), bitmap->width(), CV_8UC4, const_cast<std::uint8_t*>(bitmap->data()),
                   bitmap->bytesPerRow())
        .clone();
}

} // namespace

TEST(RenderPath, ThePreviewIsTurnedAndMirroredLikeThePhoto) {
    // Far from square, so a missing quarter turn already shows in the size: orientation 6 must
    // give 64 × 16.
    const auto buffer = gradientPreview(16, 64);
    cv::Mat stored = bufferMat(*buffer);
    struct Case {
        const char* name;
        std::optional<int> orientation;
        bool mirrorSetting;
        int placedAs; // the reference's orientation
        bool mirrored;
    };
    const Case cases[] = {
        {"6: turned clockwise", 6, false, 6, false},
        {"6 mirrored: transposed", 6, true, 6, true},
        {"1 mirrored", 1, true, 1, true},
        {"none, mirroring on: as stored", std::nullopt, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture::CapturePhoto::Contents contents;
        contents.previewPixelBuffer = buffer;
        contents.metadata = platformPhotoMetadata(c.orientation, 16, 64);
        const capture::CapturePhoto photo(std::move(contents));
        auto settings =
            std::make_shared<MemorySettings>(foundation::Dictionary{{"mirrorFrontCamera", c.mirrorSetting}});
        // The camera is the front one in all cases, so only the setting and the orientation decide
        // about mirroring.
        const auto jpeg =
            makeDelegate(MediaType::jpg, CropType::crop_4x3, true, settings)->makePreviewJPEG(photo);
        ASSERT_TRUE(jpeg);
        const cv::Mat got = decodedBGRA(*jpeg);
        // The whole preview is expected although the delegate has a 4:3 crop, which would cut a 16
        // × 64 picture if it were applied here.
        const cv::Mat want = reference(stored, {0, 0, 16, 64}, c.placedAs, c.mirrored);
        ASSERT_EQ(got.size(), want.size());
        // Blue and green carry the position; a wrong turn or mirror is off by
        // a hundred and more, the JPEG by a few steps.
        std::vector<cv::Mat> g, w;
        // The channels are compared one by one, as red is a constant 128 and carries no position.
        cv::split(got, g);
        cv::split(want, w);
        // A mirrored row would be off by 255 at its ends, far above this limit.
        EXPECT_LE(cv::norm(g[0], w[0], cv::NORM_INF), 32) << "blue";
        EXPECT_LE(cv::norm(g[1], w[1], cv::NORM_INF), 32) << "green";
    }
}

TEST(RenderPath, APhotoWithoutPreviewIsStillSaved) {
    // Has to come before the library, which opens on the scheduler installed at that moment.
    dispatch::ScopedManualScheduler scheduler;
    TestLibrary library{photos::AuthorizationStatus::authorized};
    library.authorize([&] { scheduler->runUntilIdle(); });
    CallbackLog log;
    CaptureData data;
    data.uniqueID = 3;
    data.format = MediaType::jpg;
    PhotoCaptureDelegate::Services services;
    services.settings = std::make_shared<MemorySettings>();
    services.library = library.library();
    auto delegate = PhotoCaptureDelegate::create(data, log.callbacks(), services);
    const capture::CapturePhoto photo = makeProcessedPhoto(makeCodedBGRA(kW, kH), 6);
    // Checks the premise first: makeProcessedPhoto attaches no preview buffer.
    ASSERT_FALSE(photo.previewPixelBuffer());
    EXPECT_FALSE(delegate->makePreviewJPEG(photo));
    auto output = capture::PhotoOutput::create();
    delegate->willCapturePhoto(*output, resolvedExpecting(1));
    delegate->didFinishProcessingPhoto(*output, photo, std::nullopt);
    scheduler->runUntilIdle();
    EXPECT_EQ(library.assets().size(), 1u);
    // An ASSERT, because front() on an empty vector would be undefined. The callback still comes
    // once, carrying an empty optional.
    ASSERT_EQ(log.previewCount(), 1u);
    EXPECT_FALSE(log.previews.front()) << "the gallery is told there is no preview";
    // The completion carries the 3 from CaptureData, not the 1 that resolvedExpecting uses by
    // default.
    EXPECT_EQ(log.completed, std::vector<std::int64_t>{3});
}

TEST(RenderPath, MetalPixelBuffersAreCutToWholePixels) {
    struct Case {
        double width, height;
        media::PixelFormat format;
        bool made;
    };
    // Fractions are cut, not rounded: 3024.9 gives 3024, and 0.5 gives 0, for which no buffer is
    // made. NaN must be refused as well.
    const Case cases[] = {
        {3024.9, 4032.2, media::PixelFormat::bgra32, true},
        {576, 576, media::PixelFormat::disparityFloat16, true},
        {0.5, 10, media::PixelFormat::bgra32, false},
        {std::nan(""), 10, media::PixelFormat::bgra32, false},
    };
    for (const Case& c : cases) {
        const auto buffer = PhotoCaptureDelegate::makeMetalPixelBuffer(c.width, c.height, c.format);
        ASSERT_EQ(buffer != nullptr, c.made) << c.width << " x " << c.height;
        // Also keeps the casts below away from NaN, whose conversion to int is undefined.
        if (!buffer) continue;
        EXPECT_EQ(buffer->width(), static_cast<int>(c.width));
        EXPECT_EQ(buffer->height(), static_cast<int>(c.height));
        EXPECT_EQ(buffer->pixelFormat(), c.format);
    }
}

TEST(RenderPath, TheRenderTakesItsTextureFromTheSharedCache) {
    auto delegate =
        makeDelegate(MediaType::jpg, CropType::crop_4x3, false, std::make_shared<MemorySettings>());
    const auto& cache = sharedTextureCache().textureCache();
    ASSERT_TRUE(cache);
    // The cache is shared beyond this test, so only the growth by one texture is checked, not the
    // total.
    const std::size_t before = cache->textureCount();
    ASSERT_TRUE(delegate->renderImage(makeProcessedPhoto(makeCodedBGRA(kW, kH), 6)).buffer);
    EXPECT_EQ(cache->textureCount(), before + 1);
}

TEST(RenderPath, CropRectanglesAreCentredAtTheChosenRatio) {
    struct Case {
        MediaType format;
        CropType crop;
        image::Rect rect;
    };
    // For 4032 × 3024, 16:9 keeps the width and takes 4032 × 9 / 16 = 2268 rows, leaving (3024 -
    // 2268) / 2 = 378 above. 1:1 keeps the height and leaves (4032 - 3024) / 2 = 504 at the left.
    // The DNG companion keeps the full frame despite its 16:9 choice.
    const Case cases[] = {
        {MediaType::jpg, CropType::crop_1x1, {504, 0, 3024, 3024}},
        {MediaType::heic, CropType::crop_16x9, {0, 378, 4032, 2268}},
        {MediaType::jpg, CropType::crop_3x2, {0, 168, 4032, 2688}},
        {MediaType::jpg, CropType::crop_4x3, {0, 0, 4032, 3024}},
        {MediaType::dng_jpg, CropType::crop_16x9, {0, 0, 4032, 3024}},
    };
    for (const Case& c : cases) {
        auto delegate = makeDelegate(c.format, c.crop, false, std::make_shared<MemorySettings>());
        EXPECT_EQ(delegate->photoCropRect(4032, 3024), c.rect);
    }
}

TEST(RenderPath, FailuresGiveNoBuffer) {
    auto delegate =
        makeDelegate(MediaType::jpg, CropType::crop_4x3, false, std::make_shared<MemorySettings>());
    EXPECT_FALSE(delegate->renderImage(makeProcessedPhoto(nullptr, 1)).buffer);
    {
        // The block limits this failure, so the case after it fails for want of a device and not
        // of command buffers.
        gpu::testing::ScopedCommandBufferFailure noCommandBuffers;
        EXPECT_FALSE(delegate->renderImage(makeProcessedPhoto(makeCodedBGRA(8, 6), 1)).buffer);
    }
    // Must come before the next delegate is made, so that it is created with no device to be
    // found; the delegate above was made while there was one.
    gpu::testing::ScopedNoDevice noDevice;
    auto withoutGpu =
        makeDelegate(MediaType::jpg, CropType::crop_4x3, false, std::make_shared<MemorySettings>());
    EXPECT_FALSE(withoutGpu->ciContext());
    EXPECT_FALSE(withoutGpu->renderImage(makeProcessedPhoto(makeCodedBGRA(8, 6), 1)).buffer);
}
