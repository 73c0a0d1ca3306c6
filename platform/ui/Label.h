#pragma once
// A text label: font, colour, horizontal alignment, a number of lines (0 for
// any), words wrapped to the width and the last line elided when the text
// does not fit, in width, in lines or in the height of the bounds. Drawn
// centred vertically in the bounds. Takes no touches unless user
// interaction is turned on.

#include "platform/ui/View.h"

#include <QFont>
#include <QString>

#include <string>

namespace ui {

class Label : public View {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setText(const std::string& text) { setText(QString::fromStdString(text)); }
    void setText(const char* text) { setText(QString::fromUtf8(text)); }
    /// Empty text counts as no text.
    bool hasText() const { return !text_.isEmpty(); }

    const QFont& font() const { return font_; }
    void setFont(const QFont& font);

    QColor textColor() const { return textColor_.model(); }
    void setTextColor(const QColor& color);

    Qt::Alignment textAlignment() const { return alignment_; }
    void setTextAlignment(Qt::Alignment alignment);

    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int lines);

    QSizeF intrinsicContentSize() const override;
    QSizeF sizeThatFits(QSizeF size) const override;
    /// Whether the text is drawn whole in the bounds: no line elided and none
    /// left out for want of lines or height (true for no text).
    bool showsWholeText() const;

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    struct Line {
        QString text;
        double width = 0;
    };
    /// At most `maxLines` lines (0: any), the last one elided; `cut` says
    /// whether anything was.
    std::vector<Line> layoutLines(double width, int maxLines, bool* cut = nullptr) const;
    /// The lines drawn in `bounds`, each elided to its width.
    std::vector<Line> drawnLines(const QRectF& bounds, bool* cut = nullptr) const;

    QString text_;
    QFont font_;
    Animatable<QColor> textColor_{QColor(Qt::black)};
    Qt::Alignment alignment_ = Qt::AlignLeft;
    int lines_ = 1;
};

} // namespace ui
