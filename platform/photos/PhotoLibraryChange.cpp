/*
 * Works out how an asset fetch result changed by replaying change records over its sorted entries.
 * The apply helper turns the list before a record into the list after it, and changeDetails runs
 * it for each record the result has not seen, collecting the row ids named on the way. It then
 * looks those assets up in the first and the last list, and the two positions decide between
 * removed, inserted, moved and changed. Lookup is a binary search, so both lists must stay in the
 * query's order. Where replay is not possible, the query is fetched again and the index lists stay
 * empty.
 */
#include "platform/photos/PhotoLibraryChange.h"

#include "platform/photos/ChangeRecord.h"
#include "platform/photos/LibraryCore.h"

#include <algorithm>
#include <map>

namespace photos {

using detail::AssetEntry;
using detail::AssetFetchSource;
using detail::AssetQuery;
using detail::AssetState;
using detail::ChangeRecord;

namespace {

using Entries = std::vector<AssetEntry>;

/// Where the entry sits in a result in the query's order, if it is there.
std::optional<std::size_t> find(const Entries& entries, const AssetQuery& query, const AssetEntry& key) {
    // The key must carry the sort values the entry had in this very list: with an older date the
    // search lands elsewhere, and the rowId test turns the neighbour found there into a miss.
    auto it =
        std::lower_bound(entries.begin(), entries.end(), key,
                         [&](const AssetEntry& a, const AssetEntry& b) { return query.precedes(a, b); });
    if (it != entries.end() && it->rowId == key.rowId) return static_cast<std::size_t>(it - entries.begin());
    return std::nullopt;
}

/// The result after one change, from the result just before it.
Entries apply(const Entries& entries, const AssetQuery& query, const ChangeRecord& record) {
    // Positions refer to the old list. With A, B, C, D, a record that deletes B and gives C a date
    // sorting before A yields leaving 1 and 2 and arriving C, so the merge writes C, A, D.
    std::vector<std::size_t> leaving;
    Entries arriving;
    for (const auto& d : record.deleted)
        if (auto pos = find(entries, query, d.entry())) leaving.push_back(*pos);
    for (const auto& [before, after] : record.updated) {
        if (auto pos = find(entries, query, before.entry())) leaving.push_back(*pos);
        if (query.matches(after)) arriving.push_back(after.entry());
    }
    for (const auto& i : record.inserted)
        if (query.matches(i) && !find(entries, query, i.entry())) arriving.push_back(i.entry());
    std::sort(leaving.begin(), leaving.end());
    // A position listed twice would stall the walk below: its cursor would wait for an index
    // already passed, and every later departure would stay in the result.
    leaving.erase(std::unique(leaving.begin(), leaving.end()), leaving.end());
    auto precedes = [&](const AssetEntry& a, const AssetEntry& b) { return query.precedes(a, b); };
    std::sort(arriving.begin(), arriving.end(), precedes);

    Entries out;
    out.reserve(entries.size() + arriving.size());
    std::size_t nextLeaving = 0, nextArriving = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (nextLeaving < leaving.size() && leaving[nextLeaving] == i) {
            ++nextLeaving;
            continue;
        }
        while (nextArriving < arriving.size() && precedes(arriving[nextArriving], entries[i]))
            out.push_back(arriving[nextArriving++]);
        out.push_back(entries[i]);
    }
    while (nextArriving < arriving.size())
        out.push_back(arriving[nextArriving++]);
    return out;
}

} // namespace

PhotoLibraryChange::PhotoLibraryChange(std::shared_ptr<const detail::LibraryCore> core,
                                       std::shared_ptr<const detail::ChangeRecord> record)
    : core_(std::move(core)), record_(std::move(record)) {}

std::optional<FetchResultChangeDetails>
PhotoLibraryChange::changeDetails(const FetchResult<Asset>& before) const {
    auto source = std::dynamic_pointer_cast<const AssetFetchSource>(before.source());
    if (!source || source->core() != core_) return std::nullopt;
    const AssetQuery& query = source->query();
    auto refetched = [&] {
        return FetchResultChangeDetails(before, core_->fetch(query), false, {}, {}, {}, {});
    };
    // Tested before read access, because a loss of access must still replace the result; the other
    // way round the caller would be told that nothing changed.
    if (record_->authorizationChanged || record_->indexReplaced) return refetched();
    // Without read access nothing can be seen to change; a result from then
    // is replaced whole once there is access.
    if (!core_->canRead()) return std::nullopt;
    if (!source->readable()) return refetched();
    if (source->sequence() >= record_->sequence) return std::nullopt;

    // Bring the result forward through every change it has not seen, this
    // one last (usually this one alone).
    std::vector<std::shared_ptr<const ChangeRecord>> chain;
    if (source->sequence() + 1 == record_->sequence)
        chain.push_back(record_);
    else
        chain = core_->recordsBetween(source->sequence(), record_->sequence);
    if (chain.empty()) return refetched();

    const Entries& entries = source->entries();
    Entries after = entries;
    // Every asset the chain names, with the sort keys it had along the way.
    struct Touched {
        // An asset redated twice has three keys: the first list can hold it under the oldest, the
        // last list under the newest, so both lookups try them all.
        std::vector<AssetEntry> keys;
        bool updated = false;
    };
    std::map<std::int64_t, Touched> touched;
    auto note = [&](const AssetState& s, bool updated) {
        auto& t = touched[s.rowId];
        if (std::find(t.keys.begin(), t.keys.end(), s.entry()) == t.keys.end()) t.keys.push_back(s.entry());
        t.updated = t.updated || updated;
    };
    for (const auto& record : chain) {
        after = apply(after, query, *record);
        for (const auto& d : record->deleted)
            note(d, false);
        for (const auto& i : record->inserted)
            note(i, false);
        for (const auto& [b, a] : record->updated) {
            note(b, true);
            note(a, true);
        }
    }

    std::vector<std::size_t> removed, inserted, changed;
    std::vector<FetchResultChangeDetails::Move> moves;
    for (const auto& [rowId, t] : touched) {
        std::optional<std::size_t> from, to;
        for (const auto& key : t.keys) {
            if (!from) from = find(entries, query, key);
            if (!to) to = find(after, query, key);
        }
        // Neither position means the asset was in neither list, perhaps because it came and went
        // within the chain, and nothing is reported. Removed indexes count in the old list,
        // inserted and changed ones in the new.
        if (from && !to)
            removed.push_back(*from);
        else if (!from && to)
            inserted.push_back(*to);
        else if (from && to) {
            // Untouched assets keep their order, so only a new sort key moves one.
            if (entries[*from].date != after[*to].date) {
                moves.push_back({*from, *to});
                changed.push_back(*to);
            } else if (t.updated) {
                changed.push_back(*to);
            }
        }
    }
    if (removed.empty() && inserted.empty() && changed.empty() && moves.empty()) return std::nullopt;
    std::sort(removed.begin(), removed.end());
    std::sort(inserted.begin(), inserted.end());
    std::sort(changed.begin(), changed.end());
    std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.toIndex < b.toIndex; });

    // Stamped with this change's sequence, so asking the same change about the new result gives
    // none.
    FetchResult<Asset> afterResult(
        std::make_shared<const AssetFetchSource>(core_, query, std::move(after), record_->sequence));
    return FetchResultChangeDetails(before, std::move(afterResult), true, std::move(removed),
                                    std::move(inserted), std::move(changed), std::move(moves));
}

} // namespace photos
