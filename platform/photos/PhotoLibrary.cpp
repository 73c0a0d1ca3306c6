// The photo library's public calls: opening it and the program's shared
// library, authorisation, fetches, changes, observers and content editing,
// over the private half in PhotoLibraryImpl.h; here too the close, the
// authorisation answer kept in the root and the telling of observers.
// Fetches, the status and the shared library may be asked on any thread;
// changes, the access question and content editing run on the library's
// queue, and observers are called there.

#include "platform/photos/PhotoLibrary.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SafeFile.h"
#include "platform/foundation/UserFolders.h"
#include "platform/photos/AdjustmentData.h"
#include "platform/photos/ChangeRecord.h"
#include "platform/photos/LibraryCore.h"
#include "platform/photos/LibraryDatabase.h"
#include "platform/photos/LibraryFiles.h"
#include "platform/photos/PhotoLibraryImpl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace photos {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr const char* queueLabel = "vantorelle.photo-library";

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

} // namespace

// ---------------------------------------------------------------------------

PhotoLibrary::Impl::~Impl() {
    if (markedOpen) settleIndex();
    writer.reset();
    if (markedOpen) stampClosed();
    if (lockFd >= 0) ::close(lockFd); // releases the lock; the file stays for the next process
    if (rootFd >= 0) ::close(rootFd);
}

void PhotoLibrary::Impl::settleIndex() {
    if (!writer) return;
    if (pendingJournal.empty() && damagedAssets.empty() && !writer->isDamaged() && !writer->journal().empty() &&
        writer->beginWrite()) {
        if (!writer->clearJournal() || !writer->commit()) writer->rollback();
    }
    writer->checkpoint();
}

void PhotoLibrary::Impl::stampClosed() {
    const std::string stamp = layout.indexStamp();
    std::string ignored;
    replaceInRoot(layout.closedStamp(), std::vector<std::uint8_t>(stamp.begin(), stamp.end()), &ignored);
    if (::unlinkat(rootFd, layout.openMarker().filename().c_str(), 0) == 0) ::fsync(rootFd);
}

void PhotoLibrary::Impl::closeForGood() {
    closed = true;
    if (!markedOpen) return;
    settleIndex();
    stampClosed();
    markedOpen = false;
}

void PhotoLibrary::Impl::step(ChangeStep s) const {
    if (stepHook) stepHook(s);
}

std::shared_ptr<PhotoLibraryPrompt> PhotoLibrary::Impl::currentPrompt() {
    std::lock_guard lock(promptMutex);
    return prompt.lock();
}

// -- authorisation --

AuthorizationStatus PhotoLibrary::Impl::effectiveStatus(AccessLevel level) const {
    auto readWrite = core->status(AccessLevel::readWrite);
    if (level == AccessLevel::readWrite) return readWrite;
    if (readWrite == AuthorizationStatus::restricted) return readWrite;
    if (readWrite == AuthorizationStatus::authorized || readWrite == AuthorizationStatus::limited)
        return AuthorizationStatus::authorized;
    return core->status(AccessLevel::addOnly);
}

void PhotoLibrary::Impl::loadAuthorization() {
    std::vector<std::uint8_t> bytes;
    if (!inRoot(layout.authorization())) return;
    std::string error;
    std::optional<foundation::Value> root;
    if (foundation::readRegularFile(layout.authorization().filename(), foundation::maxPlistFileSize, bytes,
                                    &error, rootFd) == foundation::SafeReadResult::ok)
        root = foundation::parsePlist(bytes, &error);
    if (!root || !root->ifDictionary()) {
        // Kept aside, so that the next answer does not replace what it held.
        fs::path aside;
        const bool moved = !readOnly && moveAside(layout, layout.authorization(), layout.recovered(), &aside);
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

void PhotoLibrary::Impl::saveAuthorization() {
    foundation::Dictionary d;
    d["readWrite"] = foundation::Value(static_cast<int>(core->status(AccessLevel::readWrite)));
    d["addOnly"] = foundation::Value(static_cast<int>(core->status(AccessLevel::addOnly)));
    std::string error = "the library is on a read-only disk";
    if (readOnly ||
        !replaceInRoot(layout.authorization(),
                       foundation::writePlist(foundation::Value(std::move(d)), foundation::PlistFormat::xml),
                       &error))
        say("cannot keep the authorisation answer: " + error + "; it holds until the program ends");
}

// -- observers --

/// The observers of a library opened before at this one's place.
void PhotoLibrary::Impl::takeObservers(Impl& before) {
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

void PhotoLibrary::Impl::notify(std::shared_ptr<const ChangeRecord> record) {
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

// ---------------------------------------------------------------------------

PhotoLibrary::PhotoLibrary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PhotoLibrary::~PhotoLibrary() = default;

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

UnnamedFile::~UnnamedFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::shared_ptr<UnnamedFile> PhotoLibrary::makeUnnamedFile() const {
    if (impl_->readOnly) return nullptr;
    // In staging itself, where the change names it: the same file system.
    const detail::FolderFd staging = impl_->openStaging();
    if (!staging) return nullptr;
    const int fd = ::openat(staging.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    auto file = std::make_shared<UnnamedFile>(fd);
    // The change reads and names it through /proc, which a bare container may lack.
    struct stat st {};
    return ::stat(detail::descriptorPath(fd).c_str(), &st) == 0 ? file : nullptr;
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
