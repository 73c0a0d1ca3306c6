#pragma once
// The part of a library that fetch results and change records keep alive: the
// read connection to the index, the root folder and the authorisation state.
// Reads may come from any thread; they take turns on the one read connection.

#include "platform/photos/AccessLevel.h"
#include "platform/photos/Asset.h"
#include "platform/photos/AssetQuery.h"
#include "platform/photos/AuthorizationStatus.h"
#include "platform/photos/FetchResult.h"
#include "platform/photos/LibraryFiles.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace photos::detail {

class LibraryDatabase;
struct ChangeRecord;

class LibraryCore : public std::enable_shared_from_this<LibraryCore> {
public:
    LibraryCore(LibraryLayout layout, std::unique_ptr<LibraryDatabase> reader);
    ~LibraryCore();

    const LibraryLayout& layout() const { return layout_; }

    AuthorizationStatus status(AccessLevel level) const;
    void setStatus(AccessLevel level, AuthorizationStatus status);
    /// Reading needs full or limited access.
    bool canRead() const;

    /// A snapshot of the query's order; empty without read access.
    FetchResult<Asset> fetch(AssetQuery query) const;
    /// The assets of the rows, loaded now; null where a row is gone, and for
    /// every row of an index that has since been replaced.
    std::vector<AssetPtr> loadAssets(const std::vector<std::int64_t>& rowIds, std::uint64_t generation) const;

    /// Counts the indexes this library has used: row numbers of one mean
    /// nothing in the next.
    std::uint64_t generation() const { return generation_.load(); }
    /// Closes the read connection (null) or puts a new one in its place.
    void replaceReader(std::unique_ptr<LibraryDatabase> reader);
    /// Called, on the reading thread, when a read finds the index damaged.
    void setDamageHandler(std::function<void()> handler);
    /// The read connection has found the index damaged; SQLite's words for it.
    bool isDamaged() const;
    std::string lastError() const;
    /// SQLite's message when the reader first found the index damaged.
    std::string damageReason() const;

    /// Keeps the record of a committed change, so a result that skipped
    /// some changes can still be brought forward step by step.
    void remember(std::shared_ptr<const ChangeRecord> record);
    /// The records with sequence numbers after `since` up to `upTo`, in
    /// order; empty when any of them is no longer kept.
    std::vector<std::shared_ptr<const ChangeRecord>> recordsBetween(std::uint64_t since,
                                                                    std::uint64_t upTo) const;

private:
    static constexpr std::size_t keptRecords = 512;

    LibraryLayout layout_;
    mutable std::mutex readMutex_;
    std::unique_ptr<LibraryDatabase> reader_;
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex handlerMutex_;
    std::function<void()> damageHandler_;
    void reportDamage() const;
    std::atomic<int> readWrite_{0};
    std::atomic<int> addOnly_{0};
    mutable std::mutex historyMutex_;
    std::deque<std::shared_ptr<const ChangeRecord>> history_;
};

/// An asset fetch result: the order of rows, objects loaded on demand.
class AssetFetchSource final : public FetchResult<Asset>::Source {
public:
    AssetFetchSource(std::shared_ptr<const LibraryCore> core, AssetQuery query,
                     std::vector<AssetEntry> entries, std::uint64_t sequence, bool readable = true)
        : AssetFetchSource(core, std::move(query), std::move(entries), sequence, core->generation(),
                           readable) {}
    AssetFetchSource(std::shared_ptr<const LibraryCore> core, AssetQuery query,
                     std::vector<AssetEntry> entries, std::uint64_t sequence, std::uint64_t generation,
                     bool readable)
        : core_(std::move(core)), query_(std::move(query)), entries_(std::move(entries)), sequence_(sequence),
          generation_(generation), readable_(readable) {}

    std::size_t count() const override { return entries_.size(); }
    AssetPtr objectAt(std::size_t index) const override;

    const std::shared_ptr<const LibraryCore>& core() const { return core_; }
    const AssetQuery& query() const { return query_; }
    const std::vector<AssetEntry>& entries() const { return entries_; }
    /// The index's change counter the result reflects.
    std::uint64_t sequence() const { return sequence_; }
    /// False for a result fetched without read access (always empty).
    bool readable() const { return readable_; }

private:
    static constexpr std::size_t pageSize = 32;

    std::shared_ptr<const LibraryCore> core_;
    AssetQuery query_;
    std::vector<AssetEntry> entries_;
    std::uint64_t sequence_;
    std::uint64_t generation_;
    bool readable_;
    mutable std::mutex cacheMutex_;
    // By page, made on first access: a result of 100,000 assets whose first
    // page alone is read costs one small table, not 100,000 empty slots.
    mutable std::vector<std::unique_ptr<std::vector<AssetPtr>>> pages_;
};

} // namespace photos::detail
