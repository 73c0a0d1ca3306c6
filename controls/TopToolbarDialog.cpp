#include "controls/TopToolbarDialog.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"

#include <QPointer>

TopToolbarDialog::TopToolbarDialog(QWidget* parent) : ui::View(parent), mainContainer_(new ui::View()) {}

void TopToolbarDialog::setUpDialog() {
    setBackgroundColor(Qt::transparent);
    setHidden(true);
    setClipsToBounds(true);
    if (const ui::Image texture = ui::Image::named("texture")) mainContainer_->setBackgroundPattern(texture);
    // Taps on the panel are caught here so that they never count as outside
    // taps; this one keeps the default of cancelling the touches.
    mainContainer_->addGestureRecognizer(new ui::TapGestureRecognizer());
    addSubview(mainContainer_);
    tapRecognizer_ = new ui::TapGestureRecognizer([this](ui::GestureRecognizer&) { onOutsideToolbarTap(); });
    addGestureRecognizer(tapRecognizer_);
}

void TopToolbarDialog::onOutsideToolbarTap() {
    hideDialog();
}

void TopToolbarDialog::hideDialog() {
    QPointer<TopToolbarDialog> self(this);
    ui::animate(
        showAnimationDuration, [self] { self->slideOut(); },
        [self](bool) {
            if (!self) return;
            self->setHidden(true);
            self->setUserInteractionEnabled(false);
        });
}

void TopToolbarDialog::slideIn() {
    const double h = containerHeight();
    mainContainer_->setCenter(QPointF(bounds().center().x(), h / 2));
}

void TopToolbarDialog::slideOut() {
    const double h = containerHeight();
    mainContainer_->setCenter(QPointF(bounds().center().x(), -h / 2));
}

void TopToolbarDialog::layoutSubviews() {
    const double h = containerHeight();
    const double w = bounds().width();
    mainContainer_->setFrame(QRectF(w / 2 - w / 2, -h - h / 2, w, h));
}
