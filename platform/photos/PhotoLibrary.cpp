#include "platform/photos/PhotoLibrary.h"

#include "platform/foundation/MountTable.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SafeFile.h"
#include "platform/foundation/UserFolders.h"
#include "platform/image/CaptureDate.h"
#include "platform/image/ImageHeader.h"
#include "platform/photos/AdjustmentData.h"
#include "platform/photos/ChangeRecord.h"
#include "platform/photos/LibraryCore.h"
#include "platform/photos/LibraryDatabase.h"
#include "platform/photos/LibraryFiles.h"
#include "platform/photos/LibraryIdentifier.h"
#include "platform/photos/RebuildProgress.h"
#include "platform/photos/TypeIdentifiers.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace photos {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr const char* queueLabel = "vantorelle.photo-library";

void say(const std::string& line) {
    std::fprintf(stderr, "Photo library: %s\n", line.c_str());
}

PhotosError makeError(PhotosError::Code code, std::string message) {
    return PhotosError{code, std::move(message)};
}

std::int64_t toMicroseconds(Date date) {
    return std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
}

bool pathExists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

/// The files of the index: itself, its write-ahead log and shared memory, and
/// a rollback journal.
constexpr const char* indexFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

/// Which of the index's files is there but is no regular file, and what it
/// is instead: through a link SQLite would write wherever it leads, and a
/// folder or a FIFO would keep the library from opening at every start.
std::optional<std::string> oddIndexFile(const fs::path& database) {
    for (const char* suffix : indexFileSuffixes) {
        fs::path p = database;
        p += suffix;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
        const char* what = S_ISLNK(st.st_mode)    ? "a symbolic link"
                           : S_ISDIR(st.st_mode)  ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                                                  : "not a regular file";
        return p.filename().string() + " is " + what;
    }
    return std::nullopt;
}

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

/// Asks through a callback that may answer at once or later from any thread,
/// and waits for the answer.
template <class T> T waitForAnswer(const std::function<void(std::function<void(T)>)>& ask, T fallback) {
    struct State {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<T> value;
    };
    auto state = std::make_shared<State>();
    ask([state](T value) {
        std::lock_guard lock(state->mutex);
        if (state->value) return; // a second answer is ignored
        state->value = value;
        state->answered.notify_all();
    });
    std::unique_lock lock(state->mutex);
    state->answered.wait(lock, [&] { return state->value.has_value(); });
    return state->value.value_or(fallback);
}

std::string timestampForName() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool isOriginal(AssetResourceType type) {
    return type == AssetResourceType::photo || type == AssetResourceType::video;
}
bool isEditPart(int type) {
    return type == static_cast<int>(AssetResourceType::fullSizePhoto) ||
           type == static_cast<int>(AssetResourceType::adjustmentData);
}

} // namespace

// ---------------------------------------------------------------------------

struct PhotoLibrary::Impl {
    LibraryLayout layout;
    int rootFd = -1; // the library folder itself, held while open
    int lockFd = -1; // library.lock, locked while open
    /// On a read-only disk: read as it is, no lock file made or taken, nothing
    /// written, every change refused.
    bool readOnly = false;
    mutable std::atomic<bool> rootGoneSeen{false};
    bool markedOpen = false;
    bool closed = false;                     // closeShared has run; on the queue only
    std::unique_ptr<LibraryDatabase> writer; // used on the queue only (and while opening)
    // How both connections reach the index: the same file layer for both.
    LibraryDatabase::Access indexAccess;
    bool indexAccessChosen = false;
    std::shared_ptr<LibraryCore> core;
    dispatch::QueuePtr queue;
    std::function<void(ChangeStep)> stepHook;
    // Of committed changes: journal steps still to carry out (kept in the
    // journal), and assets whose rows and files may disagree.
    std::vector<JournalRow> pendingJournal;
    std::set<std::string> damagedAssets;

    std::mutex promptMutex;
    std::weak_ptr<PhotoLibraryPrompt> prompt;

    std::mutex observerMutex;
    std::condition_variable observerReturned;
    std::vector<PhotoLibraryChangeObserver*> observers;
    PhotoLibraryChangeObserver* notifying = nullptr;
    std::thread::id notifyingThread;

    ~Impl() {
        if (markedOpen) settleIndex();
        writer.reset();
        if (markedOpen) stampClosed();
        if (lockFd >= 0) ::close(lockFd); // releases the lock; the file stays for the next process
        if (rootFd >= 0) ::close(rootFd);
    }

    /// Every step done: the next opening need not go through them again.
    /// The log folded into the index now, so that the reader's later close
    /// leaves the file as it is stamped.
    void settleIndex() {
        if (!writer) return;
        if (pendingJournal.empty() && damagedAssets.empty() && !writer->isDamaged() &&
            !writer->journal().empty() && writer->beginWrite()) {
            if (!writer->clearJournal() || !writer->commit()) writer->rollback();
        }
        writer->checkpoint();
    }

    /// A clean close: the next opening need not check the index against the
    /// files, nor its pages while the index is left as it is now.
    /// Through the root's descriptor: a library renamed while open is
    /// stamped where it is, and one put at its old name keeps its marks.
    void stampClosed() {
        const std::string stamp = layout.indexStamp();
        std::string ignored;
        replaceInRoot(layout.closedStamp(), std::vector<std::uint8_t>(stamp.begin(), stamp.end()), &ignored);
        if (::unlinkat(rootFd, layout.openMarker().filename().c_str(), 0) == 0) ::fsync(rootFd);
    }

    /// Closed while others still hold it (a program ending with photos on
    /// their way): from here every change is refused and the index is left
    /// as stamped. The connections stay open, unused, for those holders. On
    /// the queue.
    void closeForGood() {
        closed = true;
        if (!markedOpen) return;
        settleIndex();
        stampClosed();
        markedOpen = false;
    }

    void step(ChangeStep s) const {
        if (stepHook) stepHook(s);
    }

    // -- the root --

