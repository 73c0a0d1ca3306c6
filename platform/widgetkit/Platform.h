#pragma once
// The platform version the widget host stands in for, and the availability
// check the extension's code asks at run time. The host sets the version
// before it evaluates anything; every evaluation runs on the host's main
// thread, so reads and writes need no lock.

#include <optional>
#include <string>

namespace widgetkit {

struct OSVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    /// "15.6", "17", "18.0.1"; nothing for anything else.
    static std::optional<OSVersion> parse(const std::string& text);
    std::string toString() const;

    friend bool operator==(const OSVersion&, const OSVersion&) = default;
    friend auto operator<=>(const OSVersion&, const OSVersion&) = default;
};

class Platform {
public:
    /// The newest version the host knows, until the host sets another.
    static OSVersion version();
    static void setVersion(OSVersion version);
    /// True when the platform is `version` or later.
    static bool isAvailable(OSVersion version);
};

} // namespace widgetkit
