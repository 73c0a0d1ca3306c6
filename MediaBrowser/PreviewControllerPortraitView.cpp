/*
 * Builds the depth panel and turns its touches into delegate calls. Set-up runs once construction
 * is done: it adds the subviews, ties each button to a handler and makes the panel the dial's data
 * source and delegate. A button or the dial first updates the panel's own mask choice or aperture
 * and its display, then tells the delegate, which reads the new state back from the panel.
 * setAperture goes the other way, moving dial and label to a given value. Since the label's width
 * follows its text, each new aperture asks for another layout.
 */
#include "MediaBrowser/PreviewControllerPortraitView.h"

#include "platform/ui/Font.h"
#include "platform/ui/SystemColors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void PreviewControllerPortraitView::Button::setImage(ui::Image image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void PreviewControllerPortraitView::Button::draw(QPainter& painter, const QRectF& bounds) {
    if (image_.isNull()) return;
    // The tint is read at each drawing, so a tint change only has to ask for a redraw.
    image_.draw(painter, ui::contentRect(ui::ContentMode::center, image_.size(), bounds), tintColor());
}

PreviewControllerPortraitView::PreviewControllerPortraitView(QWidget* parent)
    : ui::View(parent), depthButtonsStack_(ui::make<ui::StackView>()), depthButton_(ui::make<Button>()),
      portraitButton_(ui::make<Button>()), applyButtonsStack_(ui::make<ui::StackView>()),
      resetButton_(ui::make<Button>()), applyButton_(ui::make<Button>()),
      apertureLabel_(ui::make<ui::Label>()), slider_(ui::make<PortraitPickerView>()) {
    setTag(hiddenTag);
}

void PreviewControllerPortraitView::didConstruct() {
    setupViews();
}

std::optional<int> PreviewControllerPortraitView::position(double aperture) {
    if (!std::isfinite(aperture)) return std::nullopt;
    // std::lround rounds halves away from zero.
    const long step = std::lround(std::clamp(aperture, 0.5, 22.0) * 10) - 5;
    return static_cast<int>(std::clamp(step, 0L, 215L));
}

std::string PreviewControllerPortraitView::apertureText(double aperture) {
    char text[32];
    // One decimal matches the dial's steps, so 4.5 reads "f / 4.5". snprintf cuts off a text too
    // long for the buffer instead of writing past it.
    std::snprintf(text, sizeof text, "f / %.1f", aperture);
    return text;
}

void PreviewControllerPortraitView::setAperture(double aperture) {
    const auto step = position(aperture);
    // Leaves before the dial's touches are switched off, so an ignored value cannot leave it
    // disabled.
    if (!step) return;
    slider_->setUserInteractionEnabled(false);
    // The clamped value is kept unrounded: 4.53 stays 4.53 here, while the dial stands on step 40
    // and the label shows "f / 4.5".
    aperture_ = std::clamp(aperture, 0.5, 22.0);
    apertureLabel_->setText(apertureText(aperture_));
    slider_->selectItem(*step, false, false);
    slider_->setUserInteractionEnabled(true);
    setNeedsLayout();
}

void PreviewControllerPortraitView::setupViews() {
    setBackgroundColor(Qt::black);
    addSubview(depthButtonsStack_);
    addSubview(slider_);
    addSubview(applyButtonsStack_);
    addSubview(apertureLabel_);
    setupDepthButtons();
    setupSlider();
    setupApplyButtons();
    setupLabel();
}

void PreviewControllerPortraitView::configureButton(Button* button, const std::string& symbol,
                                                    void (PreviewControllerPortraitView::*action)()) {
    button->setImage(ui::Image::systemNamed(symbol));
    button->setCornerRadius(buttonCornerRadius);
    button->setClipsToBounds(true);
    button->setTintColor(Qt::white);
    // Calling through the member pointer still dispatches virtually, so a subclass's override of a
    // handler is the one that runs.
    button->addAction(ui::ControlEvent::touchUpInside, [this, action](ui::Control&) { (this->*action)(); });
    button->setBoundsSize(QSizeF(buttonSize, buttonSize));
}

namespace {
void configureStack(ui::StackView* stack, QWidget* first, QWidget* second) {
    stack->setAxis(ui::StackView::Axis::horizontal);
    stack->setAlignment(ui::StackView::Alignment::center);
    stack->setDistribution(ui::StackView::Distribution::equalCentering);
    stack->setSpacing(PreviewControllerPortraitView::stackSpacing);
    stack->addArrangedSubview(first);
    stack->addArrangedSubview(second);
}
} // namespace

