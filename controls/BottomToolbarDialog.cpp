#include "controls/BottomToolbarDialog.h"

#include "controls/LayoutFunctions.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/Image.h"

#include <QPointer>

namespace {
bool isPhone() {
    return ui::DeviceEnvironment::current().isPhone();
}
} // namespace

BottomToolbarDialog::BottomToolbarDialog(QWidget* parent)
    : ui::View(parent), mainContainer_(new ui::View()) {}

void BottomToolbarDialog::setUpDialog() {
    setBackgroundColor(Qt::transparent);
    setHidden(true);
    setClipsToBounds(true);
    if (const ui::Image texture = ui::Image::named("texture")) mainContainer_->setBackgroundPattern(texture);
    // Catches taps on the panel so that they never count as outside taps,
    // while the panel's sliders and buttons keep receiving their touches.
    auto* panelTap = new ui::TapGestureRecognizer();
    panelTap->setCancelsTouchesInView(false);
    mainContainer_->addGestureRecognizer(panelTap);
    if (!isPhone()) mainContainer_->setCornerRadius(padCornerRadius);
    addSubview(mainContainer_);
    tapRecognizer_ = new ui::TapGestureRecognizer([this](ui::GestureRecognizer&) { onOutsideToolbarTap(); });
    addGestureRecognizer(tapRecognizer_);
}

void BottomToolbarDialog::onOutsideToolbarTap() {
    hideDialog();
}

void BottomToolbarDialog::hideDialog() {
    QPointer<BottomToolbarDialog> self(this);
    ui::animate(
        showAnimationDuration, [self] { self->slideOut(); },
        [self](bool) {
            if (!self) return;
            self->setHidden(true);
            self->setUserInteractionEnabled(false);
        });
}

QSizeF BottomToolbarDialog::containerSize() const {
    const double w = bounds().width();
    if (isPhone()) return QSizeF(w, bottomAreaHeight());
    return QSizeF(padWidthFraction * w, padContainerHeight);
}

double BottomToolbarDialog::halfContainerHeight() const {
    return isPhone() ? bottomAreaHeight() / 2 : padContainerHeight / 2;
}

void BottomToolbarDialog::slideIn() {
    mainContainer_->setCenter(QPointF(bounds().center().x(), bounds().height() - halfContainerHeight()));
}

void BottomToolbarDialog::slideOut() {
    mainContainer_->setCenter(QPointF(bounds().center().x(), bounds().height() + halfContainerHeight()));
}

void BottomToolbarDialog::layoutSubviews() {
    mainContainer_->setBoundsSize(containerSize());
    slideOut();
}
