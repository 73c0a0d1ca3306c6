// The grid and 3D-level overlay: line geometry, the level's shape for a
// gravity value, its haptics over a run, and pictures of each.

#include "tests/platform/ui/UiTestSupport.h"

#include "controls/GridView.h"
#include "platform/sensors/Haptics.h"

#include <QPainter>

#include <cmath>
#include <numbers>

using namespace ui;

namespace {

// Radians in one degree; the angles below are written in degrees and multiplied by this.
constexpr double deg = std::numbers::pi / 180;

class GridViewTest : public uitest::WidgetTest {
protected:
    // The starting pose is a roll of 30 degrees, since sin 30 is 0.5 and cos 30 is 0.866. It is
    // set before the grid joins the window, so that no paint can reach a level and play a haptic
    // that a test would then count.
    GridView* makeGrid(QSizeF size, GridType type) {
        auto* grid = make<GridView>();
        // Start from a pose that reaches no level, whether or not the window
        // paints before the test looks.
        grid->levelView()->setGravity({-0.5, -0.866, 0});
        window->addSubview(grid);
        grid->setFrame(QRectF(QPointF(0, 0), size));
        grid->setGridType(type);
        settle();
        return grid;
    }

    void save(const QImage& image, const std::string& name) {
        const auto path = uitest::artifactDirectory() / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
    }

    /// The grid over a mid-grey ground, as over a viewfinder.
    QImage picture(View* view, double scale = 2) {
        QImage drawn = view->renderImage(scale);
        // With its ratio left at the scale, the picture would be painted at a fraction of its size
        // into the pixel-sized output. At 1, each pixel lands on its own.
        drawn.setDevicePixelRatio(1);
        QImage out(drawn.size(), QImage::Format_ARGB32);
        out.fill(QColor(90, 96, 104));
        // The painter is a temporary that ends with this statement, so painting is finished before
        // the image is returned.
        QPainter(&out).drawImage(0, 0, drawn);
        return out;
    }
};

// The heights of the horizontal lines, in the order they are listed. A line counts only if both
// ends have exactly the same y, so vertical ones drop out.
std::vector<double> ys(const std::vector<QLineF>& lines) {
    std::vector<double> out;
    for (const QLineF& l : lines)
        if (l.y1() == l.y2()) out.push_back(l.y1());
    return out;
}
std::vector<double> xs(const std::vector<QLineF>& lines) {
    std::vector<double> out;
    for (const QLineF& l : lines)
        if (l.x1() == l.x2()) out.push_back(l.x1());
    return out;
}

TEST_F(GridViewTest, LinesAndTheLevelSquareForEachGrid) {
    // ys and xs are the places of the white lines, redYs and redXs those of the red ones.
    // levelSide is the side of the square that holds the level.
    struct Case {
        GridType type;
        QSizeF size;
        std::vector<double> ys, xs, redYs, redXs;
        double levelSide;
    };
    std::vector<double> gridYs, gridXs;
    // Lines lie 50 points apart, counted outward from the centre at (195, 300). They run past the
    // edges, from -50 to 650 down and from -55 to 445 across, so the count is 15 and 11.
    for (int k = -7; k <= 7; ++k)
        gridYs.push_back(300 + 50 * k);
    for (int k = -5; k <= 5; ++k)
        gridXs.push_back(195 + 50 * k);
    // The level's side is the diagonal of the centre cell, so that the cell fits however it is
    // turned. For thirds the cell is 130 by 200, which gives about 238.5; for the square grid it
    // is two squares each way, about 141.4. Without a grid the level keeps the size it has for
    // thirds. The square grid's centre lines are in the white and in the red lists.
    const Case cases[] = {
        {GridType::thirds, {390, 600}, {200, 400}, {130, 260}, {}, {}, std::hypot(130, 200)},
        {GridType::grid, {390, 600}, gridYs, gridXs, {300}, {195}, std::hypot(100, 100)},
        {GridType::phi,
         {390, 844},
         {347.5, 496.5},
         {149.0, 241.0},
         {},
         {},
         std::hypot(0.236 * 390, 0.382 * 390)},
        {GridType::none, {390, 600}, {}, {}, {}, {}, std::hypot(130, 200)},
    };
    for (const Case& c : cases) {
        const GridView::Lines lines = GridView::lines(c.type, c.size);
        const auto near = [&](const std::vector<double>& got, const std::vector<double>& want,
                              const char* what) {
            // This leaves only the lambda, not the test: lists of different length are reported
            // and not compared item by item, and the remaining checks still run.
            ASSERT_EQ(got.size(), want.size()) << rawValue(c.type) << what;
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], want[i], 0.6) << rawValue(c.type) << what << i;
        };
        near(ys(lines.white), c.ys, " horizontal");
        near(xs(lines.white), c.xs, " vertical");
        near(ys(lines.red), c.redYs, " red horizontal");
        near(xs(lines.red), c.redXs, " red vertical");
        auto* grid = makeGrid(c.size, c.type);
        const QRectF level = grid->levelView()->frame();
        EXPECT_NEAR(level.width(), c.levelSide, 0.5) << rawValue(c.type);
        EXPECT_DOUBLE_EQ(level.width(), level.height());
        EXPECT_NEAR(level.center().x(), c.size.width() / 2, 1e-9);
        EXPECT_NEAR(level.center().y(), c.size.height() / 2, 1e-9);
        delete grid;
    }
    const QRectF phi = GridView::phiRect(QRectF(0, 0, 390, 844));
    EXPECT_NEAR(390 * 1.618, 631.02, 0.01);
    EXPECT_NEAR(phi.width(), 0.236 * 390, 0.5);
}

