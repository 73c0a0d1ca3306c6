#pragma once
// Mirrors the current capture device's ISO, exposure duration, target bias
// and offset, lens position and white-balance gains as published values.
// Only changes after observe() are delivered (not the device's present
// values), on the thread the device changed them on.

#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/Cancellable.h"
#include "platform/foundation/Published.h"
#include "platform/media/MediaTime.h"

#include <mutex>

class CaptureDeviceObserver {
public:
    CaptureDeviceObserver() = default;
    virtual ~CaptureDeviceObserver() = default;
    CaptureDeviceObserver(const CaptureDeviceObserver&) = delete;
    CaptureDeviceObserver& operator=(const CaptureDeviceObserver&) = delete;

    foundation::Published<float> iso{0};
    foundation::Published<media::MediaTime> exposureDuration{media::MediaTime(0, 1)};
    foundation::Published<float> exposureTargetBias{0};
    foundation::Published<float> exposureTargetOffset{0};
    foundation::Published<float> lensPosition{0};
    foundation::Published<capture::WhiteBalanceGains> whiteBalanceGains{capture::WhiteBalanceGains{0, 0, 0}};

    capture::CaptureDevicePtr device() const;
    void setDevice(capture::CaptureDevicePtr device);

    /// Ends every subscription, then (with a device) observes its six values.
    virtual void observe();

private:
    mutable std::mutex mutex_;
    capture::CaptureDevicePtr device_;
    foundation::CancellableSet connections_;
};
