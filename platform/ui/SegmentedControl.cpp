/*
 * Keeps a row of titles and one selected index, and maps both to cells of equal width. The drawing
 * and the hit test work from the same width, the current bounds divided by the number of segments,
 * so a tap lands on the segment seen under it. A touch that ends inside goes through segmentAt,
 * changes the selection and sends valueChanged. Changes made from code redraw the control but send
 * no action.
 */
#include "platform/ui/SegmentedControl.h"

#include "platform/ui/Font.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace ui {

namespace {
constexpr double kSegmentPadding = 12;
constexpr double kSelectedInset = 2;
} // namespace

SegmentedControl::SegmentedControl(QWidget* parent)
    : Control(parent), font_(systemFont(13, FontWeight::medium)) {}

void SegmentedControl::insertSegment(const QString& title, int index, bool) {
    index = std::clamp(index, 0, numberOfSegments());
    titles_.insert(titles_.begin() + index, title);
    // Inserting at or before the selection moves it along, so the same title stays selected: with
    // 1 selected, an insert at 0 makes it 2. noSegment stays as it is, since the clamped index is
    // at least 0.
    if (selected_ >= index) ++selected_;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

QString SegmentedControl::titleForSegment(int index) const {
    if (index < 0 || index >= numberOfSegments()) return {};
    return titles_[static_cast<std::size_t>(index)];
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    selected_ = index >= 0 && index < numberOfSegments() ? index : noSegment;
    setNeedsDisplay();
}

QRectF SegmentedControl::segmentRect(int index) const {
    if (index < 0 || index >= numberOfSegments()) return {};
    const double w = bounds().width() / numberOfSegments();
    return QRectF(w * index, 0, w, bounds().height());
}

int SegmentedControl::segmentAt(QPointF point) const {
    if (!bounds().contains(point) || titles_.empty()) return noSegment;
    const int index = static_cast<int>(point.x() / (bounds().width() / numberOfSegments()));
    // The right edge counts as inside the bounds: at a width of 300 with three segments, x = 300
    // gives 3 and is pulled back to 2.
    return std::clamp(index, 0, numberOfSegments() - 1);
}

QSizeF SegmentedControl::intrinsicContentSize() const {
    const QFontMetricsF metrics(font_);
    double widest = 0;
    for (const QString& t : titles_)
        widest = std::max(widest, metrics.horizontalAdvance(t));
    // The widest title sets the width of the whole row: 40 points of text in three segments ask
    // for (40 + 24) * 3 = 192.
    return QSizeF((widest + 2 * kSegmentPadding) * numberOfSegments(), height);
}

void SegmentedControl::touchesEnded(const Touches& touches) {
    const bool inside = !touches.empty() && bounds().contains(touches.front().location(this));
    QPointF at;
    if (!touches.empty()) at = touches.front().location(this);
    Control::touchesEnded(touches);
    if (!inside) return;
    const int index = segmentAt(at);
    if (index == noSegment || index == selected_) return;
    selected_ = index;
    setNeedsDisplay();
    sendActions(ControlEvent::valueChanged);
}

void SegmentedControl::draw(QPainter& painter, const QRectF& bounds) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(118, 118, 128, 61));
    painter.drawRoundedRect(bounds, 8, 8);
    if (selected_ != noSegment) {
        painter.setBrush(QColor(99, 99, 102));
        painter.drawRoundedRect(
            segmentRect(selected_).adjusted(kSelectedInset, kSelectedInset, -kSelectedInset, -kSelectedInset),
            7, 7);
    }
    painter.setFont(font_);
    for (int i = 0; i < numberOfSegments(); ++i) {
        // Dividers stand just between two unselected neighbours: with four segments and 1
        // selected, the one line left is before segment 3.
        if (i > 0 && i != selected_ && i - 1 != selected_) {
            painter.setPen(QColor(142, 142, 147, 90));
            const double x = segmentRect(i).left();
            painter.drawLine(QPointF(x, bounds.top() + 8), QPointF(x, bounds.bottom() - 8));
        }
        painter.setPen(Qt::white);
        painter.drawText(segmentRect(i), Qt::AlignCenter, titles_[static_cast<std::size_t>(i)]);
    }
    painter.restore();
}

} // namespace ui
