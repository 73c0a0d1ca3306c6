/*
 * Relays three values of the held photo output into this object's own published ones;
 * setPhotoOutput only swaps the pointer, so attach() must follow to move the subscriptions.
 */
#include "core/PhotoOutputObserver.h"

capture::PhotoOutputPtr PhotoOutputObserver::photoOutput() const {
    std::lock_guard lock(mutex_);
    return photoOutput_;
}

void PhotoOutputObserver::setPhotoOutput(capture::PhotoOutputPtr output) {
    std::lock_guard lock(mutex_);
    photoOutput_ = std::move(output);
}

void PhotoOutputObserver::attach() {
    foundation::CancellableSet old;
    capture::PhotoOutputPtr output;
    {
        std::lock_guard lock(mutex_);
        old.swap(connections_);
        output = photoOutput_;
    }
    // Ended after the lock is released, so that no cancelling runs under mutex_.
    old.clear();
    if (!output) return;

    using FileTypes = std::vector<capture::FileType>;
    foundation::CancellableSet fresh;
    fresh.push_back(output->availablePhotoFileTypes.sinkChanges(
        [this](const FileTypes& v) { availablePhotoFileTypes.set(v); }));
    fresh.push_back(output->availableRawPhotoFileTypes.sinkChanges(
        [this](const FileTypes& v) { availableRawPhotoFileTypes.set(v); }));
    fresh.push_back(
        output->isLinearRAWSupported.sink([this](const bool& v) { isAppleProRAWSupported.set(v); }));

    std::lock_guard lock(mutex_);
    // A setPhotoOutput that ran while subscribing wins: subscriptions to the replaced output are
    // not stored.
    if (photoOutput_ == output) connections_ = std::move(fresh);
}
