#pragma once
// Helpers of the portrait tests: a private folder per process, the artefact
// folder, and small photos with depth and matte made on the spot.

#include "platform/image/Orientation.h"

#include <QImage>

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace MediaBrowser::test {

/// A folder made once per test process (mkdtemp), removed at exit.
const std::filesystem::path& privateFolder();
/// $VANTORELLE_TEST_ARTIFACTS when set, else a kept temporary folder.
std::filesystem::path artifactDirectory();

struct PortraitPhoto {
    int width = 96;
    int height = 64;
    bool disparity = true;
    bool depthInstead = false; // a depth map, no disparity
    bool matte = true;
    int orientation = 1;
    bool heic = false;
};

/// A simulated portrait, stored turned by `orientation`: a checkered
/// background far away and a bright disc near the centre, with its depth or
/// disparity (a quarter of the size) and its matte (a half).
std::vector<std::uint8_t> makePortraitPhoto(const PortraitPhoto& photo);
/// The upright scene pixels (BGR) of such a photo.
cv::Mat portraitScene(int width, int height);

/// How far the grey levels in `area` spread (their standard deviation): a
/// sharp checkerboard spreads far, a blurred one much less.
double greySpread(const QImage& image, const QRect& area);
/// The share of pixels in `area` for which `test` holds.
double shareOf(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace MediaBrowser::test
