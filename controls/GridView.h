#pragma once
// The composition grid over the viewfinder (thirds, a square grid of
// 50-point cells with red-marked centre lines, or the golden-ratio lines)
// and, inside it, the 3D level, sized around the grid's centre cell. The
// grid is painted once per size and type into an image, so a level update,
// which repaints only the level's square, costs one image copy below it.
// Main thread only.

#include "controls/LevelsView.h"
#include "controls/options/GridType.h"
#include "platform/ui/View.h"

#include <QImage>
#include <QLineF>
#include <QRegion>

#include <vector>

class GridView : public ui::View {
    Q_OBJECT
public:
    static constexpr double cellSide = 50;
    static constexpr double phi = 1.618;
    static QColor whiteColor() { return QColor::fromRgbF(1, 1, 1, 0.5f); }
    static QColor redColor() { return QColor::fromRgbF(1, 0, 0, 0.5f); }

    /// The lines of a grid in a view of `size`: `red` are stroked first and
    /// every line of `white` over them (the centre lines are in both).
    struct Lines {
        std::vector<QLineF> white;
        std::vector<QLineF> red;
    };
    static Lines lines(GridType type, const QSizeF& size);
    /// The golden-ratio centre cell.
    static QRectF phiRect(const QRectF& bounds);
    /// The cell the level is drawn around.
    static QSizeF levelCellSize(GridType type, const QSizeF& size);

    explicit GridView(QWidget* parent = nullptr);

    LevelsView* levelView() const { return levelView_; }
    GridType gridType() const { return gridType_; }
    /// Stores the type and sizes the level for it; the caller asks for the
    /// redraw.
    void setGridType(GridType type);

    void layoutSubviews() override;

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    void layoutLevelView();
    const QImage& cachedGrid(const QSizeF& size, double scale);

    LevelsView* levelView_;
    GridType gridType_ = GridType::none;
    QImage cache_;
    /// The parts of cache_ that are not clear, in its pixels.
    QRegion cacheBands_;
    GridType cacheType_ = GridType::unknown;
};
