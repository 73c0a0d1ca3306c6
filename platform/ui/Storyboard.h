#pragma once
// A stand-in for an interface file: screens by identifier, read from a JSON
// resource {"pages": {"<identifier>": {"title": "...", "text": "..."}}}.
// Each identifier gives a new screen with the title and the text. Main
// thread only.

#include "platform/ui/ViewController.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ui {

class Storyboard {
public:
    /// The storyboard "<name>.storyboard.json" among the main bundle's
    /// resources; nothing when it is missing or not of that form.
    static std::shared_ptr<Storyboard> named(const std::string& name);
    static std::shared_ptr<Storyboard> load(const std::filesystem::path& path, std::string* error = nullptr);

    /// A new screen for the identifier, or null for an unknown one.
    std::shared_ptr<ViewController> instantiateViewController(const std::string& identifier) const;
    bool contains(const std::string& identifier) const { return pages_.count(identifier) != 0; }

private:
    struct Page {
        std::string title;
        std::string text;
    };
    std::map<std::string, Page> pages_;
};

} // namespace ui
