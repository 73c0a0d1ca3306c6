/*
 * Opens a camera as a session input, turning a missing or refusing device into a null result with
 * an optional error, and answers media queries by asking the device.
 */
#include "platform/capture/CaptureInput.h"

namespace capture {

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(CaptureDevicePtr device, CaptureError* error) {
    if (!device) {
        if (error) *error = {ErrorCode::cannotCreateInput, "Cannot create a device input without a device"};
        return nullptr;
    }
    if (device->profile().isInputCreationRefused) {
        if (error)
            *error = {ErrorCode::cannotCreateInput, "Cannot use " + device->localizedName() + " (" +
                                                        device->uniqueID() +
                                                        "): the device is not available"};
        return nullptr;
    }
    // Uses new because the constructor is private and std::make_shared could not reach it.
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(device)));
}

bool CaptureDeviceInput::providesMediaType(MediaType type) const {
    return device_->hasMediaType(type);
}

} // namespace capture
