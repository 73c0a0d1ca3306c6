/*
 * Spreads coverage values with repeated box averages and writes them out as tinted, premultiplied
 * pixels. shadowImage takes the alpha of a whole picture, blurs its rows and then its columns, and
 * tints the result. drawLineShadow needs no picture: it blurs one profile along the stroke and one
 * across it, and multiplies the two for each pixel. Both get their radius from shadowBlurRadius
 * and blur through blurLine, so strokes and images soften alike at the same scale.
 */
#include "platform/ui/Shadow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui {

namespace {

// The margins in shadowReach and drawLineShadow are computed from this count, so they follow when
// it changes.
constexpr int passes = 3;

// One box blur of `radius` along a line of `n` values `stride` apart.
void boxPass(float* values, int n, int stride, int radius, std::vector<float>& out) {
    out.resize(static_cast<std::size_t>(n));
    float sum = 0;
    // The sum starts as the window around value 0; places before the line count as zero. The
    // divisor stays the full window width, so values fade towards the ends: 0 3 0 with radius 1
    // becomes 1 1 1.
    for (int i = 0; i <= radius && i < n; ++i)
        sum += values[i * stride];
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    for (int i = 0; i < n; ++i) {
        // Results go to a separate buffer because the running sum still has to subtract the
        // unblurred values behind it.
        out[static_cast<std::size_t>(i)] = sum * norm;
        const int add = i + radius + 1;
        const int sub = i - radius;
        if (add < n) sum += values[add * stride];
        if (sub >= 0) sum -= values[sub * stride];
    }
    for (int i = 0; i < n; ++i)
        values[i * stride] = out[static_cast<std::size_t>(i)];
}

void blurLine(float* values, int n, int stride, int radius, std::vector<float>& scratch) {
    for (int k = 0; k < passes; ++k)
        boxPass(values, n, stride, radius, scratch);
}

// The coverage of [start, start + length) over the pixels of a line.
std::vector<float> coverage(int n, double start, double length) {
    std::vector<float> line(static_cast<std::size_t>(n), 0.0f);
    const double end = start + length;
    for (int i = 0; i < n; ++i) {
        // The overlap of pixel i with the span, negative when they do not meet. A start of 1 and a
        // length of 1.5 give 0, 1, 0.5.
        const double covered = std::min<double>(i + 1, end) - std::max<double>(i, start);
        if (covered > 0) line[static_cast<std::size_t>(i)] = static_cast<float>(covered);
    }
    return line;
}

QRgb tinted(const QColor& color, float alpha) {
    const int a = static_cast<int>(std::clamp(alpha, 0.0f, 1.0f) * 255 + 0.5f);
    return qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
}

} // namespace

int shadowBlurRadius(double blur, double scale) {
    // Half the blur, in whole pixels: 8 points at scale 2 give a radius of 8. A negative blur
    // counts as none.
    return static_cast<int>(std::lround(std::max(0.0, blur) * scale / 2));
}

// A blur of 10 gives 15 + 1 = 16 points; the extra point leaves room for rounding.
double shadowReach(double blur) {
    // Three passes of radius blur/2 each.
    return std::ceil(passes * std::max(0.0, blur) / 2) + 1;
}

QImage shadowImage(const QImage& content, double blur, const QColor& color) {
    const int w = content.width();
    const int h = content.height();
    QImage shadow(content.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(content.devicePixelRatio());
    if (w == 0 || h == 0) return shadow;
    const QImage source = content.format() == QImage::Format_ARGB32_Premultiplied
                              ? content
                              : content.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<float> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[static_cast<std::size_t>(y) * w + x] = static_cast<float>(qAlpha(line[x])) / 255.0f;
    }
    const int radius = shadowBlurRadius(blur, content.devicePixelRatio());
    if (radius > 0) {
        std::vector<float> scratch;
        // A box blur splits into two directions, so rows and then columns give the full blur. A
        // column's next value lies w further on in the array, hence the stride.
        for (int y = 0; y < h; ++y)
            blurLine(alpha.data() + static_cast<std::size_t>(y) * w, w, 1, radius, scratch);
        for (int x = 0; x < w; ++x)
            blurLine(alpha.data() + x, h, w, radius, scratch);
    }
    const float base = static_cast<float>(color.alphaF());
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = tinted(color, alpha[static_cast<std::size_t>(y) * w + x] * base);
    }
    return shadow;
}

void drawLineShadow(QPainter& painter, const QLineF& line, double width, double blur, const QColor& color,
                    double scale) {
    const double length = line.length();
    if (length <= 0 || width <= 0 || scale <= 0 || color.alpha() == 0) return;
    const int radius = shadowBlurRadius(blur, scale);
    // In pixels: a radius of 4 spreads 4 further in each pass, 12 in all, plus one spare.
    const int reach = passes * radius + 1;
    // Along the line and across it, each blurred on its own.
    const double along = length * scale;
    const double across = width * scale;
    // The stroke with a margin at both ends, so the fade is not cut: 10 points at scale 2 with a
    // reach of 13 need 20 + 26 = 46 pixels.
    const int n = static_cast<int>(std::ceil(along)) + 2 * reach;
    const int m = static_cast<int>(std::ceil(across)) + 2 * reach;
    std::vector<float> f = coverage(n, reach, along);
    std::vector<float> g = coverage(m, reach, across);
    if (radius > 0) {
        std::vector<float> scratch;
        blurLine(f.data(), n, 1, radius, scratch);
        blurLine(g.data(), m, 1, radius, scratch);
    }
    QImage shadow(n, m, QImage::Format_ARGB32_Premultiplied);
    const float base = static_cast<float>(color.alphaF());
    // Premultiplied: each channel is the colour's share of the alpha.
    const float r = static_cast<float>(color.redF()), gr = static_cast<float>(color.greenF()),
                b = static_cast<float>(color.blueF());
    for (int y = 0; y < m; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        // Takes in the colour's alpha and the 0 to 255 range once per row, leaving one
        // multiplication per pixel for the alpha.
        const float gy = g[static_cast<std::size_t>(y)] * base * 255;
        for (int x = 0; x < n; ++x) {
            // Capped because qRgba keeps just the low eight bits, so a value rounded up to 256
            // would wrap to 0.
            const float a = std::min(255.0f, f[static_cast<std::size_t>(x)] * gy);
            row[x] = qRgba(static_cast<int>(a * r + 0.5f), static_cast<int>(a * gr + 0.5f),
                           static_cast<int>(a * b + 0.5f), static_cast<int>(a + 0.5f));
        }
    }
    shadow.setDevicePixelRatio(scale);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(line.p1());
    // QLineF counts angles anticlockwise and the painter turns clockwise, hence the minus. After
    // this, x runs along the stroke from p1.
    painter.rotate(-line.angle());
    // Moves the image back by its margin, so the stroke starts at p1 and is centred on the line.
    // With a width of 4 points, scale 2 and a reach of 13, the corner is at (-6.5, -8.5).
    painter.drawImage(QPointF(-reach / scale, -(across / 2 + reach) / scale), shadow);
    painter.restore();
}

} // namespace ui
