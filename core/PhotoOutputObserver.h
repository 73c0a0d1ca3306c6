#pragma once
// Mirrors the photo output's photo and RAW file types and its ProRAW support
// as published values. The two lists deliver changes only; the ProRAW flag
// also delivers its present value when attached.

#include "platform/capture/PhotoOutput.h"
#include "platform/foundation/Cancellable.h"
#include "platform/foundation/Published.h"

#include <mutex>
#include <vector>

class PhotoOutputObserver {
public:
    PhotoOutputObserver() = default;
    virtual ~PhotoOutputObserver() = default;
    PhotoOutputObserver(const PhotoOutputObserver&) = delete;
    PhotoOutputObserver& operator=(const PhotoOutputObserver&) = delete;

    foundation::Published<std::vector<capture::FileType>> availablePhotoFileTypes;
    foundation::Published<std::vector<capture::FileType>> availableRawPhotoFileTypes;
    /// The output's ProRAW (linear RAW) support.
    foundation::Published<bool> isAppleProRAWSupported{false};

    capture::PhotoOutputPtr photoOutput() const;
    void setPhotoOutput(capture::PhotoOutputPtr output);

    /// Ends every subscription, then (with an output) observes its three values.
    virtual void attach();

private:
    mutable std::mutex mutex_;
    capture::PhotoOutputPtr photoOutput_;
    foundation::CancellableSet connections_;
};
