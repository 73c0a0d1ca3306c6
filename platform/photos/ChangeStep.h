#pragma once
// The steps of one library change, in order. PhotoLibrary::Options::stepHook
// is called at each, on the library's queue; crash tests stop a writer there.

#include "platform/photos/RawValue.h"

namespace photos {

enum class ChangeStep {
    filesStaged = 1, // new files written and flushed into the staging area
    rowsWritten = 2, // the transaction holds every row, not yet committed
    committed = 3,   // the transaction is durable; files still in staging
    movingFiles = 4, // the first file has been moved into place or removed
    filesMoved = 5,  // every file is in place, removed files are gone
};

template <> inline std::optional<ChangeStep> fromRaw<ChangeStep>(int raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<ChangeStep>(raw);
}

} // namespace photos
