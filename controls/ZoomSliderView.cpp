/*
 * Wraps a slider and passes its value changes to a weakly held delegate. The slider's action leads
 * to sliderValueChanged(), a virtual method that a subclass can override to handle the value
 * differently.
 */
#include "controls/ZoomSliderView.h"

#include "platform/ui/SystemColors.h"

#include <QPointer>

ZoomSliderView::ZoomSliderView(QWidget* parent) : ui::View(parent), slider_(new ui::Slider()) {}

void ZoomSliderView::setupViews() {
    setBackgroundColor(Qt::transparent);
    slider_->ensureConstructed();
    // The slider's own vertical mode stands in for turning a horizontal one.
    slider_->setVertical(true);
    const ui::Image thumb = ui::Image::named("torch-thumb");
    // Both values of the flag get the same thumb image, so the knob looks alike in either case.
    slider_->setThumbImage(thumb, false);
    slider_->setThumbImage(thumb, true);
    slider_->setMinimumTrackTintColor(ui::SystemColors::lightGray());
    slider_->setMaximumTrackTintColor(ui::SystemColors::darkGray());
    slider_->setContinuous(true);
    QPointer<ZoomSliderView> self(this);
    slider_->addAction(ui::ControlEvent::valueChanged, [self](ui::Control& control) {
        // The cast holds because the action is registered on slider_ itself.
        if (self) self->sliderValueChanged(static_cast<ui::Slider&>(control));
    });
    addSubview(slider_);
}

void ZoomSliderView::layoutSubviews() {
    slider_->setFrame(bounds());
}

void ZoomSliderView::sliderValueChanged(ui::Slider& slider) {
    // The value is narrowed to float here, and dropped if the delegate has gone.
    if (auto delegate = delegate_.lock()) delegate->zoomValueChanged(static_cast<float>(slider.value()));
}
