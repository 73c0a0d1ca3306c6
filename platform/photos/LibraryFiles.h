#pragma once
// The library's folder and the durable file steps its changes are made of.
//
//   <root>/library.sqlite      the index (with -wal and -shm beside it)
//   <root>/authorization.plist what the user answered
//   <root>/library.closed      how the index was left by the last clean close
//   <root>/library.open        there while a process has the library open
//   <root>/library.lock        locked by the process that has the library open
//   <root>/resources/AB/<ASSET>_<kind>_<RESOURCE>.<ext>   the files
//   <root>/staging/<CHANGE>_<RESOURCE>.<ext>   files of a change on their way in
//   <root>/editing/            rendered files of content-editing outputs
//   <root>/recovered/          files the library found without a row; kept
//
// Every name below resources/ and staging/ is made of the library's own
// identifiers. The resources are spread over 256 folders by the first two
// characters of the asset's identifier, with no folder per asset, so adding
// one makes no folder and costs one flush of a folder that exists.

#include "platform/photos/AssetResourceType.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace photos::detail {

struct LibraryLayout {
    std::filesystem::path root;
    /// The root, opened (and locked) while the library is open; every file
    /// step below it is made from here, one real folder at a time.
    int rootFd = -1;

    std::filesystem::path database() const { return root / "library.sqlite"; }
    std::filesystem::path authorization() const { return root / "authorization.plist"; }
    /// There while a process has the library open; left by one that stopped
    /// without closing it.
    std::filesystem::path openMarker() const { return root / "library.open"; }
    /// Written at a clean close: the index's file as it was left (device,
    /// inode, size, change times), so the next opening sees whether anything
    /// wrote to it in between.
    std::filesystem::path closedStamp() const { return root / "library.closed"; }
    /// Locked while a process has the library open; made for the user alone
    /// and never removed.
    std::filesystem::path lockFile() const { return root / "library.lock"; }
    /// The index's files as they are now, in the form closedStamp() keeps.
    std::string indexStamp() const;
    std::filesystem::path resources() const { return root / "resources"; }
    std::filesystem::path staging() const { return root / "staging"; }
    std::filesystem::path editing() const { return root / "editing"; }
    std::filesystem::path recovered() const { return root / "recovered"; }

    /// "resources/AB", relative to the root: the folder of the asset's files.
    static std::string bucketFolder(std::string_view assetIdentifier);
    /// "resources/AB/<ASSET>_<kind>_<RESOURCE>.<ext>", relative to the root.
    static std::string resourcePath(std::string_view assetIdentifier, AssetResourceType type,
                                    std::string_view resourceIdentifier, std::string_view extension);

    struct ResourceName {
        std::string assetIdentifier;
        AssetResourceType type;
        std::string resourceIdentifier;
    };
    /// What a file name under resources/ stands for; nothing for a name the
    /// library did not make.
    static std::optional<ResourceName> parseResourceName(std::string_view fileName);
};

/// Writes the bytes to a new file (relative to `folderFd` when the path is
/// relative; never through a link) and flushes them to disk.
bool writeFileDurably(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t size,
                      std::string* error, int folderFd = AT_FDCWD);
/// Copies a file to a new file and flushes the copy; each path relative to
/// its folder descriptor when it is relative.
bool copyFileDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error,
                     int toFolderFd = AT_FDCWD, int fromFolderFd = AT_FDCWD);
/// A second name for the file (same file system), flushed; falls back to a
/// copy. Refuses anything but a regular file, and never follows a link.
bool linkOrCopyDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error,
                       int toFolderFd = AT_FDCWD, int fromFolderFd = AT_FDCWD);
/// Names an unnamed file (O_TMPFILE) of the same file system `to`, its data
/// flushed first; falls back to a copy.
bool linkUnnamedDurably(int descriptor, const std::filesystem::path& to, std::string* error,
                        int toFolderFd = AT_FDCWD);
/// The path that reaches an open descriptor's file (/proc/self/fd/N).
std::filesystem::path descriptorPath(int descriptor);
/// Replaces `path` atomically with the bytes (temporary name, flush, rename).
bool replaceFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                           std::string* error);
/// Flushes a folder's entries (after creating, renaming or removing in it).
void syncDirectory(const std::filesystem::path& dir);
/// Makes the folder and its missing parents, flushing each parent it changed.
/// A symbolic link on the way counts as no folder (errno ELOOP): nothing is
/// ever made or moved through one.
bool makeDirectoriesDurably(const std::filesystem::path& dir);
/// A folder of the library that is a link or a file is renamed beside itself
/// (to "<name>.not-a-folder"), leaving what it names untouched; the new name,
/// or nothing when it was a real folder, missing, or could not be moved.
std::optional<std::filesystem::path> replaceUnlessRealFolder(const std::filesystem::path& dir);
/// Moves a file or folder into `folder`, keeping its name, or the name with
/// a number added when that is taken. Nothing is ever overwritten.
/// Both are reached from the root's descriptor (see openLibraryFolder).
bool moveAside(const LibraryLayout& layout, const std::filesystem::path& item,
               const std::filesystem::path& folder, std::filesystem::path* movedTo = nullptr);
/// Makes a file the library wrote read-only, through the file itself: a
/// symbolic link put in its place is not followed.
bool makeReadOnly(const std::filesystem::path& path, int folderFd = AT_FDCWD);

/// A folder descriptor, closed when it goes.
class FolderFd {
public:
    explicit FolderFd(int fd = -1) : fd_(fd) {}
    FolderFd(FolderFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderFd& operator=(FolderFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FolderFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

/// The folder `dir` of the library (its root or a folder below it), opened
/// from the root's descriptor one real folder at a time, made when `make`.
/// A link on the way, planted even while the library is open, is refused
/// (errno ELOOP), so nothing is ever written through one.
FolderFd openLibraryFolder(const LibraryLayout& layout, const std::filesystem::path& dir, bool make = false);
/// One line for an errno from the steps below: says so when a folder of the
/// library is a link.
std::string describeFolderError(int error);
/// lstat of a file of the library, reached as openLibraryFolder does: 0, or
/// the errno (ENOENT when it is not there).
int statInLibrary(const LibraryLayout& layout, const std::filesystem::path& path, struct stat* st = nullptr);
/// Renames a file of the library to another place in it, making the
/// destination's folder; never replaces a file (EEXIST). 0, or the errno.
int moveInLibrary(const LibraryLayout& layout, const std::filesystem::path& from,
                  const std::filesystem::path& to);
/// Removes a file of the library. 0, or the errno.
int removeInLibrary(const LibraryLayout& layout, const std::filesystem::path& path);
/// Reads a property-list-sized regular file (authorisation, adjustment data):
/// never through a link, never blocking on a FIFO, no more than the bound.
bool readSmallFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                   std::string* error = nullptr);

} // namespace photos::detail
