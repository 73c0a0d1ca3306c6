/*
 * Decides on the slider once, at construction; later availability changes do not affect it.
 */
#include "platform/sensors/VolumeView.h"

#include "platform/sensors/VolumeControl.h"

namespace sensors {

VolumeView::VolumeView() {
    if (VolumeControl::shared().isAvailable()) slider_ = std::make_unique<VolumeSlider>();
}

VolumeView::~VolumeView() = default;

} // namespace sensors
