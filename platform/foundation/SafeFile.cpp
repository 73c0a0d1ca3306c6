/*
 * Opens and reads files and folders so that the deciding checks are made on the descriptor already
 * held, not on a path that could be swapped meanwhile. readRegularFile builds on openRegularFile,
 * and the folder functions build on openRealFolder, adding owner and mode checks or a step-by-step
 * descent. A returned descriptor belongs to the caller, who must close it; on failure these
 * functions close whatever they opened. isMissingOrOwnEntry is different: it inspects a name
 * without opening it, so its answer holds only for that moment.
 */
#include "platform/foundation/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

std::string describeMode(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Callers may pass a null error when they want no reason.
void set(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

} // namespace

int openRegularFile(const std::filesystem::path& path, SafeReadResult& result, std::string* error,
                    std::uint64_t* size, int folderFd, Links links) {
    // What a followed link names is not even opened unless it is a regular
    // file (opening some devices does something); it is looked at again on
    // the descriptor below, in case it changed in between.
    if (struct stat named{}; links == Links::followed && ::fstatat(folderFd, path.c_str(), &named, 0) == 0 &&
                             !S_ISREG(named.st_mode)) {
        set(error, describeMode(named.st_mode) + ", not a regular file");
        result = SafeReadResult::refused;
        return -1;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd =
        ::openat(folderFd, path.c_str(),
                 O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refused ? O_NOFOLLOW : 0));
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        const int e = errno;
        // ENOTDIR means an earlier part of the path is not a folder, so the file cannot exist
        // either.
        if (e == ENOENT || e == ENOTDIR) {
            set(error, "no such file");
            result = SafeReadResult::missing;
        } else if (e == ELOOP) {
            set(error, links == Links::refused ? "a symbolic link, not followed" : std::strerror(e));
            result = SafeReadResult::refused;
        } else {
            set(error, std::strerror(e));
            // Opening a socket gives ENXIO, which is a wrong kind of file rather than a read
            // error. A folder normally opens read-only and is refused by the type check further
            // down.
            result = e == ENXIO || e == EISDIR ? SafeReadResult::refused : SafeReadResult::failed;
        }
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        set(error, std::strerror(errno));
        ::close(fd);
        result = SafeReadResult::failed;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        set(error, describeMode(st.st_mode) + ", not a regular file");
        ::close(fd);
        result = SafeReadResult::refused;
        return -1;
    }
    // Set only on success, and only a snapshot: the file may change size afterwards.
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    result = SafeReadResult::ok;
    return fd;
}

SafeReadResult readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                               std::vector<std::uint8_t>& out, std::string* error, int folderFd,
                               Links links) {
    // The vector is emptied here and again on later failures, so partial contents are never left
    // for the caller.
    out.clear();
    SafeReadResult result;
    std::uint64_t size = 0;
    const int fd = openRegularFile(path, result, error, &size, folderFd, links);
    if (fd < 0) return result;
    const auto tooLarge = [&] {
        set(error, "larger than " + std::to_string(maxBytes) + " bytes");
        out.clear();
        ::close(fd);
        return SafeReadResult::refused;
    };
    // Refusing on the reported size avoids reading at all, and also keeps the reserve below within
    // maxBytes.
    if (size > maxBytes) return tooLarge();
    out.reserve(static_cast<std::size_t>(size));
    std::uint8_t buffer[65536];
    // Reading runs until end of file instead of trusting the reported size. With a bound of
    // 100000, a file that grew to 131072 passes the first 65536-byte read and is refused on the
    // second; a file of exactly the bound is accepted.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            set(error, std::strerror(errno));
            out.clear();
            ::close(fd);
            return SafeReadResult::failed;
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) return tooLarge();
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return SafeReadResult::ok;
}

