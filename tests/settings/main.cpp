// The settings tests run offscreen with their own XDG folders, made fresh
// for this process (a second process started by a test is handed them).
#include "platform/foundation/UserDefaults.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool child = std::getenv("VANTORELLE_SETTINGS_CHILD") != nullptr;
    std::string base;
    if (!child) {
        base = (std::filesystem::temp_directory_path() / "vantorelle-settings-XXXXXX").string();
        if (!mkdtemp(base.data())) return 1;
        for (const char* name : {"config", "runtime", "pictures", "library"})
            std::filesystem::create_directories(std::filesystem::path(base) / name);
        std::filesystem::permissions(std::filesystem::path(base) / "runtime",
                                     std::filesystem::perms::owner_all);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
        setenv("XDG_PICTURES_DIR", (base + "/pictures").c_str(), 1);
        setenv("VANTORELLE_PHOTO_LIBRARY", (base + "/library").c_str(), 1);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    foundation::UserDefaults::standard().synchronize();
    if (!base.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    return status;
}
