#pragma once
// What the top toolbar asks of its owner (the interface controller), one call
// per button. Main thread only.

class TopToolbarDelegate {
public:
    virtual ~TopToolbarDelegate() = default;

    virtual void showCropDialog() = 0;
    virtual void showPhotoFormatsDialog() = 0;
    virtual void showGridDialog() = 0;
    /// Passed on to the root view controller, which pushes the settings
    /// screen only while the camera screen is on top.
    virtual void showSettings() = 0;
};
