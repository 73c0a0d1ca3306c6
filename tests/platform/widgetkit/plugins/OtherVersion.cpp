// An extension built for an interface the host does not have.
#include "platform/widgetkit/Extension.h"

extern "C" __attribute__((visibility("default"))) widgetkit::WidgetBundle*
widgetkit_extension_main(const widgetkit::HostContext* context) {
    constexpr std::uint32_t builtFor = widgetkit::extensionInterfaceVersion + 1;
    if (!context || context->interfaceVersion != builtFor) return nullptr;
    return nullptr;
}
