/*
 * Runs the widget tests in a throwaway home folder, setting the environment before QApplication is
 * built and removing the folder afterwards.
 */
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never the user's configuration: the loaded plug-in reads XDG_CONFIG_HOME too.
    std::string base =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vt-widget-XXXXXX";
    if (!mkdtemp(base.data())) return 1;
    setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    setenv("HOME", base.c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // The error code overload keeps a failed clean-up from throwing and losing the test status.
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return status;
}
