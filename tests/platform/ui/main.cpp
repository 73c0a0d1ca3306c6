// The interface tests run offscreen with XDG folders of this process's own,
// so a test that sets the interface's language writes no one's own defaults.
#include "platform/foundation/UserDefaults.h"
#include "tests/TestFolders.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path base = testfolders::usePrivateDesktopFolders("vantorelle-ui-process");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    foundation::UserDefaults::setConfigDirectoryForTesting({});
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return status;
}
