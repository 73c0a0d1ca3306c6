/*
 * Resolves the process's real uid to a password entry, and that entry's primary group to a group
 * entry, to decide whether group write access still leaves a file to its user alone. Both lookups
 * go through a pair of functions, the system's or a replacement kept under a mutex. A failed
 * lookup gives nothing, which leaves the write rule at its strictest.
 */
#include "platform/foundation/UserAccount.h"

#include <cerrno>
#include <mutex>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

// getpwuid_r and getgrgid_r with a buffer that grows while it is too small
// (a group with many members needs a large one).
template <class Entry, class Lookup>
bool lookUpEntry(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    buffer.resize(4096);
    for (;;) {
        Entry* found = nullptr;
        const int e = lookup(&entry, buffer.data(), buffer.size(), &found);
        // Doubles from 4096 bytes up to 16 MiB; a lookup still short of space at that size counts
        // as failed.
        if (e == ERANGE && buffer.size() < (std::size_t(1) << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An id with no entry is not an error: the call returns 0 and leaves found null.
        return e == 0 && found;
    }
}

std::optional<UserAccount> systemUser() {
    passwd entry{};
    std::vector<char> buffer;
    const uid_t uid = ::getuid();
    if (!lookUpEntry(entry, buffer, [uid](passwd* e, char* b, std::size_t n, passwd** found) {
            return ::getpwuid_r(uid, e, b, n, found);
        }))
        return std::nullopt;
    // The entry's pointers lead into buffer, so the strings are copied out before it goes.
    return UserAccount{entry.pw_name ? entry.pw_name : "", entry.pw_dir ? entry.pw_dir : "", entry.pw_gid};
}

std::optional<GroupEntry> systemGroup(gid_t gid) {
    group entry{};
    std::vector<char> buffer;
    if (!lookUpEntry(entry, buffer, [gid](group* e, char* b, std::size_t n, group** found) {
            return ::getgrgid_r(gid, e, b, n, found);
        }))
        return std::nullopt;
    GroupEntry out{entry.gr_name ? entry.gr_name : "", {}};
    for (char** member = entry.gr_mem; member && *member; ++member)
        out.members.emplace_back(*member);
    return out;
}

std::mutex databaseMutex;
std::optional<AccountDatabase> replacement;

// Gives a copy, so the lookups run after the mutex is released.
AccountDatabase database() {
    std::lock_guard lock(databaseMutex);
    if (replacement) return *replacement;
    return {systemUser, systemGroup};
}

} // namespace

std::optional<UserAccount> userAccount() {
    const auto db = database();
    return db.user ? db.user() : std::nullopt;
}

void setAccountDatabaseForTesting(std::optional<AccountDatabase> database) {
    std::lock_guard lock(databaseMutex);
    replacement = std::move(database);
}

OwnWriteRule OwnWriteRule::lookUp() {
    OwnWriteRule rule;
    const auto db = database();
    const auto user = db.user ? db.user() : std::nullopt;
    // An empty user name must stop here, or it would match a group without a name below.
    if (!user || user->name.empty() || !db.group) return rule;
    const auto group = db.group(user->primaryGroup);
    if (!group || group->name != user->name) return rule;
    for (const auto& member : group->members)
        if (member != user->name) return rule;
    rule.privateGroup_ = user->primaryGroup;
    return rule;
}

bool OwnWriteRule::allows(mode_t mode, gid_t group) const {
    if (mode & S_IWOTH) return false;
    // Mode 0644 passes with any group, 0664 only with the private group; 0666 has already failed
    // above.
    return !(mode & S_IWGRP) || (privateGroup_ && *privateGroup_ == group);
}

} // namespace foundation
