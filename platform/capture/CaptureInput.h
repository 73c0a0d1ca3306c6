#pragma once
// What feeds a session: the device input (a camera) and the base type of
// every input.

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureTypes.h"

#include <atomic>
#include <memory>

namespace capture {

class CaptureInput {
public:
    virtual ~CaptureInput() = default;
    /// The media an input offers (a camera: video, plus depth when it can).
    virtual bool providesMediaType(MediaType type) const = 0;

protected:
    CaptureInput() = default;
};

using CaptureInputPtr = std::shared_ptr<CaptureInput>;

class CaptureDeviceInput : public CaptureInput {
public:
    /// An input for `device`, or null with `error` set (cannotCreateInput)
    /// when the device is null or refuses to be opened.
    static std::shared_ptr<CaptureDeviceInput> create(CaptureDevicePtr device, CaptureError* error = nullptr);

    const CaptureDevicePtr& device() const { return device_; }
    bool providesMediaType(MediaType type) const override;

    bool unifiedAutoExposureDefaultsEnabled() const { return unifiedAutoExposureDefaults_.load(); }
    void setUnifiedAutoExposureDefaultsEnabled(bool enabled) { unifiedAutoExposureDefaults_.store(enabled); }

private:
    explicit CaptureDeviceInput(CaptureDevicePtr device) : device_(std::move(device)) {}
    CaptureDevicePtr device_;
    std::atomic<bool> unifiedAutoExposureDefaults_{false};
};

using CaptureDeviceInputPtr = std::shared_ptr<CaptureDeviceInput>;

} // namespace capture
