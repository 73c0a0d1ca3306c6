#include "controls/GridView.h"

#include "platform/ui/Shadow.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

#include <cmath>

namespace {
constexpr double shadowBlur = 2;
// How far a line's shadow reaches on either side of it.
const double bandMargin = ui::shadowReach(shadowBlur) + 1;

// The drawing context's own shadow colour: black at a third.
QColor lineShadowColor() {
    return QColor::fromRgbF(0, 0, 0, 1.0f / 3);
}
} // namespace

GridView::GridView(QWidget* parent) : ui::View(parent), levelView_(ui::make<LevelsView>()) {
    levelView_->setBackgroundColor(Qt::transparent);
    addSubview(levelView_);
}

QRectF GridView::phiRect(const QRectF& bounds) {
    const double a = std::min(bounds.width(), bounds.height() / phi);
    const double b = a * phi;
    const QRectF r(bounds.x() + (bounds.width() - a) / 2, bounds.y() + (bounds.height() - b) / 2, a, b);
    const double left = r.right() - (r.height() - r.width());
    const double top = r.bottom() - r.width();
    const double width = (r.height() - r.width()) + r.left() - left;
    const double height = (r.top() + r.width()) - top;
    return QRectF(left, top, width, height);
}

GridView::Lines GridView::lines(GridType type, const QSizeF& size) {
    const double w = size.width();
    const double h = size.height();
    Lines lines;
    switch (type) {
    case GridType::thirds:
        lines.white = {QLineF(0, h / 3, w, h / 3), QLineF(0, 2 * h / 3, w, 2 * h / 3),
                       QLineF(w / 3, 0, w / 3, h), QLineF(2 * w / 3, 0, 2 * w / 3, h)};
        break;
    case GridType::grid: {
        const double cx = w / 2;
        const double cy = h / 2;
        const int ny = static_cast<int>(std::ceil(cy / cellSide)) + 1;
        const int nx = static_cast<int>(std::ceil(cx / cellSide)) + 1;
        const double y0 = cy - cellSide * ny, y1 = cy + cellSide * ny;
        const double x0 = cx - cellSide * nx, x1 = cx + cellSide * nx;
        for (int i = 0; i <= 2 * ny; ++i) {
            const double y = y0 + cellSide * i;
            const QLineF line(x0, y, x1, y);
            if (std::abs(y - cy) < cellSide / 2) lines.red.push_back(line);
            lines.white.push_back(line);
        }
        for (int j = 0; j <= 2 * nx; ++j) {
            const double x = x0 + cellSide * j;
            const QLineF line(x, y0, x, y1);
            if (std::abs(x - cx) < cellSide / 2) lines.red.push_back(line);
            lines.white.push_back(line);
        }
        break;
    }
    case GridType::phi: {
        const QRectF r = phiRect(QRectF(QPointF(0, 0), size));
        lines.white = {QLineF(0, r.top(), w, r.top()), QLineF(0, r.bottom(), w, r.bottom()),
                       QLineF(r.left(), 0, r.left(), h), QLineF(r.right(), 0, r.right(), h)};
        break;
    }
    case GridType::none:
    case GridType::unknown:
        break;
    }
    return lines;
}

QSizeF GridView::levelCellSize(GridType type, const QSizeF& size) {
    if (type == GridType::grid) return QSizeF(2 * cellSide, 2 * cellSide);
    if (type == GridType::phi) return phiRect(QRectF(QPointF(0, 0), size)).size();
    return QSizeF(size.width() / 3, size.height() / 3);
}

void GridView::setGridType(GridType type) {
    gridType_ = type;
    layoutLevelView();
}

void GridView::layoutSubviews() {
    layoutLevelView();
}

void GridView::layoutLevelView() {
    const QSizeF cell = levelCellSize(gridType_, bounds().size());
    const double r = std::hypot(cell.width(), cell.height()) / 2;
    levelView_->setFrameSize(cell);
    const QPointF c = bounds().center();
    levelView_->setFrame(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
}

const QImage& GridView::cachedGrid(const QSizeF& size, double scale) {
    const QSize pixels = (size * scale).toSize();
    if (!cache_.isNull() && cache_.size() == pixels && cacheType_ == gridType_ &&
        cache_.devicePixelRatio() == scale)
        return cache_;
    cache_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    cache_.setDevicePixelRatio(scale);
    cache_.fill(Qt::transparent);
    cacheType_ = gridType_;
    const Lines grid = lines(gridType_, size);
    cacheBands_ = QRegion();
    for (const QLineF& line : grid.white) {
        const QRectF band = QRectF(line.p1(), line.p2())
                                .normalized()
                                .adjusted(-bandMargin, -bandMargin, bandMargin, bandMargin);
        cacheBands_ |= QRectF(band.topLeft() * scale, band.size() * scale).toAlignedRect() & cache_.rect();
    }
    if (grid.white.empty()) return cache_;
    QImage drawn(pixels, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter p(&drawn);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setPen(QPen(redColor(), 1));
        if (!grid.red.empty()) p.drawLines(grid.red.data(), static_cast<int>(grid.red.size()));
        p.setPen(QPen(whiteColor(), 1));
        p.drawLines(grid.white.data(), static_cast<int>(grid.white.size()));
    }
    drawn.setDevicePixelRatio(scale);
    // The lines' own shadow, blurred once per size and type: the cost of a
    // real blur is paid when the grid changes, not at each repaint.
    cache_ = ui::shadowImage(drawn, shadowBlur, lineShadowColor());
    QPainter(&cache_).drawImage(QPointF(0, 0), drawn);
    return cache_;
}

void GridView::draw(QPainter& painter, const QRectF& bounds) {
    if (gridType_ != GridType::thirds && gridType_ != GridType::grid && gridType_ != GridType::phi) return;
    // The device's pixels per point as this painter sees them (a redirected
    // render reports the widget, not the image it draws into).
    const QTransform device = painter.deviceTransform();
    const double scale = std::max(1.0, std::round(std::hypot(device.m11(), device.m12()) * 4) / 4);
    const QImage& grid = cachedGrid(bounds.size(), scale);
    // Only the part being repainted (a level update repaints the level's
    // square): copying the whole picture through the clip costs several
    // times more.
    QRectF area = bounds;
    if (painter.hasClipping()) area &= painter.clipBoundingRect();
    // A repaint of part of the window clips the engine, not the painter.
    if (const QPaintEngine* engine = painter.paintEngine(); engine && !engine->systemClip().isEmpty())
        area &= device.inverted().mapRect(QRectF(engine->systemClip().boundingRect()));
    if (area.isEmpty()) return;
    // Whole pixels of the picture onto whole pixels, and only the bands
    // around the lines: the rest of the picture is clear.
    const QRect pixels = QRectF(area.topLeft() * scale, area.size() * scale).toAlignedRect() & grid.rect();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const QRect& band : cacheBands_.intersected(pixels))
        painter.drawImage(QRectF(QPointF(band.topLeft()) / scale, QSizeF(band.size()) / scale), grid, band);
    painter.restore();
}
