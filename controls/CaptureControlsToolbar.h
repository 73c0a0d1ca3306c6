#pragma once
// The bottom row of the bottom toolbar: gallery (the last photo's
// thumbnail), self-timer, the capture button in the middle, flash and
// switch camera, side by side over the full height. Taps go to the
// delegate; the switch-camera icon spins half a turn first. Main thread
// only.
//
// Create it with ui::make<CaptureControlsToolbar>().

#include "controls/CaptureButton.h"
#include "controls/CaptureControlsToolbarDelegate.h"
#include "controls/CustomButton.h"

#include <memory>

class CaptureControlsToolbar : public ui::View {
    Q_OBJECT
public:
    // Shares of the toolbar's width, left to right.
    static constexpr double previewWidth = 0.15;
    static constexpr double timerWidth = 0.2;
    static constexpr double captureWidth = 0.3;
    static constexpr double flashWidth = 0.2;
    static constexpr double switchCameraWidth = 0.15;
    static constexpr double maxContentSide = 44;
    static constexpr double previewCornerRadius = 10;
    static constexpr double spinDuration = 0.5;

    explicit CaptureControlsToolbar(QWidget* parent = nullptr);

    std::weak_ptr<CaptureControlsToolbarDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<CaptureControlsToolbarDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    /// Declared for a container the row never fills.
    ui::View* mainContainer() const { return nullptr; }
    CustomButton* previewButton() const { return previewButton_; }
    CustomButton* timerButton() const { return timerButton_; }
    CaptureButton* captureButton() const { return captureButton_; }
    CustomButton* flashButton() const { return flashButton_; }
    CustomButton* switchCameraButton() const { return switchCameraButton_; }

    /// Sets (never adds to) the rotation of the icons.
    void rotateButtons(double angle);

    void layoutSubviews() override;

protected:
    void didConstruct() override;
    virtual void setupPreviewButton();
    virtual void setupTimerButton();
    virtual void setupSwitchCameraButton();
    virtual void setupFlashButton();

private:
    using Call = void (CaptureControlsToolbarDelegate::*)();
    void setupButton(CustomButton* button, const char* icon, ui::ContentMode mode, CustomButton::Action tap);
    void setupCaptureButton();
    void send(Call call);
    void switchCameraTapped();

    std::weak_ptr<CaptureControlsToolbarDelegate> delegate_;
    CustomButton* previewButton_;
    CustomButton* timerButton_;
    CaptureButton* captureButton_;
    CustomButton* flashButton_;
    CustomButton* switchCameraButton_;
};
