#pragma once
// The user's folders as the environment gives them, the one place that reads
// HOME and the XDG variables: the home ($HOME when it is an absolute path,
// else the password entry's), the XDG base folders (a relative value is
// ignored, as the base-directory rules say), the runtime folder (only one that
// is the user's own with mode 0700: $XDG_RUNTIME_DIR, else the folder the
// system makes for the user's sessions, /run/user/<uid>) and the temporary
// folder. Nothing here throws. Callable from any thread; each call reads the
// environment anew.

#include <filesystem>
#include <string>
#include <vector>

namespace foundation {

enum class UserFolder {
    home,
    config,  ///< $XDG_CONFIG_HOME, else ~/.config
    cache,   ///< $XDG_CACHE_HOME, else ~/.cache
    data,    ///< $XDG_DATA_HOME, else ~/.local/share
    runtime, ///< $XDG_RUNTIME_DIR, else the system's /run/user/<uid>; only the user's, 0700
};

/// The folder, or empty when there is none (no home for the home-based ones;
/// no private runtime folder). `why`, when given, gets a one-line reason when
/// the result is empty, and for the runtime folder also when a set
/// $XDG_RUNTIME_DIR was not taken; otherwise it is left empty.
std::filesystem::path userFolder(UserFolder which, std::string* why = nullptr);

enum class SystemFolders {
    data,   ///< $XDG_DATA_DIRS, else /usr/local/share and /usr/share
    config, ///< $XDG_CONFIG_DIRS, else /etc/xdg
};

/// The list, most important first; relative entries are left out.
std::vector<std::filesystem::path> systemFolders(SystemFolders which);

/// $name when it holds an absolute path (XDG_PICTURES_DIR, say), else empty.
std::filesystem::path absolutePathVariable(const char* name);

/// $TMPDIR when it names a folder by an absolute path, else /tmp itself;
/// `why` gets a one-line reason when a set $TMPDIR was not taken.
std::filesystem::path temporaryFolder(std::string* why = nullptr);

/// Names the folder that stands for /run/user/<uid> (tests point it at a
/// folder of their own, or at a missing one, so that no test meets a program
/// running in the machine's real one).
inline constexpr const char* systemRuntimeFolderVariable = "VANTORELLE_SYSTEM_RUNTIME_DIR";

} // namespace foundation
