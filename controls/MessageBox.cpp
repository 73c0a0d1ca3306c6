/*
 * Keeps a label's text, the box's size and a hide timer in step. Both sizing calls and each new
 * text go through fitText(), which settles the bounds, and layoutSubviews() centres the label
 * inside them. A counter raised by each show() lets a queued hide() see that a newer message has
 * overtaken it.
 */
#include "controls/MessageBox.h"

#include "platform/ui/Font.h"
#include "platform/ui/SystemColors.h"

#include <QPointer>

MessageBox::MessageBox(QWidget* parent) : ui::View(parent), label_(ui::make<ui::Label>()) {
    setBackgroundColor(ui::SystemColors::yellow());
    setClipsToBounds(true);
    setCornerRadius(boxCornerRadius);
    label_->setTextColor(Qt::black);
    label_->setTextAlignment(Qt::AlignHCenter);
    label_->setNumberOfLines(1);
    label_->setFont(ui::font("AvenirNext-Medium", 11));
    label_->setText("1 of 100");
    addSubview(label_);
}

MessageBox::~MessageBox() {
    invalidateTimer();
}

void MessageBox::invalidateTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void MessageBox::setBoxSize(QSizeF size) {
    boxSize_ = size;
    oneLineCenter_.reset();
    fitText();
}

void MessageBox::place(QSizeF size, QPointF center, QPointF growth) {
    boxSize_ = size;
    oneLineCenter_ = center;
    growth_ = growth;
    fitText();
}

void MessageBox::fitText() {
    // A text shown before the box has a size waits here; setBoxSize() or place() fits it later.
    if (boxSize_.isEmpty()) return;
    const double width = std::max(0.0, boxSize_.width() - 2 * textInset);
    label_->setNumberOfLines(1);
    double height = boxSize_.height();
    if (label_->intrinsicContentSize().width() > width) {
        label_->setNumberOfLines(0);
        const double needed = label_->sizeThatFits(QSizeF(width, 0)).height() + 2 * wrappedTextMargin;
        height = std::max(height, needed);
    }
    setBoundsSize(QSizeF(boxSize_.width(), height));
    // Half the extra height moves the centre: a 20-point box that needs 50 shifts by 15 along
    // growth_, so the opposite edge stays put.
    if (oneLineCenter_) setCenter(*oneLineCenter_ + growth_ * ((height - boxSize_.height()) / 2));
}

// In seconds: 180 characters give 1.0 + 180 * 0.06 = 11.8.
double MessageBox::readingTime(const QString& text) {
    return readingTimeBase + readingTimePerCharacter * static_cast<double>(text.size());
}

void MessageBox::show(const QString& text, std::optional<double> timeout) {
    ++generation_;
    label_->setText(text);
    fitText();
    setHidden(false);
    // The previous message's timer must go even when no new one follows, or it would hide this
    // text early.
    invalidateTimer();
    if (!timeout) return;
    QPointer<MessageBox> self(this);
    timer_ = dispatch::Timer::scheduled(dispatch::seconds(*timeout), false, [self](dispatch::Timer&) {
        if (self) self->hide();
    });
}

void MessageBox::hide() {
    const std::uint64_t asked = generation_;
    QPointer<MessageBox> self(this);
    dispatch::mainQueue()->async([self, asked] {
        // A message shown after the hide was asked for stays.
        if (!self || self->generation_ != asked) return;
        self->setHidden(true);
        self->invalidateTimer();
    });
}

void MessageBox::layoutSubviews() {
    const QRectF b = bounds();
    const double w = std::max(0.0, b.width() - 2 * textInset);
    const double h = std::max(0.0, label_->sizeThatFits(QSizeF(w, b.height())).height());
    label_->setFrame(QRectF(textInset, b.center().y() - h / 2, w, h));
}
