#pragma once
// One committed change of the library, as its observers see it. It answers,
// for any asset fetch result made earlier, how that result changed, computed
// from the result's own order and what the change did (no fetch): a result
// that already reflects the change, or that the change does not alter, gets
// none; an older result is brought forward through the changes it missed as
// well, as long as the library still keeps their records (the last 512).
// Past that, and after an authorisation change, the details have no
// incremental changes and carry a fresh result.

#include "platform/photos/Asset.h"
#include "platform/photos/FetchResult.h"
#include "platform/photos/FetchResultChangeDetails.h"

#include <memory>
#include <optional>

namespace photos {

namespace detail {
class LibraryCore;
struct ChangeRecord;
} // namespace detail

class PhotoLibraryChange {
public:
    PhotoLibraryChange(std::shared_ptr<const detail::LibraryCore> core,
                       std::shared_ptr<const detail::ChangeRecord> record);

    std::optional<FetchResultChangeDetails> changeDetails(const FetchResult<Asset>& before) const;

private:
    std::shared_ptr<const detail::LibraryCore> core_;
    std::shared_ptr<const detail::ChangeRecord> record_;
};

} // namespace photos