void PreviewControllerPortraitView::setupDepthButtons() {
    configureButton(depthButton_, "cube", &PreviewControllerPortraitView::onDepthButton);
    configureButton(portraitButton_, "person", &PreviewControllerPortraitView::onMatteButton);
    configureStack(depthButtonsStack_, depthButton_, portraitButton_);
}

void PreviewControllerPortraitView::setupSlider() {
    // The data source has to be set before reloadData, which needs the number of items from it.
    slider_->setDelegate(this);
    slider_->setDataSource(this);
    slider_->setMaskDisabled(true);
    slider_->setTintColor(Qt::white);
    slider_->reloadData();
}

void PreviewControllerPortraitView::setupApplyButtons() {
    configureButton(resetButton_, "xmark", &PreviewControllerPortraitView::onRemoveButton);
    configureButton(applyButton_, "checkmark", &PreviewControllerPortraitView::onApplyButton);
    configureStack(applyButtonsStack_, resetButton_, applyButton_);
}

void PreviewControllerPortraitView::setupLabel() {
    apertureLabel_->setFont(ui::font("AvenirNext-Regular", 14));
    apertureLabel_->setTextColor(Qt::white);
}

// Until the first call both buttons keep the white tint from configureButton. setUseMatte does not
// call this, so code that sets the mask that way must update the tints itself.
void PreviewControllerPortraitView::updateTints() {
    depthButton_->setTintColor(useMatte_ ? ui::SystemColors::lightGray() : ui::SystemColors::red());
    portraitButton_->setTintColor(useMatte_ ? ui::SystemColors::red() : ui::SystemColors::lightGray());
}

void PreviewControllerPortraitView::onDepthButton() {
    // The choice is stored before the delegate is called, so useMatte() already agrees with the
    // argument it receives.
    useMatte_ = false;
    updateTints();
    if (delegate_) delegate_->renderPortraitEffect(false);
}

void PreviewControllerPortraitView::onMatteButton() {
    useMatte_ = true;
    updateTints();
    if (delegate_) delegate_->renderPortraitEffect(true);
}

// Changes nothing in the panel itself: aperture and mask choice stay until the delegate sets them.
void PreviewControllerPortraitView::onRemoveButton() {
    if (delegate_) delegate_->resetAdjustment();
}

void PreviewControllerPortraitView::onApplyButton() {
    if (delegate_) delegate_->applyAdjustment();
}

void PreviewControllerPortraitView::pickerViewDidSelectItem(RyxPickerView&, int item) {
    // Step 40 gives 0.5 + 4.0 = 4.5. It is stored first because apertureChanged carries no value,
    // so the delegate has to ask aperture() for it.
    aperture_ = apertureAt(item);
    apertureLabel_->setText(apertureText(aperture_));
    setNeedsLayout();
    if (delegate_) delegate_->apertureChanged();
}

// The button stacks are placed first, as the dial takes the width left between them. In a strip
// 390 wide with stacks of 85, the dial runs from 10 + 85 + 10 = 105 to 295 - 10 = 285, so it is
// 180 wide. The row is centred at 80 / 2 + 5 = 45, a little low to leave room for the label.
void PreviewControllerPortraitView::layoutSubviews() {
    const QRectF b = bounds();
    const double centreY = b.height() / 2 + centreOffset;
    const QSizeF stack = depthButtonsStack_->intrinsicContentSize();
    depthButtonsStack_->setFrame(
        QRectF(edgeInset, centreY - stack.height() / 2, stack.width(), stack.height()));
    const QSizeF applyStack = applyButtonsStack_->intrinsicContentSize();
    applyButtonsStack_->setFrame(QRectF(b.width() - edgeInset - applyStack.width(),
                                        centreY - applyStack.height() / 2, applyStack.width(),
                                        applyStack.height()));
    const double dialLeft = depthButtonsStack_->frame().right() + dialGap;
    const double dialRight = applyButtonsStack_->frame().left() - dialGap;
    const double dialHeight = slider_->intrinsicContentSize().height();
    // A strip too narrow for both stacks gives the dial zero width instead of a negative one.
    slider_->setFrame(
        QRectF(dialLeft, centreY - dialHeight / 2, std::max(0.0, dialRight - dialLeft), dialHeight));
    const QSizeF label = apertureLabel_->intrinsicContentSize();
    apertureLabel_->setFrame(
        QRectF((b.width() - label.width()) / 2, labelTop, label.width(), label.height()));
}
