/*
 * Lights the highlight view at once and animates it back; both change nothing while no highlight
 * view is set or once it has been destroyed.
 */
#include "controls/HighlightingButton.h"

#include "controls/QtColor.h"
#include "core/Constants.h"
#include "platform/ui/Animation.h"

HighlightingButton::HighlightingButton(QWidget* parent)
    : ui::Control(parent), imageView_(new ui::ImageView()), normalColor_(Qt::transparent),
      selectedColor_(qColor(Constants::Color::highlightGray)) {}

void HighlightingButton::didConstruct() {
    imageView_->setUserInteractionEnabled(false);
    addSubview(imageView_);
}

void HighlightingButton::highlight() {
    if (highlightView_) highlightView_->setBackgroundColor(selectedColor_);
}

void HighlightingButton::fadeBack() {
    QPointer<ui::View> view(highlightView_);
    // Copied, so a later setNormalColor does not alter a fade already requested.
    const QColor normal = normalColor_;
    ui::animate(fadeDuration, [view, normal] {
        if (view) view->setBackgroundColor(normal);
    });
}
