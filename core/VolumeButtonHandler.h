#pragma once
// The volume buttons as shutter buttons while the camera screen is active. A
// change of the system volume's slider is a press: the down action runs when
// the volume went down, the up action otherwise, and the volume is then put
// back, so the user's volume stays as it was. Presses are caught from 2 s
// after start(), once the volume has been moved off its ends (a press at 0 or
// 1 would change nothing and go unseen).
//
// Main queue only. Held by shared_ptr: the delayed arming keeps the handler
// alive until it has run, even when its owner lets go of it before.

#include "core/SyncType.h"
#include "platform/sensors/VolumeSlider.h"
#include "platform/sensors/VolumeView.h"

#include <functional>
#include <memory>
#include <optional>

class VolumeButtonHandler : public std::enable_shared_from_this<VolumeButtonHandler> {
    struct Passkey {};

public:
    using Block = std::function<void()>;
    static constexpr double kStartDelay = 2.0;

    /// Builds the volume view and hooks its slider.
    static std::shared_ptr<VolumeButtonHandler> make(Block upBlock, Block downBlock);
    VolumeButtonHandler(Passkey, Block upBlock, Block downBlock);
    ~VolumeButtonHandler();
    VolumeButtonHandler(const VolumeButtonHandler&) = delete;
    VolumeButtonHandler& operator=(const VolumeButtonHandler&) = delete;

    /// Arms the handler 2 s from now; only the first call does anything.
    void start();
    /// The slider's value-changed action.
    void sliderValueChanged();
    /// One press.
    void handleVolumeChange();
    /// Moves the volume into minVolume ... maxVolume.
    void adjustInitialVolume();

    float maxVolume() const { return maxVolume_; }
    float minVolume() const { return minVolume_; }
    /// The volume restored after each press; nothing until armed.
    std::optional<float> currentVolume() const { return currentVolume_; }
    bool isStarted() const { return isStarted_.value(); }
    bool hasSlider() const { return slider_ != nullptr; }

private:
    void setSliderValueQuietly(float value);

    float maxVolume_ = 0.99f;
    float minVolume_ = 0.01f;
    std::optional<float> currentVolume_;
    SyncType<bool> isStarted_{false};
    std::unique_ptr<sensors::VolumeView> volumeView_;
    sensors::VolumeSlider* slider_ = nullptr;
    Block upBlock_;
    Block downBlock_;
};
