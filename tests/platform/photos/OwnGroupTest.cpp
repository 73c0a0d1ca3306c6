// A library folder the user made under a umask of 002 is group-writable:
// it opens where the group is the user's private group, and only there.
// The account database is the test's own, so no user or group of the
// machine is changed.

#include "PhotosTestSupport.h"

#include "platform/foundation/UserAccount.h"

#include <fstream>
#include <map>
#include <sys/stat.h>

namespace photos::test {
namespace {

namespace fs = std::filesystem;

TEST(LibraryGroup, AGroupWritableFolderOpensOnlyInTheUsersPrivateGroup) {
    dispatch::ScopedManualScheduler scheduler;
    TemporaryFolder folder;
    struct stat st {};
    ASSERT_EQ(::stat(folder.path().c_str(), &st), 0);
    const gid_t group = st.st_gid; // what the folders made in it get
    struct Row {
        const char* name;
        foundation::GroupEntry entry;
        mode_t folderMode;
        mode_t indexMode;
        bool opens;
    };
    const Row rows[] = {
        {"private0770", {"ana", {}}, 0770, 0644, true},
        {"private0775", {"ana", {}}, 0775, 0664, true},
        {"privateListingTheUser", {"ana", {"ana"}}, 0775, 0644, true},
        {"anotherMember", {"ana", {"ana", "bo"}}, 0775, 0644, false},
        {"namedOtherwise", {"staff", {}}, 0775, 0644, false},
        {"openToAll", {"ana", {}}, 0777, 0644, false},
        // The same rule for the library's own files.
        {"indexWritableByAnotherGroup", {"staff", {}}, 0755, 0664, false},
        {"indexWritableByAll", {"ana", {}}, 0775, 0666, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        foundation::setAccountDatabaseForTesting(foundation::AccountDatabase{
            [group] {
                return foundation::UserAccount{"ana", "/home/ana", group};
            },
            [group, entry = row.entry](gid_t gid) {
                return gid == group ? std::optional<foundation::GroupEntry>(entry) : std::nullopt;
            }});
        const fs::path root = folder.path() / row.name;
        fs::create_directory(root);
        ::chmod(root.c_str(), row.folderMode);
        const fs::path index = root / "library.sqlite";
        std::ofstream(index).close();
        ::chmod(index.c_str(), row.indexMode);
        PhotoLibrary::Options options;
        options.rootPath = root;
        PhotosError error;
        auto library = PhotoLibrary::open(options, &error);
        EXPECT_EQ(bool(library), row.opens) << error.message;
        if (!row.opens) {
            EXPECT_NE(error.message.find("can be written by other users"), std::string::npos)
                << error.message;
        }
        library.reset();
        scheduler->runUntilIdle();
        foundation::setAccountDatabaseForTesting(std::nullopt);
    }
}

} // namespace
} // namespace photos::test
