#pragma once
// The running system's name and version as a person knows them: NAME and
// VERSION_ID of os-release (/etc/os-release, else /usr/lib/os-release),
// else the kernel's (uname). Any thread.

#include <filesystem>
#include <string>

namespace ui::SystemInfo {

std::string systemName();
std::string systemVersion();

struct OsRelease {
    std::string name;
    std::string versionId;
};
/// NAME and VERSION_ID of an os-release file (quotes and escapes removed);
/// empty fields when the file or the entry is missing.
OsRelease readOsRelease(const std::filesystem::path& path);

} // namespace ui::SystemInfo
