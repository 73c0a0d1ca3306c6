// The camera screen's tests run offscreen with their own XDG folders and
// photo library, made fresh for this process.
#include "platform/foundation/UserDefaults.h"
#include "tests/TestFolders.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto base = testfolders::usePrivateDesktopFolders("vantorelle-screen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    foundation::UserDefaults::standard().synchronize();
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return status;
}
