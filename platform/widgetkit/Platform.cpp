/*
 * Holds the one platform version of the process, and reads and prints versions. loadExtension sets
 * it before it calls the plug-in's entry, so availability checks made from there on see the chosen
 * platform.
 */
#include "platform/widgetkit/Platform.h"

#include <charconv>

namespace widgetkit {

namespace {

OSVersion current{18, 0, 0};

} // namespace

std::optional<OSVersion> OSVersion::parse(const std::string& text) {
    OSVersion v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        const auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // At most four characters a part. "18." fails here, as nothing is left to read after the
        // dot.
        if (ec != std::errc() || *parts[i] < 0 || next - p > 4) return std::nullopt;
        p = next;
        // Parts not given stay 0, so "17" equals "17.0.0".
        if (p == end) return v;
        if (*p != '.' || i == 2) return std::nullopt;
        ++p;
    }
    return std::nullopt;
}

std::string OSVersion::toString() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor);
    if (patch) s += "." + std::to_string(patch);
    return s;
}

OSVersion Platform::version() {
    return current;
}

void Platform::setVersion(OSVersion version) {
    current = version;
}

bool Platform::isAvailable(OSVersion version) {
    return current >= version;
}

} // namespace widgetkit
