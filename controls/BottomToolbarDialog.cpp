/*
 * Slides a panel in from below the bottom edge and out again, inside a view that starts hidden.
 * setUpDialog builds the panel and the tap handling, slideIn and slideOut record the wanted
 * position in panelIn_ and move the panel, and layoutSubviews works out the same position again
 * when the size changes. The two slides do not animate by themselves: the caller wraps them in an
 * animation, as hideDialog does.
 */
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
    // Keeps the panel invisible while it is parked below the bottom edge.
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
            // Hiding waits for the end of the slide, since a dialog hidden earlier would vanish
            // before its panel had moved out.
            self->setHidden(true);
            self->setUserInteractionEnabled(false);
        });
}

QSizeF BottomToolbarDialog::containerSize() const {
    const double w = bounds().width();
    if (isPhone()) return QSizeF(w, bottomAreaHeight());
    return QSizeF(padWidthFraction * w, padContainerHeight);
}

// Must stay half of the height containerSize returns, or the panel would not sit flush with the
// bottom edge.
double BottomToolbarDialog::halfContainerHeight() const {
    return isPhone() ? bottomAreaHeight() / 2 : padContainerHeight / 2;
}

// Puts the panel's lower edge on the view's. With a view 800 high and a panel of 180, the centre
// goes to 710 and the panel covers 620 to 800; slideOut sends it to 890, so that it covers 800 to
// 980.
void BottomToolbarDialog::slideIn() {
    panelIn_ = true;
    mainContainer_->setCenter(QPointF(bounds().center().x(), bounds().height() - halfContainerHeight()));
}

void BottomToolbarDialog::slideOut() {
    panelIn_ = false;
    mainContainer_->setCenter(QPointF(bounds().center().x(), bounds().height() + halfContainerHeight()));
}

void BottomToolbarDialog::placePanel(QSizeF size, QPointF centre) {
    // Exact comparison works here because layoutSubviews computes the centre from the same terms
    // as the slides.
    if (mainContainer_->frame().size() != size) mainContainer_->setBoundsSize(size);
    if (mainContainer_->center() != centre) mainContainer_->setCenter(centre);
}

void BottomToolbarDialog::layoutSubviews() {
    const double x = bounds().center().x();
    const double h = bounds().height();
    const double half = halfContainerHeight();
    // Parked below while hidden; a shown dialog keeps its panel where it was
    // sent (see TopToolbarDialog).
    if (isHidden()) panelIn_ = false;
    placePanel(containerSize(), QPointF(x, panelIn_ ? h - half : h + half));
}
