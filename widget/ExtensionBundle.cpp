#include "widget/ExtensionBundle.h"

#include "platform/foundation/SafeFile.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdio>
#include <memory>

namespace extension {

namespace {

std::unique_ptr<foundation::Bundle>& current() {
    static std::unique_ptr<foundation::Bundle> bundle;
    return bundle;
}

// The extension's folder may sit where others can write (a user's own
// install): its info file is read like any plist from such a place, and one
// that cannot be read leaves the extension with no identifier, said once.
foundation::Dictionary readInfo(const std::filesystem::path& file) {
    foundation::Data bytes;
    std::string error;
    const auto read = foundation::readRegularFile(file, foundation::maxPlistFileSize, bytes, &error);
    if (read == foundation::SafeReadResult::missing) return {};
    if (read == foundation::SafeReadResult::ok) {
        auto info = foundation::parsePlist(bytes, &error);
        if (info && info->ifDictionary()) return *info->ifDictionary();
        if (info) error = "the top level is not a dictionary";
    }
    std::fprintf(stderr, "vantorelle-widget: %s cannot be read (%s)\n", file.c_str(), error.c_str());
    return {};
}

} // namespace

void setFolder(const std::filesystem::path& folder) {
    foundation::Dictionary info = readInfo(folder / "Info.plist");
    std::vector<std::string> languages;
    if (auto id = info.find("CFBundleIdentifier"); id != info.end() && id->second.ifString())
        if (auto list = foundation::UserDefaults(*id->second.ifString()).arrayForKey("AppleLanguages"))
            for (const auto& v : *list)
                if (auto s = v.ifString()) languages.push_back(*s);
    current() =
        std::make_unique<foundation::Bundle>(folder / "Resources", std::move(info), std::move(languages));
}

const foundation::Bundle& mainBundle() {
    if (!current())
        current() =
            std::make_unique<foundation::Bundle>("", foundation::Dictionary{}, std::vector<std::string>{});
    return *current();
}

} // namespace extension
