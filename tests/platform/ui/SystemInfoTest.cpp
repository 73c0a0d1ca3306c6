#include "platform/ui/SystemInfo.h"

#include "tests/HostileFiles.h"
#include "tests/TestFolders.h"

#include <gtest/gtest.h>

namespace {

// Whatever stands in place of an os-release file neither holds the caller
// nor fills the memory: it gives no name.
TEST(SystemInfo, AHostileOsReleaseGivesNoName) {
    testfolders::ScopedFolder folder("vantorelle-os-release");
    const auto path = folder.path() / "os-release";
    for (const auto& [name, kind] : hostile::specialFiles()) {
        SCOPED_TRACE(name);
        std::filesystem::remove(path);
        ASSERT_TRUE(hostile::makeSpecialFile(path, kind));
        ui::SystemInfo::OsRelease release{"unset", "unset"};
        ASSERT_TRUE(hostile::finishesWithoutWaiting(path, [&] {
            release = ui::SystemInfo::readOsRelease(path);
        })) << "the file held the reader";
        EXPECT_EQ(release.name, "");
        EXPECT_EQ(release.versionId, "");
    }
}

} // namespace
