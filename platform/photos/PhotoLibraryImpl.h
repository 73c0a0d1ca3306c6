#pragma once
// The photo library's private half, shared by its files: the state of one
// open library (`PhotoLibrary::Impl`) and the helpers more than one of them
// calls. PhotoLibrary.cpp holds the public calls, the close, authorisation
// and the observers; PhotoLibraryRoot.cpp the root, its lock and the default
// place; PhotoLibraryRecovery.cpp the journal, the recovery from the files, a
// damaged index and the read-only opening; PhotoLibraryChanges.cpp one change.
//
// The writer connection, the journal's state and every file step are the
// library queue's, and the opening's and the close's, when no change can run.
// The prompt and the observers are guarded by locks of their own; the status,
// the core's reads and isRootGone may be asked on any thread.

#include "platform/foundation/SafeFile.h"
#include "platform/photos/LibraryCore.h"
#include "platform/photos/LibraryDatabase.h"
#include "platform/photos/LibraryFiles.h"
#include "platform/photos/PhotoLibrary.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace photos {

namespace detail {

inline void say(const std::string& line) {
    std::fprintf(stderr, "Photo library: %s\n", line.c_str());
}

inline PhotosError makeError(PhotosError::Code code, std::string message) {
    return PhotosError{code, std::move(message)};
}

inline bool pathExists(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

/// The files of the index: itself, its write-ahead log and shared memory, and
/// a rollback journal.
inline constexpr const char* indexFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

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

inline bool isEditPart(int type) {
    return type == static_cast<int>(AssetResourceType::fullSizePhoto) ||
           type == static_cast<int>(AssetResourceType::adjustmentData);
}

// The root, as the opening finds and adopts it (PhotoLibraryRoot.cpp).

bool holdsOnlyEmptyFolders(int folderFd, int depth);
void makeRoot(const std::filesystem::path& root);
bool modesSetByTheMount(int fd);
std::string modeSetByMountNote(const std::filesystem::path& root,
                               const std::function<bool(int)>& modesSetByMount);
std::string notALibrary(const LibraryLayout& layout);
std::optional<std::filesystem::path> resolveRoot(const std::filesystem::path& named, std::string& refusal);
std::string foreignRootFile(const LibraryLayout& layout, const foundation::OwnWriteRule& ownWrite);

} // namespace detail

struct PhotoLibrary::Impl {
    detail::LibraryLayout layout;
    int rootFd = -1; // the library folder itself, held while open
    int lockFd = -1; // library.lock, locked while open
    /// On a read-only disk: read as it is, no lock file made or taken, nothing
    /// written, every change refused.
    bool readOnly = false;
    mutable std::atomic<bool> rootGoneSeen{false};
    bool markedOpen = false;
    bool closed = false;                             // closeShared has run; on the queue only
    std::unique_ptr<detail::LibraryDatabase> writer; // used on the queue only (and while opening)
    // How both connections reach the index: the same file layer for both.
    detail::LibraryDatabase::Access indexAccess;
    bool indexAccessChosen = false;
    std::shared_ptr<detail::LibraryCore> core;
    dispatch::QueuePtr queue;
    std::function<void(ChangeStep)> stepHook;
    // Of committed changes: journal steps still to carry out (kept in the
    // journal), and assets whose rows and files may disagree.
    std::vector<detail::JournalRow> pendingJournal;
    std::set<std::string> damagedAssets;

    std::mutex promptMutex;
    std::weak_ptr<PhotoLibraryPrompt> prompt;

    std::mutex observerMutex;
    std::condition_variable observerReturned;
    std::vector<PhotoLibraryChangeObserver*> observers;
    PhotoLibraryChangeObserver* notifying = nullptr;
    std::thread::id notifyingThread;

    // -- the close, authorisation and observers (PhotoLibrary.cpp) --

