#pragma once
// The host of the volume slider. It draws nothing: it exists so that the
// camera code can find the system volume's slider the way it expects to.
// Without an output volume (VolumeControl::isAvailable) it holds no slider.
// Main queue only.

#include "platform/sensors/VolumeSlider.h"

#include <memory>

namespace sensors {

class VolumeView {
public:
    VolumeView();
    ~VolumeView();
    VolumeView(const VolumeView&) = delete;
    VolumeView& operator=(const VolumeView&) = delete;

    /// The view's slider, or null.
    VolumeSlider* slider() const { return slider_.get(); }

private:
    std::unique_ptr<VolumeSlider> slider_;
};

} // namespace sensors
