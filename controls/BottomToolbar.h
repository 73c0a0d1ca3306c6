#pragma once
// The translucent panel at the bottom of the camera screen: the manual
// settings bar on top (0.3 of its height), the selectors bar with the value
// dial (0.25) and the capture row (0.45). It is the delegate of all three
// and passes every call on, unchanged, to its own delegate; a gallery tap it
// completes itself by opening the photo review. Main thread only.
//
// Create it with ui::make<BottomToolbar>().

#include "controls/BottomToolbarDelegate.h"
#include "controls/CaptureControlsToolbar.h"
#include "controls/ManualSettingsToolbar.h"
#include "controls/SelectorsToolbar.h"
#include "controls/WeakAnchor.h"

#include <memory>

class Settings;

class BottomToolbar : public ui::View,
                      public ManualSettingsToolbarDelegate,
                      public SelectorsToolbarDelegate,
                      public CaptureControlsToolbarDelegate {
    Q_OBJECT
public:
    static constexpr double manualSettingsShare = 0.3;
    static constexpr double selectorsShare = 0.25;
    static constexpr double captureControlsShare = 0.45;
    static constexpr double padCornerRadius = 20;
    static constexpr double rotationDuration = 0.25;

    explicit BottomToolbar(QWidget* parent = nullptr);

    std::weak_ptr<BottomToolbarDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<BottomToolbarDelegate> delegate) { delegate_ = std::move(delegate); }
    /// The store the selectors bar reads and saves the focus-aid modes in.
    void setSettings(std::weak_ptr<Settings> settings);

    ManualSettingsToolbar* manualSettingsToolbar() const { return manualSettingsToolbar_; }
    SelectorsToolbar* selectorsToolbar() const { return selectorsToolbar_; }
    CaptureControlsToolbar* captureControlsToolbar() const { return captureControlsToolbar_; }

    /// Turns the icons of the manual and capture bars (each in its own
    /// 0.25 s animation); the dial stays as it is.
    virtual void rotateToolbars(double angle);
    /// The photo review, pushed only while the camera screen is on top.
    void openPreview();

    void layoutSubviews() override;

    // ManualSettingsToolbarDelegate
    void whiteBalanceButtonTapped() override;
    void whiteBalanceButtonDoubleTapped() override;
    void whiteBalanceButtonLongPressed() override;
    void isoButtonTapped() override;
    void isoButtonDoubleTapped() override;
    void isoButtonLongPressed() override;
    void evButtonTapped() override;
    void evButtonDoubleTapped() override;
    void evButtonLongPressed() override;
    void shutterButtonTapped() override;
    void shutterButtonDoubleTapped() override;
    void shutterButtonLongPressed() override;
    void focusButtonTapped() override;
    void focusButtonDoubleTapped() override;
    void focusButtonLongPressed() override;
    // SelectorsToolbarDelegate
    void selectorValueSelected(int index, ManualSettingType type) override;
    void selectorTouchStateChanged(TouchStateType state) override;
    // CaptureControlsToolbarDelegate
    void previewButtonTapped() override;
    void timerButtonTapped() override;
    void captureButtonTapped() override;
    void flashButtonTapped() override;
    void switchCameraButtonTapped() override;

protected:
    void didConstruct() override { setupViews(); }
    virtual void setupViews();
    virtual void setupCaptureControlsToolbar();
    virtual void setupSelectorsToolbar();
    virtual void setupManualSettingsToolbar();

private:
    template <class F> void forward(F&& call) {
        if (auto delegate = delegate_.lock()) call(*delegate);
    }

    std::weak_ptr<BottomToolbarDelegate> delegate_;
    ManualSettingsToolbar* manualSettingsToolbar_;
    SelectorsToolbar* selectorsToolbar_;
    CaptureControlsToolbar* captureControlsToolbar_;
    WeakAnchor<BottomToolbar> anchor_{this};
};
