#pragma once
// The bottom toolbar's owner (the interface controller): every call of the
// three bars reaches it unchanged, except previewButtonTapped, which the
// toolbar completes itself by opening the photo review through the owner's
// own delegate. Main thread only.

#include "controls/CaptureControlsToolbarDelegate.h"
#include "controls/ManualSettingsToolbarDelegate.h"
#include "controls/SelectorsToolbarDelegate.h"

class PhotoReviewPresenter;

class BottomToolbarDelegate : public ManualSettingsToolbarDelegate,
                              public SelectorsToolbarDelegate,
                              public CaptureControlsToolbarDelegate {
public:
    /// The root view controller, or null when it is gone.
    virtual PhotoReviewPresenter* photoReviewPresenter() = 0;
};
