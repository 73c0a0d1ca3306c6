#pragma once
// How one library change altered a fetch result. Removed indexes are
// positions in the result before the change; inserted and changed indexes are
// positions in the result after it; a move goes from a position before to a
// position after. Index lists are sorted and empty when there is nothing of
// that kind. Without incremental changes only the two results are meaningful:
// reload everything from the result after the change.

#include "platform/photos/Asset.h"
#include "platform/photos/FetchResult.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace photos {

class FetchResultChangeDetails {
public:
    struct Move {
        std::size_t fromIndex; // before the change
        std::size_t toIndex;   // after the change
        bool operator==(const Move&) const = default;
    };

    FetchResultChangeDetails(FetchResult<Asset> before, FetchResult<Asset> after, bool hasIncrementalChanges,
                             std::vector<std::size_t> removedIndexes,
                             std::vector<std::size_t> insertedIndexes,
                             std::vector<std::size_t> changedIndexes, std::vector<Move> moves)
        : before_(std::move(before)), after_(std::move(after)), incremental_(hasIncrementalChanges),
          removed_(std::move(removedIndexes)), inserted_(std::move(insertedIndexes)),
          changed_(std::move(changedIndexes)), moves_(std::move(moves)) {}

    const FetchResult<Asset>& fetchResultBeforeChanges() const { return before_; }
    const FetchResult<Asset>& fetchResultAfterChanges() const { return after_; }
    bool hasIncrementalChanges() const { return incremental_; }
    const std::vector<std::size_t>& removedIndexes() const { return removed_; }
    const std::vector<std::size_t>& insertedIndexes() const { return inserted_; }
    const std::vector<std::size_t>& changedIndexes() const { return changed_; }
    const std::vector<Move>& moves() const { return moves_; }
    bool hasMoves() const { return !moves_.empty(); }

private:
    FetchResult<Asset> before_;
    FetchResult<Asset> after_;
    bool incremental_;
    std::vector<std::size_t> removed_;
    std::vector<std::size_t> inserted_;
    std::vector<std::size_t> changed_;
    std::vector<Move> moves_;
};

} // namespace photos
