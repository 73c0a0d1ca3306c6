#pragma once
// A private config folder and language for each test, fixture extension
// folders, and the artefact folder for pictures.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/TestFolders.h"
#include "widget/ExtensionBundle.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace widgettest {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// Writes the file the way another process does: a new file renamed over it.
inline void writePlistFromOutside(const fs::path& path, const foundation::Value& value) {
    const foundation::Data bytes = foundation::writePlist(value, foundation::PlistFormat::binary);
    writeFile(path.string() + ".new", std::string(bytes.begin(), bytes.end()));
    fs::rename(path.string() + ".new", path);
}

/// Each test: an empty config folder, the desktop's language "en".
class WidgetTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config_.isValid());
        setDesktopLanguage("en");
    }
    void TearDown() override {
        foundation::UserDefaults::setConfigDirectoryForTesting({});
        ::unsetenv("LANGUAGE");
    }

    /// The desktop's language (and a fresh look at the config folder).
    void setDesktopLanguage(const char* language) {
        ::setenv("LANGUAGE", language, 1);
        foundation::UserDefaults::setConfigDirectoryForTesting(configDir());
    }

    fs::path configDir() const { return fs::path(config_.path().toStdString()) / "vantorelle"; }
    fs::path suiteFile() const { return configDir() / "group.vantorelle.plist"; }

    QTemporaryDir config_;
};

/// The artefact folder: $VANTORELLE_TEST_ARTIFACTS/widget, else a kept
/// temporary folder.
inline QString artifactsDir() {
    return QString::fromStdString(testfolders::artifactFolder("widget").string());
}

} // namespace widgettest
