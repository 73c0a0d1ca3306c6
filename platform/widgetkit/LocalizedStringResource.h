#pragma once
// A string named by its key in the extension's string tables; the host
// resolves it through the extension's bundle when it shows it.

#include <string>

namespace widgetkit {

struct LocalizedStringResource {
    std::string key;

    friend bool operator==(const LocalizedStringResource&, const LocalizedStringResource&) = default;
};

} // namespace widgetkit
