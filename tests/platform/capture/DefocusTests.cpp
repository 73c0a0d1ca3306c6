// A full-size photo is defocused strip by strip, each strip making only its
// own rows from a picture with the rows around them: those rows must be the
// very ones the whole picture's defocus gives, at every blur level, small
// (blurred in place) and large (blurred at a reduced size).

#include "platform/capture/SceneRenderer.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>

using namespace capture;

namespace {

struct RowsCase {
    const char* name;
    int from, to;
    /// Depth of every pixel in the rows made (0: the varied depth of the rest).
    float madeDepth;
};

class DefocusRows : public testing::TestWithParam<RowsCase> {};

} // namespace

TEST_P(DefocusRows, AreThoseOfTheWholePicture) {
    const RowsCase c = GetParam();
    constexpr int width = 96, height = 200;
    cv::Mat raw(height, width, CV_32FC3);
    cv::RNG rng(7);
    rng.fill(raw, cv::RNG::UNIFORM, 0.0f, 1.0f);
    // Near the lens at the top, far at the bottom, with columns stepping
    // between planes, so the rows hold many levels and runs.
    cv::Mat depth(height, width, CV_32F);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool made = y >= c.from && y < c.to;
            depth.at<float>(y, x) =
                made && c.madeDepth > 0 ? c.madeDepth : 0.15f + 0.1f * float(y) + 2.0f * float((x / 24) % 2);
        }
    Optics optics;
    // Focused at half a metre, with the blur of a 48 MP photo's width: far
    // off, the blur is made at a reduced size.
    const float lens = lensPositionFor(optics, 0.5f);
    const int fullWidth = 6048;
    ASSERT_GT(defocusSigma(optics, fullWidth, 20.0f, focusDiopters(optics, lens), 1.0), 8.0f);

    cv::Mat whole, part;
    defocus(raw, depth, optics, fullWidth, lens, 1.0, whole);
    defocus(raw, depth, optics, fullWidth, lens, 1.0, part, cv::Range(c.from, c.to));
    ASSERT_EQ(part.rows, c.to - c.from);
    ASSERT_EQ(part.cols, width);
    ASSERT_EQ(part.type(), CV_32FC3);
    for (int y = c.from; y < c.to; ++y)
        ASSERT_EQ(0, std::memcmp(whole.ptr(y), part.ptr(y - c.from), std::size_t(width) * 3 * sizeof(float)))
            << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Strips, DefocusRows,
                         testing::Values(RowsCase{"all", 0, 200, 0}, RowsCase{"middle", 60, 140, 0},
                                         RowsCase{"top", 0, 30, 0}, RowsCase{"bottom", 170, 200, 0},
                                         RowsCase{"oneRow", 101, 102, 0},
                                         // In focus where made, blurred all around: the
                                         // levels the rows do not use are left out.
                                         RowsCase{"sharpInBlur", 80, 120, 0.5f},
                                         // Slightly soft where made: the small blurs
                                         // read the rows around them.
                                         RowsCase{"softInBlur", 80, 120, 0.45f}),
                         [](const testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });
