/*
 * Names an intent by its run-time type and puts that name, with the title's key and the two flags,
 * into one line.
 */
#include "platform/widgetkit/AppIntent.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace widgetkit {

std::string AppIntent::persistentIdentifier() const {
    // The type's own name, whichever module made the object.
    int status = 0;
    // The demangled name comes from malloc, so it must be released with std::free, not delete.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status), std::free);
    // If demangling fails, the mangled name is used.
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(*this).name());
}

std::string describeIntent(const AppIntent& intent) {
    return "intent " + intent.persistentIdentifier() + " title \"" + intent.title().key +
           "\" openAppWhenRun " + (intent.openAppWhenRun() ? "true" : "false") + " discoverable " +
           (intent.isDiscoverable() ? "true" : "false");
}

} // namespace widgetkit
