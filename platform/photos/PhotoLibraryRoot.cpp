// The library's root: the folder a path names, with the links on the way;
// whether a folder may be adopted (what the system makes in any folder, our
// buckets, a folder that is not a library); the modes a mount sets; the lock
// file; the root's own files, written through its descriptor; the default
// place. The opening resolves, adopts and locks the root on its own thread,
// before the library's queue exists; the root's files are written on the
// queue and at the close; isRootGone and defaultRootPath may be asked on any
// thread.

#include "platform/photos/PhotoLibraryImpl.h"

#include "platform/foundation/MountTable.h"
#include "platform/foundation/SafeFile.h"
#include "platform/foundation/UserFolders.h"
#include "platform/photos/LibraryFiles.h"
#include "platform/photos/LibraryIdentifier.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace photos {

namespace fs = std::filesystem;
using namespace detail;

namespace {

/// One entry of a folder, as its listing gives it.
struct FolderEntry {
    std::string name;
    bool isFolder = false; // a real folder, not a link to one
};

/// The entries of the folder of the descriptor (without "." and ".."),
/// listed through a descriptor of its own; nothing when it cannot be read.
std::optional<std::vector<FolderEntry>> listFolder(int folderFd) {
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry{std::string(name), e->d_type == DT_DIR};
        if (e->d_type == DT_UNKNOWN) { // file systems that leave the type to a look
            struct stat st {};
            entry.isFolder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

} // namespace

namespace detail {

/// Whether the folder holds nothing but folders that hold nothing, down to
/// `depth` levels of folders. A folder that cannot be read holds something.
bool holdsOnlyEmptyFolders(int folderFd, int depth) {
    auto entries = listFolder(folderFd);
    if (!entries) return false;
    for (const auto& entry : *entries) {
        if (!entry.isFolder || depth <= 0) return false;
        const int fd = foundation::openRealFolder(entry.name, folderFd);
        const bool empty = fd >= 0 && holdsOnlyEmptyFolders(fd, depth - 1);
        if (fd >= 0) ::close(fd);
        if (!empty) return false;
    }
    return true;
}

} // namespace detail

// ---------------------------------------------------------------------------

// -- the root --

/// Replaces a file of the root atomically (temporary name, flush,
/// rename) through the root's descriptor, wherever the folder is now.
bool PhotoLibrary::Impl::replaceInRoot(const fs::path& file, const std::vector<std::uint8_t>& bytes,
                                       std::string* error) const {
    const std::string name = file.filename().string();
    const std::string temporary = name + "." + makeLibraryIdentifier() + ".tmp";
    if (!writeFileDurably(temporary, bytes.data(), bytes.size(), error, rootFd)) return false;
    if (::renameat(rootFd, temporary.c_str(), rootFd, name.c_str()) != 0) {
        if (error) *error = "cannot rename into " + file.string() + ": " + std::strerror(errno);
        ::unlinkat(rootFd, temporary.c_str(), 0);
        return false;
    }
    ::fsync(rootFd);
    return true;
}

/// Whether a name is taken in the root (the entry itself, not what a link names).
bool PhotoLibrary::Impl::inRoot(const fs::path& file) const {
    struct stat st {};
    return ::fstatat(rootFd, file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/// The library's folder is gone: removed (moved to another file system
/// is a copy and a removal), or no longer reachable on a network file
/// system. A save into it failing so says the same.
bool PhotoLibrary::Impl::isRootGone() const {
    if (rootGoneSeen) return true;
    struct stat st {};
    if (::fstat(rootFd, &st) != 0) return errno == ESTALE || errno == ENOENT;
    return st.st_nlink == 0;
}
/// A file error of a save; one that says the folder is gone is noted.
PhotosError PhotoLibrary::Impl::saveFailure(std::string message, int e) const {
    if (e == ENOENT || e == ESTALE) rootGoneSeen = true;
    return makeError(PhotosError::Code::fileError, std::move(message));
}

// -- opening --

/// Locks library.lock, a file of the library's own: made for the user
/// alone, opened for writing (a lock over NFS needs that) and never
/// through a link, so that no one else can take the lock and keep the
/// library closed. It is left in place at the close: a file removed and
/// made again would let two processes lock two files. Where the mount
/// sets the modes, the user's file is taken with the mode it has.
std::optional<PhotosError> PhotoLibrary::Impl::takeLock(const std::function<bool(int)>& modesSetByMount) {
    if (readOnly) return std::nullopt;
    const fs::path file = layout.lockFile();
    const char* name = "library.lock";
    auto refuse = [&](PhotosError::Code code, const std::string& why) {
        if (lockFd >= 0) ::close(std::exchange(lockFd, -1));
        return makeError(code, why);
    };
    bool made = true;
    lockFd = ::openat(rootFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0 && errno == EEXIST) {
        made = false;
        lockFd = ::openat(rootFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (lockFd < 0)
        return refuse(PhotosError::Code::fileError,
                      "cannot open " + file.string() + ": " +
                          (errno == ELOOP
                               ? std::string("it is a symbolic link, which the library never follows")
                               : std::strerror(errno)));
    struct stat st {};
    if (::fstat(lockFd, &st) != 0)
        return refuse(PhotosError::Code::fileError,
                      "cannot look at " + file.string() + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return refuse(PhotosError::Code::fileError, file.string() + " is not a regular file");
    if (st.st_uid != ::geteuid())
        return refuse(PhotosError::Code::fileError,
                      file.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & 077) != 0 && !modesSetByMount(lockFd)) ::fchmod(lockFd, 0600);
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EWOULDBLOCK)
            return refuse(PhotosError::Code::libraryInUse,
                          "the library at " + layout.root.string() + " is open in another process");
        return refuse(PhotosError::Code::fileError, "cannot lock " + file.string() + ": " + std::strerror(e));
    }
    // The folder is locked too, as a sign for a process that finds the
    // lock file gone: a lock on the folder with the mark of an opening
    // and no lock file is one of this user's processes whose lock file
    // was removed (no one else can remove it). A lock on the folder
    // alone, which anyone who can read the folder can take, is nothing.
    if (::flock(rootFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && made) {
        struct stat mark {};
        if (::fstatat(rootFd, layout.openMarker().filename().c_str(), &mark, AT_SYMLINK_NOFOLLOW) == 0)
            return refuse(PhotosError::Code::libraryInUse, "the library at " + layout.root.string() +
                                                               " is open in another process (whose " + name +
                                                               " was removed)");
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

namespace detail {

/// Makes a missing root: the folders above it as any folder is made, the
/// root itself for this user alone.
void makeRoot(const fs::path& root) {
    if (pathExists(root)) return;
    const fs::path parent = root.parent_path();
    if (!parent.empty() && !makeDirectoriesDurably(parent)) return;
    if (::mkdir(root.c_str(), 0700) == 0) syncDirectory(parent.empty() ? fs::path(".") : parent);
}

/// Whether the file system of the descriptor takes its files' modes from the
/// mount's options rather than from chmod (FAT, exFAT and NTFS cards and
/// disks, by the kernel's drivers or FUSE's: chmod changes nothing there, or
/// is refused).
bool modesSetByTheMount(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44UL:     // FAT
    case 0x2011bab0UL: // exFAT
    case 0x5346544eUL: // NTFS
    case 0x7366746eUL: // NTFS (ntfs3)
        return true;
    case 0x65735546UL: // FUSE, one number for every driver: the mount table names it
        return foundation::modesSetByMountType(foundation::mountType(fd));
    default:
        return false;
    }
}

/// Where the root is refused for its mode on a file system whose modes the
/// mount sets, what sets it: chmod cannot help there.
std::string modeSetByMountNote(const fs::path& root, const std::function<bool(int)>& modesSetByMount) {
    FolderFd fd(foundation::openRealFolder(root));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) == 0 ||
        !modesSetByMount(fd.get()))
        return {};
    return "; on this file system the mount's options (umask, dmask, fmask) set the mode, which chmod cannot "
           "change";
}

namespace {

/// What file systems and desktops make in any folder by themselves: no sign
/// that the folder is anyone's project.
bool madeByTheSystem(const std::string& name) {
    auto is = [&](std::string_view other) {
        return name.size() == other.size() &&
               std::equal(name.begin(), name.end(), other.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    for (const char* made : {"lost+found", ".Trashes", "System Volume Information", ".Spotlight-V100",
                             ".fseventsd", ".directory", ".DS_Store", "Thumbs.db", "desktop.ini"})
        if (is(made)) return true;
    if (name.rfind("._", 0) == 0) return true; // a Mac's companion of another file
    constexpr std::string_view trash = ".Trash-";
    return name.size() > trash.size() && name.compare(0, trash.size(), trash) == 0 &&
           std::all_of(name.begin() + trash.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Whether resources/ holds a folder of two letters with a file named as the
/// library names its files.
bool holdsABucketOfOurs(int resourcesFd) {
    auto entries = listFolder(resourcesFd);
    if (!entries) return false;
    for (const auto& bucket : *entries) {
        if (!bucket.isFolder || bucket.name.size() != 2) continue;
        FolderFd fd(foundation::openRealFolder(bucket.name, resourcesFd));
        auto files = fd ? listFolder(fd.get()) : std::nullopt;
        if (!files) continue;
        for (const auto& file : *files)
            if (auto parsed = LibraryLayout::parseResourceName(file.name);
                parsed && parsed->assetIdentifier.compare(0, 2, bucket.name) == 0)
                return true;
    }
    return false;
}

} // namespace

/// Why the root is no place for the library: it holds files and none of the
/// library's own. A library is made only in an empty folder, and opened in
/// one that shows any sign of being one (its index, the marks of an opening
/// and a close, its lock, its access answer, or its files in resources/),
/// whatever else is beside them. Empty when it is a place for the library.
std::string notALibrary(const LibraryLayout& layout) {
    auto entries = listFolder(layout.rootFd);
    if (!entries) return "cannot list " + layout.root.string() + ": " + std::strerror(errno);
    std::set<std::string> signs;
    for (const char* suffix : indexFileSuffixes)
        signs.insert(layout.database().filename().string() + suffix);
    for (const fs::path& file :
         {layout.authorization(), layout.openMarker(), layout.closedStamp(), layout.lockFile()})
        signs.insert(file.filename().string());
    const std::set<std::string> ownFolders = {"resources", "staging", "editing", "recovered"};
    std::vector<std::string> foreign;
    for (const auto& entry : *entries) {
        if (signs.count(entry.name)) return {};
        if (madeByTheSystem(entry.name)) continue;
        if (entry.isFolder && ownFolders.count(entry.name)) {
            FolderFd fd(foundation::openRealFolder(entry.name, layout.rootFd));
            if (fd && entry.name == "resources" && holdsABucketOfOurs(fd.get())) return {};
            // Folders of the library's names that hold nothing are nothing.
            if (fd && holdsOnlyEmptyFolders(fd.get(), entry.name == "resources" ? 1 : 0)) continue;
        }
        foreign.push_back(entry.name);
    }
    if (foreign.empty()) return {};
    std::sort(foreign.begin(), foreign.end());
    std::string some;
    for (std::size_t i = 0; i < foreign.size() && i < 3; ++i)
        some += (i ? ", " : "") + foreign[i];
    if (foreign.size() > 3) some += " and " + std::to_string(foreign.size() - 3) + " more";
    return layout.root.string() + " holds files that are not a photo library's (" + some +
           "); the library is made only in an empty folder";
}

/// The folder a root path names, with the links on the way followed when
/// they are the user's or the system's (a home reached through a link of
/// root's); another user's link is refused, as the kernel's protected links
/// would. What does not exist yet is kept as named, to be made.
std::optional<fs::path> resolveRoot(const fs::path& named, std::string& refusal) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(named, ec);
    if (ec) {
        refusal = "cannot find " + named.string() + ": " + ec.message();
        return std::nullopt;
    }
    const fs::path parts = absolute.relative_path();
    std::deque<fs::path> pending(parts.begin(), parts.end());
    fs::path done = absolute.root_path();
    for (int links = 0; !pending.empty();) {
        const fs::path part = pending.front();
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            for (const auto& rest : pending)
                next /= rest;
            return next.lexically_normal();
        }
        if (!S_ISLNK(st.st_mode)) {
            done = std::move(next);
            continue;
        }
        const std::string onTheWay = next == absolute ? "" : ", on the way to " + named.string();
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            refusal = next.string() + " is a link of another user's (uid " + std::to_string(st.st_uid) +
                      "), which the library does not follow" + onTheWay;
            return std::nullopt;
        }
        const fs::path target = fs::read_symlink(next, ec);
        if (ec || ++links > 40) {
            refusal = "cannot follow the link " + next.string() + ": " +
                      (ec ? ec.message() : std::string(std::strerror(ELOOP))) + onTheWay;
            return std::nullopt;
        }
        if (target.is_absolute()) done = target.root_path();
        const fs::path relative = target.relative_path();
        pending.insert(pending.begin(), relative.begin(), relative.end());
    }
    return done;
}

/// Why the opened root is not a library of this user's: a file in it that
/// the library reads and trusts (the index, the access answer, the marks of
/// the last opening and close) belongs to another user, or others may write
/// to it. Empty when none does.
std::string foreignRootFile(const LibraryLayout& layout, const foundation::OwnWriteRule& ownWrite) {
    std::vector<fs::path> names;
    for (const char* suffix : indexFileSuffixes)
        names.push_back(layout.database().filename().string() + suffix);
    for (const fs::path& file :
         {layout.authorization(), layout.openMarker(), layout.closedStamp(), layout.lockFile()})
        names.push_back(file.filename());
    std::string why;
    for (const fs::path& name : names)
        if (!foundation::isMissingOrOwnEntry(layout.rootFd, name, &why, &ownWrite))
            return (layout.root / why).string();
    return {};
}

} // namespace detail

fs::path PhotoLibrary::defaultRootPath() {
    if (const char* explicitRoot = std::getenv("VANTORELLE_PHOTO_LIBRARY"); explicitRoot && *explicitRoot)
        return fs::path(explicitRoot);
    if (auto pictures = foundation::absolutePathVariable("XDG_PICTURES_DIR"); !pictures.empty())
        return pictures / "Vantorelle";
    // Without a home there is no place of the user's own: no library.
    const fs::path home = foundation::userFolder(foundation::UserFolder::home);
    if (home.empty()) return {};

    // user-dirs.dirs holds lines like XDG_PICTURES_DIR="$HOME/Pictures".
    // Any program of the user's may put anything there, and dotfile managers
    // keep it as a link: what it names is read only as a regular file of a
    // few lines, so a FIFO cannot hold the start and a link to an endless
    // device cannot fill the memory.
    const fs::path fallback = home / "Pictures" / "Vantorelle";
    const fs::path dirsFile = foundation::userFolder(foundation::UserFolder::config) / "user-dirs.dirs";
    constexpr std::size_t maxUserDirsBytes = 64 * 1024;
    std::vector<std::uint8_t> bytes;
    std::string why;
    switch (foundation::readLinkedRegularFile(dirsFile, maxUserDirsBytes, bytes, &why)) {
    case foundation::SafeReadResult::ok:
        break;
    case foundation::SafeReadResult::missing:
        return fallback;
    case foundation::SafeReadResult::refused:
    case foundation::SafeReadResult::failed:
        say(dirsFile.string() + " is not read (" + why + "); the library is looked for in " +
            fallback.string());
        return fallback;
    }
    std::istringstream dirs(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_PICTURES_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
        if (!value.empty() && value.front() == '/') return fs::path(value) / "Vantorelle";
    }
    return fallback;
}

} // namespace photos