// O_NOFOLLOW guards only the last part of the path; links in earlier parts are still followed. Use
// openRealFolderBelow where those matter too.
int openRealFolder(const std::filesystem::path& path, int folderFd) {
    return ::openat(folderFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

std::string modeText(mode_t mode) {
    // The mask drops the file-type bits, leaving at most four octal digits: 040755 prints as 0755.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A real folder of this user's whose mode `acceptable` allows; -1 with a
// reason otherwise.
template <class Acceptable>
int openFolderOfUser(const std::filesystem::path& path, std::string* error, int folderFd,
                     Acceptable acceptable) {
    const int fd = openRealFolder(path, folderFd);
    if (fd < 0) {
        set(error, errno == ELOOP || errno == ENOTDIR ? path.string() + " is not a real folder"
                                                      : path.string() + ": " + std::strerror(errno));
        return -1;
    }
    struct stat st {};
    // The first problem found is the one reported, and an empty text means the folder passed. The
    // acceptable callback follows the same convention, and runs only once the owner is known to
    // match.
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = path.string() + ": " + std::strerror(errno);
    else if (st.st_uid != ::geteuid())
        why = path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else
        why = acceptable(st);
    if (!why.empty()) {
        set(error, why);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int openPrivateFolder(const std::filesystem::path& path, std::string* error, int folderFd) {
    return openFolderOfUser(path, error, folderFd, [&](const struct stat& st) {
        // The setuid, setgid and sticky bits are ignored, so 02700 passes while 0750 does not.
        return (st.st_mode & 0777) == 0700
                   ? std::string()
                   : path.string() + " is not private (mode " + modeText(st.st_mode) + ", not 0700)";
    });
}

namespace {

std::string othersWriteProblem(const std::filesystem::path& path, const struct stat& st,
                               const OwnWriteRule& rule) {
    return rule.allows(st.st_mode, st.st_gid)
               ? std::string()
               : path.string() + " can be written by other users (mode " + modeText(st.st_mode) + ")";
}

} // namespace

int openOwnFolder(const std::filesystem::path& path, std::string* error, int folderFd,
                  const OwnWriteRule& rule) {
    return openFolderOfUser(path, error, folderFd,
                            [&](const struct stat& st) { return othersWriteProblem(path, st, rule); });
}

bool isMissingOrOwnEntry(int folderFd, const std::filesystem::path& name, std::string* error,
                         const OwnWriteRule* rule) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT counts as missing; any other error leaves the owner unknown and gives false.
        if (errno == ENOENT) return true;
        set(error, name.string() + ": " + std::strerror(errno));
        return false;
    }
    std::string why;
    // A link's own permission bits do not control who may change it, so for links only the owner
    // is compared.
    if (st.st_uid != ::geteuid())
        why = name.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if (rule && !S_ISLNK(st.st_mode))
        why = othersWriteProblem(name, st, *rule);
    if (why.empty()) return true;
    set(error, why);
    return false;
}

int openRealFolderBelow(int folderFd, const std::filesystem::path& relative, bool make) {
    // Working on a duplicate lets the loop close each folder as it descends without closing the
    // caller's descriptor.
    int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    for (const auto& part : relative) {
        if (fd < 0) return -1;
        // A trailing slash yields an empty part: "a/./b/" opens just a, then b inside it.
        if (part.empty() || part == ".") continue;
        // An absolute path has "/" as its first part and is refused here, since it would leave
        // folderFd behind.
        if (part == ".." || part.is_absolute()) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        int next = openRealFolder(part, fd);
        if (next < 0 && errno == ENOENT && make) {
            // Flushing the parent makes the new entry durable. EEXIST means someone else made the
            // name first; the second open below still refuses it if it is a link.
            if (::mkdirat(fd, part.c_str(), 0755) == 0)
                ::fsync(fd);
            else if (errno != EEXIST) {
                const int e = errno;
                ::close(fd);
                errno = e;
                return -1;
            }
            next = openRealFolder(part, fd);
        }
        // Kept across the calls below, which may change errno, so the caller sees why the open
        // failed.
        int e = errno;
        if (next < 0 && e == ENOTDIR) {
            // O_NOFOLLOW with O_DIRECTORY may say ENOTDIR for a link.
            struct stat st {};
            if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
        }
        ::close(fd);
        errno = e;
        // After a failure this is -1, which ends the walk at the next part or is returned directly
        // if this was the last.
        fd = next;
    }
    return fd;
}

} // namespace foundation
