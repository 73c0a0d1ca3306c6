// The review tests run offscreen with XDG folders of this process's own; each
// test's folder (ReviewTestSupport.h) lies beside them and goes with the test.
#include "platform/foundation/UserDefaults.h"
#include "tests/TestFolders.h"

#include <QApplication>
#include <QStyleHints>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path base = testfolders::usePrivateDesktopFolders("vantorelle-review-process");
    QApplication app(argc, argv);
    // Taps follow each other within milliseconds across tests: none of them
    // is a double click (the recognisers count taps themselves).
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Whatever is still to be written goes before the folders do.
    foundation::UserDefaults::setConfigDirectoryForTesting({});
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return status;
}
