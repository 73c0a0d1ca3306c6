/*
 * Carries out the file steps of a library change and makes the names they use. The write, copy and
 * link steps create a name that must still be free, flush the file's data before reporting
 * success, and unlink what they made when a later step fails. The functions that take a layout
 * start from its rootFd: openLibraryFolder() opens the parent folder, and the last name is used
 * against that descriptor. Their failures travel as an errno, which describeFolderError() puts
 * into words.
 */
#include "platform/photos/LibraryFiles.h"

#include "platform/photos/LibraryIdentifier.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photos::detail {

namespace fs = std::filesystem;

namespace {

// These words are part of file names on disk, and parseResourceName() compares against them:
// changing one makes files already stored unparsable. None may hold an underscore, since the
// parser ends the kind at the first one.
const char* kindName(AssetResourceType type) {
    switch (type) {
    case AssetResourceType::photo:
        return "photo";
    case AssetResourceType::video:
        return "video";
    case AssetResourceType::fullSizePhoto:
        return "fullsize";
    case AssetResourceType::adjustmentData:
        return "adjustment";
    }
    return "resource";
}

std::string describe(const char* what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// write() may take fewer bytes than asked: of 10 bytes with 4 taken, the next call gets bytes + 4
// and 6. A result of 0 counts as failure, so the loop cannot spin.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// renameat2(RENAME_NOREPLACE), looked at first where the file system does
/// not offer it; only this library's process writes here (the lock).
int renameNoReplace(int fromFd, const char* from, int toFd, const char* to) {
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    // A link counts as taken even when it points nowhere. EEXIST is set to match renameat2(),
    // since moveAside() tries its next name on that value.
    if (::fstatat(toFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromFd, from, toFd, to);
}

} // namespace

std::string LibraryLayout::indexStamp() const {
    // Through the root's descriptor when the library is open: its folder
    // may have been renamed since.
    auto look = [&](const fs::path& file, struct stat& st) {
        return rootFd >= 0 ? ::fstatat(rootFd, file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW)
                           : ::lstat(file.c_str(), &st);
    };
    // The stamp is seven numbers, each followed by a space, then the state of the log: "2049 77
    // 4096 100 0 100 0 no log". An index that cannot be looked at gives "-".
    struct stat st {};
    if (look(database(), st) != 0) return "-";
    // The change time moves with every write and cannot be set back.
    std::string out;
    for (long long v : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                        static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                        static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                        static_cast<long long>(st.st_ctim.tv_nsec)})
        out += std::to_string(v) + " ";
    // A log with pages in it would change what the index reads.
    struct stat wal {};
    out += look(database().string() + "-wal", wal) == 0 && wal.st_size > 0 ? "log" : "no log";
    return out;
}

std::string LibraryLayout::bucketFolder(std::string_view assetIdentifier) {
    std::string out = "resources/";
    out.append(assetIdentifier.substr(0, 2));
    return out;
}

// Nothing is checked here. An extension with a dot of its own does not parse back: with "tar.gz"
// the last dot leaves "RESOURCE.tar" before it, which is no identifier.
std::string LibraryLayout::resourcePath(std::string_view assetIdentifier, AssetResourceType type,
                                        std::string_view resourceIdentifier, std::string_view extension) {
    std::string out = bucketFolder(assetIdentifier);
    out.push_back('/');
    out.append(assetIdentifier);
    out.push_back('_');
    out.append(kindName(type));
    out.push_back('_');
    out.append(resourceIdentifier);
    out.push_back('.');
    out.append(extension);
    return out;
}

std::optional<LibraryLayout::ResourceName> LibraryLayout::parseResourceName(std::string_view name) {
    // <ASSET>_<kind>_<RESOURCE>.<ext>
    constexpr std::size_t idLength = 36;
    if (name.size() < idLength + 1 || name[idLength] != '_') return std::nullopt;
    std::string_view asset = name.substr(0, idLength);
    std::string_view rest = name.substr(idLength + 1);
    // Identifiers hold neither character, so the first underscore ends the kind and the last dot
    // starts the extension. In "photo_ID.jpg" with a 36-character ID they are at 5 and 42, which
    // gives 42 - 5 - 1 = 36 characters.
    auto underscore = rest.find('_');
    auto dot = rest.rfind('.');
    // The npos and order tests must stay ahead of the substr(): with the dot before the underscore
    // the unsigned length would wrap round.
    if (!isLibraryIdentifier(asset) || underscore == std::string_view::npos ||
        dot == std::string_view::npos || dot < underscore ||
        !isLibraryIdentifier(rest.substr(underscore + 1, dot - underscore - 1)))
        return std::nullopt;
    std::string_view kind = rest.substr(0, underscore);
    for (auto type : {AssetResourceType::photo, AssetResourceType::video, AssetResourceType::fullSizePhoto,
                      AssetResourceType::adjustmentData})
        if (kind == kindName(type))
            return ResourceName{std::string(asset), type,
                                std::string(rest.substr(underscore + 1, dot - underscore - 1))};
    return std::nullopt;
}

bool writeFileDurably(const fs::path& path, const std::uint8_t* bytes, std::size_t size, std::string* error,
                      int folderFd) {
    int fd = ::openat(folderFd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = describe("cannot create", path);
        return false;
    }
    bool ok = writeAll(fd, bytes, size) && ::fdatasync(fd) == 0;
    if (!ok && error) *error = describe("cannot write", path);
    ::close(fd);
    // A partial file would hold the name, and O_EXCL would then refuse the next try.
    if (!ok) ::unlinkat(folderFd, path.c_str(), 0);
    return ok;
}

bool copyFileDurably(const fs::path& from, const fs::path& to, std::string* error, int toFolderFd,
                     int fromFolderFd) {
    // Links are followed here: linkUnnamedDurably() passes a /proc/self/fd path, which is one, so
    // O_NOFOLLOW would break its fallback.
    int in = ::openat(fromFolderFd, from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (error) *error = describe("cannot read", from);
        return false;
    }
    int out = ::openat(toFolderFd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        if (error) *error = describe("cannot create", to);
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            if (error) *error = describe("cannot read", from);
            break;
        }
        if (n == 0) break;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            ok = false;
            if (error) *error = describe("cannot write", to);
            break;
        }
    }
    if (ok && ::fdatasync(out) != 0) {
        ok = false;
        if (error) *error = describe("cannot flush", to);
    }
    ::close(in);
    ::close(out);
    if (!ok) ::unlinkat(toFolderFd, to.c_str(), 0);
    return ok;
}

