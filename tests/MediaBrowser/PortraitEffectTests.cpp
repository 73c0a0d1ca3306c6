/*
 * Checks that a portrait effect built from a photo file and its embedded depth or matte renders as
 * the editor needs. Tests write synthetic photos into a private folder, construct an effect from
 * the path and compare its pixels with the photo, with another render or with fixed numbers. The
 * full-size render and the smaller preview are held against each other: the preview must look like
 * the full render scaled down and, at full scale, equal it. An effect without an image gives null
 * or empty renders, so a test has to establish that there is one before it compares pixels.
 */
#include "MediaBrowser/PortraitEditing.h"
#include "MediaBrowser/PortraitEffect.h"
#include "PortraitTestSupport.h"
#include "tests/platform/image/ImageTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <QPainter>

namespace MediaBrowser {
namespace {

// Writes the photo on the first call for a name and hands back the same file afterwards. The name
// alone decides, so two different photos must not share one: the second would silently get the
// first one's bytes.
std::filesystem::path photoFile(const std::string& name, const test::PortraitPhoto& p) {
    const auto path = test::privateFolder() / (name + (p.heic ? ".heic" : ".jpg"));
    if (!std::filesystem::exists(path)) test::writeBytes(path, test::makePortraitPhoto(p));
    return path;
}

// Peak signal-to-noise ratio in dB over the first three channels; higher means more alike. The
// fourth channel holds no colour, and equal values there would dilute the error. Both matrices
// need the same size and at least three channels.
double psnr(const cv::Mat& a, const cv::Mat& b) {
    std::vector<cv::Mat> ca, cb;
    cv::split(a, ca);
    cv::split(b, cb);
    cv::Mat x, y;
    cv::merge(std::vector<cv::Mat>(ca.begin(), ca.begin() + 3), x);
    cv::merge(std::vector<cv::Mat>(cb.begin(), cb.begin() + 3), y);
    return cv::PSNR(x, y);
}

// Mean absolute difference from the photo, in the background only.
double backgroundChange(const cv::Mat& photo, const cv::Mat& rendered) {
    cv::Mat diff;
    cv::absdiff(photo, rendered, diff);
    const cv::Rect corner(0, 0, photo.cols / 5, photo.rows / 5);
    const cv::Scalar m = cv::mean(diff(corner));
    return (m[0] + m[1] + m[2]) / 3;
}

TEST(PortraitEffectTest, ImageAndMaskAreBothThereOrNeither) {
    struct Case {
        const char* name;
        test::PortraitPhoto photo;
        bool useMatte;
        bool renders;
    };
    // The name is also the file name, so each row needs its own. A mask is taken only from the
    // kind asked for: a matte does not replace missing disparity, nor disparity a missing matte.
    // Depth data does serve when disparity is asked for.
    const Case cases[] = {
        {"both, matte", {}, true, true},
        {"both, disparity", {}, false, true},
        {"disparity only, matte", {.matte = false}, true, false},
        {"disparity only", {.matte = false}, false, true},
        {"matte only, disparity", {.disparity = false}, false, false},
        {"depth only", {.disparity = false, .depthInstead = true, .matte = false}, false, true},
        {"nothing", {.disparity = false, .matte = false}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortraitEffect effect(photoFile(c.name, c.photo), c.useMatte);
        EXPECT_EQ(effect.hasImage(), c.renders);
        EXPECT_EQ(effect.mask().empty(), !c.renders);
        EXPECT_EQ(effect.apply(2.8).isNull(), !c.renders);
        EXPECT_EQ(effect.fullSizeRender(2.8).empty(), !c.renders);
    }
}

// A wide-colour photo is edited and shown in its own colours: a known sRGB
// colour stored in Display P3 comes out at its sRGB value.
TEST(PortraitEffectTest, AWideColourPhotoKeepsItsColours) {
    const std::uint8_t patch[3] = {40, 170, 220}; // B, G, R
    auto destination = image::ImageDestination::createWithData(image::kUTTypeJPEG, 1);
    destination->addImage(image::test::wideColourPatch(patch, 96, 64),
                          {{image::kCGImageDestinationLossyCompressionQuality, 1.0}});
    // Without a mask the effect would have no image at all, so the patch needs disparity although
    // the test is about colour.
    destination->addAuxiliaryDataInfo(image::AuxiliaryDataType::disparity,
                                      image::test::disparityInfo(48, 32));
    ASSERT_TRUE(destination->finalize());
    const auto path = test::privateFolder() / "wide-colour.jpg";
    test::writeBytes(path, destination->takeData());
    PortraitEffect effect(path, false, QSize(96, 64));
    const QImage shown = effect.apply(22.0);
    ASSERT_FALSE(shown.isNull());
    const QRgb pixel = shown.pixel(shown.width() / 2, shown.height() / 2);
    EXPECT_NEAR(qBlue(pixel), patch[0], 4);
    EXPECT_NEAR(qGreen(pixel), patch[1], 4);
    EXPECT_NEAR(qRed(pixel), patch[2], 4);
}

TEST(PortraitEffectTest, BrokenFilesGiveAnEffectWithNoImage) {
    const auto folder = test::privateFolder();
    test::writeBytes(folder / "broken.jpg", {0xff, 0xd8, 0xff, 0x00, 1, 2, 3});
    for (const auto& path : {folder / "broken.jpg", folder / "missing.jpg"}) {
        PortraitEffect effect(path, false);
        EXPECT_FALSE(effect.hasImage());
        EXPECT_TRUE(effect.apply(4.5).isNull());
    }
}

TEST(PortraitEffectTest, TheFilterKeepsTheSubjectAndBlursMoreAsTheApertureOpens) {
    PortraitEffect effect(photoFile("portrait", {.width = 480, .height = 320}), true);
    ASSERT_TRUE(effect.hasImage());
    const cv::Mat& photo = effect.image();

    // f/22 is close to the photo itself.
    EXPECT_GT(psnr(photo, effect.fullSizeRender(22.0)), 40);

    // Where the matte is 1 the photo's bytes stay.
    const cv::Mat wide = effect.fullSizeRender(0.5);
    cv::Mat sharp;
    // The mask tells where to blur: 0 marks the subject, where the matte is 1. It is brought to
    // the photo's size with linear interpolation, so a pixel beside the soft edge takes on some of
    // the edge's value and drops out of the count.
    cv::resize(effect.mask(), sharp, photo.size(), 0, 0, cv::INTER_LINEAR);
    int kept = 0, sharpPixels = 0;
    for (int y = 0; y < photo.rows; ++y)
        for (int x = 0; x < photo.cols; ++x)
            if (sharp.at<float>(y, x) <= 0) {
                ++sharpPixels;
                kept += photo.at<cv::Vec4b>(y, x) == wide.at<cv::Vec4b>(y, x);
            }
    // At least a twentieth of the photo, 7680 of 153600 pixels here, must be sharp. Otherwise the
    // next check could pass with 0 equal to 0.
    EXPECT_GT(sharpPixels, static_cast<int>(photo.total() / 20));
    EXPECT_EQ(kept, sharpPixels);

    // The background changes more with each wider aperture.
    double last = -1;
    // Apertures run from narrow to wide, and each change must be strictly larger than the one
    // before. Starting from -1 lets f/22 pass even if it changes nothing.
    for (double f : {22.0, 8.0, 2.8, 1.4, 0.5}) {
        const double change = backgroundChange(photo, effect.fullSizeRender(f));
        EXPECT_GT(change, last) << "f/" << f;
        last = change;
    }
    EXPECT_GT(last, 20);
}

TEST(PortraitEffectTest, PreviewMatchesTheScaledFullRenderAndRepeatsBitForBit) {
    for (bool useMatte : {true, false}) {
        SCOPED_TRACE(useMatte ? "matte" : "disparity");
        PortraitEffect effect(photoFile("preview", {.width = 480, .height = 360}), useMatte, QSize(160, 160));
        ASSERT_TRUE(effect.hasImage());
        ASSERT_EQ(effect.previewPixelSize(), QSize(160, 120));
        for (double f : {0.5, 1.4, 4.5, 22.0}) {
            SCOPED_TRACE(f);
            const QImage preview = effect.apply(f);
            EXPECT_EQ(preview, effect.apply(f));
            const cv::Mat full = effect.fullSizeRender(f);
            EXPECT_EQ(cv::norm(full, effect.fullSizeRender(f), cv::NORM_INF), 0);
            cv::Mat scaled;
            cv::resize(full, scaled, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
            // Wraps the image's own memory without a copy, so preview must outlive it. Passing
            // bytesPerLine as the step keeps the rows aligned whatever padding QImage adds.
            const cv::Mat previewPixels(preview.height(), preview.width(), CV_8UC4,
                                        const_cast<uchar*>(preview.constBits()), preview.bytesPerLine());
            EXPECT_GE(psnr(previewPixels, scaled), 32);
        }
    }
}

TEST(PortraitEffectTest, PreviewsFromTheDistanceResampledOnceMatchResamplingAtEachRender) {
    PortraitEffect effect(photoFile("resampled", {.width = 300, .height = 200}), false, QSize(111, 111));
    ASSERT_TRUE(effect.hasImage());
    const QSize size = effect.previewPixelSize();
    cv::Mat preview;
    cv::resize(effect.image(), preview, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_AREA);
    // The render is told the ratio of its picture to the full photo, so that the blur shrinks with
    // it; 111 pixels of 300 give 0.37.
    const double scale = static_cast<double>(size.width()) / effect.image().cols;
    for (double f : {0.5, 2.8, 4.5}) {
        SCOPED_TRACE(f);
        // The mask at its own size makes the render resample it itself.
        const cv::Mat expected = DepthOfField::render(preview, effect.mask(), f, scale, 200);
        const QImage shown = effect.apply(f);
        const cv::Mat pixels(shown.height(), shown.width(), CV_8UC4, const_cast<uchar*>(shown.constBits()),
                             shown.bytesPerLine());
        ASSERT_EQ(pixels.size(), expected.size());
        EXPECT_EQ(cv::norm(pixels, expected, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(effect.fullSizeRender(f),
                           DepthOfField::render(effect.image(), effect.mask(), f, 1, 200), cv::NORM_INF),
                  0);
    }
}

// A zoomed page's preview: at its scale, up to the full size the save
// renders; at or below the screen-size preview's scale, that preview.
TEST(PortraitEffectTest, AZoomedPreviewRendersAtItsScaleUpToTheFullSize) {
    PortraitEffect effect(photoFile("zoomed", {.width = 480, .height = 360}), false, QSize(160, 160));
    ASSERT_TRUE(effect.hasImage());
    ASSERT_DOUBLE_EQ(effect.previewScale(), 160.0 / 480);
    // The clone is needed because apply() is called inside the argument: its image is gone at the
    // end of the statement, and a bare wrapper would point at freed memory.
    const auto pixels = [](const QImage& image) {
        return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                       image.bytesPerLine())
            .clone();
    };
    for (double f : {0.5, 4.5}) {
        SCOPED_TRACE(f);
        const cv::Mat full = effect.fullSizeRender(f);
        for (double scale : {1.0, 3.0}) {
            const cv::Mat zoomed = pixels(effect.apply(f, scale));
            ASSERT_EQ(zoomed.size(), full.size());
            EXPECT_EQ(cv::norm(zoomed, full, cv::NORM_INF), 0) << "the save's render, pixel for pixel";
        }
        const QImage half = effect.apply(f, 0.5);
        ASSERT_EQ(half.size(), QSize(240, 180));
        cv::Mat scaled;
        cv::resize(full, scaled, cv::Size(240, 180), 0, 0, cv::INTER_AREA);
        EXPECT_GE(psnr(pixels(half), scaled), 30) << "the full render, scaled alike";
        // None of these exceeds the preview's own scale of a third, so each gives the ordinary
        // preview back unchanged.
        for (double scale : {0.0, 0.2, 160.0 / 480})
            EXPECT_EQ(effect.apply(f, scale), effect.apply(f)) << scale;
    }
}

TEST(PortraitZoomScales, StepByHalfStopsUpToTheFullSize) {
    // The steps are 1 divided by powers of the square root of 2: 1, 0.707, 0.5, 0.354, 0.25. In
    // the table 0.3 goes up to 0.354 and 0.6 up to 0.707, while 2.1 is held at 1. Zero and -1 give
    // 0, which apply() answers with the ordinary preview.
    const std::pair<double, double> table[] = {
        {0, 0}, {-1, 0}, {0.25, 0.25}, {0.3, std::sqrt(0.125)}, {0.5, 0.5}, {0.6, std::sqrt(0.5)},
        {1, 1}, {2.1, 1}};
    for (const auto& [pixelScale, rendered] : table)
        EXPECT_NEAR(PortraitEditing::renderScaleFor(pixelScale), rendered, 1e-12) << pixelScale;
}

TEST(PortraitEffectTest, EveryOrientationRendersUpright) {
    const cv::Mat upright = test::portraitScene(96, 64);
    // Orientations 5 to 8 swap width and height, so the size check catches a missing quarter turn;
    // mirrored and upside-down pictures have the right size, and only the comparison finds them.
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        PortraitEffect effect(photoFile("o" + std::to_string(o), {.orientation = o}), false);
        ASSERT_TRUE(effect.hasImage());
        ASSERT_EQ(effect.image().size(), upright.size());
        EXPECT_GT(psnr(effect.image(), upright), 20); // JPEG loss only; a wrong turn gives far less
    }
}

TEST(PortraitEffectTest, ArtefactShowsThePhotoAtTwoApertures) {
    PortraitEffect effect(photoFile("artefact", {.width = 480, .height = 320}), false);
    ASSERT_TRUE(effect.hasImage());
    auto toQImage = [](const cv::Mat& m) {
        // A QImage built on foreign data does not own it, and the renders passed in below are
        // temporaries, so the copy must be made before they go.
        return QImage(m.data, m.cols, m.rows, static_cast<int>(m.step[0]), QImage::Format_RGB32).copy();
    };
    const QImage panels[] = {toQImage(effect.image()), toQImage(effect.fullSizeRender(1.4)),
                             toQImage(effect.fullSizeRender(8.0))};
    QImage sheet(3 * 480 + 20, 320, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    for (int i = 0; i < 3; ++i)
        p.drawImage(i * 490, 0, panels[i]);
    p.end();
    EXPECT_TRUE(sheet.save(
        QString::fromStdString((test::artifactDirectory() / "portrait-effect-f1.4-f8.png").string())));
    // The far checkerboard (top left) blurs, more at f/1.4 than at f/8; the
    // subject's fine stripes (the disc at the centre) stay sharp.
    const QRect background(4, 4, 70, 50), subject(220, 156, 40, 40);
    const double sharp = test::greySpread(panels[0], background);
    EXPECT_LT(test::greySpread(panels[1], background), 0.6 * sharp) << "f/1.4 blurs the background";
    EXPECT_LT(test::greySpread(panels[1], background), test::greySpread(panels[2], background));
    EXPECT_GT(test::greySpread(panels[2], background), 0.8 * sharp) << "f/8 keeps it nearly sharp";
    for (int i = 1; i < 3; ++i)
        EXPECT_GT(test::greySpread(panels[i], subject), 0.8 * test::greySpread(panels[0], subject))
            << "the subject stays sharp, panel " << i;
}

} // namespace
} // namespace MediaBrowser
