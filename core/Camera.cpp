/*
 * Collects the inputs of one camera side, from discovery or from a given list, and answers lookups
 * by device type. Both constructors feed addInput(), which keeps at most one input per type, and
 * the lookups scan that short list in order. A free function at the end mirrors an EXIF
 * orientation.
 */
#include "core/Camera.h"

#include "platform/capture/DeviceDiscoverySession.h"

#include <algorithm>

using capture::DeviceType;

const std::vector<DeviceType>& Camera::discoveredDeviceTypes() {
    // Built on the first call and kept for the whole program, so the returned reference stays
    // valid.
    static const std::vector<DeviceType> types{
        DeviceType::builtInUltraWideCamera, DeviceType::builtInWideAngleCamera,
        DeviceType::builtInTelephotoCamera, DeviceType::builtInDualCamera,
        DeviceType::builtInDualWideCamera,  DeviceType::builtInTrueDepthCamera,
    };
    return types;
}

Camera::Camera(capture::DevicePosition position) {
    capture::DeviceDiscoverySession discovery(discoveredDeviceTypes(), capture::MediaType::video, position);
    for (const auto& device : discovery.devices()) {
        // Only the kinds asked for; a discovery that hands back anything else
        // must not put it on the side.
        const auto& types = discoveredDeviceTypes();
        // The null test comes first because the type is read from the device.
        if (!device || std::find(types.begin(), types.end(), device->deviceType()) == types.end()) continue;
        // A camera that cannot be opened is simply not offered.
        if (auto input = capture::CaptureDeviceInput::create(device)) addInput(std::move(input));
    }
}

Camera::Camera(const std::vector<capture::CaptureDeviceInputPtr>& inputs) {
    for (const auto& input : inputs)
        if (input && input->device()) addInput(input);
}

// Needs a non-null input with a device; both constructors check before they call.
void Camera::addInput(capture::CaptureDeviceInputPtr input) {
    // The type is read before the input is moved away.
    const DeviceType type = input->device()->deviceType();
    for (auto& [existingType, existing] : inputs_) {
        if (existingType == type) {
            // Replacing in place keeps the order: wide, telephoto, then a second wide leaves the
            // new wide first.
            existing = std::move(input);
            return;
        }
    }
    inputs_.emplace_back(type, std::move(input));
}

capture::CaptureDeviceInputPtr Camera::input(DeviceType type) const {
    for (const auto& [existingType, existing] : inputs_)
        if (existingType == type) return existing;
    return nullptr;
}

std::vector<DeviceType> Camera::inputTypes() const {
    std::vector<DeviceType> types;
    types.reserve(inputs_.size());
    for (const auto& entry : inputs_)
        types.push_back(entry.first);
    return types;
}

int mirroredOrientation(int orientation) {
    // Indexed by orientation - 1: 6 reads entry 5 and gives 5, and 5 gives 6 again.
    static constexpr int mirrored[8] = {2, 1, 4, 3, 6, 5, 8, 7};
    if (orientation < 1 || orientation > 8) return orientation;
    return mirrored[orientation - 1];
}