// A hard link shares data and mode with the source: makeReadOnly() on the new name also takes
// write permission from the old one. The copy, made when linkat() fails for whatever reason, is a
// file of its own.
bool linkOrCopyDurably(const fs::path& from, const fs::path& to, std::string* error, int toFolderFd,
                       int fromFolderFd) {
    struct stat st {};
    if (::fstatat(fromFolderFd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = from.string() + " is not a regular file";
        return false;
    }
    // linkat() without AT_SYMLINK_FOLLOW takes a symbolic link itself, so
    // what was linked is looked at again: a link swapped in after the check
    // is not kept.
    if (::linkat(fromFolderFd, from.c_str(), toFolderFd, to.c_str(), 0) != 0)
        return copyFileDurably(from, to, error, toFolderFd, fromFolderFd);
    // The data was flushed by whoever wrote it only if they chose to; flush
    // it now since the change will depend on it.
    int fd = ::openat(toFolderFd, to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat linked {};
    bool regular = fd >= 0 && ::fstat(fd, &linked) == 0 && S_ISREG(linked.st_mode);
    bool ok = regular && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        if (error) *error = regular ? describe("cannot flush", to) : from.string() + " is not a regular file";
        ::unlinkat(toFolderFd, to.c_str(), 0);
    }
    return ok;
}

fs::path descriptorPath(int descriptor) {
    return fs::path("/proc/self/fd") / std::to_string(descriptor);
}

bool linkUnnamedDurably(int descriptor, const fs::path& to, std::string* error, int toFolderFd) {
    if (::fdatasync(descriptor) != 0) {
        if (error) *error = describe("cannot flush", to);
        return false;
    }
    // linkat() has to follow the /proc entry to reach the file; without AT_SYMLINK_FOLLOW it would
    // try to link the entry itself.
    const fs::path self = descriptorPath(descriptor);
    if (::linkat(AT_FDCWD, self.c_str(), toFolderFd, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // The copy opens the file anew and so reads from its start, wherever the descriptor's offset
    // stands.
    return copyFileDurably(self, to, error, toFolderFd);
}

bool makeReadOnly(const fs::path& path, int folderFd) {
    int fd = ::openat(folderFd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0444) == 0;
    ::close(fd);
    return ok;
}

bool replaceFileAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
    // The temporary name lies beside the target, so rename() stays within one folder. Readers see
    // the old file or the whole new one, never a part.
    fs::path temporary = path;
    temporary += "." + makeLibraryIdentifier() + ".tmp";
    if (!writeFileDurably(temporary, bytes.data(), bytes.size(), error)) return false;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error) *error = describe("cannot rename into", path);
        ::unlink(temporary.c_str());
        return false;
    }
    syncDirectory(path.parent_path());
    return true;
}

