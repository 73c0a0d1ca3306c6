// Points every configuration lookup of the test run at a private folder so no
// test can read or write the user's real configuration.

#include "TestSupport.h"

#include "platform/foundation/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class IsolatedHome : public testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<foundation::test::TempDir>();
        const auto home = dir_->path() / "home";
        const auto xdg = dir_->path() / "xdg";
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
        // Never the machine's own /run/user/<uid>.
        ::setenv(foundation::systemRuntimeFolderVariable, (dir_->path() / "no-system-runtime").c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<foundation::test::TempDir> dir_;
};

const bool registered = (testing::AddGlobalTestEnvironment(new IsolatedHome), true);

} // namespace
