#include "core/VolumeButtonHandler.h"

#include "platform/dispatch/Dispatch.h"

std::shared_ptr<VolumeButtonHandler> VolumeButtonHandler::make(Block upBlock, Block downBlock) {
    auto handler = std::make_shared<VolumeButtonHandler>(Passkey{}, std::move(upBlock), std::move(downBlock));
    if (handler->slider_) {
        std::weak_ptr<VolumeButtonHandler> weak = handler;
        handler->slider_->addValueChangedAction([weak] {
            if (auto self = weak.lock()) self->sliderValueChanged();
        });
    }
    return handler;
}

VolumeButtonHandler::VolumeButtonHandler(Passkey, Block upBlock, Block downBlock)
    : volumeView_(std::make_unique<sensors::VolumeView>()), upBlock_(std::move(upBlock)),
      downBlock_(std::move(downBlock)) {
    // The volume view draws nothing, so it needs no place in a window; it is
    // only the way to the system volume's slider.
    slider_ = volumeView_->slider();
    // Report a press once the value has settled, not every step of it.
    if (slider_) slider_->setContinuous(false);
}

VolumeButtonHandler::~VolumeButtonHandler() {
    slider_ = nullptr;
    volumeView_.reset();
}

void VolumeButtonHandler::start() {
    if (!isStarted_.setIfChanged(true)) return;
    auto self = shared_from_this();
    dispatch::mainQueue()->asyncAfter(dispatch::seconds(kStartDelay), [self] {
        self->adjustInitialVolume();
        self->currentVolume_ = self->slider_ ? std::optional(self->slider_->value()) : std::nullopt;
    });
}

void VolumeButtonHandler::sliderValueChanged() {
    handleVolumeChange();
}

void VolumeButtonHandler::handleVolumeChange() {
    if (!currentVolume_ || !slider_) return;
    // An action may release this handler; keep it for the rest of the press.
    auto self = shared_from_this();
    slider_->setUserInteractionEnabled(false);
    if (slider_->value() < *currentVolume_) {
        if (downBlock_) downBlock_();
    } else {
        if (upBlock_) upBlock_();
    }
    slider_->setValue(*currentVolume_, false);
    slider_->setUserInteractionEnabled(true);
}

void VolumeButtonHandler::adjustInitialVolume() {
    if (!slider_) return;
    const float v = slider_->value();
    if (v > maxVolume_)
        setSliderValueQuietly(maxVolume_);
    else if (v < minVolume_)
        setSliderValueQuietly(minVolume_);
}

void VolumeButtonHandler::setSliderValueQuietly(float value) {
    slider_->setUserInteractionEnabled(false);
    slider_->setValue(value, false);
    slider_->setUserInteractionEnabled(true);
}
