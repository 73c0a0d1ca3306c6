/*
 * Paints a finished layout with QPainter, taking the items in order so that later ones cover
 * earlier ones. renderLayout makes a transparent image, scales its painter from points to pixels
 * and hands it to drawLayout, which works in points and passes text items to drawText. Pen and
 * brush carry over from one item to the next, so a case that draws a shape sets both itself, while
 * drawText restores the state it changes. Link items leave no mark unless the options ask for
 * outlines.
 */
#include "platform/widgetkit/WidgetRenderer.h"

#include <QPainterPath>
#include <QPen>

#include <cmath>

namespace widgetkit {

namespace {

Qt::PenCapStyle qtCap(LineCap c) {
    return c == LineCap::butt ? Qt::FlatCap : c == LineCap::round ? Qt::RoundCap : Qt::SquareCap;
}
Qt::PenJoinStyle qtJoin(LineJoin j) {
    return j == LineJoin::miter ? Qt::MiterJoin : j == LineJoin::round ? Qt::RoundJoin : Qt::BevelJoin;
}

void drawText(QPainter& painter, const LayoutItem& item) {
    painter.save();
    painter.setFont(item.font);
    painter.setPen(item.color);
    const double k = item.fontScale;
    const QFontMetricsF metrics(item.font);
    for (std::size_t i = 0; i < item.lines.size(); ++i) {
        // The advance is measured at the reference size, so it is scaled before aligning: an
        // advance of 120 at scale 0.5 is 60 wide, and centred in a frame of 100 it starts 20 in.
        const double width = textAdvance(item.font, item.lines[i]) * k;
        double x = item.frame.x();
        if (item.alignment == TextAlignment::center)
            x += (item.frame.width() - width) / 2;
        else if (item.alignment == TextAlignment::trailing)
            x += item.frame.width() - width;
        const double y = item.frame.y() + item.lineHeight * i;
        painter.save();
        // Translating before scaling keeps x and y in layout units. Only the glyphs and the ascent
        // shrink: an ascent of 16 at scale 0.5 puts the baseline 8 below the line's top.
        painter.translate(x, y);
        painter.scale(k, k);
        painter.drawText(QPointF(0, metrics.ascent()), item.lines[i]);
        painter.restore();
    }
    painter.restore();
}

} // namespace

void drawLayout(QPainter& painter, const WidgetLayout& layout, const ExtensionResources& resources,
                const RenderOptions& options) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (layout.containerBackground())
        painter.fillRect(QRectF(QPointF(), layout.size()), *layout.containerBackground());
    for (const LayoutItem& item : layout.items()) {
        switch (item.kind) {
        case LayoutItem::Kind::fill:
            painter.fillRect(item.frame, item.color);
            break;
        case LayoutItem::Kind::circle: {
            // The shorter side sets the diameter: a 40 by 20 frame gets a circle of 20, with 10
            // free on either side.
            const double d = std::min(item.frame.width(), item.frame.height());
            QRectF circle(0, 0, d, d);
            circle.moveCenter(item.frame.center());
            if (item.filled) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(item.color);
                painter.drawEllipse(circle);
            }
            if (item.strokeColor) {
                // Stroked on the path: half the line lies outside the circle.
                QPen pen(*item.strokeColor, item.stroke.lineWidth, Qt::SolidLine, qtCap(item.stroke.lineCap),
                         qtJoin(item.stroke.lineJoin));
                pen.setMiterLimit(item.stroke.miterLimit);
                // Qt counts dashes in pen widths, so a dash of 6 on a line of 2 becomes 3. The
                // width check also keeps the division from meeting zero.
                if (!item.stroke.dash.empty() && item.stroke.lineWidth > 0) {
                    QList<qreal> dashes;
                    for (double d2 : item.stroke.dash)
                        dashes << d2 / item.stroke.lineWidth;
                    pen.setDashPattern(dashes);
                }
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(circle);
            }
            break;
        }
        case LayoutItem::Kind::image:
            resources.drawImage(painter, item.name, item.frame, item.color);
            break;
        case LayoutItem::Kind::text:
            drawText(painter, item);
            break;
        case LayoutItem::Kind::link:
            if (options.outlineLinks) {
                painter.setPen(QPen(QColor(0, 255, 255), 1, Qt::DashLine));
                painter.setBrush(Qt::NoBrush);
                // Half a point inward keeps the one-point line within the link's frame.
                painter.drawRect(item.frame.adjusted(0.5, 0.5, -0.5, -0.5));
            }
            break;
        }
    }
}

QImage renderLayout(const WidgetLayout& layout, const ExtensionResources& resources, double scale,
                    const RenderOptions& options) {
    QImage image((layout.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    drawLayout(painter, layout, resources, options);
    painter.end();
    return image;
}

} // namespace widgetkit
