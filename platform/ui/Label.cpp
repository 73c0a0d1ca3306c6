#include "platform/ui/Label.h"

#include "platform/ui/Font.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace ui {

namespace {
// How far past its width the line breaker may fill a line (see layoutLines).
constexpr double kBreakSlack = 0.5;
} // namespace

Label::Label(QWidget* parent) : View(parent), font_(systemFont(17)) {
    setUserInteractionEnabled(false);
}

void Label::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Label::setFont(const QFont& font) {
    font_ = font;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Label::setTextColor(const QColor& color) {
    textColor_.set(this, "textColor", color, [this] { setNeedsDisplay(); });
}

void Label::setTextAlignment(Qt::Alignment alignment) {
    alignment_ = alignment & Qt::AlignHorizontal_Mask;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
    lines_ = std::max(0, lines);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

std::vector<Label::Line> Label::layoutLines(double width, int maxLines, bool* cut) const {
    std::vector<Line> lines;
    if (cut) *cut = false;
    if (text_.isEmpty()) return lines;
    const bool unlimitedWidth = width <= 0 || maxLines == 1;
    // Half a point of slack: the line breaker and the measuring differ by a
    // fraction, and a word measured to fit must not be broken.
    const double lineWidth = unlimitedWidth ? 1e7 : width + kBreakSlack;
    QString text = text_;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetricsF metrics(font_);
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(lineWidth);
        const bool last = maxLines > 0 && static_cast<int>(lines.size()) + 1 == maxLines;
        const int start = line.textStart();
        if (last && start + line.textLength() < text.size()) {
            // The rest does not fit: elide it into this line.
            QString rest = text.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, unlimitedWidth ? 1e7 : width);
            if (cut) *cut = elided != rest;
            lines.push_back({elided, metrics.horizontalAdvance(elided)});
            break;
        }
        QString part = text.mid(start, line.textLength());
        while (!part.isEmpty() && (part.back().isSpace() || part.back() == QChar::LineSeparator))
            part.chop(1);
        // The breaker's own width: the font metrics' advance can be a little
        // less, and a label sized to it would then break the word.
        lines.push_back({part, std::max(line.naturalTextWidth(), metrics.horizontalAdvance(part))});
        if (last) break;
    }
    layout.endLayout();
    return lines;
}

QSizeF Label::intrinsicContentSize() const {
    if (text_.isEmpty()) return QSizeF(0, 0);
    return sizeThatFits(QSizeF(0, 0));
}

QSizeF Label::sizeThatFits(QSizeF size) const {
    if (text_.isEmpty()) return QSizeF(0, 0);
    const std::vector<Line> lines = layoutLines(size.width(), lines_);
    double w = 0;
    for (const Line& l : lines)
        w = std::max(w, l.width);
    const double h = lineHeight(font_) * static_cast<double>(lines.size());
    return QSizeF(std::ceil(w), std::ceil(h));
}

std::vector<Label::Line> Label::drawnLines(const QRectF& bounds, bool* cut) const {
    const double lh = lineHeight(font_);
    // Only the lines the height holds are drawn (always one), the last of
    // them elided, so that a label given less room than its text asks for
    // never writes over its neighbours.
    const int fitting = std::max(1, static_cast<int>(std::floor(bounds.height() / lh + 1e-6)));
    const int maxLines = lines_ == 0 ? fitting : std::min(lines_, fitting);
    bool elided = false;
    std::vector<Line> lines = layoutLines(bounds.width(), maxLines, &elided);
    const QFontMetricsF metrics(font_);
    for (Line& line : lines) {
        // Within the breaker's slack: a line it made for this width, drawn whole.
        if (line.width <= bounds.width() + kBreakSlack) continue;
        const QString shown = metrics.elidedText(line.text, Qt::ElideRight, bounds.width());
        elided = elided || shown != line.text;
        line = {shown, metrics.horizontalAdvance(shown)};
    }
    if (cut) *cut = elided;
    return lines;
}

bool Label::showsWholeText() const {
    if (text_.isEmpty()) return true;
    bool cut = false;
    drawnLines(QRectF(QPointF(0, 0), bounds().size()), &cut);
    return !cut;
}

void Label::draw(QPainter& painter, const QRectF& bounds) {
    if (text_.isEmpty()) return;
    const double lh = lineHeight(font_);
    const std::vector<Line> lines = drawnLines(bounds);
    const QFontMetricsF metrics(font_);
    const double total = lh * static_cast<double>(lines.size());
    double y = bounds.top() + (bounds.height() - total) / 2;
    painter.save();
    painter.setFont(font_);
    painter.setPen(textColor_.presentation());
    for (const Line& line : lines) {
        const QString& text = line.text;
        const double w = line.width;
        double x = bounds.left();
        if (alignment_ & Qt::AlignHCenter)
            x = bounds.left() + (bounds.width() - w) / 2;
        else if (alignment_ & Qt::AlignRight)
            x = bounds.right() - w;
        painter.drawText(QPointF(x, y + metrics.ascent()), text);
        y += lh;
    }
    painter.restore();
}

} // namespace ui