TEST_F(GridViewTest, TheGridIsPaintedWhiteWithTheSquareGridsCentreLinesRedUnderWhite) {
    auto* grid = makeGrid({390, 600}, GridType::grid);
    const QImage image = grid->renderImage(1);
    // The row at 120 lies between the horizontal lines at 100 and 150. On it, 195 is the centre
    // line, 245 the next white line and 220 the middle of a square.
    const QColor centre = image.pixelColor(195, 120);
    const QColor plain = image.pixelColor(245, 120);
    const QColor empty = image.pixelColor(220, 120);
    // A one-point line on a pixel edge covers two pixels by half: 0.5 of
    // its alpha of 0.5 each, with its shadow under it.
    EXPECT_GT(plain.alpha(), 64);
    EXPECT_LT(empty.alpha(), 60);
    EXPECT_GT(centre.red() - centre.green(), plain.red() - plain.green() + 40) << "red under white";
    // At the phone's scale the lines stay one point wide and sharp.
    const QImage sharp = grid->renderImage(3);
    // At three pixels to a point the centre line is at 585. The pixel next to that must still be
    // well covered and one eight further on almost clear, or the line has grown with the scale.
    // Row 360 is the same height as 120 above.
    const int line = 195 * 3 + 1;
    EXPECT_GT(qAlpha(sharp.pixel(line, 360)), 100);
    EXPECT_LT(qAlpha(sharp.pixel(line + 8, 360)), 20);
    save(picture(grid), "grid-grid.png");
    for (GridType type : {GridType::thirds, GridType::phi, GridType::none}) {
        grid->setGridType(type);
        grid->setNeedsDisplay();
        save(picture(grid), "grid-" + std::to_string(rawValue(type)) + "-" +
                                (type == GridType::thirds ? "thirds"
                                 : type == GridType::phi  ? "phi"
                                                          : "none") +
                                ".png");
    }
}

// A gravity and what the level must make of it: the mode, the opacity, and whether it counts as
// level.
struct LevelCase {
    const char* name;
    sensors::Acceleration gravity;
    LevelsView::Mode mode;
    double alpha;
    bool reached;
};

