#pragma once
// The default profile's back dual camera, the one that delivers depth; the
// viewfinder benchmarks measure its frames. Ends the run when there is none.

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/DeviceRegistry.h"

#include <cstdio>
#include <cstdlib>

inline capture::CaptureDevicePtr backDualCamera() {
    for (const auto& d : capture::DeviceRegistry::shared().devices())
        if (d->position() == capture::DevicePosition::back &&
            d->deviceType() == capture::DeviceType::builtInDualCamera)
            return d;
    std::fprintf(stderr, "no dual camera in the device profile\n");
    std::exit(1);
}