// Best effort: a failure to open or flush the folder is not reported, and callers go on.
void syncDirectory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool makeDirectoriesDurably(const fs::path& dir) {
    // A link is never taken for a folder: whatever it names stays untouched.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return S_ISDIR(st.st_mode);
    }
    // Parents come first: for a/b/c with only a present, b is made, then c. The descent ends at
    // the root folder, which is its own parent, or at a relative name of one part.
    if (dir.has_parent_path() && dir.parent_path() != dir && !makeDirectoriesDurably(dir.parent_path()))
        return false;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // EEXIST is also given for a file or a link made meanwhile, so what is there now must be
    // looked at.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    syncDirectory(dir.parent_path());
    return true;
}

std::optional<fs::path> replaceUnlessRealFolder(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    for (int n = 1; n < 10000; ++n) {
        fs::path aside = dir;
        aside += ".not-a-folder" + (n == 1 ? std::string() : "-" + std::to_string(n));
        struct stat taken {};
        // Only ENOENT proves a name free; rename() would replace a file that is there.
        if (::lstat(aside.c_str(), &taken) == 0 || errno != ENOENT) continue;
        // rename() moves the link itself, never what it names.
        if (::rename(dir.c_str(), aside.c_str()) != 0) return std::nullopt;
        syncDirectory(dir.parent_path());
        return aside;
    }
    return std::nullopt;
}

bool moveAside(const LibraryLayout& layout, const fs::path& item, const fs::path& folder, fs::path* movedTo) {
    FolderFd from = openLibraryFolder(layout, item.parent_path());
    FolderFd to = from ? openLibraryFolder(layout, folder, true) : FolderFd();
    if (!to) return false;
    const std::string name = item.filename().string();
    std::string target = name;
    for (int n = 1; n < 10000; ++n) {
        // Never over a file that is there.
        if (renameNoReplace(from.get(), name.c_str(), to.get(), target.c_str()) == 0) {
            ::fsync(to.get());
            ::fsync(from.get());
            if (movedTo) *movedTo = folder / target;
            return true;
        }
        // Only a taken name leads to another try: a.jpg, a.jpg.1, a.jpg.2. A resource file
        // numbered so no longer parses, as the text before its last dot then holds the old
        // extension.
        if (errno != EEXIST) return false;
        target = name + "." + std::to_string(n);
    }
    return false;
}

FolderFd::~FolderFd() {
    if (fd_ >= 0) ::close(fd_);
}

FolderFd openLibraryFolder(const LibraryLayout& layout, const fs::path& dir, bool make) {
    // Compared as text, without touching the disk, so dir must be spelled like the root. With root
    // /a/lib, /a/lib/resources/3F gives resources/3F and the root itself gives "."; /a/other gives
    // ../other and is refused with EINVAL.
    const fs::path relative = dir.lexically_relative(layout.root);
    if (layout.rootFd < 0 || relative.empty() || *relative.begin() == "..") {
        errno = EINVAL;
        return FolderFd();
    }
    return FolderFd(foundation::openRealFolderBelow(layout.rootFd, relative, make));
}

std::string describeFolderError(int error) {
    if (error == ELOOP)
        return "a folder of the library on the way is a symbolic link, which the library never follows";
    if (error == EINVAL) return "not a place inside the library";
    return std::strerror(error);
}

int statInLibrary(const LibraryLayout& layout, const fs::path& path, struct stat* st) {
    FolderFd folder = openLibraryFolder(layout, path.parent_path());
    if (!folder) return errno;
    struct stat ignored {};
    // The errno is copied into the return value before folder's destructor runs, so its close()
    // cannot change the result.
    return ::fstatat(folder.get(), path.filename().c_str(), st ? st : &ignored, AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : errno;
}

int moveInLibrary(const LibraryLayout& layout, const fs::path& from, const fs::path& to) {
    FolderFd source = openLibraryFolder(layout, from.parent_path());
    if (!source) return errno;
    // Opened, and made when missing, only once the source folder is open; it stays if the rename
    // fails.
    FolderFd destination = openLibraryFolder(layout, to.parent_path(), true);
    if (!destination) return errno;
    if (renameNoReplace(source.get(), from.filename().c_str(), destination.get(), to.filename().c_str()) != 0)
        return errno;
    return 0;
}

int removeInLibrary(const LibraryLayout& layout, const fs::path& path) {
    FolderFd folder = openLibraryFolder(layout, path.parent_path());
    if (!folder) return errno;
    // Without AT_REMOVEDIR a folder is refused, and a link is removed itself, not what it names.
    return ::unlinkat(folder.get(), path.filename().c_str(), 0) == 0 ? 0 : errno;
}

bool readSmallFile(const fs::path& path, std::vector<std::uint8_t>& out, std::string* error) {
    std::string why;
    if (foundation::readRegularFile(path, foundation::maxPlistFileSize, out, &why) ==
        foundation::SafeReadResult::ok)
        return true;
    if (error) *error = why;
    return false;
}

} // namespace photos::detail
