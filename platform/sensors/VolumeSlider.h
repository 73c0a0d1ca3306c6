#pragma once
// The slider of a volume view: its value is the system output volume. A
// change of the volume made elsewhere (a volume key) moves the slider and
// sends its value-changed actions on the main queue; setting the slider's
// value sets the volume without sending them, as a control's programmatic
// change does. A non-continuous slider reports a burst of changes once, with
// the value it settled on.
//
// Main queue only, like every control.

#include "platform/foundation/Cancellable.h"

#include <functional>
#include <memory>

namespace sensors {

class VolumeSlider {
public:
    VolumeSlider();
    ~VolumeSlider();
    VolumeSlider(const VolumeSlider&) = delete;
    VolumeSlider& operator=(const VolumeSlider&) = delete;

    float value() const;
    /// Sets the slider and the system volume (clamped to 0 ... 1). There is
    /// nothing to animate; the flag is accepted for the callers' sake.
    void setValue(float value, bool animated = false);
    float minimumValue() const { return 0.0f; }
    float maximumValue() const { return 1.0f; }

    bool isContinuous() const;
    void setContinuous(bool continuous);
    bool isUserInteractionEnabled() const;
    void setUserInteractionEnabled(bool enabled);

    /// Target-action for the value-changed event.
    void addValueChangedAction(std::function<void()> action);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace sensors