// Gravity for an upright device turned by the given angle, positive to the left. rolled(0) is (0,
// -1, 0) and rolled(30) is about (-0.5, -0.866, 0); the length stays 1.
sensors::Acceleration rolled(double degrees) {
    return {-std::sin(degrees * deg), -std::cos(degrees * deg), 0};
}
// Gravity for a device leaned back by tiltZ degrees. At 0 the angle a is 90 and the result is
// upright, (0, -1, 0); at 90 it is 180 and the device lies flat, (0, 0, -1).
sensors::Acceleration tiltedBack(double tiltZ) {
    const double a = (tiltZ + 90) * deg;
    return {0, -std::sin(a), std::cos(a)};
}

// The mode changes at a tilt of 60 degrees, where the opacity is 0, so that the switch is not
// seen. Five degrees to either side it is back at 0.5. The 60.01 keeps rounding from putting that
// case on the upright side; the opacity it adds stays within the test's tolerance.
const LevelCase levelCases[] = {
    {"upright", {0, -1, 0}, LevelsView::Mode::upright, 1, true},
    {"2.9 deg roll", {-0.05, -0.9987, 0}, LevelsView::Mode::upright, 1, false},
    {"1 deg left", rolled(1), LevelsView::Mode::upright, 1, true},
    {"1 deg right", rolled(-1), LevelsView::Mode::upright, 1, true},
    // The whole degrees of the local angle count: 0, 1 and 89 are aligned,
    // so the band reaches below 2 on one side and down to 89 on the other.
    {"1.5 deg right", rolled(-1.5), LevelsView::Mode::upright, 1, true},
    {"1.9 deg right", rolled(-1.9), LevelsView::Mode::upright, 1, true},
    {"2.5 deg right", rolled(-2.5), LevelsView::Mode::upright, 1, false},
    {"1.5 deg left", rolled(1.5), LevelsView::Mode::upright, 1, false},
    {"30 deg roll", rolled(30), LevelsView::Mode::upright, 1, false},
    {"landscape", {-1, 0, 0}, LevelsView::Mode::upright, 1, true},
    {"tiltZ 55", tiltedBack(55), LevelsView::Mode::upright, 0.5, true},
    {"tiltZ 60", tiltedBack(60.01), LevelsView::Mode::flat, 0, false},
    {"tiltZ 65", tiltedBack(65), LevelsView::Mode::flat, 0.5, false},
    {"flat", {0, 0, -1}, LevelsView::Mode::flat, 1, true},
    {"flat tilted 10", {-std::sin(10 * deg), 0, -std::cos(10 * deg)}, LevelsView::Mode::flat, 1, false},
    {"no gravity", {0, 0, 0}, LevelsView::Mode::upright, 1, true},
};

TEST_F(GridViewTest, TheLevelsShapeForEachGravity) {
    const QSizeF bounds(238.5, 238.5);
    const QSizeF cell(130, 200);
    // The margins that centre the cell in the bounds: 54.25 at the sides and 19.25 above and
    // below.
    const double mx = (238.5 - 130) / 2, my = (238.5 - 200) / 2;
    for (const LevelCase& c : levelCases) {
        const auto shape = LevelsView::shape(c.gravity, bounds, cell);
        // The shape is optional, so the test must stop here if there is none, before it is read
        // below.
        ASSERT_TRUE(shape) << c.name;
        EXPECT_EQ(shape->mode, c.mode) << c.name;
        EXPECT_NEAR(shape->alpha, c.alpha, 2e-3) << c.name;
        EXPECT_EQ(shape->reached, c.reached) << c.name;
        // This matters most for the row without gravity, where a zero vector has no direction and
        // a division by its length would give NaN.
        for (const QPointF& p : shape->corners)
            EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y())) << c.name;
    }
    // Upright and aligned: the cell's own corners, unturned.
    const auto upright = LevelsView::shape({0, -1, 0}, bounds, cell);
    // The corners go top left, bottom left, bottom right, top right. The comparison is by index,
    // so their order is checked too.
    const std::array<QPointF, 4> unturned{QPointF(mx, my), QPointF(mx, my + 200), QPointF(mx + 130, my + 200),
                                          QPointF(mx + 130, my)};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(upright->corners[k].x(), unturned[k].x(), 0.3) << k;
        EXPECT_NEAR(upright->corners[k].y(), unturned[k].y(), 0.3) << k;
    }
    // Flat: the bubble sits on the centre circle, and moves a 18th of the
    // cell per 10 degrees of tilt.
    const auto flat = LevelsView::shape({0, 0, -1}, bounds, cell);
    EXPECT_NEAR(flat->bubble.x(), flat->centre.x(), 1e-3);
    EXPECT_NEAR(flat->bubble.y(), flat->centre.y(), 1e-3);
    const auto tilted = LevelsView::shape({-std::sin(10 * deg), 0, -std::cos(10 * deg)}, bounds, cell);
    // With the numbers, 54.25 + (0.5 - 0.0556) * 130 is about 112.03, which is 7.22 points left of
    // the centre at 119.25.
    EXPECT_NEAR(tilted->bubble.x(), mx + (0.5 - 10.0 / 180) * 130, 0.01);
    // Nothing to draw around: no shape, no NaN.
    EXPECT_FALSE(LevelsView::shape({0, -1, 0}, {0, 0}, cell));
    EXPECT_FALSE(LevelsView::shape({0, -1, 0}, bounds, {0, 0}));
    // When the first two points are the same, the result is that point and not NaN.
    const QPointF c = LevelsView::pointOnCircle({10, 10}, {10, 10}, 45, {20, 20});
    EXPECT_EQ(c, QPointF(10, 10));
}

