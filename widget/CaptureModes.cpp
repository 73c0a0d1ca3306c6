/*
 * Turns a fixed table of modes into two caption sets, one from the main bundle and one from a
 * bundle for the suite's first language. The constructor reads the suite, checks the language and
 * falls back to the main bundle's captions when that language has no bundle.
 */
#include "widget/CaptureModes.h"

#include "widget/ExtensionBundle.h"

#include <functional>

namespace {

struct ModeRow {
    const char* captionKey;
    const char* icon;
    const char* url;
};

constexpr ModeRow modeTable[] = {
    {"ModePhotoTitle_STR", "capture-mode-photo", "vantorelle://mode.photo"},
    {"SelfieTitle_STR", "capture-mode-selfie", "vantorelle://mode.selfie"},
};

// Table order is kept, so row i becomes the widget's slot i.
std::vector<CaptureMode> buildModes(const std::function<std::string(const std::string&)>& caption) {
    std::vector<CaptureMode> modes;
    for (const ModeRow& row : modeTable)
        modes.push_back({caption(row.captionKey), row.icon, row.url});
    return modes;
}

} // namespace

// "pt-BR" and "zh_Hans" pass; "../en" fails on its first character and "en/x" on the slash. The
// comparisons are plain ASCII, so the locale has no effect.
bool CaptureModes::isLanguageTag(const std::string& s) {
    if (s.empty() || s.size() > 35) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(s[0])) return false;
    for (char c : s)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
    return true;
}

CaptureModes::CaptureModes() {
    const foundation::Bundle& main = extension::mainBundle();
    auto mainCaption = [&](const std::string& key) { return main.localizedString(key); };

    userDefaults = foundation::UserDefaults::suite("group.vantorelle");
    previewModes = buildModes(mainCaption);

    std::string language = "en";
    if (userDefaults)
        if (auto list = userDefaults->arrayForKey("AppleLanguages"); list && !list->empty()) {
            // One entry that is not a string rejects the whole list: "fr" followed by a number
            // gives "en", not "fr".
            bool allStrings = true;
            for (const auto& v : *list)
                allStrings = allStrings && v.ifString();
            if (allStrings) language = *list->front().ifString();
        }

    // Only a plain tag names a folder: nothing outside Resources is read.
    std::optional<foundation::Bundle> languageBundle;
    if (isLanguageTag(language))
        if (auto folder = main.pathForResource(language, "lproj"))
            languageBundle = foundation::Bundle::atPath(*folder);
    if (languageBundle)
        defaultModes =
            buildModes([&](const std::string& key) { return languageBundle->localizedString(key); });
    else
        defaultModes = buildModes(mainCaption);
}
