/*
 * Compares borders drawn through the cache, and by a view, with the same border stroked directly.
 * Two measures work together: the largest difference of one channel finds misplaced pixels, and
 * the summed alpha finds a border that is slightly too thick or thin overall. Hit and miss counts
 * show which borders share an entry and when one is dropped. The last test checks pixel by pixel
 * how an image is placed when it lines up with the device pixels and when it is turned.
 */
#include "platform/ui/BorderCache.h"
#include "platform/ui/View.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ui;

namespace {

// A transparent image measured in points: 120 by 90 at scale 3 has 360 by 270 pixels. The pixel
// ratio lets a painter on it work in points.
QImage canvas(QSize points, double scale) {
    QImage image(QSize(static_cast<int>(points.width() * scale), static_cast<int>(points.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised memory, which would spoil the comparisons.
    image.fill(Qt::transparent);
    return image;
}

/// The largest difference of any channel of any pixel.
int largestDifference(const QImage& a, const QImage& b) {
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // QImage gives the colour with alpha divided out again, so a faint edge pixel can
            // differ strongly in colour although it hardly shows.
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

// Measures the covered area weighted by opacity. An opaque square of 30 by 30 pixels gives 900
// times 255, or 229500.
double totalAlpha(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y));
    return sum;
}

TEST(BorderCacheTest, ACachedBorderLooksLikeOneStrokedDirectly) {
    // Lengths are in points and the scale is pixels per point. A radius of half the size, as with
    // 81 and 40.5, makes the border a full circle.
    struct Case {
        QSizeF size;
        double radius, width;
        QColor color;
        QPointF offset;
        double scale;
    };
    const Case cases[] = {{{81, 81}, 40.5, 4, QColor::fromRgbF(1, 1, 1, 0.5f), {18, 0}, 3},
                          {{44, 30}, 10, 0.7, QColor(255, 59, 48, 128), {3, 5}, 2},
                          {{60, 40}, 0, 1, Qt::red, {0.5, 0.5}, 2},
                          {{60, 40}, 0, 2, Qt::red, {3, 5}, 2},
                          {{60, 40}, 0, 2, Qt::red, {0, 0}, 2},
                          {{81, 81}, 40.5, 4, QColor::fromRgbF(1, 1, 1, 0.5f), {0, 0}, 3}};
    for (const Case& c : cases) {
        // A new cache for each case, so the image drawn was rendered for that case.
        BorderCache cache;
        QImage cached = canvas({120, 90}, c.scale);
        // Stroked in device pixels, as the cache renders its images.
        QImage direct = cached.copy();
        // With a ratio of 1 the painter works in pixels, and the scale set below brings it back to
        // points. The ratio is restored before comparing.
        direct.setDevicePixelRatio(1);
        {
            QPainter p(&direct);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(c.scale, c.scale);
            p.translate(c.offset);
            BorderCache::paint(p, c.size, c.radius, c.width, c.color);
        }
        {
            QPainter p(&cached);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(c.offset);
            cache.draw(p, c.size, c.radius, c.width, c.color);
        }
        // Straight edges come out exactly at a whole-pixel offset; curves are
        // flattened a little differently on a canvas of another size, which
        // moves a few edge pixels' coverage; a half-pixel offset resamples.
        direct.setDevicePixelRatio(c.scale);
        const bool curved = c.radius > 0;
        EXPECT_LE(largestDifference(direct, cached), c.offset.x() == 0.5 ? 140
                                                     : curved            ? 64
                                                                         : 2)
            << c.size.width();
        // The per-pixel limits for curves are wide, so the total must also agree within 2 percent.
        EXPECT_NEAR(totalAlpha(cached), totalAlpha(direct), 0.02 * totalAlpha(direct)) << c.size.width();
    }
}

TEST(BorderCacheTest, EachSizeRadiusWidthColourAndScaleIsKeptOnce) {
    // Room for three borders, so that the fourth pushes one out.
    BorderCache cache(3);
    QImage image = canvas({100, 100}, 2);
    QPainter p(&image);
    cache.draw(p, {50, 50}, 25, 4, Qt::white);
    cache.draw(p, {50, 50}, 25, 4, Qt::white);
    EXPECT_EQ(cache.misses(), 1u);
    EXPECT_EQ(cache.hits(), 1u);
    // Three more borders, each differing from the first in one property: colour, radius or width.
    // Together they make four misses, and the first border, unused since its hit, is dropped.
    cache.draw(p, {50, 50}, 25, 4, Qt::red);
    cache.draw(p, {50, 50}, 20, 4, Qt::white);
    cache.draw(p, {50, 50}, 25, 2, Qt::white);
    EXPECT_EQ(cache.misses(), 4u);
    EXPECT_EQ(cache.size(), 3u) << "the least recently used went";
    // Misses again, which shows that this was the border dropped.
    cache.draw(p, {50, 50}, 25, 4, Qt::white);
    EXPECT_EQ(cache.misses(), 5u);
    // Nothing to draw: no entry.
    cache.draw(p, {50, 50}, 25, 0, Qt::white);
    cache.draw(p, {50, 50}, 25, 4, Qt::transparent);
    EXPECT_EQ(cache.misses(), 5u);
    // The last argument is the scale: 50 points at scale 2 give 100 pixels.
    const QImage ring = cache.image({50, 50}, 25, 4, Qt::white, 2);
    EXPECT_EQ(ring.size(), QSize(100, 100));
    EXPECT_DOUBLE_EQ(ring.devicePixelRatio(), 2);
}

TEST(BorderCacheTest, AViewPaintsItsBorderAsBefore) {
    auto* view = make<View>();
    view->setFrame({0, 0, 40, 40});
    view->setCornerRadius(20);
    view->setBorderWidth(4);
    view->setBorderColor(Qt::white);
    const QImage rendered = view->renderImage(3);
    QImage expected = canvas({40, 40}, 3);
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::Antialiasing);
        BorderCache::paint(p, {40, 40}, 20, 4, Qt::white);
    }
    // The border is a full circle, so the wide limit for curves applies here too.
    EXPECT_LE(largestDifference(rendered, expected), 64);
    EXPECT_NEAR(totalAlpha(rendered), totalAlpha(expected), 0.01 * totalAlpha(expected));
    // The view was never added to a window, so the test deletes it itself.
    delete view;
}

TEST(BorderCacheTest, APixelImageIsCopiedWhenItLinesUpAndScaledWhenTurned) {
    // 30 pixels are drawn into 10 points at scale 3, so source and device pixels match one to one.
    QImage square(30, 30, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::red);
    QImage aligned = canvas({40, 40}, 3);
    {
        QPainter p(&aligned);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        drawPixelImage(p, QRectF(5, 5, 10, 10), square);
    }
    // The square starts at 5 points, pixel 15, and ends with pixel 44. Pure red up to the edge and
    // nothing beyond it means no blending, although smooth scaling is switched on.
    EXPECT_EQ(aligned.pixel(15, 15), QColor(Qt::red).rgba());
    EXPECT_EQ(aligned.pixel(44, 44), QColor(Qt::red).rgba());
    EXPECT_EQ(aligned.pixel(45, 45), 0u);
    EXPECT_EQ(aligned.pixel(14, 14), 0u);

    QImage turned = canvas({40, 40}, 3);
    {
        QPainter p(&turned);
        p.translate(20, 20);
        p.rotate(45);
        drawPixelImage(p, QRectF(-5, -5, 10, 10), square);
    }
    EXPECT_EQ(turned.pixel(60, 60), QColor(Qt::red).rgba()) << "the centre";
    // Half the diagonal is 15 times 1.414, about 21 pixels, so 18 to the right is inside the
    // diamond. It would be outside an unturned square, which reaches 15.
    EXPECT_EQ(turned.pixel(60 + 18, 60), QColor(Qt::red).rgba()) << "a corner of the diamond";
    // The reverse check: an unturned square would cover this point, but 14 + 14 = 28 lies beyond
    // the diamond's 21.
    EXPECT_EQ(turned.pixel(60 + 14, 60 + 14), 0u) << "outside the turned square";
}

} // namespace