    /// Replaces a file of the root atomically (temporary name, flush,
    /// rename) through the root's descriptor, wherever the folder is now.
    bool replaceInRoot(const fs::path& file, const std::vector<std::uint8_t>& bytes,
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
    bool inRoot(const fs::path& file) const {
        struct stat st {};
        return ::fstatat(rootFd, file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    /// The library's folder is gone: removed (moved to another file system
    /// is a copy and a removal), or no longer reachable on a network file
    /// system. A save into it failing so says the same.
    bool isRootGone() const {
        if (rootGoneSeen) return true;
        struct stat st {};
        if (::fstat(rootFd, &st) != 0) return errno == ESTALE || errno == ENOENT;
        return st.st_nlink == 0;
    }
    /// A file error of a save; one that says the folder is gone is noted.
    PhotosError saveFailure(std::string message, int e) const {
        if (e == ENOENT || e == ESTALE) rootGoneSeen = true;
        return makeError(PhotosError::Code::fileError, std::move(message));
    }

    std::shared_ptr<PhotoLibraryPrompt> currentPrompt() {
        std::lock_guard lock(promptMutex);
        return prompt.lock();
    }

    // -- authorisation --

    AuthorizationStatus effectiveStatus(AccessLevel level) const {
        auto readWrite = core->status(AccessLevel::readWrite);
        if (level == AccessLevel::readWrite) return readWrite;
        if (readWrite == AuthorizationStatus::restricted) return readWrite;
        if (readWrite == AuthorizationStatus::authorized || readWrite == AuthorizationStatus::limited)
            return AuthorizationStatus::authorized;
        return core->status(AccessLevel::addOnly);
    }

    void loadAuthorization() {
        std::vector<std::uint8_t> bytes;
        if (!inRoot(layout.authorization())) return;
        std::string error;
        std::optional<foundation::Value> root;
        if (foundation::readRegularFile(layout.authorization().filename(), foundation::maxPlistFileSize,
                                        bytes, &error, rootFd) == foundation::SafeReadResult::ok)
            root = foundation::parsePlist(bytes, &error);
        if (!root || !root->ifDictionary()) {
            // Kept aside, so that the next answer does not replace what it held.
            fs::path aside;
            const bool moved =
                !readOnly && moveAside(layout, layout.authorization(), layout.recovered(), &aside);
            say("cannot read " + layout.authorization().string() + " (" +
                (error.empty() ? "not a dictionary" : error) + "); access counts as not yet asked for" +
                (moved ? "; the file is kept as " + aside.string() : ""));
            return;
        }
        for (auto [key, level] :
             {std::pair{"readWrite", AccessLevel::readWrite}, {"addOnly", AccessLevel::addOnly}}) {
            const foundation::Value* v = root->find(key);
            auto raw = v ? v->asInteger() : std::nullopt;
            auto status = raw ? fromRaw<AuthorizationStatus>(static_cast<int>(*raw)) : std::nullopt;
            core->setStatus(level, status.value_or(AuthorizationStatus::notDetermined));
        }
    }

    void saveAuthorization() {
        foundation::Dictionary d;
        d["readWrite"] = foundation::Value(static_cast<int>(core->status(AccessLevel::readWrite)));
        d["addOnly"] = foundation::Value(static_cast<int>(core->status(AccessLevel::addOnly)));
        std::string error = "the library is on a read-only disk";
        if (readOnly || !replaceInRoot(layout.authorization(),
                                       foundation::writePlist(foundation::Value(std::move(d)),
                                                              foundation::PlistFormat::xml),
                                       &error))
            say("cannot keep the authorisation answer: " + error + "; it holds until the program ends");
    }

    // -- observers --

    /// The observers of a library opened before at this one's place.
    void takeObservers(Impl& before) {
        std::vector<PhotoLibraryChangeObserver*> moved;
        {
            std::lock_guard lock(before.observerMutex);
            moved.swap(before.observers);
        }
        std::lock_guard lock(observerMutex);
        for (auto* observer : moved)
            if (std::find(observers.begin(), observers.end(), observer) == observers.end())
                observers.push_back(observer);
    }

    void notify(std::shared_ptr<const ChangeRecord> record) {
        auto change = std::make_shared<const PhotoLibraryChange>(core, std::move(record));
        std::vector<PhotoLibraryChangeObserver*> snapshot;
        {
            std::lock_guard lock(observerMutex);
            snapshot = observers;
        }
        for (auto* observer : snapshot) {
            {
                std::lock_guard lock(observerMutex);
                if (std::find(observers.begin(), observers.end(), observer) == observers.end()) continue;
                notifying = observer;
                notifyingThread = std::this_thread::get_id();
            }
            observer->photoLibraryDidChange(change);
            {
                std::lock_guard lock(observerMutex);
                notifying = nullptr;
            }
            observerReturned.notify_all();
        }
    }

    // -- files of a committed change --

    struct JournalOutcome {
        /// Steps that could not be carried out (their files wait where they
        /// are); kept in the journal and tried again.
        std::vector<JournalRow> pending;
        /// Assets whose files are not where the rows say and cannot get there.
        std::set<std::string> damaged;
    };

    /// Carries out journal rows: moves staged files into place, removes the
    /// files of dropped resources. Safe to run again: done steps are skipped.
    JournalOutcome applyJournal(const std::vector<JournalRow>& rows, bool duringChange) {
        JournalOutcome outcome;
        std::set<fs::path> touchedFolders;
        bool firstStep = true;
        for (const auto& row : rows) {
            fs::path destination = layout.root / row.destination;
            if (row.operation == JournalRow::Operation::moveIntoPlace) {
                fs::path source = layout.root / row.source;
                const int found = statInLibrary(layout, source);
                if (found == 0) {
                    const int moved = moveInLibrary(layout, source, destination);
                    if (moved == EEXIST) {
                        // Never replace a file: keep the staged one aside.
                        if (!moveAside(layout, source, layout.recovered())) {
                            outcome.pending.push_back(row);
                            continue;
                        }
                        outcome.damaged.insert(row.assetIdentifier);
                    } else if (moved != 0) {
                        say("cannot move " + source.string() + " into place: " + describeFolderError(moved) +
                            "; it stays there and is moved at the next change or opening");
                        outcome.pending.push_back(row);
                        continue;
                    }
                    // On its file system a rename is one journalled step, so
                    // flushing the folder it lands in makes it durable.
                    touchedFolders.insert(destination.parent_path());
                } else if (found != ENOENT) {
                    say("cannot reach " + source.string() + ": " + describeFolderError(found) +
                        "; it is moved at the next change or opening");
                    outcome.pending.push_back(row);
                    continue;
                } else if (statInLibrary(layout, destination) == ENOENT) {
                    outcome.damaged.insert(row.assetIdentifier);
                }
            } else if (const int found = statInLibrary(layout, destination); found != ENOENT) {
                const int removed = found == 0 ? removeInLibrary(layout, destination) : found;
                if (removed != 0) {
                    say("cannot remove " + destination.string() + ": " + describeFolderError(removed));
                    outcome.pending.push_back(row);
                    continue;
                }
                touchedFolders.insert(destination.parent_path());
            }
            if (duringChange && firstStep) {
                firstStep = false;
                step(ChangeStep::movingFiles);
            }
        }
        for (const auto& folder : touchedFolders)
            if (FolderFd fd = openLibraryFolder(layout, folder)) ::fsync(fd.get());
        return outcome;
    }

    /// Tries the steps an earlier change could not finish; verifies the assets
    /// it left damaged.
    void finishEarlierChanges() {
        if (!pendingJournal.empty()) {
            auto outcome = applyJournal(pendingJournal, false);
            pendingJournal = std::move(outcome.pending);
            damagedAssets.insert(outcome.damaged.begin(), outcome.damaged.end());
        }
        if (!damagedAssets.empty()) {
            verifyAssets(damagedAssets);
            damagedAssets.clear();
        }
    }

    // -- opening --

    /// Locks library.lock, a file of the library's own: made for the user
    /// alone, opened for writing (a lock over NFS needs that) and never
    /// through a link, so that no one else can take the lock and keep the
    /// library closed. It is left in place at the close: a file removed and
    /// made again would let two processes lock two files. Where the mount
    /// sets the modes, the user's file is taken with the mode it has.
    std::optional<PhotosError> takeLock(const std::function<bool(int)>& modesSetByMount) {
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
            return refuse(PhotosError::Code::fileError,
                          "cannot lock " + file.string() + ": " + std::strerror(e));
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
                                                                   " is open in another process (whose " +
                                                                   name + " was removed)");
        }
        return std::nullopt;
    }

    void tidy(bool rebuildDue, bool reconcile) {
        auto journal = writer->journal();
        if (writer->isDamaged()) return; // replaceIndexIfDamaged starts again on a new index
        auto applied = applyJournal(journal, false);
        pendingJournal = std::move(applied.pending);
        damagedAssets = std::move(applied.damaged);
        std::set<fs::path> waiting; // staged files of committed moves still to come
        for (const auto& row : pendingJournal)
            if (!row.source.empty()) waiting.insert(layout.root / row.source);

        // What else is left in staging belongs to a change that never
        // committed: keep it, out of the way, by change.
        std::error_code ec;
        std::vector<fs::path> unfinished;
        for (const auto& entry : fs::directory_iterator(layout.staging(), ec))
            if (!waiting.count(entry.path())) unfinished.push_back(entry.path());
        std::map<fs::path, std::size_t> keptIn; // how many files each folder took
        for (const auto& path : unfinished) {
            std::string name = path.filename().string();
            fs::path folder = layout.recovered();
            if (name.size() > 36 && isLibraryIdentifier(name.substr(0, 36))) folder /= name.substr(0, 36);
            if (moveAside(layout, path, folder)) ++keptIn[folder];
        }
        for (const auto& [folder, files] : keptIn)
            say("an unfinished change left " + std::to_string(files) +
                (files == 1 ? " file; it is" : " files; they are") + " kept in " + folder.string());
        if (!keptIn.empty())
            if (FolderFd fd = openStaging()) ::fsync(fd.get());
        std::vector<fs::path> leftovers;
        for (const auto& entry : fs::directory_iterator(layout.editing(), ec))
            leftovers.push_back(entry.path());
        for (const auto& path : leftovers) {
            fs::path moved;
            if (moveAside(layout, path, layout.recovered() / "editing", &moved))
                say("an edit that was never saved left " + moved.string());
        }

        if (rebuildDue || reconcile) reconcileWithFiles(rebuildDue);
        if (!damagedAssets.empty()) {
            verifyAssets(damagedAssets);
            damagedAssets.clear();
        }
    }

    /// A resource file that is not in its place but still in staging/ or
    /// recovered/ (by its resource identifier, which is in both names).
    std::optional<fs::path> findMislaidFile(const ResourceRow& r) {
        auto parsed = LibraryLayout::parseResourceName(fs::path(r.path).filename().string());
        if (!parsed) return std::nullopt;
        std::string needle = "_" + parsed->resourceIdentifier + ".";
        std::error_code ec;
        for (const auto& folder : {layout.staging(), layout.recovered()})
            for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
                 it.increment(ec))
                if (it->is_regular_file(ec) &&
                    it->path().filename().string().find(needle) != std::string::npos)
                    return it->path();
        return std::nullopt;
    }

