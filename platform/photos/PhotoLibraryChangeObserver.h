#pragma once
// Told after every committed change of the library (and when the
// authorisation status changes), on the library's own queue. The change may be
// kept and read on another queue.

#include <memory>

namespace photos {

class PhotoLibraryChange;

class PhotoLibraryChangeObserver {
public:
    virtual ~PhotoLibraryChangeObserver() = default;
    virtual void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange> change) = 0;
};

} // namespace photos
