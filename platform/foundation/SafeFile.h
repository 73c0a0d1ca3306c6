#pragma once
// Opening files and folders in places another process can write: never
// through a symbolic link (unless asked), never blocking on a FIFO or a
// device, only a regular file or a real folder, and reading no more than a
// bound. Callable from any thread.

#include "platform/foundation/UserAccount.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

namespace foundation {

enum class SafeReadResult {
    ok,
    missing, // no such file
    refused, // a link, a FIFO, a device, a folder, or larger than the bound: left as it is
    failed,  // an error while reading
};

enum class Links {
    refused,  // a link in the file's own place is refused
    followed, // links are followed; what they name must still be a regular file
};

/// Opens a regular file for reading (relative to `folderFd` when the path is
/// relative): the descriptor, or -1 with `result` saying why (missing,
/// refused or failed) and `error` a one-line reason. `size` gets the file's
/// size when it opens.
int openRegularFile(const std::filesystem::path& path, SafeReadResult& result, std::string* error,
                    std::uint64_t* size = nullptr, int folderFd = AT_FDCWD, Links links = Links::refused);

/// Reads a regular file whole into `out` (relative to `folderFd` when the
/// path is relative). `error` gets a one-line reason for anything but ok.
SafeReadResult readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                               std::vector<std::uint8_t>& out, std::string* error, int folderFd = AT_FDCWD,
                               Links links = Links::refused);

/// As readRegularFile, following links: for files the user may keep as a
/// link (dotfile managers, alternatives), where what the link names is
/// still read only as a regular file, within the bound and without blocking.
inline SafeReadResult readLinkedRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                            std::vector<std::uint8_t>& out, std::string* error) {
    return readRegularFile(path, maxBytes, out, error, AT_FDCWD, Links::followed);
}

/// Opens a real folder (not a link to one), relative to `folderFd` when the
/// path is relative; -1 with errno set (ELOOP or ENOTDIR for a link) otherwise.
int openRealFolder(const std::filesystem::path& path, int folderFd = AT_FDCWD);

/// Opens a folder only this user may enter: a real folder owned by the
/// user, mode 0700. -1 with a reason in `error` otherwise.
int openPrivateFolder(const std::filesystem::path& path, std::string* error, int folderFd = AT_FDCWD);

/// Opens a folder that is this user's own: a real folder owned by the user
/// that no one else may write to (others never; the group only where `rule`
/// allows it; others may still read it). -1 with a one-line reason naming
/// the folder in `error` otherwise.
int openOwnFolder(const std::filesystem::path& path, std::string* error, int folderFd = AT_FDCWD,
                  const OwnWriteRule& rule = {});

/// Whether `name` in the folder of `folderFd` (the entry itself, not what a
/// link names) is missing or owned by this user; false with a one-line
/// reason in `error` when another user owns it, or it cannot be looked at.
/// With a `rule`, an entry other than a link must also be one that no one
/// else may write to, by that rule.
bool isMissingOrOwnEntry(int folderFd, const std::filesystem::path& name, std::string* error,
                         const OwnWriteRule* rule = nullptr);

/// Opens the folder at `relative` below `folderFd` one real folder at a time:
/// a link at any step is refused (-1, errno ELOOP), so nothing below it is
/// ever reached through one. With `make`, a missing folder is made (mode
/// 0755) and the folder holding it flushed. An empty path opens `folderFd`
/// again; ".." is refused (EINVAL).
int openRealFolderBelow(int folderFd, const std::filesystem::path& relative, bool make);

} // namespace foundation
