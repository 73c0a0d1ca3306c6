// The user's folders from the environment and the account database, the
// rule of who may write to the user's own folders, and the reader that
// follows a link to a regular file but to nothing else.

#include "tests/ScopedEnvironment.h"
#include "TestSupport.h"

#include "platform/foundation/SafeFile.h"
#include "platform/foundation/UserAccount.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/UserFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using Environment = testenv::ScopedEnvironment;

/// An account database of the test's own for one scope.
class Accounts {
public:
    // Installs two lookups: one that returns the given user and ignores the real account database,
    // and one that searches the group map and returns nullopt for a gid not in it. Both lambdas
    // capture by value, so the arguments may be temporaries, as in the table rows. A nullopt user
    // stands for an account the database does not list.
    Accounts(std::optional<UserAccount> user, std::map<gid_t, GroupEntry> groups = {}) {
        setAccountDatabaseForTesting(AccountDatabase{[user] { return user; },
                                                     [groups](gid_t gid) -> std::optional<GroupEntry> {
                                                         auto it = groups.find(gid);
                                                         return it == groups.end()
                                                                    ? std::nullopt
                                                                    : std::optional<GroupEntry>(it->second);
                                                     }});
    }
    // Passes nullopt and not an earlier database, so these scopes are not meant to nest: the end
    // of an inner one would not bring the outer one back.
    ~Accounts() { setAccountDatabaseForTesting(std::nullopt); }
};

// The mode is set by a separate chmod because create_directories leaves it to the umask. With a
// umask of 022 a folder asked for as 0775 would come out as 0755, and the rows about group writing
// would test nothing.
fs::path makeFolder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(UserFolders, TheHomeIsAnAbsoluteHomeVariableElseThePasswordEntrys) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<UserAccount> account;
        // The message is checked from this field too: an empty path demands a reason, any other
        // path demands an empty one.
        fs::path expected; // empty: none, with a reason
    };
    const UserAccount listed{"ana", "/srv/ana", 1000};
    const UserAccount noHome{"ana", "", 1000};
    // Only an absolute value is taken from either source. "home/ana" is passed over for the
    // entry's "/srv/ana", while an entry of "srv/ana" is itself refused and leaves no home at all.
    const Case cases[] = {
        {"absolute", "/home/ana", listed, "/home/ana"},
        {"unset", std::nullopt, listed, "/srv/ana"},
        {"empty", "", listed, "/srv/ana"},
        {"relative", "home/ana", listed, "/srv/ana"},
        {"unsetUnlisted", std::nullopt, std::nullopt, ""},
        {"emptyUnlisted", "", std::nullopt, ""},
        {"relativeEntryHome", std::nullopt, UserAccount{"ana", "srv/ana", 1000}, ""},
        {"entryWithoutHome", "relative", noHome, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable and the database must both be in place before the first lookup, and both go
        // at the end of the row, so no row sees the values of the one before.
        Environment env(Environment::Vars{{"HOME", c.home}});
        Accounts accounts(c.account);
        std::string why;
        EXPECT_EQ(userFolder(UserFolder::home, &why), c.expected);
        // rfind with position 0 can match only at the start, so this is a prefix test; the text
        // inside the parentheses is left open.
        if (c.expected.empty())
            EXPECT_EQ(why.rfind("no home folder (", 0), 0u) << why;
        else
            EXPECT_EQ(why, "");
        // Every folder below the home follows it, none falls back to /tmp.
        Environment noXdg(Environment::Vars{{"XDG_CONFIG_HOME", std::nullopt},
                                            {"XDG_CACHE_HOME", std::nullopt},
                                            {"XDG_DATA_HOME", std::nullopt}});
        // The empty case needs its own branch: fs::path() / ".config" gives the relative path
        // ".config", which would let a folder under the working directory pass as the expected
        // answer.
        EXPECT_EQ(userFolder(UserFolder::config), c.expected.empty() ? fs::path() : c.expected / ".config");
        EXPECT_EQ(userFolder(UserFolder::cache), c.expected.empty() ? fs::path() : c.expected / ".cache");
        EXPECT_EQ(userFolder(UserFolder::data),
                  c.expected.empty() ? fs::path() : c.expected / ".local" / "share");
    }
}