TEST_F(GridViewTest, AHapticMarksEachNewlyReachedLevelOnlyWhileTheGridShows) {
    auto* grid = makeGrid({390, 600}, GridType::thirds);
    LevelsView* level = grid->levelView();
    // The record is shared by all users of Haptics, so whatever was played earlier has to go
    // before counting.
    sensors::Haptics::clearRecord();
    // The number is the total played so far, not what the pose adds. A haptic comes whenever a
    // level is reached and also when it is left: the roll to 30 degrees raises the total from 1 to
    // 2, and the last pose from 4 to 5. The upright and the flat level are remembered apart, so
    // returning from flat to an upright that was aligned before plays nothing.
    const std::pair<sensors::Acceleration, std::size_t> run[] = {
        {{0, -1, 0}, 1},   // aligned
        {{0, -1, 0}, 1},   // still aligned: nothing
        {rolled(30), 2},   // left the band
        {rolled(31), 2},   //
        {rolled(0.5), 3},  // back in
        {{0, 0, -1}, 4},   // flat and level
        {{0, 0, -1}, 4},   //
        {rolled(0.5), 4},  // upright again, still aligned from before
        {{-0.3, 0, -1}, 5} // flat, no longer level
    };
    for (const auto& [gravity, played] : run) {
        level->setGravity(gravity);
        // The picture is thrown away. It is drawn so that the new gravity has gone through a paint
        // before the record is read.
        level->renderImage(1);
        EXPECT_EQ(sensors::Haptics::record().size(), played);
    }
    // Hidden grid: the flags follow, the haptic does not.
    grid->setHidden(true);
    level->setGravity({0, 0, -1});
    level->renderImage(1);
    EXPECT_TRUE(level->isHorizontallyLeveled());
    EXPECT_EQ(sensors::Haptics::record().size(), 5u);
}

TEST(OverlayColoursTest, LinesAndLevelsHaveTheirColours) {
    const std::pair<QColor, QColor> colours[] = {
        {GridView::whiteColor(), QColor::fromRgbF(1, 1, 1, 0.5f)},
        {GridView::redColor(), QColor::fromRgbF(1, 0, 0, 0.5f)},
        {LevelsView::whiteColor(), QColor::fromRgbF(1, 1, 1, 0.5f)},
        {LevelsView::redColor(), QColor::fromRgbF(1, 0, 0, 0.7f)},
    };
    // The colours are compared as 8-bit channels, so the way a float such as 0.7 is held inside a
    // QColor makes no difference.
    for (const auto& [colour, value] : colours)
        EXPECT_EQ(colour.rgba(), value.rgba()) << value.name(QColor::HexArgb).toStdString();
}

