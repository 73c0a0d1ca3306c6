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
    panelIn_ = true;
    const double h = containerHeight();
    mainContainer_->setCenter(QPointF(bounds().center().x(), h / 2));
}

void TopToolbarDialog::slideOut() {
    panelIn_ = false;
    const double h = containerHeight();
    mainContainer_->setCenter(QPointF(bounds().center().x(), -h / 2));
}

void TopToolbarDialog::placePanel(QSizeF size, QPointF centre) {
    if (mainContainer_->frame().size() != size) mainContainer_->setBoundsSize(size);
    if (mainContainer_->center() != centre) mainContainer_->setCenter(centre);
}

void TopToolbarDialog::layoutSubviews() {
    const double h = containerHeight();
    const double w = bounds().width();
    const double x = bounds().center().x();
    if (isHidden()) {
        panelIn_ = false;
        placePanel(QSizeF(w, h), QPointF(x, -h));
        return;
    }
    // A shown dialog keeps its panel where it was sent: parking it here would
    // leave an invisible dialog that swallows the next tap.
    placePanel(QSizeF(w, h), QPointF(x, panelIn_ ? h / 2 : -h / 2));
}
