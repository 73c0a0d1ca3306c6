#pragma once
// The plug-in's entry: one C symbol the host looks up after dlopen. The host
// hands over its context; the extension checks the interface version and
// gives its bundle, or nothing when it was built for another interface.
// Called once, on the host's main thread; the host owns the bundle and never
// unloads the plug-in.

#include "platform/widgetkit/Platform.h"
#include "platform/widgetkit/Widget.h"

#include <cstdint>

namespace widgetkit {

/// Raised whenever a type crossing the plug-in boundary changes shape.
constexpr std::uint32_t extensionInterfaceVersion = 1;

struct HostContext {
    std::uint32_t interfaceVersion = extensionInterfaceVersion;
    const char* extensionFolder = ""; // the extension's folder (Info.plist, Resources/)
    OSVersion platformVersion;
};

using ExtensionMainFunction = WidgetBundle* (*)(const HostContext*);

} // namespace widgetkit

#define WIDGETKIT_EXTENSION_ENTRY_NAME "widgetkit_extension_main"

/// Defines the entry for bundle type `T`, constructible from the context.
#define WIDGETKIT_EXTENSION_MAIN(T)                                                                          \
    extern "C" __attribute__((visibility("default"))) widgetkit::WidgetBundle* widgetkit_extension_main(     \
        const widgetkit::HostContext* context) {                                                             \
        if (!context || context->interfaceVersion != widgetkit::extensionInterfaceVersion) return nullptr;   \
        return new T(*context);                                                                              \
    }
