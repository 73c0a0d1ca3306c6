/*
 * Places the icon and title by hand and lights the content view under a touch. The layout measures
 * the label each time, so a new title has to request a layout pass. Lifting and cancelling share
 * one fade, so an interrupted touch does not leave the cell lit.
 */
#include "controls/LensSelectorCell.h"

#include "platform/ui/Font.h"

#include <QPointer>

#include <algorithm>

LensSelectorCell::LensSelectorCell(QWidget* parent)
    : ui::CollectionViewCell(parent), imageView_(ui::make<ui::ImageView>()), label_(ui::make<ui::Label>()) {
    contentView()->setCornerRadius(contentCornerRadius);
    contentView()->setClipsToBounds(true);
    imageView_->setTintColor(Qt::white);
    label_->setFont(ui::font("AvenirNext-Regular", 11));
    label_->setTextColor(Qt::white);
    label_->setTextAlignment(Qt::AlignHCenter);
    contentView()->addSubview(imageView_);
    contentView()->addSubview(label_);
}

void LensSelectorCell::setTitle(const std::optional<QString>& title) {
    label_->setText(title.value_or(QString()));
    setNeedsLayout();
}

void LensSelectorCell::prepareForReuse() {
    // Clears any transform left on the content view before the cell shows another item.
    contentView()->setTransform(ui::Transform::identity());
    layoutIfNeeded();
}

void LensSelectorCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    // The icon above the name, the pair centred in the content square.
    const QRectF content = contentView()->bounds();
    const QSizeF labelSize = label_->intrinsicContentSize();
    // A name wider than the cell is held to the cell's width, and a negative measured size counts
    // as zero.
    const double labelWidth = std::min(content.width(), std::max(0.0, labelSize.width()));
    const double labelHeight = std::max(0.0, labelSize.height());
    // In a content square of 100 with a label 15 high, the pair is 40 + 8 + 15 = 63 high, so the
    // icon starts at 18.5 and the label at 66.5.
    const double height = iconSide + stackSpacing + labelHeight;
    const double top = content.center().y() - height / 2;
    imageView_->setFrame(QRectF(content.center().x() - iconSide / 2, top, iconSide, iconSide));
    label_->setFrame(QRectF(content.center().x() - labelWidth / 2, top + iconSide + stackSpacing, labelWidth,
                            labelHeight));
}

void LensSelectorCell::touchesBegan(const ui::Touches& touches) {
    ui::CollectionViewCell::touchesBegan(touches);
    contentView()->setBackgroundColor(touchColor());
}

void LensSelectorCell::touchesEnded(const ui::Touches& touches) {
    ui::CollectionViewCell::touchesEnded(touches);
    fadeOut();
}

void LensSelectorCell::touchesCancelled(const ui::Touches& touches) {
    ui::CollectionViewCell::touchesCancelled(touches);
    fadeOut();
}

void LensSelectorCell::fadeOut() {
    // The guarded pointer turns the animation step into a no-op if the content view is gone by
    // then.
    QPointer<ui::View> content(contentView());
    ui::animate(fadeDuration, [content] {
        if (content) content->setBackgroundColor(Qt::transparent);
    });
}
