#pragma once
// The photo library: one folder holding an SQLite index and the asset files,
// shared by the whole program and rooted at $XDG_PICTURES_DIR/Vantorelle
// unless told otherwise.
//
// Changes run on the library's own serial queue. Each change is one
// transaction of the index plus atomic file moves: new files are flushed into
// a staging folder, the rows and a journal of the moves are committed, then
// the files are renamed into place. Opening the library finishes the journal
// of a change that committed and moves the staged files of one that did not
// into recovered/, so after a crash at any point every row has its files and
// every file under resources/ has its row. No file is deleted by this tidying
// or by the recovery from an index that cannot be opened.
//
// Fetches may be made from any thread. Observers are called on the library's
// queue after each commit, and after the authorisation status changes.

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/AccessLevel.h"
#include "platform/photos/Asset.h"
#include "platform/photos/AssetCollection.h"
#include "platform/photos/AuthorizationStatus.h"
#include "platform/photos/ChangeRequests.h"
#include "platform/photos/ChangeStep.h"
#include "platform/photos/ContentEditingInput.h"
#include "platform/photos/FetchOptions.h"
#include "platform/photos/FetchResult.h"
#include "platform/photos/PhotoLibraryChange.h"
#include "platform/photos/PhotoLibraryChangeObserver.h"
#include "platform/photos/PhotoLibraryPrompt.h"
#include "platform/photos/PhotosError.h"
#include "platform/photos/UnnamedFile.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace photos {

class PhotoLibrary : public std::enable_shared_from_this<PhotoLibrary> {
public:
    using ChangeBlock = std::function<void(ChangeRequests&)>;
    using ChangeCompletion = std::function<void(bool success, const std::optional<PhotosError>& error)>;
    using AuthorizationHandler = std::function<void(AuthorizationStatus)>;
    using ContentEditingCompletion = std::function<void(std::shared_ptr<const ContentEditingInput> input,
                                                        const std::optional<PhotosError>& error)>;

    struct Options {
        /// Empty: defaultRootPath().
        std::filesystem::path rootPath;
        /// Asks the user; without one, nothing is granted and nothing deleted.
        std::weak_ptr<PhotoLibraryPrompt> prompt;
        /// Called at each step of every change, on the library's queue (tests
        /// stop a writer process there).
        std::function<void(ChangeStep)> stepHook;
        /// Whether the disk that holds the root is read-only; without one,
        /// the filesystem's own answer (tests cannot make a disk read-only).
        std::function<bool(const std::filesystem::path&)> isReadOnlyDisk;
        /// Whether the file system of a descriptor takes its files' modes
        /// from the mount's options (FAT, exFAT, NTFS: chmod changes
        /// nothing). Empty: asked of the file system; tests stand in for a
        /// card with it.
        std::function<bool(int fd)> modesSetByMount;
    };

    /// Opens (creating when needed) the library and tidies what an
    /// interrupted change left. An index that cannot be opened is moved aside
    /// and a new one started from the files, with one message on stderr.
    /// Null when the folder cannot be made or another process has it open
    /// (libraryInUse; any other failure of the lock says its own reason).
    /// Queues come from the scheduler installed at this call.
    static std::shared_ptr<PhotoLibrary> open(Options options = {}, PhotosError* error = nullptr);

    /// $VANTORELLE_PHOTO_LIBRARY when set, else $XDG_PICTURES_DIR/Vantorelle
    /// (the pictures folder from the environment, then from
    /// user-dirs.dirs, then ~/Pictures); empty when the user has no home.
    static std::filesystem::path defaultRootPath();

