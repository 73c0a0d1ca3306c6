// One change: its plan, each new file staged and flushed under its own name
// in staging/, the check of the asset's folder in resources/, the staging of
// a new asset and of an edit, and the change carried out in one transaction
// with the journal of its file moves, then run for a block of requests. On
// the library's queue only.

#include "platform/photos/PhotoLibraryImpl.h"

#include "platform/image/CaptureDate.h"
#include "platform/image/ImageHeader.h"
#include "platform/photos/AdjustmentData.h"
#include "platform/photos/ChangeRecord.h"
#include "platform/photos/LibraryCore.h"
#include "platform/photos/LibraryDatabase.h"
#include "platform/photos/LibraryFiles.h"
#include "platform/photos/LibraryIdentifier.h"
#include "platform/photos/TypeIdentifiers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace photos {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// The cast cuts off anything finer than a microsecond, towards zero. Dates before 1970 give
// negative numbers, which prepareOriginal has to allow for when it splits them into seconds and
// nanoseconds.
std::int64_t toMicroseconds(Date date) {
    return std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
}

// Tells the files that get the asset's date as their file time from those that are only made
// read-only. A new asset has exactly one such resource, which stageCreation checks.
bool isOriginal(AssetResourceType type) {
    return type == AssetResourceType::photo || type == AssetResourceType::video;
}

} // namespace

// -- one change --

struct PhotoLibrary::Impl::StagedFile {
    fs::path staged; // absolute
    // Both paths are relative to the library's root, the form the journal stores. The move after
    // the commit goes from the first to the second.
    std::string stagedRelative;
    std::string finalRelative;
    // Its path is the final one from the start, so between the commit and the move the index names
    // a file that still waits in staging/.
    ResourceRow row;
};

// Filled by stageCreation and added to the plan only once all its files are staged. The row has no
// row id until the transaction inserts it.
struct PhotoLibrary::Impl::PlannedCreation {
    const AssetCreationRequest* request = nullptr;
    AssetRow row;
    std::vector<StagedFile> files;
};

// The request pointer is borrowed from the ChangeRequests being carried out, so a plan must not
// outlive them. Unlike a creation, the change is already in the plan when its files are staged.
struct PhotoLibrary::Impl::PlannedChange {
    const AssetChangeRequest* request = nullptr;
    AssetRow row;
    // The resources as the index had them before the change: the edit parts among them are what a
    // new edit or a revert removes, and the first other one supplies the original's pixel size.
    std::vector<ResourceRow> resources;
    std::vector<StagedFile> files; // the edit's rendering and adjustment data
    fs::path renderedOriginal;     // in the editing area, dropped after the commit
};

// The resource rows are read before the asset is deleted, because the journal needs their paths to
// remove the files after the commit.
struct PhotoLibrary::Impl::PlannedDeletion {
    AssetRow row;
    std::vector<ResourceRow> resources;
};

// Everything one change is going to do, built up before the transaction starts. Nothing in it
// touches the index; until the commit, dropping the plan and its staged files undoes it.
struct PhotoLibrary::Impl::Plan {
    std::string changeIdentifier;
    std::vector<PlannedCreation> creations;
    std::vector<PlannedChange> changes;
    std::vector<PlannedDeletion> deletions;

