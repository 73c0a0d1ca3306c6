/*
 * Checks the viewfinder's crop arithmetic against tables of worked values. A crop acts in two
 * places: it sets the size and position of the layer on screen, and it sets the margins cut from
 * the texture drawn there. The loupe's centre has to agree with the layer's position. The
 * functions under test are static, so no renderer or view is created.
 */
#include "ViewfinderTestSupport.h"

#include "imaging/Renderer.h"
#include "imaging/views/RenderingController.h"

#include <gtest/gtest.h>

// The crop is fitted into the frame: 390 wide would need 693.3 of height at 16:9, more than 520,
// so the width shrinks to 520 * 9 / 16 = 292.5 and is centred. In the taller frames the layer sits
// at the bottom, 844 - 520 = 324, except for the square crop.
TEST(ViewfinderGeometry, LayerFrameForCrop) {
    struct Case {
        Rect frame;
        CropType crop;
        Rect expected;
    } cases[] = {
        {{0, 0, 390, 520}, CropType::crop_16x9, {48.75, 0, 292.5, 520}},
        {{0, 0, 390, 844}, CropType::crop_4x3, {0, 324, 390, 520}}, // flush with the bottom
        {{0, 0, 390, 844}, CropType::crop_1x1, {0, 227, 390, 390}}, // centred
        {{0, 0, 390, 844}, CropType::crop_3x2, {0, 259, 390, 585}},
        // A square frame counts as landscape: 4 by 3 across.
        {{0, 0, 400, 400}, CropType::crop_4x3, {0, 100, 400, 300}},
        // The frame's own origin is not added.
        {{17, 90, 390, 844}, CropType::crop_4x3, {0, 324, 390, 520}},
    };
    for (const auto& c : cases) {
        const Rect r = Renderer::frameForCrop(c.frame, c.crop);
        EXPECT_NEAR(r.minX(), c.expected.minX(), 1e-9) << int(c.crop);
        EXPECT_NEAR(r.minY(), c.expected.minY(), 1e-9) << int(c.crop);
        EXPECT_NEAR(r.width, c.expected.width, 1e-9) << int(c.crop);
        EXPECT_NEAR(r.height, c.expected.height, 1e-9) << int(c.crop);
    }
}

// The texture is 4:3. A square keeps 1440 of 1920, so 0.125 goes on each side in u; 3:2 keeps 1280
// of 1440 rows, so 1/18 goes on each side in v.
TEST(ViewfinderGeometry, QuadMarginsAndOrientation) {
    struct Case {
        CropType crop;
        float mu, mv;
    } cases[] = {
        {CropType::crop_1x1, 0.125f, 0},
        {CropType::crop_4x3, 0, 0},
        {CropType::crop_16x9, 0, 0.125f},
        {CropType::crop_3x2, 0, 1.0f / 18},
    };
    for (const auto& c : cases) {
        const auto back = Renderer::vertexData(c.crop, false, 1920, 1440);
        const auto front = Renderer::vertexData(c.crop, true, 1920, 1440);
        // Four strip corners of x, y, u, v. Up the screen u falls and across it v falls, a quarter
        // turn; the front camera reverses v, which mirrors the picture.
        const std::vector<float> expectedBack = {-1, -1, 1 - c.mu, 1 - c.mv, 1, -1, 1 - c.mu, c.mv,
                                                 -1, 1,  c.mu,     1 - c.mv, 1, 1,  c.mu,     c.mv};
        const std::vector<float> expectedFront = {-1, -1, 1 - c.mu, c.mv, 1, -1, 1 - c.mu, 1 - c.mv,
                                                  -1, 1,  c.mu,     c.mv, 1, 1,  c.mu,     1 - c.mv};
        ASSERT_EQ(back.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(back[i], expectedBack[i], 1e-6) << int(c.crop) << " back " << i;
            EXPECT_NEAR(front[i], expectedFront[i], 1e-6) << int(c.crop) << " front " << i;
        }
    }
    EXPECT_TRUE(Renderer::vertexData(CropType::unknown, false, 1920, 1440).empty());
}

// 584 is 844 - 520 / 2, the centre of a 390 by 520 layer at the bottom, and 422 is half the
// height. Codes 7 and -3 get the same centre as 1.
TEST(ViewfinderGeometry, LoupeCentre) {
    struct Case {
        std::int64_t crop;
        QPointF expected;
    } cases[] = {
        {1, {195, 584}}, {4, {195, 422}},  {2, {195, 844 - 693.333333333333 / 2}},
        {7, {195, 584}}, {-3, {195, 584}},
    };
    for (const auto& c : cases) {
        const QPointF p = RenderingController::loupeCenter(c.crop, QSizeF(390, 844));
        EXPECT_NEAR(p.x(), c.expected.x(), 1e-6) << c.crop;
        EXPECT_NEAR(p.y(), c.expected.y(), 1e-6) << c.crop;
    }
    // An unknown crop has no aspect; the centre stays finite.
    const QPointF unknown = RenderingController::loupeCenter(0, QSizeF(390, 844));
    EXPECT_TRUE(std::isfinite(unknown.x()) && std::isfinite(unknown.y()));
}
