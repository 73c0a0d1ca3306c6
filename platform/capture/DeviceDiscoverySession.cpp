/*
 * Selects devices from the shared registry once, at construction, and keeps them as a fixed list.
 * The default device lookup runs the same search for a single type and takes the first hit.
 */
#include "platform/capture/DeviceDiscoverySession.h"

#include "platform/capture/DeviceRegistry.h"

namespace capture {

DeviceDiscoverySession::DeviceDiscoverySession(std::vector<DeviceType> deviceTypes, MediaType mediaType,
                                               DevicePosition position) {
    if (mediaType != MediaType::video) return;
    auto all = DeviceRegistry::shared().devices();
    // The outer loop runs over the types, so their order decides the result and registry order
    // counts within a type. A type asked for twice adds its devices once, thanks to the search in
    // devices_.
    for (DeviceType type : deviceTypes)
        for (auto& d : all)
            if (d->deviceType() == type &&
                (position == DevicePosition::unspecified || d->position() == position) &&
                std::find(devices_.begin(), devices_.end(), d) == devices_.end())
                devices_.push_back(d);
}

CaptureDevicePtr DeviceDiscoverySession::defaultDevice(DeviceType type, MediaType mediaType,
                                                       DevicePosition position) {
    DeviceDiscoverySession s({type}, mediaType, position);
    return s.devices().empty() ? nullptr : s.devices().front();
}

} // namespace capture
