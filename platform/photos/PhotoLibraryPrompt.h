#pragma once
// The questions the library puts to the user: whether the app may use the
// library, and whether assets may be deleted. The program answers with dialogs;
// tests use SettablePhotoLibraryPrompt.
//
// The library calls these on its own queue and waits there for the answer, so
// an implementation may answer before returning or later from any thread
// (a dialog on the main queue), but must answer exactly once and must not wait
// for the library's queue itself.

#include "platform/photos/AccessLevel.h"
#include "platform/photos/AuthorizationStatus.h"

#include <cstddef>
#include <functional>

namespace photos {

class PhotoLibraryPrompt {
public:
    virtual ~PhotoLibraryPrompt() = default;

    /// The user's answer: authorized, limited or denied (restricted where a
    /// policy forbids access). notDetermined means the question was dismissed
    /// unanswered; the library then asks again next time.
    virtual void askForAuthorization(AccessLevel level, std::function<void(AuthorizationStatus)> answer) = 0;
    /// True when the user allows deleting `assetCount` assets.
    virtual void confirmDeletion(std::size_t assetCount, std::function<void(bool allowed)> answer) = 0;
};

} // namespace photos
