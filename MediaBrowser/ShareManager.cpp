#include "MediaBrowser/ShareManager.h"

#include "platform/foundation/SafeFile.h"
#include "platform/foundation/UserFolders.h"
#include "platform/photos/LibraryFiles.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/NavigationController.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void fail(std::string* error, const std::string& message) {
    if (error) *error = message;
}

/// Makes `path` (<base>/vantorelle/shared) a folder of ours with mode 0700:
/// the base as it is given (made when missing), and each step below it made
/// or opened without following a link and only when it is ours, so nothing
/// is made or changed through a link planted on the way.
bool privateDirectory(const fs::path& path) {
    const fs::path base = path.parent_path().parent_path();
    fs::path partial;
    for (const auto& part : base) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    for (const fs::path& step : {path.parent_path().filename(), path.filename()}) {
        if (fd < 0) return false;
        // mkdirat() makes nothing through a link of that name (EEXIST).
        const int next = ::mkdirat(fd, step.c_str(), 0700) == 0 || errno == EEXIST
                             ? foundation::openRealFolder(step, fd)
                             : -1;
        ::close(fd);
        fd = next;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::getuid())) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return false;
    const bool ok = (st.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

std::vector<fs::path> candidateFolders() {
    std::vector<fs::path> folders;
    for (const auto which : {foundation::UserFolder::runtime, foundation::UserFolder::cache})
        if (const fs::path base = foundation::userFolder(which); !base.empty())
            folders.push_back(base / "vantorelle" / "shared");
    return folders;
}

} // namespace

std::optional<fs::path> ShareManager::sharedFolder(std::string* error) {
    for (const auto& folder : candidateFolders())
        if (privateDirectory(folder)) return folder;
    fail(error, "no private folder for shared copies");
    return std::nullopt;
}

bool ShareManager::isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string ShareManager::copyName(const fs::path& photo, const fs::path& shared) {
    std::string extension = shared.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return photo.stem().string() + "." + extension;
}

std::optional<fs::path> ShareManager::makeCopy(const fs::path& source, const fs::path& folder,
                                               const std::string& name, std::string* error) {
    if (!isPlainName(name)) {
        fail(error, "not a file name: " + name);
        return std::nullopt;
    }
    const fs::path destination = folder / name;
    // Every step below goes from one descriptor of the folder, opened without
    // following a link, so a folder swapped for a link between the steps is
    // never written through.
    const int dir = foundation::openRealFolder(folder);
    if (dir < 0) {
        fail(error, "cannot open " + folder.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // unlinkat() removes a link itself, never what it points to.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        fail(error, "cannot remove " + destination.string() + ": " + std::strerror(errno));
        ::close(dir);
        return std::nullopt;
    }
    // The photo's file itself: a link in its place is not followed out of
    // the library, and a FIFO or a device (which would block the copy) is
    // refused.
    foundation::SafeReadResult opened;
    std::string why;
    const int in = foundation::openRegularFile(source, opened, &why);
    if (in < 0) {
        fail(error, "cannot open " + source.string() + ": " + why);
        ::close(dir);
        return std::nullopt;
    }
    const int out = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        fail(error, "cannot create " + destination.string() + ": " + std::strerror(errno));
        ::close(in);
        ::close(dir);
        return std::nullopt;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    if (ok && ::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (!ok) {
        fail(error, "cannot copy to " + destination.string());
        ::unlinkat(dir, name.c_str(), 0);
        ::close(dir);
        return std::nullopt;
    }
    ::close(dir);
    return destination;
}

void ShareManager::removeSharedCopy(const fs::path& copy) {
    ::unlink(copy.c_str());
}

namespace {

// The share folder as sharedFolder() would take it, opened without following
// a link at any step below the base folder and only when it is a private
// folder of ours; -1 when it is missing (nothing of ours can be in it).
int openShareFolderForSweep(const fs::path& folder, bool* usable) {
    *usable = false;
    const int base = ::open(folder.parent_path().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return -1;
    const int middle = foundation::openRealFolder(folder.parent_path().filename(), base);
    const bool middleMissing = middle < 0 && errno == ENOENT;
    ::close(base);
    if (middle < 0) {
        *usable = middleMissing;
        return -1;
    }
    struct stat st {};
    int fd = ::fstat(middle, &st) == 0 && st.st_uid == ::getuid()
                 ? foundation::openRealFolder(folder.filename(), middle)
                 : -1;
    const bool missing = fd < 0 && errno == ENOENT;
    ::close(middle);
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 0777) != 0700)) {
        ::close(fd);
        fd = -1;
    }
    *usable = fd >= 0 || missing;
    return fd;
}

// Only names a shared copy is given: a library photo's base name with an
// image extension.
bool isShareCopyName(const std::string& name) {
    return photos::detail::LibraryLayout::parseResourceName(name).has_value();
}

} // namespace

void ShareManager::removeStaleCopies() {
    // Only the folder copies go to now: the first that is (or can become)
    // private, as sharedFolder() picks it.
    for (const auto& folder : candidateFolders()) {
        bool usable = false;
        const int fd = openShareFolderForSweep(folder, &usable);
        if (fd < 0) {
            if (usable) return;
            continue;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (!isShareCopyName(name)) continue;
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
            ::unlinkat(fd, name.c_str(), 0);
        }
        ::closedir(dir);
        return;
    }
}

void ShareManager::share(std::vector<QUrl> items, QWidget* sourceView, ui::ViewController* presenter,
                         Completion completion) {
    auto sheet = std::make_shared<ui::ShareSheet>(std::move(items));
    shareDialogController = sheet;
    const bool pad = ui::DeviceEnvironment::current().idiom() == ui::UserInterfaceIdiom::pad;
    if (pad) sheet->setSourceView(sourceView);
    sheet->setModalInPresentation(!pad);
    sheet->setCompletion(completion);
    ui::NavigationController* navigation = presenter ? presenter->navigationController() : nullptr;
    if (!navigation || navigation->presentedViewController()) {
        if (completion) completion(std::nullopt, false, {}, std::string("the share sheet cannot be shown"));
        return;
    }
    navigation->present(sheet, true);
}
