// Recovery: the journal of a committed change carried out; what an
// interrupted change left tidied away; assets verified against their files;
// resources/ matched with the index (the folder scan, an asset re-added from
// its files, what fits none set aside); a damaged index moved aside and
// rebuilt; and the index opened for reading on a read-only disk. On the
// library's queue, or while opening before the queue exists; the folder scan
// alone also runs on threads of its own, reading and changing nothing.

#include "platform/photos/PhotoLibraryImpl.h"

#include "platform/image/ImageHeader.h"
#include "platform/photos/ChangeRecord.h"
#include "platform/photos/LibraryCore.h"
#include "platform/photos/LibraryDatabase.h"
#include "platform/photos/LibraryFiles.h"
#include "platform/photos/LibraryIdentifier.h"
#include "platform/photos/RebuildProgress.h"
#include "platform/photos/TypeIdentifiers.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace photos {

namespace fs = std::filesystem;
using namespace detail;

namespace {

std::string timestampForName() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

} // namespace

// -- files of a committed change --

/// Carries out journal rows: moves staged files into place, removes the
/// files of dropped resources. Safe to run again: done steps are skipped.
PhotoLibrary::Impl::JournalOutcome PhotoLibrary::Impl::applyJournal(const std::vector<JournalRow>& rows,
                                                                    bool duringChange) {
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
void PhotoLibrary::Impl::finishEarlierChanges() {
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

void PhotoLibrary::Impl::tidy(bool rebuildDue, bool reconcile) {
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
std::optional<fs::path> PhotoLibrary::Impl::findMislaidFile(const ResourceRow& r) {
    auto parsed = LibraryLayout::parseResourceName(fs::path(r.path).filename().string());
    if (!parsed) return std::nullopt;
    std::string needle = "_" + parsed->resourceIdentifier + ".";
    std::error_code ec;
    for (const auto& folder : {layout.staging(), layout.recovered()})
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
             it.increment(ec))
            if (it->is_regular_file(ec) && it->path().filename().string().find(needle) != std::string::npos)
                return it->path();
    return std::nullopt;
}

/// Makes rows and files of the named assets agree again, keeping every
/// file. A file found in staging/ or recovered/ is put back in its place;
/// a row whose file is there but cannot be moved stays.
void PhotoLibrary::Impl::verifyAssets(const std::set<std::string>& identifiers) {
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
struct PhotoLibrary::Impl::LostFile {
    AssetResourceType type;
    std::string path;
};

/// The rows an asset gets again from its files, and the files that fit
/// none of them.
struct PhotoLibrary::Impl::Readd {
    std::optional<AssetRow> row; // none without an original
    std::vector<ResourceRow> resources;
    std::vector<std::string> strays;
};

/// One entry of resources/ as the pass finds it.
struct PhotoLibrary::Impl::FolderScan {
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
PhotoLibrary::Impl::FolderScan
PhotoLibrary::Impl::scanFolder(const fs::path& bucket, const std::unordered_set<std::string>& known,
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
PhotoLibrary::Impl::Readd PhotoLibrary::Impl::planReadd(const std::string& identifier,
                                                        const std::vector<LostFile>& files,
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
struct PhotoLibrary::Impl::SetAside {
    std::size_t files = 0;
    std::string first; // relative to the root
};

/// Moves a file or folder of resources/ into recovered/, counting the
/// files it holds.
void PhotoLibrary::Impl::setAside(const fs::path& item, SetAside& tally) {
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
bool PhotoLibrary::Impl::readdAsset(const Readd& readd, SetAside& tally) {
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
void PhotoLibrary::Impl::reconcileWithFiles(bool rebuilding) {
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
        say(rebuilding ? "re-added " + std::to_string(readded) + " assets from their files"
                       : "the index had lost the rows of " + std::to_string(readded) +
                             " assets whose files are in resources/; they were added back from their files");
    if (!referenced.empty())
        say(std::to_string(referenced.size()) + " files named in the index are missing from " +
            layout.resources().string() + " (the first is " +
            *std::min_element(referenced.begin(), referenced.end()) + "); their rows are kept");
}

// -- opening the index --

PhotosError PhotoLibrary::Impl::readOnlyError() const {
    return makeError(PhotosError::Code::readOnly,
                     "the library at " + layout.root.string() + " is on a read-only disk");
}

/// On a read-only disk the index is read as it was left, without a byte
/// written: closed clean (no log), as a file nothing changes; with its
/// log and the log's shared memory, through both. A log without its
/// shared memory cannot be read where none can be made, so the photos
/// are listed from the files, into an index kept in memory. The error
/// when not even that can be made.
std::optional<std::string> PhotoLibrary::Impl::openForReading() {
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
    const fs::path name = "vantorelle-read-only-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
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
LibraryDatabase::OpenResult PhotoLibrary::Impl::openIndex(bool writing, bool* rebuildDue) {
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
std::optional<std::string> PhotoLibrary::Impl::moveIndexAside(const std::string& why, const char* what) {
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
bool PhotoLibrary::Impl::replaceIndexIfDamaged() {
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

} // namespace photos
