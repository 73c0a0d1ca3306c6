#pragma once
// This process's user as the account databases know it (the password entry
// and the user's primary group), and the rule of who besides the user may
// write to a file or folder of the user's own. Lookups go through a
// replaceable database, so tests need no change to the machine's users or
// groups. Callable from any thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace foundation {

/// The password entry of this process's user (its real uid).
struct UserAccount {
    std::string name;
    std::string home; ///< as the entry says it; may be empty or relative
    gid_t primaryGroup = 0;
};

/// One entry of the group database.
struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

/// Where the lookups go: getpwuid_r and getgrgid_r, unless replaced.
struct AccountDatabase {
    std::function<std::optional<UserAccount>()> user;
    std::function<std::optional<GroupEntry>(gid_t)> group;
};

/// This process's user's password entry; none for a uid the database does
/// not list.
std::optional<UserAccount> userAccount();

/// Replaces the databases for this process (tests); none restores the real ones.
void setAccountDatabaseForTesting(std::optional<AccountDatabase> database);

/// Which write bits leave a file or folder of the user's own the user's: the
/// owner's always, others' never, the group's only where the group is the
/// user's private group (the user's primary group, named as the user, its
/// member list empty or the user alone), as under a umask of 002 with a group
/// per user. Looked up once; a copy is a plain value.
class OwnWriteRule {
public:
    /// Only the owner may write (no group lookup).
    OwnWriteRule() = default;
    /// One lookup of the user's primary group.
    static OwnWriteRule lookUp();

    /// Whether a mode with the group `group` lets no one but the user write.
    bool allows(mode_t mode, gid_t group) const;

    std::optional<gid_t> privateGroup() const { return privateGroup_; }

private:
    std::optional<gid_t> privateGroup_;
};

} // namespace foundation
