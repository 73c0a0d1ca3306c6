#pragma once
// A settings store in memory that counts its saves, and pictures of views
// for a person to look at.

#include "core/Settings.h"
#include "platform/ui/View.h"

#include "tests/InterfaceLanguage.h"
#include "tests/TestFolders.h"

#include <QImage>

#include <string>
#include <utility>
#include <vector>

class MemorySettings : public Settings {
public:
    explicit MemorySettings(foundation::Dictionary values = {}) : values_(std::move(values)) {}
    foundation::Dictionary data() const override { return values_; }
    std::optional<foundation::Value> object(const std::string& key) const override {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    bool set(const std::string& key, foundation::Value value) override {
        values_[key] = std::move(value);
        writes.push_back(key);
        return save();
    }
    bool save() override {
        ++saves;
        return true;
    }
    std::vector<std::string> writes;
    int saves = 0;

private:
    foundation::Dictionary values_;
};

/// Writes the view's picture as <name>.png into the settings artefacts.
inline std::filesystem::path writePicture(ui::View& view, const std::string& name) {
    const auto path = testfolders::artifactFolder("settings") / (name + ".png");
    view.renderImage(2).save(QString::fromStdString(path.string()));
    return path;
}

/// The app's language for the object's lifetime.
using ScopedLanguage = testlanguage::ScopedInterfaceLanguage;
