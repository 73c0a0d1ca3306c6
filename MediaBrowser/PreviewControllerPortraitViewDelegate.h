#pragma once
// What the depth panel asks of the photo review's controller. Every call
// comes on the main queue; the controller dispatches its own work.

class PreviewControllerPortraitViewDelegate {
public:
    virtual ~PreviewControllerPortraitViewDelegate() = default;
    /// A new aperture was picked on the dial.
    virtual void apertureChanged() = 0;
    /// The depth (false) or portrait (true) mask was chosen.
    virtual void renderPortraitEffect(bool useMatte) = 0;
    virtual void resetAdjustment() = 0;
    virtual void applyAdjustment() = 0;
};