    // The pointers lead into the vectors of the plan, so they are good only until a creation, a
    // change or a file is added or the plan goes away.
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

// Only for a change that has not been committed. Afterwards the staged files are the sole source
// for the moves in the journal, and removing them would lose what the rows already name.
void PhotoLibrary::Impl::discardStaging(Plan& plan) {
    for (StagedFile* f : plan.stagedFiles())
        if (!f->staged.empty()) removeInLibrary(layout, f->staged);
}

/// Names a staged file and its place in the library.
PhotoLibrary::Impl::StagedFile PhotoLibrary::Impl::nameFile(Plan& plan, const std::string& assetIdentifier,
                                                            AssetResourceType type,
                                                            const std::string& typeIdentifier) {
    StagedFile f;
    // One fresh identifier goes into both names: staging/ gets the change's identifier, an
    // underscore, this one and the extension, and the final path is built from the same one. Two
    // files of one change therefore do not collide. Nothing is created on disk here.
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
FolderFd PhotoLibrary::Impl::openStaging() const {
    return openLibraryFolder(layout, layout.staging());
}
PhotosError PhotoLibrary::Impl::stagingError() const {
    // Read first, since building the message can overwrite errno. For the same reason callers must
    // come here straight after the open that failed, with no other call between.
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
std::optional<PhotosError> PhotoLibrary::Impl::checkBucket(const std::string& assetIdentifier) const {
    // Only ELOOP, a link where the folder should be, stops the change. A folder that does not
    // exist yet gives ENOENT and passes, as do other failures.
    const fs::path bucket = layout.root / LibraryLayout::bucketFolder(assetIdentifier);
    // Any other failure is left to the move after the commit, which
    // keeps the file in staging until it can be put in place.
    if (openLibraryFolder(layout, bucket) || errno != ELOOP) return std::nullopt;
    return makeError(PhotosError::Code::fileError, "cannot file into " + bucket.string() + ": " +
                                                       describeFolderError(errno) + "; nothing was saved");
}

// Stages one creation through the overload below, into a local plan entry. That entry joins the
// plan only when complete, so on failure its files are removed here, and discardStaging later sees
// just the requests that came before.
std::optional<PhotosError> PhotoLibrary::Impl::stageCreation(Plan& plan,
                                                             const AssetCreationRequest& request) {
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

// Checks the mix of resources first, then takes them one at a time: identify the bytes, name the
// file, write it, record it in planned. A bad second resource is thus found when the first is
// already on disk, which is why the caller cleans up from planned.files after an error.
std::optional<PhotosError> PhotoLibrary::Impl::stageCreation(Plan& plan, const AssetCreationRequest& request,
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
    // Equal flags cover both wrong cases: neither original given, and a photo together with a
    // video.
    if (hasPhoto == hasVideo)
        return makeError(PhotosError::Code::invalidRequest,
                         "a new asset needs exactly one original: a photo or a video resource");
    // The two parts of an edit come together or not at all. A video with both parts passes the
    // first half of the test and is refused by the second.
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
        // Stays null for a resource given as a file. Of those, only adjustment data is then read
        // whole, into fileBytes; photos and movies are judged by their header, so a long movie is
        // not loaded into memory.
        const std::vector<std::uint8_t>* bytes = resource.data ? &*resource.data : nullptr;
        if (resource.data) {
            if (resource.data->empty())
                return makeError(PhotosError::Code::invalidRequest, "a resource with no bytes");
            header = image::ImageHeader::read(resource.data->data(), resource.data->size());
        } else if (resource.unnamed) {
            // An unnamed file has no path of its own, so it is examined through its descriptor,
            // and the header is read through a path made from that descriptor.
            struct stat st {};
            if (::fstat(resource.unnamed->descriptor(), &st) != 0 || !S_ISREG(st.st_mode))
                return makeError(PhotosError::Code::fileError, "cannot read the resource's unnamed file");
            if (st.st_size == 0)
                return makeError(PhotosError::Code::invalidRequest, "a resource with no bytes");
            header = image::ImageHeader::readFile(descriptorPath(resource.unnamed->descriptor()));
        } else {
            // This stat follows links, so a link to a regular file passes here, unlike in
            // stageEdit, where the rendering itself must be a regular file.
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
        // Adjustment data is tested by decoding it, not by its header, and is stored as a property
        // list whatever type identifier the request gave. Decoding before staging keeps an edit
        // that cannot be read back out of the library.
        if (resource.type == AssetResourceType::adjustmentData) {
            if (!bytes) {
                const fs::path from =
                    resource.unnamed ? descriptorPath(resource.unnamed->descriptor()) : *resource.file;
                if (!readSmallFile(from, fileBytes))
                    return makeError(PhotosError::Code::fileError,
                                     "cannot read the resource file " + from.string());
                bytes = &fileBytes;
            }
            std::string why;
            if (!AdjustmentData::decode(*bytes, &why))
                return makeError(PhotosError::Code::invalidRequest,
                                 "the adjustment data is unreadable: " + why);
            type = std::string(typeIdentifiers::propertyList);
        } else if (const auto& given = resource.options.uniformTypeIdentifier; given && !given->empty()) {
            // An identifier given by the caller is a claim to be checked, not a way to override
            // the bytes: public.png on JPEG data is refused. An empty one counts as not given and
            // leaves the decision to the header.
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
            return makeError(PhotosError::Code::unsupportedType,
                             "cannot tell the type of a resource from its bytes; give its type identifier");
        }
        // The stored type comes from the header, and so does the file's extension. An edit's
        // full-size photo has to be an image just like an original photo.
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
        // Copied out because f is moved into planned.files before the name is last used. The write
        // takes it relative to the opened staging/ descriptor, so it lands in that folder even if
        // the path leads elsewhere by then.
        const fs::path name = f.staged.filename();
        std::string error;
        // Bytes in memory are written out, an unnamed file gets its name by linking its
        // descriptor, and a named file is copied, which leaves the caller's own file as it was.
        bool ok = resource.data ? writeFileDurably(name, resource.data->data(), resource.data->size(), &error,
                                                   staging.get())
                  : resource.unnamed
                      ? linkUnnamedDurably(resource.unnamed->descriptor(), name, &error, staging.get())
                      : copyFileDurably(*resource.file, name, &error, staging.get());
        if (!ok) return saveFailure(error, errno);
        // Has to come before prepareOriginal, which stamps the file with row.date; otherwise the
        // file and the row would carry different dates. Only the original photo counts, and
        // without a readable capture time the request's date stays.
        if (resource.type == AssetResourceType::photo && !request.givenCreationDate())
            if (auto taken = image::captureDateOfFile(f.staged.string())) row.date = toMicroseconds(*taken);
        planned.files.push_back(std::move(f));
        if (isOriginal(resource.type))
            prepareOriginal(staging.get(), name, row.date);
        else
            makeReadOnly(name, staging.get());
    }

    // The asset's size is that of what is shown: with an original of 4032 by 3024 and a full-size
    // photo of 3024 by 3024, the row gets 3024 by 3024. Without an edit the second loop picks the
    // original.
    const StagedFile* current = nullptr;
    for (const auto& f : planned.files)
        if (f.row.type == static_cast<int>(AssetResourceType::fullSizePhoto)) current = &f;
    for (const auto& f : planned.files)
        if (!current && isOriginal(static_cast<AssetResourceType>(f.row.type))) current = &f;
    row.pixelWidth = current ? current->row.pixelWidth : 0;
    row.pixelHeight = current ? current->row.pixelHeight : 0;
    // A size given in the request wins over what the headers said, for instance where a header
    // yields no size.
    if (request.pixelSize()) {
        row.pixelWidth = request.pixelSize()->first;
        row.pixelHeight = request.pixelSize()->second;
    }
    return std::nullopt;
}

/// Read-only for the app, dated with the asset's creation (the date a
/// rebuilt index reads back).
void PhotoLibrary::Impl::prepareOriginal(int folderFd, const fs::path& path, std::int64_t dateMicroseconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(dateMicroseconds / 1000000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(dateMicroseconds % 1000000) * 1000;
    // Division and remainder round towards zero, but tv_nsec may not be negative. For -1500000
    // microseconds they give -1 second and -500000000 nanoseconds, corrected here to -2 seconds
    // and 500000000. A whole second such as -2000000 has no remainder and needs no correction.
    if (dateMicroseconds < 0 && times[0].tv_nsec != 0) { // floor for dates before 1970
        times[0].tv_sec -= 1;
        times[1].tv_sec -= 1;
        times[0].tv_nsec += 1000000000;
        times[1].tv_nsec += 1000000000;
    }
    ::utimensat(folderFd, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    makeReadOnly(path, folderFd);
}

std::optional<PhotosError> PhotoLibrary::Impl::stageEdit(Plan& plan, PlannedChange& planned,
                                                         const ContentEditingOutput& output) {
    if (output.assetLocalIdentifier() != planned.row.localIdentifier)
        return makeError(PhotosError::Code::invalidRequest,
                         "the content-editing output belongs to another asset");
    if (!output.adjustmentData())
        return makeError(PhotosError::Code::missingAdjustmentData,
                         "the content-editing output has no adjustment data");
    const fs::path& rendered = output.renderedContentPath();
    // The link itself is examined, not its target. A missing and an empty file both count as a
    // rendering not yet written; a link has a size of its own and so reaches the next test, with
    // its clearer message.
    struct stat st {};
    if (::lstat(rendered.c_str(), &st) != 0 || st.st_size == 0)
        return makeError(PhotosError::Code::missingRenderedContent,
                         "no rendered file at " + rendered.string() + "; write the edit's rendering first");
    if (!S_ISREG(st.st_mode))
        return makeError(PhotosError::Code::invalidRequest,
                         "the rendered file " + rendered.string() +
                             " is not a regular file (a link or a folder); write the rendering itself there");
    // The type is taken from the bytes, not from the file's name, and decides the extension under
    // which the rendering is staged and filed.
    image::ImageHeader header = image::ImageHeader::readFile(rendered);
    if (!header.isRecognized() || !typeIdentifiers::isImage(header.typeIdentifier))
        return makeError(PhotosError::Code::unsupportedType,
                         "the rendered file " + rendered.string() + " is not an image the library knows");

    if (auto error = checkBucket(planned.row.localIdentifier)) return error;
    StagedFile image =
        nameFile(plan, planned.row.localIdentifier, AssetResourceType::fullSizePhoto, header.typeIdentifier);
    image.row.pixelWidth = header.pixelWidth;
    image.row.pixelHeight = header.pixelHeight;
    FolderFd staging = openStaging();
    if (!staging) return stagingError();
    std::string error;
    // Only a rendering in the library's own editing area is the library's
    // to take over (linked, made read-only, removed after the commit);
    // one elsewhere is the caller's and is copied.
    FolderFd editing;
    // If the name and folder match but the editing area cannot be opened, the edit fails; it does
    // not fall back to copying through the path.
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
    // Only noted here. The rendering is removed after the commit, so a change that fails before
    // then leaves it in place for another attempt.
    if (ours) planned.renderedOriginal = rendered;

    StagedFile adjustment = nameFile(plan, planned.row.localIdentifier, AssetResourceType::adjustmentData,
                                     std::string(typeIdentifiers::propertyList));
    auto bytes = output.adjustmentData()->encoded();
    if (!writeFileDurably(adjustment.staged.filename(), bytes.data(), bytes.size(), &error, staging.get()))
        return makeError(PhotosError::Code::fileError, error);
    makeReadOnly(adjustment.staged.filename(), staging.get());
    planned.files.push_back(std::move(adjustment));
    return std::nullopt;
}

/// A file named as ContentEditingOutput names them, in editing/ by its
/// name or by the folder it is in.
bool PhotoLibrary::Impl::isInEditingArea(const fs::path& file) const {
    // A library identifier of 36 characters and .jpg make 40. The length is tested first, so that
    // both substr calls stay within the name.
    std::string name = file.filename().string();
    if (name.size() != 40 || !isLibraryIdentifier(name.substr(0, 36)) || name.substr(36) != ".jpg")
        return false;
    // The plain comparison settles the usual spelling. The same folder written another way, such
    // as a relative path or one through a link, is recognised by its device and inode numbers.
    if (file.parent_path() == layout.editing()) return true;
    struct stat folder {
    }, editing{};
    return ::stat(file.parent_path().c_str(), &folder) == 0 &&
           ::stat(layout.editing().c_str(), &editing) == 0 && folder.st_dev == editing.st_dev &&
           folder.st_ino == editing.st_ino;
}

// An error without a record means nothing was committed. A record without an error is a finished
// change, and both together mean the rows are committed but some files still wait in staging/.
// Neither means there was nothing to do.
struct PhotoLibrary::Impl::Outcome {
    std::optional<PhotosError> error;
    std::shared_ptr<ChangeRecord> record; // null when nothing changed
};

// Takes a change from requests to files in place: check access, look up the assets, ask about
// deletions, stage the files, write rows and journal in one transaction, then carry out the
// journal. The order matters, because up to the commit any failure can be undone by a rollback and
// by emptying the staging, while after it the change can only go forward.
PhotoLibrary::Impl::Outcome PhotoLibrary::Impl::carryOut(const ChangeRequests& requests) {
    if (requests.empty()) return {};
    // A block that only creates assets needs no more than permission to add. The read-write status
    // is looked at solely for changes and deletions.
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

    // What still cannot be finished stays in pendingJournal and is written into the new journal
    // below.
    finishEarlierChanges(); // an earlier change's files first

    Plan plan;
    plan.changeIdentifier = makeLibraryIdentifier();

    // Resolve the assets the change is about, as they are now.
    std::set<std::string> deleted(requests.deletions().begin(), requests.deletions().end());
    for (const auto& identifier : requests.deletions()) {
        auto row = writer->asset(identifier);
        if (!row)
            return {makeError(PhotosError::Code::assetNotFound, "asset " + identifier + " is gone"), nullptr};
        // The paths have to be read now, as the journal entries that remove the files are made
        // from them.
        plan.deletions.push_back(PlannedDeletion{*row, writer->resources(row->rowId)});
    }
    for (const auto& request : requests.changes()) {
        // Both at once would delete the asset's row in the same transaction that files a new edit
        // for it, leaving files that belong to no asset.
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

    // Asked after the lookups, so the number shown counts assets that exist, and before staging,
    // so a refusal leaves no files to remove. Without a prompt the answer is no.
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
            return {makeError(PhotosError::Code::userCancelled, prompt ? "the user did not allow the deletion"
                                                                       : "no one could confirm the deletion"),
                    nullptr};
    }

    // Stage every new file, flushed, before the transaction.
    bool needsStaging = !requests.creations().empty() ||
                        std::any_of(plan.changes.begin(), plan.changes.end(), [](const PlannedChange& c) {
                            return c.request->contentEditingOutput().has_value();
                        });
    // Opened once up front so that an unusable staging/ fails the change before any file is
    // written, and held for the flush below. A change that only sets a favourite or deletes does
    // not need it.
    FolderFd staging = needsStaging ? openLibraryFolder(layout, layout.staging(), true) : FolderFd();
    if (needsStaging && !staging) return {stagingError(), nullptr};
    // The way out for each failure from here to the commit, those of the transaction included, so
    // staged files do not outlive a change that was given up.
    auto failStaging = [&](PhotosError error) -> Outcome {
        discardStaging(plan);
        return {std::move(error), nullptr};
    };
    for (const auto& request : requests.creations())
        if (auto error = stageCreation(plan, request)) return failStaging(*error);
    for (auto& planned : plan.changes)
        if (const auto& output = planned.request->contentEditingOutput())
            if (auto error = stageEdit(plan, planned, *output)) return failStaging(*error);
    // Flushes the folder itself, since a file's flushed contents do not help if its name is lost
    // in a power cut. The names must be on disk before a committed journal refers to them.
    if (needsStaging) ::fsync(staging.get());
    step(ChangeStep::filesStaged);

    // One transaction: rows, and the journal of the file moves.
    auto record = std::make_shared<ChangeRecord>();
    // A copy in memory of the journal rows this change adds to the index, handed to applyJournal
    // once they are committed.
    std::vector<JournalRow> journal;
    auto transactionFailed = [&](const std::string& what) -> Outcome {
        // Fetched before the rollback, which is a database call of its own and may replace the
        // last error.
        std::string reason = writer->lastError();
        writer->rollback();
        return failStaging(makeError(PhotosError::Code::databaseError, what + ": " + reason));
    };
    if (!writer->beginWrite()) return transactionFailed("cannot start the change");
    // Steps of earlier changes that could not be carried out stay.
    bool ok = writer->clearJournal();
    // The journal was just emptied, so leftovers must be written back in the same transaction or
    // they would be forgotten at the next opening. Here and below, ok stops further writes after
    // the first failure.
    for (const auto& row : pendingJournal)
        ok = ok && writer->addJournal(row);
    auto journalMove = [&](const StagedFile& f, const std::string& asset) {
        journal.push_back(
            JournalRow{JournalRow::Operation::moveIntoPlace, f.stagedRelative, f.finalRelative, asset});
        return writer->addJournal(journal.back());
    };
    // A removal has no staged source, hence the empty first path. The file itself is left alone
    // until the commit, so a rollback still finds it in place.
    auto journalRemove = [&](const ResourceRow& r, const std::string& asset) {
        journal.push_back(JournalRow{JournalRow::Operation::remove, "", r.path, asset});
        return writer->addJournal(journal.back());
    };

    for (auto& planned : plan.creations) {
        auto rowId = ok ? writer->insertAsset(planned.row) : std::nullopt;
        ok = ok && rowId.has_value();
        if (!ok) break;
        // Set before state() is taken, so the record names the new asset by its real row id. The
        // resource rows need the id as well, which is why the asset goes in first.
        planned.row.rowId = *rowId;
        for (const auto& f : planned.files)
            ok = ok && writer->insertResource(*rowId, f.row) && journalMove(f, planned.row.localIdentifier);
        record->inserted.push_back(planned.row.state());
    }
    for (auto& planned : plan.changes) {
        if (!ok) break;
        const AssetChangeRequest& request = *planned.request;
        const std::string& asset = planned.row.localIdentifier;
        if (request.favorite()) ok = ok && writer->setFavorite(planned.row.rowId, *request.favorite());
        // An edit and a revert share this path: the old edit parts go, then the new files come in,
        // of which a revert has none. So after a revert the size falls back to the original's, and
        // after an edit it becomes the rendering's.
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
                // A rendering whose header gave no width leaves the original's size in place, so
                // the row is not set to zero.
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
        // The state from before the deletion, whose sort key lets PhotoLibraryChange find the
        // asset in older results.
        record->deleted.push_back(planned.row.state());
    }
    // Done inside the transaction, so the number is committed together with the rows.
    // PhotoLibraryChange compares these numbers to tell which changes a result has missed.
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
    // The staged file holds the rendering by now and the commit is through, so the one in the
    // editing area can go even if a move is still pending.
    for (const auto& planned : plan.changes)
        if (!planned.renderedOriginal.empty()) removeInLibrary(layout, planned.renderedOriginal);
    if (!moved.pending.empty()) {
        // The rows are in: the files follow at the next change or opening,
        // but until then the change has not fully happened.
        pendingJournal.insert(pendingJournal.end(), moved.pending.begin(), moved.pending.end());
        // The record goes back along with the error, because the rows have changed and observers
        // must hear of it.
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
std::optional<PhotosError> PhotoLibrary::Impl::run(const ChangeBlock& block) {
    // Both refusals come before the block is called, so its code does not run when nothing could
    // be saved.
    if (closed)
        return makeError(PhotosError::Code::invalidRequest,
                         "the library at " + layout.root.string() + " is closed: the program is ending");
    if (readOnly) return readOnlyError();
    ChangeRequests requests;
    // The block only collects requests; nothing is carried out until it returns. One that asks for
    // nothing ends without an error and without a record.
    if (block) block(requests);
    Outcome outcome = carryOut(requests);
    if (outcome.record) {
        // Remembered before observers are told, so the core already keeps the record when one of
        // them asks for a result's changes.
        core->remember(outcome.record);
        notify(std::move(outcome.record));
    }
    // A change the damaged index refused is tried once more on the
    // index rebuilt from the files.
    if (replaceIndexIfDamaged() && outcome.error && !outcome.record) {
        // The same requests are used and the block is not called again, but the plan is made anew:
        // assets are looked up in the new index, files are staged again and a deletion is
        // confirmed again.
        outcome = carryOut(requests);
        if (outcome.record) {
            core->remember(outcome.record);
            notify(std::move(outcome.record));
        }
    }
    return outcome.error;
}

} // namespace photos