    /// Makes rows and files of the named assets agree again, keeping every
    /// file. A file found in staging/ or recovered/ is put back in its place;
    /// a row whose file is there but cannot be moved stays.
    void verifyAssets(const std::set<std::string>& identifiers) {
        if (!writer->beginWrite()) return;
        bool ok = true;
        for (const auto& identifier : identifiers) {
            fs::path folder = layout.root / LibraryLayout::bucketFolder(identifier);
            auto row = writer->asset(identifier);
            std::set<std::string> referenced;
            if (row) {
                auto resources = writer->resources(row->rowId);
                std::vector<ResourceRow> missing;
                bool waiting = false;
                for (const auto& r : resources) {
                    fs::path place = layout.root / r.path;
                    if (statInLibrary(layout, place) == ENOENT) {
                        if (auto mislaid = findMislaidFile(r)) {
                            if (moveInLibrary(layout, *mislaid, place) == 0) {
                                if (FolderFd fd = openLibraryFolder(layout, place.parent_path()))
                                    ::fsync(fd.get());
                                say("the file of asset " + identifier + " was back in place from " +
                                    mislaid->string());
                            } else {
                                waiting = true;
                            }
                        }
                    }
                    if (statInLibrary(layout, place) != ENOENT)
                        referenced.insert(fs::path(r.path).filename().string());
                    else
                        missing.push_back(r);
                }
                bool originalMissing = std::any_of(missing.begin(), missing.end(),
                                                   [](const ResourceRow& r) { return !isEditPart(r.type); });
                bool editMissing = !originalMissing && !missing.empty();
                if (waiting) {
                    say("a file of asset " + identifier +
                        " is kept outside resources/ and cannot be moved back; "
                        "its rows stay");
                    continue;
                } else if (originalMissing) {
                    say("the original of asset " + identifier + " is missing; its other files are kept in " +
                        layout.recovered().string());
                    ok = ok && writer->deleteAsset(row->rowId);
                    referenced.clear();
                } else if (editMissing) {
                    say("the edit of asset " + identifier + " is incomplete; the asset shows its original");
                    for (const auto& r : resources) {
                        if (!isEditPart(r.type)) continue;
                        ok = ok && writer->deleteResource(r.rowId);
                        referenced.erase(fs::path(r.path).filename().string());
                    }
                    for (const auto& r : resources)
                        if (!isEditPart(r.type))
                            ok = ok && writer->setPixelSize(row->rowId, r.pixelWidth, r.pixelHeight);
                }
            }
            // The asset's files that no row names.
            std::error_code ec;
            std::vector<fs::path> strays;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                std::string name = entry.path().filename().string();
                auto parsed = LibraryLayout::parseResourceName(name);
                if (parsed && parsed->assetIdentifier == identifier && !referenced.count(name))
                    strays.push_back(entry.path());
            }
            for (const auto& path : strays)
                moveAside(layout, path, layout.recovered());
        }
        if (ok && writer->bumpSequence() && writer->commit()) return;
        writer->rollback();
    }

    /// A file under resources/ that no row names: its kind and its path
    /// relative to the root.
    struct LostFile {
        AssetResourceType type;
        std::string path;
    };

    /// The rows an asset gets again from its files, and the files that fit
    /// none of them.
    struct Readd {
        std::optional<AssetRow> row; // none without an original
        std::vector<ResourceRow> resources;
        std::vector<std::string> strays;
    };

    /// One entry of resources/ as the pass finds it.
    struct FolderScan {
        bool isBucket = false; // a real folder of two letters
        std::size_t files = 0;
        std::vector<std::string> named; // files the index names
        std::vector<Readd> readds;      // in the order of the identifiers
        std::vector<fs::path> strays;
    };

    /// Lists one folder of resources/ and prepares the rows of the assets
    /// whose files no row names, reading each original's modification time
    /// and each picture's header once. Reads the library's state and
    /// changes nothing, so several folders are scanned at once.
    FolderScan scanFolder(const fs::path& bucket, const std::unordered_set<std::string>& known,
                          const std::unordered_set<std::string>& referenced) const {
        FolderScan scan;
        std::error_code ec;
        std::string bucketName = bucket.filename().string();
        if (!fs::is_directory(fs::symlink_status(bucket, ec)) || bucketName.size() != 2) return scan;
        scan.isBucket = true;
        std::map<std::string, std::vector<LostFile>> lost;
        std::string relative = "resources/" + bucketName + "/";
        const std::size_t prefix = relative.size();
        for (const auto& entry : fs::directory_iterator(bucket, ec)) {
            ++scan.files;
            const std::string& full = entry.path().native();
            relative.resize(prefix);
            relative.append(full, full.rfind('/') + 1);
            // The entry's type comes with the listing: no file is looked at here.
            if (entry.is_regular_file(ec) && referenced.count(relative)) {
                scan.named.push_back(relative);
                continue;
            }
            auto parsed = entry.is_regular_file(ec) && !entry.is_symlink(ec)
                              ? LibraryLayout::parseResourceName(std::string_view(relative).substr(prefix))
                              : std::nullopt;
            if (parsed && parsed->assetIdentifier.substr(0, 2) == bucketName &&
                !known.count(parsed->assetIdentifier))
                lost[parsed->assetIdentifier].push_back(LostFile{parsed->type, relative});
            else
                scan.strays.push_back(entry.path());
        }
        if (lost.empty()) return scan;
        FolderFd folder = openLibraryFolder(layout, bucket);
        scan.readds.reserve(lost.size());
        for (const auto& [identifier, files] : lost)
            scan.readds.push_back(planReadd(identifier, files, folder));
        return scan;
    }

    /// The rows of an asset from its files: its original's header and
    /// modification time, and its edit when both parts are there.
    Readd planReadd(const std::string& identifier, const std::vector<LostFile>& files,
                    const FolderFd& folder) const {
        Readd readd;
        // Of each kind the file of the first name; the others are strays.
        const LostFile* photo = nullptr;
        const LostFile* video = nullptr;
        const LostFile* fullSize = nullptr;
        const LostFile* adjustment = nullptr;
        for (const auto& file : files) {
            const LostFile*& slot = file.type == AssetResourceType::photo           ? photo
                                    : file.type == AssetResourceType::video         ? video
                                    : file.type == AssetResourceType::fullSizePhoto ? fullSize
                                                                                    : adjustment;
            if (slot && slot->path < file.path) {
                readd.strays.push_back(file.path);
                continue;
            }
            if (slot) readd.strays.push_back(slot->path);
            slot = &file;
        }
        const LostFile* original = photo ? photo : video;
        if (photo && video) readd.strays.push_back(video->path);
        if (!photo || !fullSize || !adjustment) { // an edit needs both parts, on a photo
            if (fullSize) readd.strays.push_back(fullSize->path);
            if (adjustment) readd.strays.push_back(adjustment->path);
            fullSize = nullptr;
            adjustment = nullptr;
        }
        if (!original) return readd;

        struct stat st {};
        const std::string name = original->path.substr(original->path.rfind('/') + 1);
        if (folder)
            ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        else
            ::lstat((layout.root / original->path).c_str(), &st);
        AssetRow row;
        row.localIdentifier = identifier;
        row.mediaType = static_cast<int>(photo ? AssetMediaType::image : AssetMediaType::video);
        row.sourceType = static_cast<unsigned>(AssetSourceType::userLibrary);
        // The library sets an original's modification time to the asset's
        // creation date when it files it.
        // A time beyond any a row can hold counts as the furthest one.
        constexpr std::int64_t furthest = std::numeric_limits<std::int64_t>::max() / 1000000 - 1;
        row.date = std::clamp<std::int64_t>(st.st_mtim.tv_sec, -furthest, furthest) * 1000000 +
                   st.st_mtim.tv_nsec / 1000;
        auto describe = [&](const LostFile& file) {
            ResourceRow r;
            r.type = static_cast<int>(file.type);
            r.path = file.path;
            // Adjustment data is a property list of no pixel size: only
            // pictures have their header read.
            if (file.type == AssetResourceType::adjustmentData) {
                r.typeIdentifier = std::string(typeIdentifiers::propertyList);
                return r;
            }
            image::ImageHeader header = image::ImageHeader::readFile(layout.root / file.path);
            r.typeIdentifier =
                header.isRecognized() ? std::move(header.typeIdentifier) : std::string(typeIdentifiers::data);
            r.pixelWidth = header.pixelWidth;
            r.pixelHeight = header.pixelHeight;
            return r;
        };
        readd.resources.push_back(describe(*original));
        if (fullSize) {
            readd.resources.push_back(describe(*fullSize));
            readd.resources.push_back(describe(*adjustment));
        }
        const ResourceRow& current = readd.resources[fullSize ? 1 : 0];
        row.pixelWidth = current.pixelWidth;
        row.pixelHeight = current.pixelHeight;
        readd.row = std::move(row);
        return readd;
    }

    /// What a pass over the files moved into recovered/: every file is said.
    struct SetAside {
        std::size_t files = 0;
        std::string first; // relative to the root
    };

    /// Moves a file or folder of resources/ into recovered/, counting the
    /// files it holds.
    void setAside(const fs::path& item, SetAside& tally) {
        fs::path moved;
        if (!moveAside(layout, item, layout.recovered(), &moved)) return;
        std::size_t files = 1;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(moved, ec))) {
            files = 0;
            for (auto it = fs::recursive_directory_iterator(moved, ec); !ec && it != fs::end(it);
                 it.increment(ec))
                if (!it->is_directory(ec)) ++files;
        }
        if (tally.first.empty()) tally.first = item.lexically_relative(layout.root).string();
        tally.files += files;
    }

    /// Writes the rows planned for an asset; moves its strays into recovered/.
    bool readdAsset(const Readd& readd, SetAside& tally) {
        for (const auto& path : readd.strays)
            if (!readOnly) setAside(layout.root / path, tally);
        if (!readd.row) return false;
        auto rowId = writer->insertAsset(*readd.row);
        if (!rowId) return false;
        for (const auto& r : readd.resources)
            if (!writer->insertResource(*rowId, r)) return false;
        return true;
    }

    /// Matches resources/ with the index: an asset whose files have no rows
    /// gets them again from its files (favourites are not in the files and
    /// start cleared), files of an asset that no row names and anything that
    /// fits no asset go to recovered/, and rows whose files are missing are
    /// reported. Over a new index this fills it; its last commit records that
    /// the index holds the files. A long pass says how far it is every few
    /// seconds and commits what it has by then, so that one cut short goes on
    /// from there at the next opening.
    void reconcileWithFiles(bool rebuilding) {
        if (!writer->beginWrite()) return;
        // Hashed: 100,000 paths that share their first characters.
        std::unordered_set<std::string> known;
        for (auto& identifier : writer->assetIdentifiers())
            known.insert(std::move(identifier));
        std::unordered_set<std::string> referenced;
        for (auto& entry : writer->resourcePaths())
            referenced.insert(std::move(entry.first));
        for (const auto& row : pendingJournal)
            referenced.erase(row.destination); // still on its way in

        std::error_code ec;
        std::vector<fs::path> buckets;
        for (const auto& entry : fs::directory_iterator(layout.resources(), ec))
            buckets.push_back(entry.path());
        // In the order of the identifiers: the rows then go in at the end of
        // the index's trees instead of all over them.
        std::sort(buckets.begin(), buckets.end());
        if (rebuilding && !buckets.empty())
            say("the index is being rebuilt from the files in " + layout.resources().string());
        RebuildProgress progress(rebuilding ? "the index is being rebuilt"
                                            : "the index is being matched with the files",
                                 buckets.size(), RebuildProgress::Clock::now());

        // The folders are scanned on a few threads, a little ahead of this
        // one, which writes their rows in order: on a cold disk the reads
        // wait on the disk side by side. Nothing else changes meanwhile.
        std::mutex scanMutex;
        std::condition_variable scanned;
        std::vector<std::optional<FolderScan>> scans(buckets.size());
        std::size_t nextScan = 0, consumed = 0;
        bool stop = false;
        constexpr std::size_t scanAhead = 16;
        auto scanOne = [&](std::unique_lock<std::mutex>& lock) {
            const std::size_t i = nextScan++;
            lock.unlock();
            FolderScan scan = scanFolder(buckets[i], known, referenced);
            lock.lock();
            scans[i] = std::move(scan);
            scanned.notify_all();
        };
        std::vector<std::thread> scanners;
        const std::size_t threads =
            buckets.size() > 1 ? std::clamp(std::thread::hardware_concurrency(), 1u, 8u) : 0;
        for (std::size_t t = 0; t < threads; ++t) {
            try {
                scanners.emplace_back([&] {
                    std::unique_lock lock(scanMutex);
                    for (;;) {
                        scanned.wait(lock, [&] {
                            return stop || nextScan >= buckets.size() || nextScan < consumed + scanAhead;
                        });
                        if (stop || nextScan >= buckets.size()) return;
                        scanOne(lock);
                    }
                });
            } catch (const std::system_error&) {
                break; // fewer threads; this one scans what no other has taken
            }
        }

        std::vector<std::string> named;
        bool bulk = false;
        int readded = 0;
        SetAside tally;
        bool ok = true;
        for (std::size_t i = 0; i < buckets.size(); ++i) {
            FolderScan scan;
            {
                std::unique_lock lock(scanMutex);
                if (nextScan == i) scanOne(lock);
                scanned.wait(lock, [&] { return scans[i].has_value(); });
                scan = std::move(*scans[i]);
                scans[i].reset();
                ++consumed;
            }
            scanned.notify_all();
            if (!scan.isBucket) {
                if (!readOnly) setAside(buckets[i], tally);
                continue;
            }
            named.insert(named.end(), std::make_move_iterator(scan.named.begin()),
                         std::make_move_iterator(scan.named.end()));
            for (const auto& path : scan.strays)
                if (!readOnly) setAside(path, tally);
            // Refused, the rows go in as in any change, only slower.
            if (!bulk && !scan.readds.empty()) bulk = writer->beginBulkWrites();
            for (const auto& readd : scan.readds)
                if (readdAsset(readd, tally)) ++readded;
            if (auto line = progress.folderDone(scan.files, RebuildProgress::Clock::now())) {
                say(*line);
                if (!writer->commit() || !writer->beginWrite()) {
                    ok = false;
                    break;
                }
            }
        }
        {
            std::lock_guard lock(scanMutex);
            stop = true;
        }
        scanned.notify_all();
        for (auto& scanner : scanners)
            scanner.join();
        for (const auto& path : named)
            referenced.erase(path);

        ok = ok && writer->finishRebuild() && writer->bumpSequence() && writer->commit();
        if (bulk) writer->endBulkWrites();
        if (tally.files > 0)
            say(std::to_string(tally.files) + (tally.files == 1 ? " file" : " files") + " in " +
                layout.resources().string() + " fit no asset of the library and " +
                (tally.files == 1 ? "was" : "were") + " set aside in " + layout.recovered().string() +
                " (the first is " + tally.first + ")");
        if (!ok) {
            say("cannot match the index with the files: " + writer->lastError());
            writer->rollback();
            return;
        }
        if (readded > 0)
            say(rebuilding
                    ? "re-added " + std::to_string(readded) + " assets from their files"
                    : "the index had lost the rows of " + std::to_string(readded) +
                          " assets whose files are in resources/; they were added back from their files");
        if (!referenced.empty())
            say(std::to_string(referenced.size()) + " files named in the index are missing from " +
                layout.resources().string() + " (the first is " +
                *std::min_element(referenced.begin(), referenced.end()) + "); their rows are kept");
    }

    // -- one change --

    struct StagedFile {
        fs::path staged; // absolute
        std::string stagedRelative;
        std::string finalRelative;
        ResourceRow row;
    };

    struct PlannedCreation {
        const AssetCreationRequest* request = nullptr;
        AssetRow row;
        std::vector<StagedFile> files;
    };

    struct PlannedChange {
        const AssetChangeRequest* request = nullptr;
        AssetRow row;
        std::vector<ResourceRow> resources;
        std::vector<StagedFile> files; // the edit's rendering and adjustment data
        fs::path renderedOriginal;     // in the editing area, dropped after the commit
    };

    struct PlannedDeletion {
        AssetRow row;
        std::vector<ResourceRow> resources;
    };

    struct Plan {
        std::string changeIdentifier;
        std::vector<PlannedCreation> creations;
        std::vector<PlannedChange> changes;
        std::vector<PlannedDeletion> deletions;

        std::vector<StagedFile*> stagedFiles() {
            std::vector<StagedFile*> out;
            for (auto& c : creations)
                for (auto& f : c.files)
                    out.push_back(&f);
            for (auto& c : changes)
                for (auto& f : c.files)
                    out.push_back(&f);
            return out;
        }
    };

    void discardStaging(Plan& plan) {
        for (StagedFile* f : plan.stagedFiles())
            if (!f->staged.empty()) removeInLibrary(layout, f->staged);
    }

    /// Names a staged file and its place in the library.
    StagedFile nameFile(Plan& plan, const std::string& assetIdentifier, AssetResourceType type,
                        const std::string& typeIdentifier) {
        StagedFile f;
        std::string resourceIdentifier = makeLibraryIdentifier();
        std::string extension = typeIdentifiers::fileExtension(typeIdentifier);
        f.stagedRelative = "staging/" + plan.changeIdentifier + "_" + resourceIdentifier + "." + extension;
        f.staged = layout.root / f.stagedRelative;
        f.finalRelative = LibraryLayout::resourcePath(assetIdentifier, type, resourceIdentifier, extension);
        f.row.type = static_cast<int>(type);
        f.row.typeIdentifier = typeIdentifier;
        f.row.path = f.finalRelative;
        return f;
    }

    /// staging/, reached without following a link: one swapped in while the
    /// library is open makes the change fail rather than write through it.
    FolderFd openStaging() const { return openLibraryFolder(layout, layout.staging()); }
    PhotosError stagingError() const {
        const int e = errno;
        return saveFailure("cannot write to " + layout.staging().string() + ": " + describeFolderError(e) +
                               "; nothing was saved",
                           e);
    }

    /// The asset's folder in resources/, looked at now: a link in its place
    /// fails the change before anything is recorded. (One swapped in after
    /// this leaves the file waiting in staging/.) A missing folder is made
    /// only with the file that goes into it, by the move after the commit, so
    /// a save that fails on the way (a full disk) leaves no empty folder.
    std::optional<PhotosError> checkBucket(const std::string& assetIdentifier) const {
        const fs::path bucket = layout.root / LibraryLayout::bucketFolder(assetIdentifier);
        // Any other failure is left to the move after the commit, which
        // keeps the file in staging until it can be put in place.
        if (openLibraryFolder(layout, bucket) || errno != ELOOP) return std::nullopt;
        return makeError(PhotosError::Code::fileError, "cannot file into " + bucket.string() + ": " +
                                                           describeFolderError(errno) +
                                                           "; nothing was saved");
    }

    std::optional<PhotosError> stageCreation(Plan& plan, const AssetCreationRequest& request) {
        PlannedCreation planned;
        auto error = stageCreation(plan, request, planned);
        if (error) { // what this request staged so far is not in the plan yet
            for (const auto& f : planned.files)
                removeInLibrary(layout, f.staged);
            return error;
        }
        plan.creations.push_back(std::move(planned));
        return std::nullopt;
    }

    std::optional<PhotosError> stageCreation(Plan& plan, const AssetCreationRequest& request,
                                             PlannedCreation& planned) {
        planned.request = &request;
        const auto& resources = request.resources();
        std::map<AssetResourceType, int> counts;
        for (const auto& r : resources)
            ++counts[r.type];
        for (const auto& [type, n] : counts)
            if (n > 1)
                return makeError(PhotosError::Code::invalidRequest,
                                 "an asset takes one resource of each type, got " + std::to_string(n) +
                                     " of type " + std::to_string(static_cast<int>(type)));
        bool hasPhoto = counts.count(AssetResourceType::photo) > 0;
        bool hasVideo = counts.count(AssetResourceType::video) > 0;
        bool hasFullSize = counts.count(AssetResourceType::fullSizePhoto) > 0;
        bool hasAdjustment = counts.count(AssetResourceType::adjustmentData) > 0;
        if (hasPhoto == hasVideo)
            return makeError(PhotosError::Code::invalidRequest,
                             "a new asset needs exactly one original: a photo or a video resource");
        if (hasFullSize != hasAdjustment || (hasFullSize && !hasPhoto))
            return makeError(PhotosError::Code::invalidRequest,
                             "an edit needs both its full-size photo and its adjustment data, on a photo");

        AssetRow& row = planned.row;
        row.localIdentifier = request.localIdentifier();
        row.mediaType = static_cast<int>(hasPhoto ? AssetMediaType::image : AssetMediaType::video);
        row.sourceType = static_cast<unsigned>(AssetSourceType::userLibrary);
        // Filed photos are dated by when they were taken, once the original
        // is staged and its capture time can be read (below).
        row.date = toMicroseconds(request.givenCreationDate().value_or(request.requestDate()));
        row.favorite = request.isFavorite();

        for (const auto& resource : resources) {
            // What the bytes are, before anything is written.
            image::ImageHeader header;
            std::vector<std::uint8_t> fileBytes;
            const std::vector<std::uint8_t>* bytes = resource.data ? &*resource.data : nullptr;
            if (resource.data) {
                if (resource.data->empty())
                    return makeError(PhotosError::Code::invalidRequest, "a resource with no bytes");
                header = image::ImageHeader::read(resource.data->data(), resource.data->size());
            } else {
                struct stat st {};
                if (::stat(resource.file->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    return makeError(PhotosError::Code::fileError,
                                     "cannot read the resource file " + resource.file->string());
                if (st.st_size == 0)
                    return makeError(PhotosError::Code::invalidRequest,
                                     "the resource file " + resource.file->string() + " is empty");
                header = image::ImageHeader::readFile(*resource.file);
            }
            std::string type;
            if (resource.type == AssetResourceType::adjustmentData) {
                if (!bytes) {
                    if (!readSmallFile(*resource.file, fileBytes))
                        return makeError(PhotosError::Code::fileError,
                                         "cannot read the resource file " + resource.file->string());
                    bytes = &fileBytes;
                }
                std::string why;
                if (!AdjustmentData::decode(*bytes, &why))
                    return makeError(PhotosError::Code::invalidRequest,
                                     "the adjustment data is unreadable: " + why);
                type = std::string(typeIdentifiers::propertyList);
            } else if (const auto& given = resource.options.uniformTypeIdentifier; given && !given->empty()) {
                if (!typeIdentifiers::isWellFormed(*given))
                    return makeError(PhotosError::Code::invalidRequest,
                                     "a type identifier must be up to " +
                                         std::to_string(typeIdentifiers::maxLength) +
                                         " letters, digits, dots and dashes");
                if (!header.isRecognized() || header.typeIdentifier != *given)
                    return makeError(PhotosError::Code::unsupportedType,
                                     "a resource typed " + *given + " holds " +
                                         (header.isRecognized()
                                              ? header.typeIdentifier
                                              : std::string("bytes of no type the library knows")));
            } else if (!header.isRecognized()) {
                return makeError(
                    PhotosError::Code::unsupportedType,
                    "cannot tell the type of a resource from its bytes; give its type identifier");
            }
            if (resource.type != AssetResourceType::adjustmentData) {
                type = header.typeIdentifier;
                // A given type matches the bytes (above); it fits the kind as a recognised one must.
                bool fits = resource.type == AssetResourceType::video ? typeIdentifiers::isMovie(type)
                                                                      : typeIdentifiers::isImage(type);
                if (!fits)
                    return makeError(
                        PhotosError::Code::unsupportedType,
                        "a " + std::string(resource.type == AssetResourceType::video ? "video" : "photo") +
                            " resource holding " + type);
            }

            if (auto error = checkBucket(row.localIdentifier)) return error;
            StagedFile f = nameFile(plan, row.localIdentifier, resource.type, type);
            f.row.pixelWidth = header.pixelWidth;
            f.row.pixelHeight = header.pixelHeight;
            FolderFd staging = openStaging();
            if (!staging) return stagingError();
            const fs::path name = f.staged.filename();
            std::string error;
            bool ok = resource.data ? writeFileDurably(name, resource.data->data(), resource.data->size(),
                                                       &error, staging.get())
                                    : copyFileDurably(*resource.file, name, &error, staging.get());
            if (!ok) return saveFailure(error, errno);
            if (resource.type == AssetResourceType::photo && !request.givenCreationDate())
                if (auto taken = image::captureDateOfFile(f.staged.string()))
                    row.date = toMicroseconds(*taken);
            planned.files.push_back(std::move(f));
            if (isOriginal(resource.type))
                prepareOriginal(staging.get(), name, row.date);
            else
                makeReadOnly(name, staging.get());
        }

        const StagedFile* current = nullptr;
        for (const auto& f : planned.files)
            if (f.row.type == static_cast<int>(AssetResourceType::fullSizePhoto)) current = &f;
        for (const auto& f : planned.files)
            if (!current && isOriginal(static_cast<AssetResourceType>(f.row.type))) current = &f;
        row.pixelWidth = current ? current->row.pixelWidth : 0;
        row.pixelHeight = current ? current->row.pixelHeight : 0;
        if (request.pixelSize()) {
            row.pixelWidth = request.pixelSize()->first;
            row.pixelHeight = request.pixelSize()->second;
        }
        return std::nullopt;
    }

    /// Read-only for the app, dated with the asset's creation (the date a
    /// rebuilt index reads back).
    static void prepareOriginal(int folderFd, const fs::path& path, std::int64_t dateMicroseconds) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(dateMicroseconds / 1000000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(dateMicroseconds % 1000000) * 1000;
        if (dateMicroseconds < 0 && times[0].tv_nsec != 0) { // floor for dates before 1970
            times[0].tv_sec -= 1;
            times[1].tv_sec -= 1;
            times[0].tv_nsec += 1000000000;
            times[1].tv_nsec += 1000000000;
        }
        ::utimensat(folderFd, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        makeReadOnly(path, folderFd);
    }

    std::optional<PhotosError> stageEdit(Plan& plan, PlannedChange& planned,
                                         const ContentEditingOutput& output) {
        if (output.assetLocalIdentifier() != planned.row.localIdentifier)
            return makeError(PhotosError::Code::invalidRequest,
                             "the content-editing output belongs to another asset");
        if (!output.adjustmentData())
            return makeError(PhotosError::Code::missingAdjustmentData,
                             "the content-editing output has no adjustment data");
        const fs::path& rendered = output.renderedContentPath();
        struct stat st {};
        if (::lstat(rendered.c_str(), &st) != 0 || st.st_size == 0)
            return makeError(PhotosError::Code::missingRenderedContent,
                             "no rendered file at " + rendered.string() +
                                 "; write the edit's rendering first");
        if (!S_ISREG(st.st_mode))
            return makeError(
                PhotosError::Code::invalidRequest,
                "the rendered file " + rendered.string() +
                    " is not a regular file (a link or a folder); write the rendering itself there");
        image::ImageHeader header = image::ImageHeader::readFile(rendered);
        if (!header.isRecognized() || !typeIdentifiers::isImage(header.typeIdentifier))
            return makeError(PhotosError::Code::unsupportedType,
                             "the rendered file " + rendered.string() + " is not an image the library knows");

        if (auto error = checkBucket(planned.row.localIdentifier)) return error;
        StagedFile image = nameFile(plan, planned.row.localIdentifier, AssetResourceType::fullSizePhoto,
                                    header.typeIdentifier);
        image.row.pixelWidth = header.pixelWidth;
        image.row.pixelHeight = header.pixelHeight;
        FolderFd staging = openStaging();
        if (!staging) return stagingError();
        std::string error;
        // Only a rendering in the library's own editing area is the library's
        // to take over (linked, made read-only, removed after the commit);
        // one elsewhere is the caller's and is copied.
        FolderFd editing;
        if (isInEditingArea(rendered)) {
            editing = openLibraryFolder(layout, layout.editing());
            if (!editing)
                return makeError(PhotosError::Code::fileError,
                                 "cannot take the rendered file from " + layout.editing().string() + ": " +
                                     describeFolderError(errno) + "; the edit was not saved");
        }
        const bool ours = bool(editing);
        if (!(ours ? linkOrCopyDurably(rendered.filename(), image.staged.filename(), &error, staging.get(),
                                       editing.get())
                   : copyFileDurably(rendered, image.staged.filename(), &error, staging.get())))
            return makeError(PhotosError::Code::fileError, error);
        makeReadOnly(image.staged.filename(), staging.get());
        planned.files.push_back(std::move(image));
        if (ours) planned.renderedOriginal = rendered;

        StagedFile adjustment = nameFile(plan, planned.row.localIdentifier, AssetResourceType::adjustmentData,
                                         std::string(typeIdentifiers::propertyList));
        auto bytes = output.adjustmentData()->encoded();
        if (!writeFileDurably(adjustment.staged.filename(), bytes.data(), bytes.size(), &error,
                              staging.get()))
            return makeError(PhotosError::Code::fileError, error);
        makeReadOnly(adjustment.staged.filename(), staging.get());
        planned.files.push_back(std::move(adjustment));
        return std::nullopt;
    }

    /// A file named as ContentEditingOutput names them, in editing/ by its
    /// name or by the folder it is in.
    bool isInEditingArea(const fs::path& file) const {
        std::string name = file.filename().string();
        if (name.size() != 40 || !isLibraryIdentifier(name.substr(0, 36)) || name.substr(36) != ".jpg")
            return false;
        if (file.parent_path() == layout.editing()) return true;
        struct stat folder {
        }, editing{};
        return ::stat(file.parent_path().c_str(), &folder) == 0 &&
               ::stat(layout.editing().c_str(), &editing) == 0 && folder.st_dev == editing.st_dev &&
               folder.st_ino == editing.st_ino;
    }

    struct Outcome {
        std::optional<PhotosError> error;
        std::shared_ptr<ChangeRecord> record; // null when nothing changed
    };

    Outcome carryOut(const ChangeRequests& requests) {
        if (requests.empty()) return {};
        auto readWrite = core->status(AccessLevel::readWrite);
        bool canAdd = effectiveStatus(AccessLevel::addOnly) == AuthorizationStatus::authorized;
        bool changesExisting = !requests.changes().empty() || !requests.deletions().empty();
        if (!requests.creations().empty() && !canAdd)
            return {makeError(PhotosError::Code::accessDenied, "the app may not add to the photo library"),
                    nullptr};
        if (changesExisting && readWrite != AuthorizationStatus::authorized) {
            if (readWrite == AuthorizationStatus::limited)
                return {makeError(PhotosError::Code::accessLimited,
                                  "with limited access existing assets cannot be changed or deleted"),
                        nullptr};
            return {makeError(PhotosError::Code::accessDenied, "the app may not change the photo library"),
                    nullptr};
        }

        finishEarlierChanges(); // an earlier change's files first

        Plan plan;
        plan.changeIdentifier = makeLibraryIdentifier();

        // Resolve the assets the change is about, as they are now.
        std::set<std::string> deleted(requests.deletions().begin(), requests.deletions().end());
        for (const auto& identifier : requests.deletions()) {
            auto row = writer->asset(identifier);
            if (!row)
                return {makeError(PhotosError::Code::assetNotFound, "asset " + identifier + " is gone"),
                        nullptr};
            plan.deletions.push_back(PlannedDeletion{*row, writer->resources(row->rowId)});
        }
        for (const auto& request : requests.changes()) {
            if (deleted.count(request.localIdentifier()))
                return {makeError(PhotosError::Code::invalidRequest,
                                  "asset " + request.localIdentifier() + " is both changed and deleted"),
                        nullptr};
            auto row = writer->asset(request.localIdentifier());
            if (!row)
                return {makeError(PhotosError::Code::assetNotFound,
                                  "asset " + request.localIdentifier() + " is gone"),
                        nullptr};
            PlannedChange planned;
            planned.request = &request;
            planned.row = *row;
            planned.resources = writer->resources(row->rowId);
            if (request.contentEditingOutput() && row->mediaType != static_cast<int>(AssetMediaType::image))
                return {makeError(PhotosError::Code::invalidRequest, "only photos can be edited"), nullptr};
            plan.changes.push_back(std::move(planned));
        }

        if (!plan.deletions.empty()) {
            auto prompt = currentPrompt();
            bool allowed = false;
            if (prompt) {
                std::size_t n = plan.deletions.size();
                allowed = waitForAnswer<bool>(
                    [&](std::function<void(bool)> answer) { prompt->confirmDeletion(n, std::move(answer)); },
                    false);
            }
            if (!allowed)
                return {
                    makeError(PhotosError::Code::userCancelled, prompt ? "the user did not allow the deletion"
                                                                       : "no one could confirm the deletion"),
                    nullptr};
        }

        // Stage every new file, flushed, before the transaction.
        bool needsStaging = !requests.creations().empty() ||
                            std::any_of(plan.changes.begin(), plan.changes.end(), [](const PlannedChange& c) {
                                return c.request->contentEditingOutput().has_value();
                            });
        FolderFd staging = needsStaging ? openLibraryFolder(layout, layout.staging(), true) : FolderFd();
        if (needsStaging && !staging) return {stagingError(), nullptr};
        auto failStaging = [&](PhotosError error) -> Outcome {
            discardStaging(plan);
            return {std::move(error), nullptr};
        };
        for (const auto& request : requests.creations())
            if (auto error = stageCreation(plan, request)) return failStaging(*error);
        for (auto& planned : plan.changes)
            if (const auto& output = planned.request->contentEditingOutput())
                if (auto error = stageEdit(plan, planned, *output)) return failStaging(*error);
        if (needsStaging) ::fsync(staging.get());
        step(ChangeStep::filesStaged);

        // One transaction: rows, and the journal of the file moves.
        auto record = std::make_shared<ChangeRecord>();
        std::vector<JournalRow> journal;
        auto transactionFailed = [&](const std::string& what) -> Outcome {
            std::string reason = writer->lastError();
            writer->rollback();
            return failStaging(makeError(PhotosError::Code::databaseError, what + ": " + reason));
        };
        if (!writer->beginWrite()) return transactionFailed("cannot start the change");
        // Steps of earlier changes that could not be carried out stay.
        bool ok = writer->clearJournal();
        for (const auto& row : pendingJournal)
            ok = ok && writer->addJournal(row);
        auto journalMove = [&](const StagedFile& f, const std::string& asset) {
            journal.push_back(
                JournalRow{JournalRow::Operation::moveIntoPlace, f.stagedRelative, f.finalRelative, asset});
            return writer->addJournal(journal.back());
        };
        auto journalRemove = [&](const ResourceRow& r, const std::string& asset) {
            journal.push_back(JournalRow{JournalRow::Operation::remove, "", r.path, asset});
            return writer->addJournal(journal.back());
        };

        for (auto& planned : plan.creations) {
            auto rowId = ok ? writer->insertAsset(planned.row) : std::nullopt;
            ok = ok && rowId.has_value();
            if (!ok) break;
            planned.row.rowId = *rowId;
            for (const auto& f : planned.files)
                ok = ok && writer->insertResource(*rowId, f.row) &&
                     journalMove(f, planned.row.localIdentifier);
            record->inserted.push_back(planned.row.state());
        }
        for (auto& planned : plan.changes) {
            if (!ok) break;
            const AssetChangeRequest& request = *planned.request;
            const std::string& asset = planned.row.localIdentifier;
            if (request.favorite()) ok = ok && writer->setFavorite(planned.row.rowId, *request.favorite());
            if (request.contentEditingOutput() || request.revertsToOriginal()) {
                const ResourceRow* original = nullptr;
                for (const auto& r : planned.resources) {
                    if (isEditPart(r.type))
                        ok = ok && writer->deleteResource(r.rowId) && journalRemove(r, asset);
                    else if (!original)
                        original = &r;
                }
                int width = original ? original->pixelWidth : planned.row.pixelWidth;
                int height = original ? original->pixelHeight : planned.row.pixelHeight;
                for (const auto& f : planned.files) {
                    ok = ok && writer->insertResource(planned.row.rowId, f.row) && journalMove(f, asset);
                    if (f.row.type == static_cast<int>(AssetResourceType::fullSizePhoto) &&
                        f.row.pixelWidth > 0) {
                        width = f.row.pixelWidth;
                        height = f.row.pixelHeight;
                    }
                }
                ok = ok && writer->setPixelSize(planned.row.rowId, width, height);
            }
            record->updated.emplace_back(planned.row.state(), planned.row.state());
        }
        for (const auto& planned : plan.deletions) {
            if (!ok) break;
            for (const auto& r : planned.resources)
                ok = ok && journalRemove(r, planned.row.localIdentifier);
            ok = ok && writer->deleteAsset(planned.row.rowId);
            record->deleted.push_back(planned.row.state());
        }
        auto sequence = ok ? writer->bumpSequence() : std::nullopt;
        if (!sequence) return transactionFailed("the index refused the change");
        record->sequence = *sequence;
        step(ChangeStep::rowsWritten);
        if (!writer->commit()) return transactionFailed("cannot commit the change");
        step(ChangeStep::committed);

        // Committed: from here the journal finishes the change, now or at the
        // next opening.
        auto moved = applyJournal(journal, true);
        damagedAssets.insert(moved.damaged.begin(), moved.damaged.end());
        for (const auto& planned : plan.changes)
            if (!planned.renderedOriginal.empty()) removeInLibrary(layout, planned.renderedOriginal);
        if (!moved.pending.empty()) {
            // The rows are in: the files follow at the next change or opening,
            // but until then the change has not fully happened.
            pendingJournal.insert(pendingJournal.end(), moved.pending.begin(), moved.pending.end());
            return {makeError(PhotosError::Code::recordedFilePending,
                              "the change is recorded but " + std::to_string(moved.pending.size()) +
                                  " of its files could not be put in place; they are kept in " +
                                  layout.staging().string() + " and moved at the next change or opening"),
                    std::move(record)};
        }
        step(ChangeStep::filesMoved);
        return {std::nullopt, std::move(record)};
    }

    /// Collects the block's requests and carries them out; tells observers.
    std::optional<PhotosError> run(const ChangeBlock& block) {
        if (closed)
            return makeError(PhotosError::Code::invalidRequest,
                             "the library at " + layout.root.string() + " is closed: the program is ending");
        if (readOnly) return readOnlyError();
        ChangeRequests requests;
        if (block) block(requests);
        Outcome outcome = carryOut(requests);
        if (outcome.record) {
            core->remember(outcome.record);
            notify(std::move(outcome.record));
        }
        // A change the damaged index refused is tried once more on the
        // index rebuilt from the files.
        if (replaceIndexIfDamaged() && outcome.error && !outcome.record) {
            outcome = carryOut(requests);
            if (outcome.record) {
                core->remember(outcome.record);
                notify(std::move(outcome.record));
            }
        }
        return outcome.error;
    }

    // -- opening the index --

    PhotosError readOnlyError() const {
        return makeError(PhotosError::Code::readOnly,
                         "the library at " + layout.root.string() + " is on a read-only disk");
    }

    /// On a read-only disk the index is read as it was left, without a byte
    /// written: closed clean (no log), as a file nothing changes; with its
    /// log and the log's shared memory, through both. A log without its
    /// shared memory cannot be read where none can be made, so the photos
    /// are listed from the files, into an index kept in memory. The error
    /// when not even that can be made.
    std::optional<std::string> openForReading() {
        using Reading = LibraryDatabase::Access::Reading;
        auto beside = [&](const char* suffix) {
            fs::path p = layout.database();
            p += suffix;
            return p;
        };
        std::error_code ec;
        const auto logSize = fs::file_size(beside("-wal"), ec);
        const bool hasLog = !ec && logSize > 0;
        const bool hasSharedMemory = pathExists(beside("-shm"));
        std::string why = "it has no index";
        if (pathExists(layout.database())) {
            why = "its index's log cannot be read without the log's shared-memory file";
            if (!hasLog || hasSharedMemory) {
                indexAccess.reading = hasLog ? Reading::readOnly : Reading::immutable;
                auto opened = LibraryDatabase::open(layout.database(), false, nullptr, indexAccess);
                auto reader = LibraryDatabase::open(layout.database(), false, nullptr, indexAccess);
                if (opened.database && reader.database) {
                    writer = std::move(opened.database);
                    core = std::make_shared<LibraryCore>(layout, std::move(reader.database));
                    return std::nullopt;
                }
                why = "its index cannot be read: " + (opened.database ? reader.error : opened.error);
            }
        }
        std::error_code none;
        if (fs::is_empty(layout.resources(), none) || none) why.clear(); // nothing to list: say nothing
        if (!why.empty())
            say("the library at " + layout.root.string() + " is on a read-only disk and " + why +
                "; its photos are listed from its files");
        indexAccess.reading = Reading::memory;
        const fs::path name =
            "vantorelle-read-only-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        bool rebuildDue = false;
        auto filled = LibraryDatabase::open(name, true, &rebuildDue, indexAccess);
        auto reader = LibraryDatabase::open(name, false, nullptr, indexAccess);
        if (!filled.database || !reader.database)
            return "cannot make an index in memory: " + (filled.database ? reader.error : filled.error);
        writer = std::move(filled.database);
        core = std::make_shared<LibraryCore>(layout, std::move(reader.database));
        reconcileWithFiles(true);
        return std::nullopt;
    }

    /// Opens a connection to the index. Where SQLite cannot use the log's
    /// shared-memory file, every connection goes through the "unix-excl"
    /// file layer: it keeps the log's index in this process's memory,
    /// shared by its connections, and locks other processes out, which the
    /// library's own lock does already. The log and its recovery after a
    /// kill are SQLite's as before.
    LibraryDatabase::OpenResult openIndex(bool writing, bool* rebuildDue = nullptr) {
        if (!indexAccessChosen) {
            indexAccessChosen = true;
            std::string why;
            if (!LibraryDatabase::sharedMemoryUsable(layout.database(), &why)) {
                say("the index " + layout.database().string() + " cannot use its shared-memory file (" + why +
                    "); this process keeps it in its own memory");
                indexAccess.vfs = "unix-excl";
            }
        }
        return LibraryDatabase::open(layout.database(), writing, rebuildDue, indexAccess);
    }

    // -- a damaged index --

    /// Renames the index (with its -wal and -shm) out of the way and says so;
    /// the error when it cannot be moved. No connection may be open on it.
    std::optional<std::string> moveIndexAside(const std::string& why, const char* what) {
        std::string suffix = ".unreadable-" + timestampForName();
        fs::path aside = layout.database();
        aside += suffix;
        for (int n = 1; inRoot(aside); ++n) {
            aside = layout.database();
            aside += suffix + "-" + std::to_string(n);
        }
        auto renameInRoot = [&](const fs::path& from, const fs::path& to) {
            return ::renameat(rootFd, from.filename().c_str(), rootFd, to.filename().c_str());
        };
        // Only the journal files may be there without the index.
        if (renameInRoot(layout.database(), aside) != 0 && errno != ENOENT)
            return std::string(std::strerror(errno));
        for (const char* extra : indexFileSuffixes) {
            if (!*extra) continue;
            fs::path from = layout.database();
            from += extra;
            fs::path to = aside;
            to += extra;
            if (inRoot(from)) renameInRoot(from, to);
        }
        ::fsync(rootFd);
        say("the index " + layout.database().string() + " " + what + " (" + why + "); it was moved to " +
            aside.string() + " and a new index was started from the library's files. No file was deleted.");
        return std::nullopt;
    }

    /// When SQLite has found the index damaged, on either connection: the
    /// index is moved aside and a new one filled from the files, and
    /// observers are told that everything may have changed. On the queue
    /// (or while opening).
    bool replaceIndexIfDamaged() {
        if (closed || (!writer->isDamaged() && !core->isDamaged())) return false;
        std::string why = writer->isDamaged() ? writer->damageReason() : core->damageReason();
        core->replaceReader(nullptr);
        writer.reset();
        bool rebuildDue = true;
        if (auto failed = moveIndexAside(why, "is damaged")) {
            say("the damaged index " + layout.database().string() + " cannot be moved aside: " + *failed);
        } else {
            auto opened = openIndex(true, &rebuildDue);
            writer = std::move(opened.database);
        }
        if (!writer) { // keep serving what can still be read of the old one
            auto opened = openIndex(true, &rebuildDue);
            writer = std::move(opened.database);
            if (!writer) writer = LibraryDatabase::open(":memory:", true, &rebuildDue).database;
        }
        auto reader = openIndex(false);
        core->replaceReader(std::move(reader.database));
        tidy(rebuildDue, true);
        auto record = std::make_shared<ChangeRecord>();
        record->indexReplaced = true;
        record->sequence = writer->sequence();
        notify(std::move(record));
        return true;
    }
};

// ---------------------------------------------------------------------------

PhotoLibrary::PhotoLibrary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PhotoLibrary::~PhotoLibrary() = default;

namespace {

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

} // namespace

std::shared_ptr<PhotoLibrary> PhotoLibrary::open(Options options, PhotosError* error) {
    auto fail = [&](PhotosError::Code code, std::string message) -> std::shared_ptr<PhotoLibrary> {
        if (error) *error = makeError(code, std::move(message));
        return nullptr;
    };
    auto impl = std::make_unique<Impl>();
    const auto modesSetByMount = options.modesSetByMount ? options.modesSetByMount : modesSetByTheMount;
    impl->layout.root = options.rootPath.empty() ? defaultRootPath() : options.rootPath;
    if (impl->layout.root.empty()) {
        std::string why;
        foundation::userFolder(foundation::UserFolder::home, &why);
        return fail(PhotosError::Code::fileError, why + "; no library is kept");
    }
    const fs::path named = impl->layout.root;
    {
        // The root may be reached through links of the user's or the
        // system's; below it the library follows none, so it works on the
        // folder the root names.
        std::string refusal;
        auto real = resolveRoot(impl->layout.root, refusal);
        if (!real) return fail(PhotosError::Code::fileError, refusal);
        impl->layout.root = std::move(*real);
        makeRoot(impl->layout.root);
    }
    const LibraryLayout& layout = impl->layout;
    if (!makeDirectoriesDurably(layout.root))
        return fail(PhotosError::Code::fileError, "cannot make " + layout.root.string());

    // Only a folder of the user's own that no one else can write to, holding
    // no file of another user's that it reads: in anyone else's folder, that
    // user would read, rename and remove the photos and answer for access.
    // The folder itself is locked: no name inside it can be removed to get
    // around the lock.
    std::string refusal;
    // The group may write where it is the user's private group (looked up once).
    const auto ownWrite = foundation::OwnWriteRule::lookUp();
    impl->rootFd = foundation::openOwnFolder(layout.root, &refusal, AT_FDCWD, ownWrite);
    impl->layout.rootFd = impl->rootFd;
    if (impl->rootFd < 0)
        return fail(PhotosError::Code::fileError,
                    refusal + modeSetByMountNote(layout.root, modesSetByMount) +
                        (named != layout.root ? ", reached through " + named.string() : ""));
    if (refusal = foreignRootFile(layout, ownWrite); !refusal.empty())
        return fail(PhotosError::Code::fileError, refusal);
    // Nothing is made in a folder of the user's other files, nor any of them
    // moved: a library is not rebuilt from a project.
    if (refusal = notALibrary(layout); !refusal.empty()) return fail(PhotosError::Code::notALibrary, refusal);
    // Read-only: nothing is written there, so no lock, no mark and no repair.
    if (isReadOnlyDisk(options, layout.root)) return openForReading(std::move(impl), options, error);
    if (auto refused = impl->takeLock(modesSetByMount)) {
        if (error) *error = std::move(*refused);
        return nullptr;
    }

    // Every folder of the library is a real folder: a link or a file put in
    // the place of one is moved beside it, and a fresh folder made.
    for (const auto& dir : {layout.resources(), layout.staging(), layout.editing(), layout.recovered()}) {
        if (auto aside = replaceUnlessRealFolder(dir))
            say(dir.string() + " was not a folder of the library; it is kept as " + aside->string() +
                ", what it names is left alone, and a new folder is made");
        else if (fs::exists(fs::symlink_status(dir)) && !fs::is_directory(fs::symlink_status(dir)))
            return fail(PhotosError::Code::fileError,
                        dir.string() + " is not a folder and cannot be moved aside");
        if (dir != layout.recovered() && !makeDirectoriesDurably(dir))
            return fail(PhotosError::Code::fileError,
                        "cannot make " + dir.string() + ": " + std::strerror(errno));
    }
    {
        std::error_code ec;
        std::vector<fs::path> linkedBuckets;
        for (const auto& entry : fs::directory_iterator(layout.resources(), ec))
            if (entry.is_symlink(ec)) linkedBuckets.push_back(entry.path());
        for (const auto& link : linkedBuckets) {
            fs::path kept;
            if (moveAside(layout, link, layout.recovered(), &kept))
                say(link.string() + " was a link; it is kept as " + kept.string() +
                    ", what it names is left alone");
        }
    }

    // Left by a process that did not close the library: the index may have
    // lost rows or pages since, so it is checked and matched with the files.
    bool unclean = pathExists(layout.openMarker());
    if (!unclean) {
        int fd = ::open(layout.openMarker().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return fail(PhotosError::Code::fileError,
                        "cannot create " + layout.openMarker().string() + ": " + std::strerror(errno));
        ::close(fd);
    }

    // The pages are checked unless the index is as the last clean close left
    // it: damage made between two runs is found before the first fetch.
    bool checkPages = unclean;
    {
        std::vector<std::uint8_t> stamp;
        checkPages = checkPages || !readSmallFile(layout.closedStamp(), stamp) ||
                     std::string(stamp.begin(), stamp.end()) != layout.indexStamp();
        // Only the next clean close vouches for the index again.
        if (::unlink(layout.closedStamp().c_str()) != 0 && errno != ENOENT)
            return fail(PhotosError::Code::fileError,
                        "cannot remove " + layout.closedStamp().string() + ": " + std::strerror(errno));
    }

    if (auto odd = oddIndexFile(layout.database()))
        if (auto failed = impl->moveIndexAside(*odd, "is not a regular file"))
            return fail(PhotosError::Code::databaseError, "the index " + layout.database().string() +
                                                              " cannot be opened (" + *odd +
                                                              ") nor moved aside: " + *failed);
    bool rebuildDue = false;
    auto opened = impl->openIndex(true, &rebuildDue);
    if (opened.database && checkPages) {
        std::string problem;
        if (!opened.database->passesIntegrityCheck(&problem)) {
            opened.database.reset();
            opened.unreadable = true;
            opened.error = "the integrity check found: " + problem;
        }
    }
    if (!opened.database && opened.unreadable) {
        // Keep the unreadable index (and its journal files) beside the new one.
        if (auto failed = impl->moveIndexAside(opened.error, "could not be opened"))
            return fail(PhotosError::Code::databaseError, "the index " + layout.database().string() +
                                                              " cannot be opened (" + opened.error +
                                                              ") nor moved aside: " + *failed);
        opened = impl->openIndex(true, &rebuildDue);
    }
    if (!opened.database)
        return fail(PhotosError::Code::databaseError,
                    "cannot open the index " + layout.database().string() + ": " + opened.error);
    impl->writer = std::move(opened.database);
    // An empty index over a folder with files is one whose filling was lost
    // before it was recorded as due (an index of an earlier version). Empty
    // folders there, as failed saves of earlier versions left, hold nothing
    // to rebuild from.
    if (!rebuildDue && !impl->writer->hasAssets())
        if (FolderFd resources = openLibraryFolder(layout, layout.resources()))
            rebuildDue = !holdsOnlyEmptyFolders(resources.get(), 1);

    auto reader = impl->openIndex(false);
    if (!reader.database)
        return fail(PhotosError::Code::databaseError,
                    "cannot read the index " + layout.database().string() + ": " + reader.error);
    impl->core = std::make_shared<LibraryCore>(layout, std::move(reader.database));
    impl->prompt = options.prompt;
    impl->stepHook = std::move(options.stepHook);
    impl->loadAuthorization();
    impl->tidy(rebuildDue, unclean);
    impl->replaceIndexIfDamaged();
    impl->queue = dispatch::makeSerialQueue(queueLabel);
    // The mark is made durable before any change, which all come after this
    // on the queue, and off the opening's path (a flush costs milliseconds).
    if (!unclean)
        impl->queue->async([root = std::make_shared<FolderFd>(::fcntl(impl->rootFd, F_DUPFD_CLOEXEC, 0))] {
            if (*root) ::fsync(root->get());
        });
    impl->markedOpen = true; // from here a close is a clean one; a failed opening leaves the mark
    auto library = std::shared_ptr<PhotoLibrary>(new PhotoLibrary(std::move(impl)));
    // A fetch on any thread that finds the index damaged has it replaced on the queue.
    library->impl_->core->setDamageHandler([weak = std::weak_ptr<PhotoLibrary>(library)] {
        if (auto self = weak.lock())
            self->impl_->queue->async([weak] {
                if (auto self = weak.lock()) self->impl_->replaceIndexIfDamaged();
            });
    });
    return library;
}

bool PhotoLibrary::isReadOnlyDisk(const Options& options, const fs::path& root) {
    if (options.isReadOnlyDisk) return options.isReadOnlyDisk(root);
    struct statvfs disk {};
    return ::statvfs(root.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0;
}

std::shared_ptr<PhotoLibrary> PhotoLibrary::openForReading(std::unique_ptr<Impl> impl, Options& options,
                                                           PhotosError* error) {
    impl->readOnly = true;
    if (auto failed = impl->openForReading()) {
        if (error) *error = makeError(PhotosError::Code::databaseError, std::move(*failed));
        return nullptr;
    }
    say("the library at " + impl->layout.root.string() +
        " is on a read-only disk: its photos are shown, and nothing can be saved, changed or deleted there");
    impl->prompt = options.prompt;
    impl->stepHook = std::move(options.stepHook);
    impl->loadAuthorization();
    impl->queue = dispatch::makeSerialQueue(queueLabel);
    return std::shared_ptr<PhotoLibrary>(new PhotoLibrary(std::move(impl)));
}

bool PhotoLibrary::isReadOnly() const {
    return impl_->readOnly;
}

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

namespace {
std::mutex sharedMutex;
std::shared_ptr<PhotoLibrary> sharedLibrary;
std::string sharedRefusal; // the reason last said, so that a retry for each photo does not repeat it
bool sharedClosed = false;
std::optional<PhotosError> sharedFailure; // why the last opening failed, until one succeeds
} // namespace

std::shared_ptr<PhotoLibrary> PhotoLibrary::shared() {
    std::lock_guard lock(sharedMutex);
    if (sharedClosed) return sharedLibrary;
    // A library whose folder is gone (removed, or moved to another disk) is
    // opened again at its place, with the prompt and the observers of the one
    // before; until it can be, the old one stays and each save says why.
    const bool gone = sharedLibrary && sharedLibrary->impl_->isRootGone();
    if (!sharedLibrary || gone) {
        Options options;
        if (gone) options.prompt = sharedLibrary->impl_->currentPrompt();
        PhotosError error;
        auto opened = open(std::move(options), &error);
        const std::string before = gone ? sharedLibrary->rootPath().string() : std::string();
        if (opened) {
            if (gone) {
                say("the library's folder " + before + " is gone; the library is opened again at " +
                    opened->rootPath().string());
                opened->impl_->takeObservers(*sharedLibrary->impl_);
            }
            sharedLibrary = std::move(opened);
            sharedRefusal.clear();
            sharedFailure.reset();
        } else if (sharedFailure = error; error.message != std::exchange(sharedRefusal, error.message)) {
            say(gone ? "the library's folder " + before +
                           " is gone, and the library cannot be opened again: " + error.message
                     : "cannot open the library: " + error.message);
        }
    }
    return sharedLibrary;
}

void PhotoLibrary::setShared(std::shared_ptr<PhotoLibrary> library) {
    std::lock_guard lock(sharedMutex);
    sharedLibrary = std::move(library);
    sharedClosed = false;
    sharedFailure.reset();
}

void PhotoLibrary::closeShared() {
    std::shared_ptr<PhotoLibrary> library;
    {
        std::lock_guard lock(sharedMutex);
        sharedClosed = true;
        library = sharedLibrary;
    }
    if (library) library->impl_->queue->sync([&] { library->impl_->closeForGood(); });
}

std::optional<PhotosError> PhotoLibrary::sharedOpenFailure() {
    std::lock_guard lock(sharedMutex);
    return sharedFailure;
}

const fs::path& PhotoLibrary::rootPath() const {
    return impl_->layout.root;
}
const dispatch::QueuePtr& PhotoLibrary::queue() const {
    return impl_->queue;
}

void PhotoLibrary::setPrompt(std::weak_ptr<PhotoLibraryPrompt> prompt) {
    std::lock_guard lock(impl_->promptMutex);
    impl_->prompt = std::move(prompt);
}

AuthorizationStatus PhotoLibrary::authorizationStatus() const {
    return authorizationStatus(AccessLevel::readWrite);
}

AuthorizationStatus PhotoLibrary::authorizationStatus(AccessLevel level) const {
    return impl_->effectiveStatus(level);
}

void PhotoLibrary::requestAuthorization(AuthorizationHandler handler) {
    requestAuthorization(AccessLevel::readWrite, std::move(handler));
}

void PhotoLibrary::requestAuthorization(AccessLevel level, AuthorizationHandler handler) {
    auto self = shared_from_this();
    impl_->queue->async([self, level, handler = std::move(handler)] {
        Impl& impl = *self->impl_;
        if (impl.effectiveStatus(level) == AuthorizationStatus::notDetermined) {
            auto prompt = impl.currentPrompt();
            AuthorizationStatus answer = AuthorizationStatus::notDetermined;
            if (prompt) {
                answer = waitForAnswer<AuthorizationStatus>(
                    [&](std::function<void(AuthorizationStatus)> reply) {
                        prompt->askForAuthorization(level, std::move(reply));
                    },
                    AuthorizationStatus::notDetermined);
            }
            // Adding is all add-only access is about: limited grants it whole.
            if (level == AccessLevel::addOnly && answer == AuthorizationStatus::limited)
                answer = AuthorizationStatus::authorized;
            if (answer != AuthorizationStatus::notDetermined) {
                impl.core->setStatus(level, answer);
                impl.saveAuthorization();
                auto record = std::make_shared<ChangeRecord>();
                record->authorizationChanged = true;
                impl.notify(std::move(record));
            }
        }
        // Not on the library's queue: a handler may go on to wait for a change.
        if (handler)
            dispatch::globalQueue()->async(
                [handler, status = impl.effectiveStatus(level)] { handler(status); });
    });
}

FetchResult<AssetCollection> PhotoLibrary::fetchAssetCollections(AssetCollectionType type,
                                                                 AssetCollectionSubtype subtype) const {
    if (!impl_->core->canRead() || type != AssetCollectionType::smartAlbum ||
        (subtype != AssetCollectionSubtype::smartAlbumUserLibrary && subtype != AssetCollectionSubtype::any))
        return {};
    return FetchResult<AssetCollection>::fromObjects({std::make_shared<const AssetCollection>(
        AssetCollection::userLibraryIdentifier, AssetCollectionType::smartAlbum,
        AssetCollectionSubtype::smartAlbumUserLibrary)});
}

namespace {
AssetQuery queryFor(const FetchOptions& options) {
    AssetQuery q;
    if (options.predicate) q.mediaType = options.predicate->mediaType;
    q.sourceTypes = options.includeAssetSourceTypes;
    q.ascending = options.sortDescriptors.empty() || options.sortDescriptors.front().ascending;
    return q;
}
} // namespace

FetchResult<Asset> PhotoLibrary::fetchAssets(const AssetCollection& collection,
                                             const FetchOptions& options) const {
    if (collection.localIdentifier() != AssetCollection::userLibraryIdentifier) return {};
    return impl_->core->fetch(queryFor(options));
}

FetchResult<Asset> PhotoLibrary::fetchAssets(const std::vector<std::string>& localIdentifiers,
                                             const FetchOptions& options) const {
    AssetQuery q = queryFor(options);
    q.byIdentifiers = true;
    q.identifiers = localIdentifiers;
    std::sort(q.identifiers.begin(), q.identifiers.end());
    q.identifiers.erase(std::unique(q.identifiers.begin(), q.identifiers.end()), q.identifiers.end());
    return impl_->core->fetch(std::move(q));
}

void PhotoLibrary::performChanges(ChangeBlock changes, ChangeCompletion completion) {
    auto self = shared_from_this();
    impl_->queue->async([self, changes = std::move(changes), completion = std::move(completion)] {
        auto error = self->impl_->run(changes);
        if (completion)
            completion(!error.has_value(), error);
        else if (!changeIsRecorded(!error.has_value(), error) &&
                 error->code != PhotosError::Code::userCancelled)
            // No one else would hear of it.
            say("a change was not made: " + error->message);
    });
}

std::optional<PhotosError> PhotoLibrary::performChangesAndWait(ChangeBlock changes) {
    if (dispatch::mainQueue()->isCurrent())
        return makeError(PhotosError::Code::calledOnMainQueue,
                         "performChangesAndWait would block the interface; use performChanges");
    if (impl_->queue->isCurrent())
        return makeError(PhotosError::Code::calledOnLibraryQueue,
                         "performChangesAndWait on the library's own queue would wait for itself");
    std::optional<PhotosError> result;
    auto self = shared_from_this();
    impl_->queue->sync([&] { result = self->impl_->run(changes); });
    return result;
}

void PhotoLibrary::registerChangeObserver(PhotoLibraryChangeObserver* observer) {
    if (!observer) return;
    std::lock_guard lock(impl_->observerMutex);
    if (std::find(impl_->observers.begin(), impl_->observers.end(), observer) == impl_->observers.end())
        impl_->observers.push_back(observer);
}

void PhotoLibrary::unregisterChangeObserver(PhotoLibraryChangeObserver* observer) {
    std::unique_lock lock(impl_->observerMutex);
    auto& list = impl_->observers;
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
    // A call into this observer on another thread finishes before we return.
    if (impl_->notifyingThread != std::this_thread::get_id())
        impl_->observerReturned.wait(lock, [&] { return impl_->notifying != observer; });
}

void PhotoLibrary::requestContentEditingInput(const Asset& asset, ContentEditingInputRequestOptions options,
                                              ContentEditingCompletion completion) {
    auto self = shared_from_this();
    impl_->queue->async([self, identifier = asset.localIdentifier(), options = std::move(options),
                         completion = std::move(completion)] {
        Impl& impl = *self->impl_;
        std::shared_ptr<const ContentEditingInput> input;
        std::optional<PhotosError> error;
        auto row = impl.core->canRead() ? impl.writer->asset(identifier) : std::nullopt;
        if (!impl.core->canRead()) {
            error = makeError(PhotosError::Code::accessDenied, "the app may not read the photo library");
        } else if (impl.readOnly) {
            error = impl.readOnlyError();
        } else if (!row) {
            error = makeError(PhotosError::Code::assetNotFound, "asset " + identifier + " is gone");
        } else {
            const ResourceRow *original = nullptr, *fullSize = nullptr, *adjustment = nullptr;
            auto resources = impl.writer->resources(row->rowId);
            for (const auto& r : resources) {
                if (r.type == static_cast<int>(AssetResourceType::fullSizePhoto))
                    fullSize = &r;
                else if (r.type == static_cast<int>(AssetResourceType::adjustmentData))
                    adjustment = &r;
                else if (!original)
                    original = &r;
            }
            std::optional<AdjustmentData> existing;
            if (adjustment) {
                std::vector<std::uint8_t> bytes;
                if (readSmallFile(impl.layout.root / adjustment->path, bytes))
                    existing = AdjustmentData::decode(bytes);
            }
            bool handled =
                existing && options.canHandleAdjustmentData && options.canHandleAdjustmentData(*existing);
            const ResourceRow* image = handled ? original : (fullSize ? fullSize : original);
            if (!image) {
                error =
                    makeError(PhotosError::Code::assetNotFound, "asset " + identifier + " has no image file");
            } else {
                ContentEditingInput::Fields f;
                f.assetLocalIdentifier = identifier;
                f.mediaType = fromRaw<AssetMediaType>(row->mediaType).value_or(AssetMediaType::unknown);
                f.uniformTypeIdentifier = image->typeIdentifier;
                f.fullSizeImagePath = impl.layout.root / image->path;
                if (handled) f.adjustmentData = existing;
                f.editingArea = impl.layout.editing();
                input = std::make_shared<const ContentEditingInput>(std::move(f));
            }
        }
        if (completion)
            dispatch::mainQueue()->async([completion, input, error] { completion(input, error); });
    });
}

} // namespace photos
