// The settings tests run offscreen with their own XDG folders, made fresh
// for this process (a second process started by a test is handed them).
#include "platform/foundation/UserDefaults.h"
#include "tests/TestFolders.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool child = std::getenv("VANTORELLE_SETTINGS_CHILD") != nullptr;
    std::filesystem::path base;
    if (!child) base = testfolders::usePrivateDesktopFolders("vantorelle-settings");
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
