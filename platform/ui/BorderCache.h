#pragma once
// Views' borders drawn from images kept per size, corner radius, width,
// colour and pixel scale, so that a ring or a rounded frame is rasterised
// once and then only copied (an antialiased stroke of a rounded rectangle is
// several times dearer than the copy). The cache keeps the most recently
// used borders up to a small limit. Main thread only, like painting.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSizeF>

#include <cstddef>
#include <list>
#include <tuple>

namespace ui {

class BorderCache {
public:
    static constexpr std::size_t defaultCapacity = 64;

    explicit BorderCache(std::size_t capacity = defaultCapacity) : capacity_(capacity) {}

    /// The interface's cache.
    static BorderCache& shared();

    /// Draws the border of a view of `size` points at the painter's origin:
    /// a line of `width` inside the bounds, corners rounded by `radius`
    /// (capped at half the shorter side). Nothing for a zero width or a
    /// clear colour.
    void draw(QPainter& painter, QSizeF size, double radius, double width, const QColor& color);

    /// The border image itself, `scale` pixels per point.
    QImage image(QSizeF size, double radius, double width, const QColor& color, double scale);

    /// Draws the border straight onto the painter, without a cache.
    static void paint(QPainter& painter, QSizeF size, double radius, double width, const QColor& color);

    std::size_t size() const { return entries_.size(); }
    std::size_t hits() const { return hits_; }
    std::size_t misses() const { return misses_; }
    void clear();

private:
    // Sizes, radius and width in 1/64 pixel, the scale in 1/1000.
    using Key = std::tuple<long, long, long, long, QRgb, long>;
    struct Entry {
        Key key;
        QImage image;
    };

    /// The cached border in device pixels (scale 1).
    const QImage& pixels(QSizeF size, double radius, double width, const QColor& color, double scale);

    std::size_t capacity_;
    std::list<Entry> entries_; // most recently used first
    std::size_t hits_ = 0;
    std::size_t misses_ = 0;
};

/// Draws `image`, rendered for the device's pixels, into `target`: copied
/// pixel for pixel when it lines up with the device, else scaled smoothly.
/// The image's own device pixel ratio is not read.
void drawPixelImage(QPainter& painter, const QRectF& target, const QImage& image);

} // namespace ui
