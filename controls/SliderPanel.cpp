/*
 * Places a slider between two icons and turns its movement into whole numbers. current_ holds the
 * last known value and serves as the filter: sliderChanged reports only a value that differs from
 * it, and setCurrent updates it first so that its own change is not reported.
 */
#include "controls/SliderPanel.h"

#include <algorithm>
#include <cmath>

// std::clamp requires minimum to be no greater than maximum.
SliderPanel::SliderPanel(int minimum, int maximum, int current, const std::string& minIconName,
                         const std::string& maxIconName, QWidget* parent)
    : ui::View(parent), minimum_(minimum), maximum_(maximum), current_(std::clamp(current, minimum, maximum)),
      minIcon_(ui::make<ui::ImageView>()), maxIcon_(ui::make<ui::ImageView>()),
      slider_(ui::make<ui::Slider>()) {
    minIcon_->setImage(ui::Image::named(minIconName));
    maxIcon_->setImage(ui::Image::named(maxIconName));
    addSubview(minIcon_);
    addSubview(maxIcon_);
    slider_->setMinimumValue(minimum_);
    slider_->setMaximumValue(maximum_);
    slider_->setValue(current_);
    slider_->setContinuous(true);
    slider_->setThumbImage(ui::Image::named(thumbImageName));
    const QColor track = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
    slider_->setMinimumTrackTintColor(track);
    slider_->setMaximumTrackTintColor(track);
    // Added after the starting value is set, so that value cannot reach sliderChanged.
    slider_->addAction(ui::ControlEvent::valueChanged, [this](ui::Control&) { sliderChanged(); });
    addSubview(slider_);
}

void SliderPanel::setCurrent(int value) {
    current_ = std::clamp(value, minimum_, maximum_);
    // The slider sends nothing for a value set from code; switching its
    // interaction off keeps a finger on it from reporting this value too.
    slider_->setUserInteractionEnabled(false);
    slider_->setValue(current_);
    slider_->setUserInteractionEnabled(true);
}

// 3.9 gives 3 and -2.7 gives -2. current_ is updated before the callback, which can therefore read
// it.
void SliderPanel::sliderChanged() {
    const int value = static_cast<int>(std::trunc(slider_->value()));
    if (value == current_) return;
    current_ = value;
    if (onChange_) onChange_(value);
}

// At a width of 320 the icons span 25 to 55 and 265 to 295, leaving the slider 80 to 240.
void SliderPanel::layoutSubviews() {
    const QRectF b = bounds();
    const double cy = b.center().y();
    minIcon_->setFrame(QRectF(iconInset, cy - iconSide / 2, iconSide, iconSide));
    maxIcon_->setFrame(QRectF(b.width() - iconInset - iconSide, cy - iconSide / 2, iconSide, iconSide));
    const double left = minIcon_->frame().right() + sliderGap;
    const double right = maxIcon_->frame().left() - sliderGap;
    const double h = std::max(slider_->intrinsicContentSize().height(), 0.0);
    slider_->setFrame(QRectF(left, cy - h / 2, std::max(0.0, right - left), h));
}
