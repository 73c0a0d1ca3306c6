/*
 * Finds a name and a version by parsing os-release text, with uname as the fallback. Nothing is
 * cached: each systemName or systemVersion call reads the files again.
 */
#include "platform/ui/SystemInfo.h"

#include "platform/foundation/SafeFile.h"

#include <sys/utsname.h>

#include <cstdint>
#include <sstream>
#include <vector>

namespace ui::SystemInfo {

namespace {

// Strips one matching pair of outer quotes, then drops each backslash and keeps the character
// after it. A lone backslash at the end stays.
std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

// A file without a NAME is passed over, even if it has a VERSION_ID.
OsRelease systemRelease() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        OsRelease release = readOsRelease(path);
        if (!release.name.empty()) return release;
    }
    return {};
}

} // namespace

OsRelease readOsRelease(const std::filesystem::path& path) {
    OsRelease release;
    // A few lines of text, read as a regular file only: nothing in its place
    // may hold the caller or fill the memory. (/etc/os-release is usually a
    // link to /usr/lib/os-release, which is then read itself.)
    constexpr std::size_t maxOsReleaseBytes = 64 * 1024;
    std::vector<std::uint8_t> bytes;
    if (foundation::readRegularFile(path, maxOsReleaseBytes, bytes, nullptr) !=
        foundation::SafeReadResult::ok)
        return release;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign, so the value may contain more of them. If a key is
        // repeated, the last entry wins.
        const auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with('#')) continue;
        const std::string key = line.substr(0, eq);
        if (key == "NAME")
            release.name = unquote(line.substr(eq + 1));
        else if (key == "VERSION_ID")
            release.versionId = unquote(line.substr(eq + 1));
    }
    return release;
}

std::string systemName() {
    const OsRelease release = systemRelease();
    if (!release.name.empty()) return release.name;
    utsname u{};
    return ::uname(&u) == 0 ? u.sysname : "Linux";
}

// The two fallbacks are separate: a release with a NAME but no VERSION_ID gives its own name
// together with the kernel's release.
std::string systemVersion() {
    const OsRelease release = systemRelease();
    if (!release.name.empty() && !release.versionId.empty()) return release.versionId;
    utsname u{};
    return ::uname(&u) == 0 ? u.release : "";
}

} // namespace ui::SystemInfo