    ~Impl();
    /// Every step done: the next opening need not go through them again.
    /// The log folded into the index now, so that the reader's later close
    /// leaves the file as it is stamped.
    void settleIndex();
    /// A clean close: the next opening need not check the index against the
    /// files, nor its pages while the index is left as it is now.
    /// Through the root's descriptor: a library renamed while open is
    /// stamped where it is, and one put at its old name keeps its marks.
    void stampClosed();
    /// Closed while others still hold it (a program ending with photos on
    /// their way): from here every change is refused and the index is left
    /// as stamped. The connections stay open, unused, for those holders. On
    /// the queue.
    void closeForGood();
    void step(ChangeStep s) const;
    std::shared_ptr<PhotoLibraryPrompt> currentPrompt();
    AuthorizationStatus effectiveStatus(AccessLevel level) const;
    void loadAuthorization();
    void saveAuthorization();
    void takeObservers(Impl& before);
    void notify(std::shared_ptr<const detail::ChangeRecord> record);

    // -- the root and its lock (PhotoLibraryRoot.cpp) --

    bool replaceInRoot(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes,
                       std::string* error) const;
    bool inRoot(const std::filesystem::path& file) const;
    bool isRootGone() const;
    PhotosError saveFailure(std::string message, int e) const;
    std::optional<PhotosError> takeLock(const std::function<bool(int)>& modesSetByMount);

    // -- recovery (PhotoLibraryRecovery.cpp) --

    struct JournalOutcome {
        /// Steps that could not be carried out (their files wait where they
        /// are); kept in the journal and tried again.
        std::vector<detail::JournalRow> pending;
        /// Assets whose files are not where the rows say and cannot get there.
        std::set<std::string> damaged;
    };
    struct LostFile;
    struct Readd;
    struct FolderScan;
    struct SetAside;

    JournalOutcome applyJournal(const std::vector<detail::JournalRow>& rows, bool duringChange);
    void finishEarlierChanges();
    void tidy(bool rebuildDue, bool reconcile);
    std::optional<std::filesystem::path> findMislaidFile(const detail::ResourceRow& r);
    void verifyAssets(const std::set<std::string>& identifiers);
    FolderScan scanFolder(const std::filesystem::path& bucket, const std::unordered_set<std::string>& known,
                          const std::unordered_set<std::string>& referenced) const;
    Readd planReadd(const std::string& identifier, const std::vector<LostFile>& files,
                    const detail::FolderFd& folder) const;
    void setAside(const std::filesystem::path& item, SetAside& tally);
    bool readdAsset(const Readd& readd, SetAside& tally);
    void reconcileWithFiles(bool rebuilding);
    PhotosError readOnlyError() const;
    std::optional<std::string> openForReading();
    detail::LibraryDatabase::OpenResult openIndex(bool writing, bool* rebuildDue = nullptr);
    std::optional<std::string> moveIndexAside(const std::string& why, const char* what);
    bool replaceIndexIfDamaged();

    // -- one change (PhotoLibraryChanges.cpp) --

    struct StagedFile;
    struct PlannedCreation;
    struct PlannedChange;
    struct PlannedDeletion;
    struct Plan;
    struct Outcome;

    void discardStaging(Plan& plan);
    StagedFile nameFile(Plan& plan, const std::string& assetIdentifier, AssetResourceType type,
                        const std::string& typeIdentifier);
    detail::FolderFd openStaging() const;
    PhotosError stagingError() const;
    std::optional<PhotosError> checkBucket(const std::string& assetIdentifier) const;
    std::optional<PhotosError> stageCreation(Plan& plan, const AssetCreationRequest& request);
    std::optional<PhotosError> stageCreation(Plan& plan, const AssetCreationRequest& request,
                                             PlannedCreation& planned);
    static void prepareOriginal(int folderFd, const std::filesystem::path& path,
                                std::int64_t dateMicroseconds);
    std::optional<PhotosError> stageEdit(Plan& plan, PlannedChange& planned,
                                         const ContentEditingOutput& output);
    bool isInEditingArea(const std::filesystem::path& file) const;
    Outcome carryOut(const ChangeRequests& requests);
    std::optional<PhotosError> run(const ChangeBlock& block);
};

} // namespace photos
