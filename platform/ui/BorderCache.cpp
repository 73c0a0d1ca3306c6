/*
 * Strokes rectangular borders and keeps the results as images for later copying. draw works out
 * how many device pixels a point covers, fetches the matching image through pixels and hands it to
 * drawPixelImage, while image goes through the same lookup but returns a separate copy. On a miss,
 * pixels renders with paint, so cached and direct borders share one geometry. The entry list is
 * kept in order of last use, which makes its back the next one to evict.
 */
#include "platform/ui/BorderCache.h"

#include <cstdio>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Measures how long each unit axis becomes under the transform, so a turn does not count as
// shrinking: a quarter turn at scale 2 has m11 = 0 and m12 = 2, and still gives 2. The larger axis
// wins, and the floor keeps a collapsed transform from giving zero.
double pixelScale(const QPainter& p) {
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    const QTransform& m = p.combinedTransform();
    return dpr * std::max({std::hypot(m.m11(), m.m12()), std::hypot(m.m21(), m.m22()), 1e-3});
}

// Rounding to whole steps lets sizes that differ by floating-point noise share a key: 1.5 points
// at scale 2 becomes 3 * 64 = 192.
long fixed(double v, double unit) {
    return std::lround(v * unit);
}

} // namespace

BorderCache& BorderCache::shared() {
    static BorderCache cache;
    return cache;
}

void BorderCache::paint(QPainter& painter, QSizeF size, double radius, double width, const QColor& color) {
    if (width <= 0 || color.alpha() == 0 || size.isEmpty()) return;
    painter.save();
    QPen pen(color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so the path moves in by half the width to keep the line
    // inside the bounds.
    const double inset = width / 2;
    const QRectF b(QPointF(0, 0), size);
    const QRectF r = b.adjusted(inset, inset, -inset, -inset);
    // The radius describes the outer edge, so the path's radius is smaller by the inset. For 100 x
    // 40 with radius 30 and width 2 it is min(30, 20) - 1 = 19; at zero the corners are drawn
    // square.
    const double rounded = std::max(0.0, std::min(radius, std::min(b.width(), b.height()) / 2) - inset);
    if (rounded > 0)
        painter.drawRoundedRect(r, rounded, rounded);
    else
        painter.drawRect(r);
    painter.restore();
}

QImage BorderCache::image(QSizeF size, double radius, double width, const QColor& color, double scale) {
    // The copy has its own pixels, so the ratio set next does not reach the cached entry.
    QImage image = pixels(size, radius, width, color, scale).copy();
    image.setDevicePixelRatio(scale);
    return image;
}

// The reference points into entries_, so use it before a later miss can evict the entry or clear
// empties the list.
const QImage& BorderCache::pixels(QSizeF size, double radius, double width, const QColor& color,
                                  double scale) {
    const Key key{fixed(size.width() * scale, 64),
                  fixed(size.height() * scale, 64),
                  fixed(radius * scale, 64),
                  fixed(width * scale, 64),
                  color.rgba(),
                  fixed(scale, 1000)};
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key != key) continue;
        ++hits_;
        // Splicing relinks the node without copying the image and leaves the iterator valid for
        // the return below.
        entries_.splice(entries_.begin(), entries_, it);
        return it->image;
    }
    ++misses_;
    // Rounded up so that a fractional edge still has a pixel: 10.2 points at scale 2 is 20.4,
    // which gives 21.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * scale)),
                       static_cast<int>(std::ceil(size.height() * scale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the stroke covers just part of them.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is copied into the list.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        paint(p, size, radius, width, color);
    }
    entries_.push_front({key, image});
    if (entries_.size() > capacity_) entries_.pop_back();
    return entries_.front().image;
}

void BorderCache::draw(QPainter& painter, QSizeF size, double radius, double width, const QColor& color) {
    if (width <= 0 || color.alpha() == 0 || size.isEmpty()) return;
    // A shrunken painter uses a scale 1 image, which drawPixelImage then reduces smoothly.
    const double scale = std::max(1.0, pixelScale(painter));
    drawPixelImage(painter, QRectF(QPointF(0, 0), size), pixels(size, radius, width, color, scale));
}

void drawPixelImage(QPainter& painter, const QRectF& target, const QImage& image) {
    if (image.isNull() || target.isEmpty()) return;
    // When the image was rendered for this spot on the device (no turn, its
    // size the target's in device pixels, give or take the pixel its
    // rendering rounded up) it is copied as it is, snapped to whole pixels:
    // a scaled or smoothed draw goes through the filtering path, several
    // times dearer.
    const QTransform device = painter.deviceTransform();
    const QPointF origin = device.map(target.topLeft());
    // Mirrored, turned and sheared transforms fail here. A 10.2 point target at factor 2 spans
    // 20.4 pixels, so its 21 pixel image is within the tolerance.
    const bool aligned = device.type() <= QTransform::TxScale && device.m11() > 0 && device.m22() > 0 &&
                         std::abs(image.width() - target.width() * device.m11()) <= 1 &&
                         std::abs(image.height() - target.height() * device.m22()) <= 1;
    painter.save();
    if (aligned) {
        const QTransform toDevice = QTransform::fromTranslate(std::round(origin.x()), std::round(origin.y()));
        // The left factor applies first. Multiplying by the inverse cancels the rest of the device
        // mapping, leaving one image pixel per device pixel from the rounded origin.
        painter.setWorldTransform(toDevice * device.inverted() * painter.worldTransform());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QPointF(0, 0), image);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, image, QRectF(image.rect()));
    }
    painter.restore();
}

void BorderCache::clear() {
    entries_.clear();
    hits_ = misses_ = 0;
}

} // namespace ui
