/*
 * Builds small simulated portrait photos in memory for the portrait tests, with helpers to measure
 * images and to read and write files. makePortraitPhoto paints an upright scene, derives a depth
 * map and a matte from the same disc test, turns all three by the inverse of the orientation, and
 * encodes them as JPEG or HEIC. Because insideSubject alone decides what belongs to the subject,
 * pixels, depth and matte agree although their sizes differ. Nothing is shared between calls
 * except the private folder, which is made on first use.
 */
#include "PortraitTestSupport.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/PixelFormat.h"
#include "tests/TestFolders.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace MediaBrowser::test {

namespace {

// Stored pixels that the orientation turns into `upright`.
cv::Mat stored(const cv::Mat& upright, int orientation) {
    // Each case undoes what a viewer does for that EXIF orientation. For 6 the viewer turns the
    // image clockwise, so the pixels are stored turned counterclockwise: an upright 96x64 scene is
    // stored as 64x96. Orientations 5 to 8 swap width and height, 2 to 4 keep them.
    cv::Mat out;
    switch (orientation) {
    case 2:
        cv::flip(upright, out, 1);
        break;
    case 3:
        cv::rotate(upright, out, cv::ROTATE_180);
        break;
    case 4:
        cv::flip(upright, out, 0);
        break;
    case 5:
        cv::transpose(upright, out);
        break;
    case 6:
        cv::rotate(upright, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    case 7:
        cv::transpose(upright, out);
        cv::rotate(out, out, cv::ROTATE_180);
        break;
    case 8:
        cv::rotate(upright, out, cv::ROTATE_90_CLOCKWISE);
        break;
    default:
        // Orientation 1 and any unknown value keep the pixels as they are; the clone gives the
        // result its own buffer, as in the other cases.
        out = upright.clone();
    }
    return out;
}

// The disc is centred at half the width and 55 % of the height, its radius 28 % of the shorter
// side. For 96x64 that is centre (48, 35.2) and radius 17.92. Coordinates are in the units of w
// and h, so smaller maps must scale theirs up first.
bool insideSubject(double x, double y, int w, int h) {
    const double dx = x - w * 0.5, dy = y - h * 0.55;
    const double r = std::min(w, h) * 0.28;
    return dx * dx + dy * dy < r * r;
}

image::AuxiliaryDataInfo auxiliary(const cv::Mat& pixels, image::PixelFormat format) {
    image::AuxiliaryDataInfo info;
    // Takes the whole buffer in one go, so the matrix must own it without gaps between rows, as
    // the results of stored() do; a cut-out of a larger matrix would bring its parent's bytes
    // along. A 24x16 float map gives 1536 bytes at 96 per row.
    info.data.assign(pixels.datastart, pixels.dataend);
    info.dataDescription = {
        {image::kAuxiliaryDataDescriptionWidth, pixels.cols},
        {image::kAuxiliaryDataDescriptionHeight, pixels.rows},
        {image::kAuxiliaryDataDescriptionBytesPerRow, static_cast<long long>(pixels.step[0])},
        {image::kAuxiliaryDataDescriptionPixelFormat, static_cast<long long>(format)}};
    return info;
}

} // namespace

const std::filesystem::path& privateFolder() {
    // The function-local static makes the folder on the first call; later calls return a reference
    // to the same path.
    static const testfolders::ScopedFolder folder("vt-portrait");
    return folder.path();
}

std::filesystem::path artifactDirectory() {
    return testfolders::artifactRoot();
}

cv::Mat portraitScene(int width, int height) {
    cv::Mat scene(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Twelve cells fit the shorter side: 64 / 12 gives 5 pixels. The minimum of 2 keeps
            // tiny scenes from dividing by zero below.
            const int cell = std::max(2, std::min(width, height) / 12);
            const bool light = ((x / cell) + (y / cell)) % 2 == 0;
            cv::Vec4b px = light ? cv::Vec4b(235, 200, 90, 255) : cv::Vec4b(60, 40, 20, 255);
            // Half a pixel is added to test the pixel's centre. The disc has its own finer checks
            // of 3 pixels, so sharpness can be measured on the subject as well as on the
            // background.
            if (insideSubject(x + 0.5, y + 0.5, width, height))
                px = ((x / 3 + y / 3) % 2) ? cv::Vec4b(40, 140, 250, 255) : cv::Vec4b(20, 60, 180, 255);
            scene.at<cv::Vec4b>(y, x) = px;
        }
    return scene;
}

std::vector<std::uint8_t> makePortraitPhoto(const PortraitPhoto& p) {
    const cv::Mat upright = portraitScene(p.width, p.height);
    const int dw = std::max(2, p.width / 4), dh = std::max(2, p.height / 4);
    cv::Mat depth(dh, dw, CV_32FC1);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            // Maps the centre of a depth pixel to photo coordinates: with 96 across 24, column 0
            // lands on x = 2.
            const bool near =
                insideSubject((x + 0.5) * p.width / dw, (y + 0.5) * p.height / dh, p.width, p.height);
            // A floor coming closer towards the bottom, the subject at one metre.
            const float metres = near ? 1.0f : 6.0f - 3.0f * y / dh;
            // Disparity is the reciprocal of the distance, so near and far swap order: the subject
            // is 1 in both maps, while the top row is 6 in metres but about 0.17 as disparity.
            depth.at<float>(y, x) = p.depthInstead ? metres : 1.0f / metres;
        }
    const int mw = std::max(2, p.width / 2), mh = std::max(2, p.height / 2);
    cv::Mat matte(mh, mw, CV_8UC1);
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x)
            matte.at<std::uint8_t>(y, x) =
                insideSubject((x + 0.5) * p.width / mw, (y + 0.5) * p.height / mh, p.width, p.height) ? 255
                                                                                                      : 0;

    // Depth and matte go through the same turn further down; turning only the pixels would move
    // the subject away from its maps.
    const cv::Mat pixels = stored(upright, p.orientation);
    auto bitmap = image::Bitmap::copying(
        image::PixelView{pixels.cols, pixels.rows, pixels.step[0], pixels.data, image::PixelFormat::bgra8},
        image::BitmapLayout::bgrx8, image::ColorSpace::displayP3());
    auto dst = image::ImageDestination::createWithData(p.heic ? image::kUTTypeHEIC : image::kUTTypeJPEG, 1);
    foundation::Dictionary exif{
        {image::kCGImagePropertyExifLensModel, "Test lens 4.2mm f/1.8"},
        {image::kCGImagePropertyExifFNumber, 1.8},
        {image::kCGImagePropertyExifISOSpeedRatings, foundation::Array{foundation::Value(64)}}};
    foundation::Dictionary tiff{{image::kCGImagePropertyTIFFModel, "Test phone"}};
    foundation::Dictionary gps{{image::kCGImagePropertyGPSLatitude, 48.5},
                               {image::kCGImagePropertyGPSLatitudeRef, "N"}};
    foundation::Dictionary properties{{image::kCGImagePropertyExifDictionary, exif},
                                      {image::kCGImagePropertyTIFFDictionary, tiff},
                                      {image::kCGImagePropertyGPSDictionary, gps},
                                      {image::kCGImagePropertyOrientation, p.orientation}};
    // The image goes in before its auxiliary maps. Any failure here, or in finalize below, shows
    // to the caller as an empty vector.
    if (!bitmap || !dst || !dst->addImage(*bitmap, properties)) return {};
    // One map at most is added: depthInstead wins even when disparity is left at its default of
    // true.
    if (p.disparity || p.depthInstead)
        dst->addAuxiliaryDataInfo(
            p.depthInstead ? image::AuxiliaryDataType::depth : image::AuxiliaryDataType::disparity,
            auxiliary(stored(depth, p.orientation),
                      p.depthInstead ? image::PixelFormat::depth32 : image::PixelFormat::disparity32));
    if (p.matte)
        dst->addAuxiliaryDataInfo(image::AuxiliaryDataType::portraitEffectsMatte,
                                  auxiliary(stored(matte, p.orientation), image::PixelFormat::oneComponent8));
    if (!dst->finalize()) return {};
    return dst->takeData();
}

double greySpread(const QImage& image, const QRect& area) {
    double sum = 0, squares = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double g = qGray(image.pixel(x, y));
            sum += g;
            squares += g * g;
            ++n;
        }
    if (n == 0) return 0;
    const double mean = sum / n;
    // Standard deviation as the root of mean square minus squared mean: half 0 and half 200 gives
    // sqrt(20000 - 10000) = 100. Rounding can push a flat area slightly below zero, hence the
    // clamp. An empty area returned 0 above.
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

double shareOf(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
    int hits = 0, n = 0;
    // QRect's bottom and right are inclusive, hence <=. The area must lie within the image, as
    // nothing here clips it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x, ++n)
            if (test(image.pixelColor(x, y))) ++hits;
    return n ? static_cast<double>(hits) / n : 0;
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    // A file that can't be opened reads as an empty vector, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // The stream creates only the file itself, so missing parent folders are made first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace MediaBrowser::test