TEST_F(GridViewTest, TheLinesAndTheLevelCastBlurredShadows) {
    // Beside a line its shadow fades smoothly: every step out is fainter and
    // still there a few points away. Grid lines cast black, the level white.
    constexpr double scale = 4;
    // Samples taken step by step away from a drawn line, with white telling whether its shadow
    // should be white or black.
    struct Profile {
        const char* name;
        std::vector<QColor> samples; // outward, one every half point
        bool white;
    };
    auto* grid = makeGrid({390, 600}, GridType::thirds);
    const QImage lines = grid->renderImage(scale);
    Profile gridProfile{"grid", {}, false};
    // The first vertical line is at 390 / 3 = 130, and at four pixels to a point the samples fall
    // on columns 524, 526 and 528. Row 400 is 100 points down, well away from the horizontal line
    // at 200.
    for (double d : {1.0, 1.5, 2.0})
        gridProfile.samples.push_back(lines.pixelColor(static_cast<int>((130 + d) * scale), 400));
    LevelsView* level = grid->levelView();
    level->setGravity({0, 0, -1}); // flat: both circles at the centre
    const QImage circles = level->renderImage(scale);
    const QPointF c = level->bounds().center();
    Profile levelProfile{"level", {}, true};
    // These run to the right from the centre, starting 11.5 points out.
    for (double d : {11.5, 12.5, 13.5})
        levelProfile.samples.push_back(
            circles.pixelColor(static_cast<int>((c.x() + d) * scale), static_cast<int>(c.y() * scale)));
    // Upright and square: the rectangle's left side runs down at mx.
    level->setGravity({0, -1, 0});
    const QImage rectangle = level->renderImage(scale);
    // The margin between the view's edge and the cell, about 54.3 points. Outward is to the left
    // here, so the distances are subtracted from it.
    const double mx = (level->bounds().width() - level->frameSize().width()) / 2;
    Profile sideProfile{"level side", {}, true};
    for (double d : {1.5, 2.5, 3.5})
        sideProfile.samples.push_back(
            rectangle.pixelColor(static_cast<int>((mx - d) * scale), static_cast<int>(c.y() * scale)));
    for (const Profile& p : {gridProfile, levelProfile, sideProfile}) {
        for (std::size_t k = 0; k < p.samples.size(); ++k) {
            const QColor& colour = p.samples[k];
            EXPECT_GT(colour.alpha(), 0) << p.name << " " << k;
            // One channel is enough to tell the two shadows apart, as red is high in white and
            // zero in black.
            EXPECT_EQ(colour.red() > 200, p.white) << p.name << " " << k;
            if (k > 0) {
                // Each sample must be strictly fainter than the one before it; a hard-edged shadow
                // of even strength would fail.
                EXPECT_LT(colour.alpha(), p.samples[k - 1].alpha()) << p.name << " fades at " << k;
            }
        }
    }
}

TEST_F(GridViewTest, PicturesOfTheLevel) {
    auto* grid = makeGrid({390, 600}, GridType::thirds);
    const std::pair<const char*, sensors::Acceleration> poses[] = {
        {"upright", {0, -1, 0}}, {"roll-2.9", {-0.05, -0.9987, 0}},
        {"roll-30", rolled(30)}, {"tiltz-55", tiltedBack(55)},
        {"flat", {0, 0, -1}},    {"flat-tilted-10", {-std::sin(10 * deg), 0, -std::cos(10 * deg)}},
    };
    for (const auto& [name, gravity] : poses) {
        grid->levelView()->setGravity(gravity);
        grid->setNeedsDisplay();
        const QImage image = picture(grid);
        // Something was drawn around the centre cell.
        int light = 0;
        // The picture has two pixels to a point, so this covers 50 to 340 points across and 100 to
        // 500 down, around the centre at (195, 300). A pixel counts when its red is more than 60
        // away from the ground's 90.
        for (int y = 200; y < 1000; y += 2)
            for (int x = 100; x < 680; x += 2)
                light += std::abs(qRed(image.pixel(x, y)) - 90) > 60;
        EXPECT_GT(light, 40) << name;
        save(image, std::string("level-") + name + ".png");
    }
}

} // namespace