// HOME is fixed for the whole test, so each refused value has a known fallback below /home/ana.
TEST(UserFolders, RelativeXdgValuesAreIgnored) {
    Environment env(Environment::Vars{{"HOME", "/home/ana"}});
    struct Case {
        const char* variable;
        UserFolder folder;
        fs::path fallback;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", UserFolder::config, "/home/ana/.config"},
        {"XDG_CACHE_HOME", UserFolder::cache, "/home/ana/.cache"},
        {"XDG_DATA_HOME", UserFolder::data, "/home/ana/.local/share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // "~/x" counts as relative because a shell expands the tilde, not the file system. The
        // empty string must act like an unset variable.
        for (const char* relative : {"relative", "./x", "", "~/x"}) {
            Environment set(Environment::Vars{{c.variable, relative}});
            EXPECT_EQ(userFolder(c.folder), c.fallback) << relative;
        }
        // The counter-check: an absolute value is returned as it stands, without the folder
        // existing, so the loop above cannot pass merely because the variable is never read.
        Environment set(Environment::Vars{{c.variable, "/srv/x"}});
        EXPECT_EQ(userFolder(c.folder), "/srv/x");
    }
    Environment pictures(Environment::Vars{{"XDG_PICTURES_DIR", "Pictures"}});
    // No fallback applies at this level: a relative value gives an empty path, and what to use
    // instead is left to the caller.
    EXPECT_EQ(absolutePathVariable("XDG_PICTURES_DIR"), fs::path());
    // The list is split at the colons and filtered entry by entry: "share" is relative and the
    // part between the two colons is empty, so both drop out, and the other two keep their order.
    Environment dirs(Environment::Vars{{"XDG_DATA_DIRS", "share:/opt/share::/usr/share"}});
    EXPECT_EQ(systemFolders(SystemFolders::data), (std::vector<fs::path>{"/opt/share", "/usr/share"}));
}

// The runtime folder is one only the user may enter; where $XDG_RUNTIME_DIR
// is unset or is not such a folder, the one the system makes for the user
// is taken when it is (the test's stand-in for /run/user/<uid>).
TEST(UserFolders, TheRuntimeFolderIsOnlyAPrivateFolderOfTheUsers) {
    TempDir dir;
    const fs::path own = makeFolder(dir / "own", 0700);
    // 01777 is the mode usual for /tmp: the sticky bit limits who may delete entries, but anyone
    // may enter and write, so it must not count as private.
    const fs::path open = makeFolder(dir / "open", 01777);
    const fs::path readable = makeFolder(dir / "readable", 0755);
    const fs::path system = makeFolder(dir / "system", 0700);
    const fs::path file = dir / "file";
    test::writeFile(file, "");
    struct Case {
        const char* name;
        std::optional<std::string> runtime, systemFolder;
        fs::path expected;
        const char* said; // a part of the line, or "" for none
    };
    // A message belongs only to a variable that is set and refused. "readable" has no usable
    // system folder either, so it yields an empty path and a reason; "unsetWithoutASystemFolder"
    // yields an empty path and no reason. The system folder has to pass the same privacy test, as
    // "unsetBesideAnOpenSystemFolder" shows with a 0755 folder.
    const Case cases[] = {
        {"own", own.string(), system.string(), own, ""},
        {"shared", open.string(), system.string(), system, "is not private (mode 1777, not 0700)"},
        {"readable", readable.string(), (dir / "gone").string(), "", "is not private (mode 0755, not 0700)"},
        {"relative", "own", system.string(), system, "is not an absolute path"},
        {"aFile", file.string(), system.string(), system, "is not a folder"},
        {"missing", (dir / "gone").string(), system.string(), system, "No such file"},
        {"unset", std::nullopt, system.string(), system, ""},
        {"empty", "", system.string(), system, ""},
        {"unsetWithoutASystemFolder", std::nullopt, (dir / "gone").string(), "", ""},
        {"unsetBesideAnOpenSystemFolder", std::nullopt, readable.string(), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env(
            Environment::Vars{{"XDG_RUNTIME_DIR", c.runtime}, {systemRuntimeFolderVariable, c.systemFolder}});
        std::string why;
        EXPECT_EQ(userFolder(UserFolder::runtime, &why), c.expected);
        // Tests the first character, so "" means that no message at all is allowed, not that any
        // message will do.
        if (*c.said)
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
        else
            EXPECT_EQ(why, "");
    }
}

TEST(UserFolders, TheTemporaryFolderIsAFolderTmpdirNamesElseTmpItself) {
    TempDir dir;
    test::writeFile(dir / "file", "");
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        fs::path expected;
        // True where TMPDIR is set to something unusable. Unset and empty both lead to /tmp
        // silently, although the resulting path is the same.
        bool said;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "/tmp", false},
        {"empty", "", "/tmp", false},
        {"aFolder", dir.path().string(), dir.path(), false},
        {"missing", (dir / "gone").string(), "/tmp", true},
        {"relative", "tmp", "/tmp", true},
        {"aFile", (dir / "file").string(), "/tmp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env(Environment::Vars{{"TMPDIR", c.tmpdir}});
        std::string why;
        EXPECT_EQ(temporaryFolder(&why), c.expected);
        EXPECT_EQ(!why.empty(), c.said) << why;
        if (c.said) {
            EXPECT_NE(why.find("/tmp is used"), std::string::npos) << why;
        }
    }
}

TEST(UserFolders, WithoutAHomeTheSettingsHaveNoFolder) {
    Environment env(Environment::Vars{{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}});
    Accounts accounts(std::nullopt);
    // A folder set by an earlier test would answer in place of the environment, so it is replaced
    // by an empty path before the question is asked.
    UserDefaults::setConfigDirectoryForTesting({});
    EXPECT_EQ(UserDefaults::configDirectory(), fs::path()) << "not a folder in /tmp";
}

// ---------------------------------------------------------------------------
// Who may write to the user's own folders

TEST(OwnWriteRule, TheGroupMayWriteOnlyWhereItIsTheUsersPrivateGroup) {
    TempDir dir;
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    // Taking the gid from a folder that really exists, and not from getgid(), keeps the rows right
    // where new entries inherit the group of their parent folder.
    const gid_t group = st.st_gid; // the folders made below get this group
    struct Case {
        const char* name;
        std::optional<UserAccount> user;
        std::map<gid_t, GroupEntry> groups;
        mode_t mode;
        bool opens;
    };
    const UserAccount ana{"ana", "/home/ana", group};
    // The group is private when three things hold: its gid is the user's primary one, its name is
    // the user's name, and it lists no member but the user. The rows below break these one at a
    // time.
    const std::map<gid_t, GroupEntry> privateGroup{{group, {"ana", {}}}};
    // Write access for others is refused whatever the group is: 0757 fails although its group
    // digit 5 grants no writing. 0755 has no write bit for group or others and opens. The unlisted
    // rows show that a failed lookup counts as not private.
    const Case cases[] = {
        {"private0770", ana, privateGroup, 0770, true},
        {"private0775", ana, privateGroup, 0775, true},
        {"privateListingTheUser", ana, {{group, {"ana", {"ana"}}}}, 0775, true},
        {"private0755", ana, privateGroup, 0755, true},
        {"private0777", ana, privateGroup, 0777, false},
        {"private0757", ana, privateGroup, 0757, false},
        {"anotherMember", ana, {{group, {"ana", {"ana", "bo"}}}}, 0775, false},
        {"namedOtherwise", ana, {{group, {"users", {}}}}, 0775, false},
        {"notThePrimaryGroup",
         UserAccount{"ana", "/home/ana", group + 1},
         {{group + 1, {"ana", {}}}, {group, {"ana", {}}}},
         0775,
         false},
        {"unlistedUser", std::nullopt, privateGroup, 0775, false},
        {"unlistedGroup", ana, {}, 0775, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Accounts accounts(c.user, c.groups);
        // Looked up anew in each row, after the accounts are installed, since the rule is built
        // from what the database says at that moment.
        const OwnWriteRule rule = OwnWriteRule::lookUp();
        const fs::path folder = makeFolder(dir / c.name, c.mode);
        std::string why;
        const int fd = openOwnFolder(folder, &why, AT_FDCWD, rule);
        EXPECT_EQ(fd >= 0, c.opens) << why;
        if (fd >= 0) ::close(fd);
        if (!c.opens) {
            EXPECT_NE(why.find("can be written by other users"), std::string::npos) << why;
        }
        // The same rule for a file in it.
        const fs::path file = folder / "index";
        // The mask drops the execute bits and keeps the write bits that decide the row: 0775
        // becomes 0664, 0757 becomes 0646, 0755 becomes 0644.
        test::writeFile(file, "");
        ::chmod(file.c_str(), c.mode & 0666);
        // This opener is given no rule, so the file check gets its parent descriptor even in rows
        // where openOwnFolder has just refused the same folder.
        const int parent = openRealFolder(folder);
        EXPECT_EQ(isMissingOrOwnEntry(parent, "index", &why, &rule), c.opens) << why;
        ::close(parent);
    }
    // Without a rule the group never may.
    const fs::path folder = makeFolder(dir / "plain", 0775);
    // The mode is the 0775 that "private0775" accepts; only the missing rule argument makes the
    // difference.
    std::string why;
    EXPECT_LT(openOwnFolder(folder, &why), 0);
}

// ---------------------------------------------------------------------------
// Reading through a link

TEST(LinkedRegularFile, ALinkToARegularFileIsFollowedAndToAnythingElseRefused) {
    TempDir dir;
    test::writeFile(dir / "good", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    struct Case {
        const char* name;
        fs::path target;
        SafeReadResult expected;
        const char* said;
    };
    const Case cases[] = {
        {"goodFile", dir / "good", SafeReadResult::ok, ""},
        {"fifo", dir / "fifo", SafeReadResult::refused, "a FIFO, not a regular file"},
        {"devZero", "/dev/zero", SafeReadResult::refused, "a device, not a regular file"},
        {"folder", dir / "folder", SafeReadResult::refused, "a folder, not a regular file"},
        {"dangling", dir / "gone", SafeReadResult::missing, "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target names are kept apart from the link names by the suffix, since the row
        // "folder" would otherwise collide with the folder made above.
        const fs::path link = dir / (std::string(c.name) + ".link");
        fs::create_symlink(c.target, link);
        // Run aside, so that a read held by a FIFO fails the row instead of the run.
        auto read = std::async(std::launch::async, [link] {
            // Everything the thread touches is its own, with the link captured by value; the
            // results travel back in the tuple, so nothing is shared while the main thread waits.
            std::vector<std::uint8_t> bytes;
            std::string why;
            const auto result = readLinkedRegularFile(link, 64 * 1024, bytes, &why);
            return std::make_tuple(result, why, bytes.size());
        });
        // Just leaving the row would not help against a blocked read: the destructor of a future
        // from std::async waits for its thread, so the read has to be released first.
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waited on what the link names";
            // Opening the write end wakes a reader blocked in opening the FIFO, and closing it
            // after that gives end of file. O_NONBLOCK keeps this open from blocking in turn when
            // there is no reader.
            int writer = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK); // lets it end
            read.wait();
            ::close(writer);
            continue;
        }
        const auto [result, why, size] = read.get();
        EXPECT_EQ(result, c.expected) << why;
        if (*c.said) {
            // The whole message is compared here, not a part of it, so a change of wording in the
            // reader shows up in this test.
            EXPECT_EQ(why, c.said);
        }
        if (c.expected == SafeReadResult::ok) {
            EXPECT_EQ(size, fs::file_size(c.target));
        }
        // The reader that refuses links still does.
        std::vector<std::uint8_t> bytes;
        // Holds for "goodFile" too, where the target itself is readable: it is the link that is
        // refused.
        EXPECT_NE(readRegularFile(link, 64 * 1024, bytes, nullptr), SafeReadResult::ok);
    }
}

} // namespace
} // namespace foundation
