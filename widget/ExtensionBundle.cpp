#include "widget/ExtensionBundle.h"

#include "platform/foundation/UserDefaults.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace extension {

namespace {

std::unique_ptr<foundation::Bundle>& current() {
    static std::unique_ptr<foundation::Bundle> bundle;
    return bundle;
}

foundation::Dictionary readInfo(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const foundation::Data bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto info = foundation::parsePlist(bytes);
    if (info && info->ifDictionary()) return *info->ifDictionary();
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
