// The 3D level's update at the motion rate: the repaint of the level's
// square (238.5 points over the thirds of a 390 by 600 grid, at scale 3)
// beside an empty view of the same size painted the same way, medians of the
// same run. Also checks that an update asks to repaint the level's square
// only.

#include "bench/Timing.h"
#include "controls/GridView.h"
#include "controls/LevelsView.h"

#include <QApplication>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double scale = 3;
constexpr int rounds = 400;

double medianMicroseconds(std::vector<double> samples) {
    return benchtiming::median(std::move(samples));
}

// Paints `view` and what lies under `area` of it into `target`, as a repaint
// of that area does.
void paint(QWidget* view, const QRectF& area, QImage& target) {
    target.fill(Qt::transparent);
    view->render(&target, QPoint(), QRegion(area.toAlignedRect()), QWidget::DrawChildren);
}

class PaintSpy : public QObject {
public:
    QRect united;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) united |= static_cast<QPaintEvent*>(event)->rect();
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    auto* window = ui::make<ui::View>();
    window->setFrame({0, 0, 390, 600});
    auto* grid = ui::make<GridView>();
    window->addSubview(grid);
    grid->setFrame({0, 0, 390, 600});
    grid->setGridType(GridType::thirds);
    window->show();
    window->layoutIfNeeded();
    LevelsView* level = grid->levelView();
    const QRectF square = level->frame();

    auto* empty = ui::make<ui::View>();
    empty->setFrame(QRectF(QPointF(0, 0), square.size()));
    empty->layoutIfNeeded();

    QImage target((square.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(scale);

    std::vector<double> levelTimes, emptyTimes;
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < rounds; ++i) {
        // A hand that is never quite still: the roll wanders by a few degrees.
        const double roll = (i % 40 - 20) * 0.25 * M_PI / 180;
        level->setGravity({-std::sin(roll), -std::cos(roll), 0.05});
        auto t0 = Clock::now();
        paint(grid, square, target);
        auto t1 = Clock::now();
        paint(empty, QRectF(QPointF(0, 0), square.size()), target);
        auto t2 = Clock::now();
        levelTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        emptyTimes.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    const double levelUs = medianMicroseconds(levelTimes);
    const double emptyUs = medianMicroseconds(emptyTimes);
    // On a busy machine the neighbouring pair is the fairer comparison.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < levelTimes.size(); ++i)
        ratios.push_back(levelTimes[i] / emptyTimes[i]);
    const double pairRatio = medianMicroseconds(ratios);
    const double bestLevel = *std::min_element(levelTimes.begin(), levelTimes.end());
    const double bestEmpty = *std::min_element(emptyTimes.begin(), emptyTimes.end());

    // What an update asks to repaint.
    app.processEvents();
    PaintSpy spy;
    grid->installEventFilter(&spy);
    level->setGravity({-0.1, -0.99, 0});
    level->setNeedsDisplay();
    app.processEvents();
    const QRect asked = spy.united;
    const bool onlyTheLevel = !asked.isEmpty() && square.toAlignedRect().contains(asked);

    std::printf("level repaint (%.1f pt square at scale %.0f): median %.1f us\n", square.width(), scale,
                levelUs);
    std::printf("empty view of that size, painted alike:      median %.1f us\n", emptyUs);
    std::printf(
        "ratio of medians %.1fx, median of paired ratios %.1fx, of the fastest rounds %.1fx (%.0f / %.0f us)"
        " (goal: at most 20x)\n",
        levelUs / emptyUs, pairRatio, bestLevel / bestEmpty, bestLevel, bestEmpty);
    std::printf("share of the 0.1 s motion interval: %.2f %% (median)\n", levelUs / 1e5 * 100);
    std::printf("an update repaints the grid in (%d,%d %dx%d): %s\n", asked.x(), asked.y(), asked.width(),
                asked.height(), onlyTheLevel ? "only the level's square" : "MORE than the level's square");
    delete empty;
    delete window;
    return onlyTheLevel ? 0 : 1;
}
