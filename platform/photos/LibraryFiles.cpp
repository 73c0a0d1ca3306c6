#include "platform/photos/LibraryFiles.h"

#include "platform/photos/LibraryIdentifier.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photos::detail {

namespace fs = std::filesystem;

namespace {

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

} // namespace

std::string LibraryLayout::indexStamp() const {
    struct stat st {};
    if (::lstat(database().c_str(), &st) != 0) return "-";
    // The change time moves with every write and cannot be set back.
    std::string out;
    for (long long v : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                        static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                        static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                        static_cast<long long>(st.st_ctim.tv_nsec)})
        out += std::to_string(v) + " ";
    // A log with pages in it would change what the index reads.
    struct stat wal {};
    const std::string walFile = database().string() + "-wal";
    out += ::lstat(walFile.c_str(), &wal) == 0 && wal.st_size > 0 ? "log" : "no log";
    return out;
}

std::string LibraryLayout::bucketFolder(std::string_view assetIdentifier) {
    std::string out = "resources/";
    out.append(assetIdentifier.substr(0, 2));
    return out;
}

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
    auto underscore = rest.find('_');
    auto dot = rest.rfind('.');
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

bool writeFileDurably(const fs::path& path, const std::uint8_t* bytes, std::size_t size, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = describe("cannot create", path);
        return false;
    }
    bool ok = writeAll(fd, bytes, size) && ::fdatasync(fd) == 0;
    if (!ok && error) *error = describe("cannot write", path);
    ::close(fd);
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool copyFileDurably(const fs::path& from, const fs::path& to, std::string* error) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (error) *error = describe("cannot read", from);
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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
    if (!ok) ::unlink(to.c_str());
    return ok;
}

bool linkOrCopyDurably(const fs::path& from, const fs::path& to, std::string* error) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = from.string() + " is not a regular file";
        return false;
    }
    // link() takes a symbolic link itself, so what was linked is looked at
    // again: a link swapped in after the check is not kept.
    if (::link(from.c_str(), to.c_str()) != 0) return copyFileDurably(from, to, error);
    // The data was flushed by whoever wrote it only if they chose to; flush
    // it now since the change will depend on it.
    int fd = ::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat linked {};
    bool regular = fd >= 0 && ::fstat(fd, &linked) == 0 && S_ISREG(linked.st_mode);
    bool ok = regular && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        if (error) *error = regular ? describe("cannot flush", to) : from.string() + " is not a regular file";
        ::unlink(to.c_str());
    }
    return ok;
}

bool makeReadOnly(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0444) == 0;
    ::close(fd);
    return ok;
}

bool replaceFileAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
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
    if (dir.has_parent_path() && dir.parent_path() != dir && !makeDirectoriesDurably(dir.parent_path()))
        return false;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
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
        if (::lstat(aside.c_str(), &taken) == 0 || errno != ENOENT) continue;
        // rename() moves the link itself, never what it names.
        if (::rename(dir.c_str(), aside.c_str()) != 0) return std::nullopt;
        syncDirectory(dir.parent_path());
        return aside;
    }
    return std::nullopt;
}

bool moveAside(const fs::path& item, const fs::path& folder, fs::path* movedTo) {
    if (!makeDirectoriesDurably(folder)) return false;
    fs::path name = item.filename();
    fs::path target = folder / name;
    for (int n = 1; n < 10000; ++n) {
        // rename() replaces an existing file, so look first; only this
        // library's own process writes here (the lock), so nothing races.
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
            if (::rename(item.c_str(), target.c_str()) != 0) return false;
            syncDirectory(folder);
            syncDirectory(item.parent_path());
            if (movedTo) *movedTo = target;
            return true;
        }
        target = folder / (name.string() + "." + std::to_string(n));
    }
    return false;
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
