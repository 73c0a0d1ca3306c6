/*
 * Serves fetches and asset loads from one replaceable index reader, guarded by readMutex_. A fetch
 * reads only the order of the matching assets and marks the result with the change counter and the
 * reader's generation. AssetFetchSource later passes that generation to loadAssets() to get the
 * objects a page at a time. Replacing the reader raises the generation, so older results load
 * nulls instead of rows from another index. Committed changes go into a bounded history, from
 * which recordsBetween() gives complete runs. Damage is reported after readMutex_ is released.
 */
#include "platform/photos/LibraryCore.h"

#include "platform/photos/ChangeRecord.h"
#include "platform/photos/LibraryDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace photos::detail {

namespace {

/// A row's date (microseconds since 1970) as a Date: every row fits.
Date dateOfRow(std::int64_t microseconds) {
    return Date(std::chrono::microseconds(microseconds));
}

/// Whether a path from the index names a place below the library's root:
/// relative, and never through "..".
bool isPathInsideLibrary(const std::string& path) {
    const std::filesystem::path p(path);
    if (path.empty() || p.is_absolute() || p.has_root_name()) return false;
    // Any ".." part is refused, even in "a/../b", which would stay inside; the check looks at the
    // text and does not follow links.
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

} // namespace

LibraryCore::LibraryCore(LibraryLayout layout, std::unique_ptr<LibraryDatabase> reader)
    : layout_(std::move(layout)), reader_(std::move(reader)) {}

LibraryCore::~LibraryCore() = default;

AuthorizationStatus LibraryCore::status(AccessLevel level) const {
    int raw = level == AccessLevel::readWrite ? readWrite_.load() : addOnly_.load();
    // A stored number that is no known status counts as never asked, which canRead() treats as no
    // access.
    return fromRaw<AuthorizationStatus>(raw).value_or(AuthorizationStatus::notDetermined);
}

void LibraryCore::setStatus(AccessLevel level, AuthorizationStatus status) {
    (level == AccessLevel::readWrite ? readWrite_ : addOnly_).store(static_cast<int>(status));
}

bool LibraryCore::canRead() const {
    auto s = status(AccessLevel::readWrite);
    return s == AuthorizationStatus::authorized || s == AuthorizationStatus::limited;
}

FetchResult<Asset> LibraryCore::fetch(AssetQuery query) const {
    std::vector<AssetEntry> entries;
    std::uint64_t sequence = 0;
    std::uint64_t generation = 0;
    bool readable = canRead();
    bool damaged = false;
    // Deferred, so that a fetch without read access neither waits for the reader nor touches it.
    std::unique_lock lock(readMutex_, std::defer_lock);
    if (readable) lock.lock();
    if (readable && reader_) {
        // Read under the lock that replaceReader() holds while it changes both, so the number
        // belongs to the reader used below.
        generation = generation_.load();
        // One read transaction: the counter and the rows are of the same state.
        bool inTransaction = reader_->beginRead();
        sequence = reader_->sequence();
        if (!query.byIdentifiers) {
            // A failed read may leave some rows behind; an empty result is given rather than a
            // partial one.
            if (!reader_->fetchEntries(query, entries)) entries.clear();
        } else {
            // The identifiers are sorted as text, not by date, so the entries found have to be put
            // in the query's order afterwards. Identifiers without a row are left out.
            for (const auto& identifier : query.identifiers) {
                auto row = reader_->asset(identifier);
                if (row && query.matches(row->state())) entries.push_back(row->state().entry());
            }
            std::sort(entries.begin(), entries.end(),
                      [&](const AssetEntry& a, const AssetEntry& b) { return query.precedes(a, b); });
        }
        if (inTransaction) reader_->commit();
        damaged = reader_->isDamaged();
    }
    // Unlocked before reporting, because a damage handler may call back into methods that take
    // readMutex_, such as isDamaged().
    if (lock.owns_lock()) lock.unlock();
    if (damaged) reportDamage();
    // Without read access the result is still built, with no entries and readable false, so it
    // records why it is empty.
    return FetchResult<Asset>(std::make_shared<const AssetFetchSource>(
        shared_from_this(), std::move(query), std::move(entries), sequence, generation, readable));
}

void LibraryCore::replaceReader(std::unique_ptr<LibraryDatabase> reader) {
    std::lock_guard lock(readMutex_);
    reader_ = std::move(reader);
    // Results fetched earlier carry the old number, and loadAssets() compares it before using
    // their row ids.
    ++generation_;
    // Taken while readMutex_ is held: code that needs both locks must keep this order.
    std::lock_guard history(historyMutex_);
    history_.clear(); // results of the old index cannot be brought forward
}

bool LibraryCore::isDamaged() const {
    std::lock_guard lock(readMutex_);
    return reader_ && reader_->isDamaged();
}

std::string LibraryCore::lastError() const {
    std::lock_guard lock(readMutex_);
    return reader_ ? reader_->lastError() : std::string();
}

std::string LibraryCore::damageReason() const {
    std::lock_guard lock(readMutex_);
    return reader_ ? reader_->damageReason() : std::string();
}

void LibraryCore::setDamageHandler(std::function<void()> handler) {
    std::lock_guard lock(handlerMutex_);
    damageHandler_ = std::move(handler);
}

void LibraryCore::reportDamage() const {
    std::function<void()> handler;
    {
        // Only the copy is made under the lock, so a handler can itself call setDamageHandler().
        std::lock_guard lock(handlerMutex_);
        handler = damageHandler_;
    }
    if (handler) handler();
}

std::vector<AssetPtr> LibraryCore::loadAssets(const std::vector<std::int64_t>& rowIds,
                                              std::uint64_t generation) const {
    std::vector<AssetPtr> out;
    out.reserve(rowIds.size());
    std::unique_lock lock(readMutex_);
    // Row ids of a replaced index could name other assets in the new one. The answer is then one
    // null per id, so the caller can still index it by position.
    if (!reader_ || generation != generation_.load()) return std::vector<AssetPtr>(rowIds.size());
    bool inTransaction = reader_->beginRead();
    for (std::int64_t id : rowIds) {
        auto row = reader_->asset(id);
        if (!row) {
            // The null holds the place of the deleted asset; skipping it would shift every later
            // asset of the page.
            out.push_back(nullptr);
            continue;
        }
        Asset::Fields f;
        f.rowId = row->rowId;
        f.localIdentifier = row->localIdentifier;
        // An unrecognised media type keeps the asset, as unknown, whereas an unrecognised resource
        // type below drops just that resource.
        f.mediaType = fromRaw<AssetMediaType>(row->mediaType).value_or(AssetMediaType::unknown);
        f.sourceType = static_cast<AssetSourceType>(row->sourceType);
        f.creationDate = dateOfRow(row->date);
        f.pixelWidth = row->pixelWidth;
        f.pixelHeight = row->pixelHeight;
        f.favorite = row->favorite;
        for (const auto& r : reader_->resources(id)) {
            auto type = fromRaw<AssetResourceType>(r.type);
            if (!type) continue;
            if (!isPathInsideLibrary(r.path)) {
                std::fprintf(
                    stderr,
                    "vantorelle: photo library: a file of %s is not inside the library (%s); left out\n",
                    row->localIdentifier.c_str(), r.path.c_str());
                continue;
            }
            f.resources.emplace_back(*type, r.typeIdentifier, layout_.root / r.path, row->localIdentifier,
                                     r.pixelWidth, r.pixelHeight);
        }
        out.push_back(std::make_shared<const Asset>(std::move(f)));
    }
    if (inTransaction) reader_->commit();
    bool damaged = reader_->isDamaged();
    lock.unlock();
    if (damaged) reportDamage();
    return out;
}

void LibraryCore::remember(std::shared_ptr<const ChangeRecord> record) {
    std::lock_guard lock(historyMutex_);
    history_.push_back(std::move(record));
    // The oldest records go first, so a result older than the kept history gets no run from
    // recordsBetween().
    while (history_.size() > keptRecords)
        history_.pop_front();
}

std::vector<std::shared_ptr<const ChangeRecord>> LibraryCore::recordsBetween(std::uint64_t since,
                                                                             std::uint64_t upTo) const {
    std::vector<std::shared_ptr<const ChangeRecord>> out;
    std::lock_guard lock(historyMutex_);
    // The range leaves out since and includes upTo. From 7 to 10 it needs records 8, 9 and 10; if
    // 8 has been dropped, two are found instead of three and the answer is empty. It is also empty
    // when both numbers are equal.
    for (const auto& record : history_)
        if (record->sequence > since && record->sequence <= upTo) out.push_back(record);
    // Sequence numbers count every commit, so a complete run has no gaps.
    if (out.size() != upTo - since) out.clear();
    return out;
}

AssetPtr AssetFetchSource::objectAt(std::size_t index) const {
    // Held while loadAssets() takes readMutex_, so objectAt() must not be called with readMutex_
    // held.
    std::lock_guard lock(cacheMutex_);
    // Rounded up so that a partly filled last page has a slot: with pages of 50, 120 entries would
    // need 3.
    if (pages_.empty()) pages_.resize((entries_.size() + pageSize - 1) / pageSize);
    auto& page = pages_[index / pageSize];
    // A page is loaded once and then kept, nulls included, so repeated calls for an index return
    // the same object.
    if (!page) {
        // Load the page around the index: pages follow the pager's neighbours.
        std::size_t first = index - index % pageSize;
        // The last page may be short, so its end is cut to the number of entries.
        std::size_t last = std::min(entries_.size(), first + pageSize);
        std::vector<std::int64_t> ids;
        for (std::size_t i = first; i < last; ++i)
            ids.push_back(entries_[i].rowId);
        page = std::make_unique<std::vector<AssetPtr>>(core_->loadAssets(ids, generation_));
    }
    return (*page)[index % pageSize];
}

} // namespace photos::detail
