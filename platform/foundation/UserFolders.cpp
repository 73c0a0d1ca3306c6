/*
 * Works out the user's, the system's and the temporary folders from environment variables, with a
 * fallback for values that are unset or unusable. userFolder clears the caller's reason, then
 * hands over to home, homeBased or runtime, which write a reason only when something was refused
 * or nothing was found. The runtime folder and TMPDIR are checked on disk, while the other paths
 * are only tested for being absolute and may not exist. Nothing is created or cached here.
 */
#include "platform/foundation/UserFolders.h"

#include "platform/foundation/PrintableText.h"
#include "platform/foundation/UserAccount.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace foundation {

namespace {

// Callers may pass a null `why` straight through. An empty text clears whatever an earlier call
// left there.
void set(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

/// The variable as it is set, for a message: quoted, made printable.
std::string shown(const char* value) {
    return "\"" + printableText(value, 200) + "\"";
}

// The password entry is looked up only when HOME is unset, empty or relative. The reason then
// covers both sources, since both had to fail to get that far.
fs::path home(std::string* why) {
    const char* value = std::getenv("HOME");
    if (value && *value && fs::path(value).is_absolute()) return value;
    const auto account = userAccount();
    if (account && fs::path(account->home).is_absolute()) return account->home;
    const std::string variable = !value    ? "HOME is not set"
                                 : !*value ? "HOME is empty"
                                           : "HOME " + shown(value) + " is not an absolute path";
    // With HOME unset and no entry for uid 1000 the reason reads "no home folder (HOME is not set,
    // and uid 1000 has no password entry)".
    const std::string entry =
        "uid " + std::to_string(::getuid()) +
        (account ? "'s password entry names no absolute home" : " has no password entry");
    set(why, "no home folder (" + variable + ", and " + entry + ")");
    return {};
}

/// The XDG variable when absolute, else `below` in the home.
fs::path homeBased(const char* variable, const char* below, std::string* why) {
    // An absolute variable wins before the home is looked up, so a user without a home still gets
    // this folder and no reason is written.
    if (auto set = absolutePathVariable(variable); !set.empty()) return set;
    const fs::path h = home(why);
    // An empty home must stay empty: joined with ".config" it would become a relative path that
    // depends on the working directory.
    return h.empty() ? h : h / below;
}

// The mask leaves at most four octal digits, so the text and its terminator fit the eight bytes; a
// mode of 0755 gives "0755".
std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

/// Why `folder` cannot be a runtime folder: the rules ask for a folder of the
/// user's own that only the user may enter. Empty when it can.
std::string runtimeFolderProblem(const fs::path& folder) {
    // stat follows symbolic links, so a link is judged by the folder it points to.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return folder.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    if (st.st_uid != ::getuid())
        return folder.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // The comparison is exact and includes the set-id and sticky bits: 0755 is refused, and so is
    // 01700.
    if ((st.st_mode & 07777) != 0700)
        return folder.string() + " is not private (mode " + modeText(st.st_mode) + ", not 0700)";
    return {};
}

// A refused XDG_RUNTIME_DIR does not end the search. Its reason is kept in `refused` and handed
// out even when the system's folder is then taken, so the caller can report the ignored setting.
fs::path runtime(std::string* why) {
    std::string refused;
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value) {
        if (!fs::path(value).is_absolute())
            refused = "XDG_RUNTIME_DIR " + shown(value) + " is not an absolute path";
        else if (std::string problem = runtimeFolderProblem(value); !problem.empty())
            refused = "XDG_RUNTIME_DIR is not used: " + problem;
        else
            return value;
    }
    fs::path system = absolutePathVariable(systemRuntimeFolderVariable);
    if (system.empty()) system = fs::path("/run/user") / std::to_string(::getuid());
    if (runtimeFolderProblem(system).empty()) {
        set(why, refused);
        return system;
    }
    set(why, refused);
    return {};
}

} // namespace

fs::path absolutePathVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value && fs::path(value).is_absolute() ? fs::path(value) : fs::path();
}

fs::path userFolder(UserFolder which, std::string* why) {
    set(why, {});
    switch (which) {
    case UserFolder::home:
        return home(why);
    case UserFolder::config:
        return homeBased("XDG_CONFIG_HOME", ".config", why);
    case UserFolder::cache:
        return homeBased("XDG_CACHE_HOME", ".cache", why);
    case UserFolder::data:
        return homeBased("XDG_DATA_HOME", ".local/share", why);
    case UserFolder::runtime:
        return runtime(why);
    }
    // Reached only for a value outside the enumeration.
    return {};
}

std::vector<fs::path> systemFolders(SystemFolders which) {
    const char* variable = which == SystemFolders::data ? "XDG_DATA_DIRS" : "XDG_CONFIG_DIRS";
    const char* value = std::getenv(variable);
    if (!value || !*value) value = which == SystemFolders::data ? "/usr/local/share:/usr/share" : "/etc/xdg";
    std::vector<fs::path> out;
    const std::string list = value;
    // For "/a::b:/c" the pieces are "/a", "", "b" and "/c", and the two that are not absolute are
    // dropped. When no colon is left, min turns npos into the list's size, so the next start lies
    // past the end and the loop stops.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (fs::path entry = list.substr(start, end - start); entry.is_absolute()) out.push_back(entry);
        start = end + 1;
    }
    return out;
}

fs::path temporaryFolder(std::string* why) {
    set(why, {});
    const char* value = std::getenv("TMPDIR");
    // An unset or empty TMPDIR is no refusal, so `why` stays empty.
    if (!value || !*value) return "/tmp";
    struct stat st {};
    if (!fs::path(value).is_absolute())
        set(why, "TMPDIR " + shown(value) + " is not an absolute path; /tmp is used");
    else if (::stat(value, &st) != 0)
        set(why, "TMPDIR " + shown(value) + ": " + std::strerror(errno) + "; /tmp is used");
    else if (!S_ISDIR(st.st_mode))
        set(why, "TMPDIR " + shown(value) + " is not a folder; /tmp is used");
    else
        return value;
    return "/tmp";
}

} // namespace foundation
