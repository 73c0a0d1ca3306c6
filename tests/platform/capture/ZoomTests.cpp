// Digital zoom of the virtual sensor: whatever zooms came before, the
// viewfinder's working images at a zoom are those of going there directly,
// and they frame what a photo at that zoom frames.

#include "platform/capture/SceneRenderer.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

using namespace capture;

namespace {

constexpr int kWidth = 160, kHeight = 120;

struct ZoomSequence {
    std::vector<double> zooms; ///< the last one is where the viewfinder ends
};

double maxDifference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return INFINITY;
    return cv::norm(a, b, cv::NORM_INF);
}

// The photo at `zoom` with the renderer's framing: twice the size, its matte
// (half the photo) as large as the viewfinder's, its linear image scaled down.
struct Photo {
    cv::Mat matte, linear;
};
Photo photoAt(const Scene& scene, const Optics& optics, double zoom) {
    auto linear = media::PixelBuffer::create(kWidth * 2, kHeight * 2, media::PixelFormat::linearRGBA16);
    Photo p;
    p.matte = cv::Mat(kHeight, kWidth, CV_8U, cv::Scalar(0));
    PhotoTargets t;
    t.linear = linear.get();
    t.matte = &p.matte;
    ExposureParams e; // no noise
    e.scale = 0.5f;
    linear->lockBaseAddress();
    renderPhotoStrips(scene, optics, kWidth * 2, kHeight * 2, zoom, 1, lightingFor(scene, 0, 0), e, e, t);
    cv::Mat rgba(kHeight * 2, kWidth * 2, CV_16UC4, linear->baseAddress(), linear->bytesPerRow());
    cv::Mat full;
    rgba.convertTo(full, CV_32FC4, 1.0 / 65535);
    linear->unlockBaseAddress();
    cv::cvtColor(full, full, cv::COLOR_RGBA2RGB);
    cv::resize(full, p.linear, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_AREA);
    return p;
}

cv::Point2d centroid(const cv::Mat& m) {
    const cv::Moments mo = cv::moments(m);
    return {mo.m10 / mo.m00, mo.m01 / mo.m00};
}

class ZoomSequences : public testing::TestWithParam<ZoomSequence> {};

TEST_P(ZoomSequences, EndAtTheDirectZoomAndFrameAsThePhoto) {
    const auto scene = Scene::standard(DevicePosition::back);
    const Optics optics;
    SceneRenderer travelled(kWidth, kHeight, optics);
    for (double z : GetParam().zooms)
        travelled.prepare(*scene, {1, z, 0});
    const double zoom = GetParam().zooms.back();
    SceneRenderer direct(kWidth, kHeight, optics);
    direct.prepare(*scene, {1, zoom, 0});

    EXPECT_EQ(maxDifference(travelled.raw(), direct.raw()), 0) << "viewfinder";
    EXPECT_EQ(maxDifference(travelled.depth(), direct.depth()), 0) << "depth";
    EXPECT_EQ(maxDifference(travelled.matte(), direct.matte()), 0) << "matte";

    // The photo sees the same: the person's outline in the same place and of
    // the same size (a framing a hundredth off changes its area by two hundredths),
    // and the same picture within the softness of a zoomed-up viewfinder.
    const Photo photo = photoAt(*scene, optics, zoom);
    const cv::Point2d seen = centroid(travelled.matte()), shot = centroid(photo.matte);
    EXPECT_NEAR(seen.x, shot.x, 0.5);
    EXPECT_NEAR(seen.y, shot.y, 0.5);
    EXPECT_NEAR(cv::sum(travelled.matte())[0] / cv::sum(photo.matte)[0], 1.0, 0.01);
    cv::Mat viewfinder;
    travelled.raw().convertTo(viewfinder, CV_32FC3, 0.5);
    cv::min(viewfinder, 1.0, viewfinder);
    cv::Mat diff;
    cv::absdiff(viewfinder, photo.linear, diff);
    EXPECT_LT(cv::mean(diff)[1], 0.03);
}

INSTANTIATE_TEST_SUITE_P(Zoom, ZoomSequences,
                         testing::Values(ZoomSequence{{1}}, ZoomSequence{{2}}, ZoomSequence{{1, 2, 1}},
                                         ZoomSequence{{1, 1.5, 2, 2.5, 3, 2, 1.5, 1}}, // a drag out and back
                                         ZoomSequence{{1, 3, 1.5}}, ZoomSequence{{2, 1, 2}},
                                         ZoomSequence{{1, 2.5, 4, 2.5}}, ZoomSequence{{4, 1, 1}},
                                         ZoomSequence{{1, 5}}),
                         [](const testing::TestParamInfo<ZoomSequence>& info) {
                             return "Sequence" + std::to_string(info.index);
                         });

} // namespace
