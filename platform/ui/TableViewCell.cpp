/*
 * Keeps a row's views in a transparent content view and paints the chevron and separator on the
 * cell itself. The accessory type sets the content view's width, and both layout and height
 * measuring take that width from contentWidth, so text is measured at the width it is shown in.
 */
#include "platform/ui/TableViewCell.h"

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

#include <QPainter>

#include <algorithm>

namespace ui {

namespace {
constexpr double kChevronWidth = 7;
constexpr double kChevronHeight = 12;
constexpr double kChevronTrailing = 16;
} // namespace

TableViewCell::TableViewCell(std::string reuseIdentifier, QWidget* parent)
    : View(parent), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(darkCellBackground());
    content_ = new View(this);
    content_->setBackgroundColor(Qt::transparent);
    addSubview(content_);
}

// Asking for the label creates it, and from then on heightForWidth measures text instead of
// returning the default height.
Label* TableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = new Label(content_);
        textLabel_->setFont(systemFont(17));
        textLabel_->setTextColor(Qt::white);
        content_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

void TableViewCell::setLayoutMargins(QMarginsF margins) {
    margins_ = margins;
    setNeedsLayout();
}

QRectF TableViewCell::layoutMarginsRect() const {
    return content_->bounds().marginsRemoved(margins_);
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    accessory_ = type;
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setSeparatorVisible(bool visible) {
    // The table sets this for every row at each layout, so an unchanged value must not cause a
    // repaint.
    if (visible == separator_) return;
    separator_ = visible;
    setNeedsDisplay();
}

double TableViewCell::contentWidth(double width) const {
    return std::max(0.0, width - (accessory_ == TableViewCellAccessoryType::none ? 0 : accessoryWidth));
}

// In a cell 320 wide without an accessory, the default margins leave 288 for the text. Text 50
// high gives 50 + 8 + 8 = 66, while text 20 high gives 36 and is raised to 44.
double TableViewCell::heightForWidth(double width) const {
    if (!textLabel_) return defaultRowHeight;
    const double w = contentWidth(width) - margins_.left() - margins_.right();
    return std::max(defaultRowHeight,
                    textLabel_->sizeThatFits(QSizeF(w, 0)).height() + margins_.top() + margins_.bottom());
}

void TableViewCell::layoutSubviews() {
    const QRectF b = bounds();
    // Must come before the label is placed, because layoutMarginsRect reads the content view's
    // bounds.
    content_->setFrame(QRectF(0, 0, contentWidth(b.width()), b.height()));
    if (textLabel_) textLabel_->setFrame(layoutMarginsRect());
}

void TableViewCell::draw(QPainter& painter, const QRectF& bounds) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (accessory_ == TableViewCellAccessoryType::disclosureIndicator) {
        // At a right edge of 320 the chevron runs from 297 to 304, inside the 34 points
        // contentWidth keeps free.
        const double x = bounds.right() - kChevronTrailing - kChevronWidth;
        const double y = bounds.center().y();
        QPen pen(QColor(110, 110, 115), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        const QPointF points[] = {
            {x, y - kChevronHeight / 2}, {x + kChevronWidth, y}, {x, y + kChevronHeight / 2}};
        painter.drawPolyline(points, 3);
    }
    if (separator_) {
        painter.setPen(QPen(QColor(84, 84, 88, 153), 0.5));
        // Raised by half the pen's width, so the whole 0.5 point line falls inside the cell.
        painter.drawLine(QPointF(separatorInset, bounds.bottom() - 0.25),
                         QPointF(bounds.right(), bounds.bottom() - 0.25));
    }
    painter.restore();
}

} // namespace ui