    /// Opened from a read-only disk: its photos are read, and every change,
    /// edit and new photo is refused with `PhotosError::Code::readOnly`.
    bool isReadOnly() const;
    /// The program's library: the one set with setShared, else the default
    /// root opened on first use. Null when it cannot be opened (said on stderr).
    /// One whose folder is gone (removed, moved to another disk) is opened
    /// again at the default root by the next call, keeping its prompt and
    /// observers; a folder renamed while open stays the library.
    static std::shared_ptr<PhotoLibrary> shared();
    static void setShared(std::shared_ptr<PhotoLibrary> library);
    /// Closes the program's library as its end would, while photos may still
    /// be on their way (a program that ends without waiting for them): the
    /// change in progress and those queued before finish, every later one is
    /// refused (invalidRequest), and the next opening finds the library
    /// closed clean. shared() returns the closed library from then on and
    /// opens no other, until setShared. Blocks; not on the library's queue.
    static void closeShared();
    /// Why shared() last gave no library (the folder is not a library, is
    /// another user's, ...), for the screen to say; nothing once one opened.
    static std::optional<PhotosError> sharedOpenFailure();

    ~PhotoLibrary();
    PhotoLibrary(const PhotoLibrary&) = delete;
    PhotoLibrary& operator=(const PhotoLibrary&) = delete;

    const std::filesystem::path& rootPath() const;
    /// A new file with no name on the library's disk, for a resource written
    /// before the change that adds it (AssetCreationRequest::addResource);
    /// null where the disk has no such files (FAT, most FUSE file systems) or
    /// the library takes no changes. Callable from any thread.
    std::shared_ptr<UnnamedFile> makeUnnamedFile() const;
    /// The library's own serial queue.
    const dispatch::QueuePtr& queue() const;
    void setPrompt(std::weak_ptr<PhotoLibraryPrompt> prompt);

    // -- Authorisation (docs/photos-library.md) --

    /// The read-and-write status. Limited access is reported as limited, here
    /// and with an access level, never as authorized.
    AuthorizationStatus authorizationStatus() const;
    AuthorizationStatus authorizationStatus(AccessLevel level) const;
    /// Asks the user when the status is not determined, keeps the answer in
    /// the library folder and hands the status to the handler on a global
    /// queue (where it may call performChangesAndWait).
    void requestAuthorization(AuthorizationHandler handler);
    void requestAuthorization(AccessLevel level, AuthorizationHandler handler);

    // -- Fetches: results are empty without read access --

    /// The user library smart album for (smartAlbum, smartAlbumUserLibrary or any).
    FetchResult<AssetCollection> fetchAssetCollections(AssetCollectionType type,
                                                       AssetCollectionSubtype subtype) const;
    FetchResult<Asset> fetchAssets(const AssetCollection& collection, const FetchOptions& options = {}) const;
    FetchResult<Asset> fetchAssets(const std::vector<std::string>& localIdentifiers,
                                   const FetchOptions& options = {}) const;

    // -- Changes --

    /// Runs the block on the library's queue to collect the requests, then
    /// carries them out as one change. Observers are told after the commit,
    /// then the completion runs, both on the library's queue.
    void performChanges(ChangeBlock changes, ChangeCompletion completion = {});
    /// The same, waiting for the end; nothing on success. Refused on the main
    /// queue and on the library's own queue.
    std::optional<PhotosError> performChangesAndWait(ChangeBlock changes);

    // -- Observation --

    /// The observer is held as given; unregister it before it goes. Once
    /// unregisterChangeObserver returns (outside the observer's own call) the
    /// library no longer calls it.
    void registerChangeObserver(PhotoLibraryChangeObserver* observer);
    void unregisterChangeObserver(PhotoLibraryChangeObserver* observer);

    // -- Content editing --

    /// The input for editing the asset; the completion runs on the main queue.
    void requestContentEditingInput(const Asset& asset, ContentEditingInputRequestOptions options,
                                    ContentEditingCompletion completion);

    struct Impl;

private:
    explicit PhotoLibrary(std::unique_ptr<Impl> impl);
    static bool isReadOnlyDisk(const Options& options, const std::filesystem::path& root);
    static std::shared_ptr<PhotoLibrary> openForReading(std::unique_ptr<Impl> impl, Options& options,
                                                        PhotosError* error);
    std::unique_ptr<Impl> impl_;
};

} // namespace photos
