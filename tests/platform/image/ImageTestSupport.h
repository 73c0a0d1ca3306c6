#pragma once
// Generated pixels, auxiliary maps and output folders for the image tests.

#include "platform/image/AuxiliaryDataInfo.h"
#include "platform/image/Bitmap.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/PixelView.h"
#include "platform/image/TypeIdentifiers.h"
#include "tests/OutsideTools.h"
#include "tests/TestFolders.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace image::test {

/// A smooth picture with a distinct colour in each quadrant, so that turns and
/// mirrors are visible and JPEG/HEVC keep the colours close.
inline std::vector<std::uint8_t> quadrantPixels(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            const bool right = x >= w / 2, bottom = y >= h / 2;
            // B, G, R: top-left red, top-right green, bottom-left blue, bottom-right white.
            const std::uint8_t c[4][3] = {{40, 40, 220}, {40, 220, 40}, {220, 40, 40}, {230, 230, 230}};
            const auto& col = c[(bottom ? 2 : 0) + (right ? 1 : 0)];
            p[0] = col[0], p[1] = col[1], p[2] = col[2], p[3] = 255;
        }
    return px;
}

inline Bitmap quadrantBitmap(int w, int h, ColorSpace space = ColorSpace::sRGB()) {
    auto px = quadrantPixels(w, h);
    return *Bitmap::copying(PixelView{w, h, static_cast<std::size_t>(w) * 4, px.data(), PixelFormat::bgra8},
                            BitmapLayout::bgrx8, space);
}

/// A small sRGB colour (B, G, R) as the pixels of a Display P3 image.
inline Bitmap wideColourPatch(const std::uint8_t bgr[3], int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4)
        px[i] = bgr[0], px[i + 1] = bgr[1], px[i + 2] = bgr[2], px[i + 3] = 255;
    convertPixels({w, h, static_cast<std::size_t>(w) * 4, px.data(), PixelFormat::bgra8}, ColorSpace::sRGB(),
                  ColorSpace::displayP3());
    return *Bitmap::copying(PixelView{w, h, static_cast<std::size_t>(w) * 4, px.data(), PixelFormat::bgra8},
                            BitmapLayout::bgrx8, ColorSpace::displayP3());
}

/// Mean B, G, R of a region of a BGRx bitmap.
inline cv::Scalar meanColour(const Bitmap& b, double fx0, double fy0, double fx1, double fy1) {
    cv::Mat m(b.height(), b.width(), CV_8UC4, const_cast<std::uint8_t*>(b.data()), b.bytesPerRow());
    const cv::Rect r(static_cast<int>(fx0 * b.width()), static_cast<int>(fy0 * b.height()),
                     std::max(1, static_cast<int>((fx1 - fx0) * b.width())),
                     std::max(1, static_cast<int>((fy1 - fy0) * b.height())));
    return cv::mean(m(r));
}

/// Which quadrant colour a region shows: 'R', 'G', 'B' or 'W'.
inline char colourName(const cv::Scalar& bgr) {
    if (bgr[0] > 150 && bgr[1] > 150 && bgr[2] > 150) return 'W';
    if (bgr[2] > 150) return 'R';
    if (bgr[1] > 150) return 'G';
    return 'B';
}

/// Corner colours (top-left, top-right, bottom-left, bottom-right) as four letters.
inline std::string corners(const Bitmap& b) {
    std::string s;
    s += colourName(meanColour(b, 0.05, 0.05, 0.2, 0.2));
    s += colourName(meanColour(b, 0.8, 0.05, 0.95, 0.2));
    s += colourName(meanColour(b, 0.05, 0.8, 0.2, 0.95));
    s += colourName(meanColour(b, 0.8, 0.8, 0.95, 0.95));
    return s;
}

inline std::uint16_t toHalf(float f) {
    _Float16 h = static_cast<_Float16>(f);
    std::uint16_t u;
    std::memcpy(&u, &h, 2);
    return u;
}

inline float fromHalf(std::uint16_t u) {
    _Float16 h;
    std::memcpy(&h, &u, 2);
    return static_cast<float>(h);
}

/// A disparity map ramping from 0.25 to 2.0 left to right (16-bit floats),
/// with padded rows to check that BytesPerRow is honoured.
inline AuxiliaryDataInfo disparityInfo(int w, int h, std::size_t padding = 16) {
    AuxiliaryDataInfo info;
    const std::size_t stride = static_cast<std::size_t>(w) * 2 + padding;
    info.data.assign(stride * h, 0xAB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint16_t v = toHalf(0.25f + 1.75f * x / (w - 1));
            std::memcpy(&info.data[y * stride + x * 2], &v, 2);
        }
    info.dataDescription = {
        {kAuxiliaryDataDescriptionWidth, w},
        {kAuxiliaryDataDescriptionHeight, h},
        {kAuxiliaryDataDescriptionBytesPerRow, static_cast<long long>(stride)},
        {kAuxiliaryDataDescriptionPixelFormat, static_cast<long long>(PixelFormat::disparity16)}};
    return info;
}

/// A matte: a bright disc on black.
inline AuxiliaryDataInfo matteInfo(int w, int h) {
    AuxiliaryDataInfo info;
    info.data.assign(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            info.data[y * w + x] = dx * dx + dy * dy < (h / 3.0) * (h / 3.0) ? 250 : 5;
        }
    info.dataDescription = {
        {kAuxiliaryDataDescriptionWidth, w},
        {kAuxiliaryDataDescriptionHeight, h},
        {kAuxiliaryDataDescriptionBytesPerRow, w},
        {kAuxiliaryDataDescriptionPixelFormat, static_cast<long long>(PixelFormat::oneComponent8)}};
    return info;
}

/// Where tests put files a person may want to look at.
inline std::filesystem::path artifactDir() {
    return testfolders::artifactFolder("image");
}

inline std::filesystem::path writeArtifact(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = artifactDir() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline bool toolAvailable(const std::string& tool) {
    return outsidetools::available(tool);
}

/// Runs a command and returns its standard output.
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

} // namespace image::test
