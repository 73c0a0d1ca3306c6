#pragma once
// The legacy form of the bottom toolbar: a view whose buttons are made
// elsewhere and handed in through its outlet setters, which configure them
// (highlight colours, double-tap and long-press actions, touch-up-inside
// actions). Nothing in the program creates it; it reports to the same
// BottomToolbarDelegate as the new bars and also sends the focus long
// press. Outlets and delegate are held weakly. Main thread only.

#include "controls/BottomToolbarDelegate.h"
#include "controls/CenteredButton.h"
#include "controls/options/ManualSettingType.h"
#include "controls/TouchButton.h"
#include "platform/ui/ImageView.h"

#include <QPointer>

#include <memory>

class BottomToolbarViewOld : public ui::View {
    Q_OBJECT
public:
    static constexpr double spinDuration = 0.5;

    explicit BottomToolbarViewOld(QWidget* parent = nullptr);

    std::weak_ptr<BottomToolbarDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<BottomToolbarDelegate> delegate) { delegate_ = std::move(delegate); }
    ManualSettingType currentSetting() const { return currentSetting_; }

    void setWbButton(CenteredButton* button);
    void setIsoButton(CenteredButton* button);
    void setEvButton(CenteredButton* button);
    void setShutterButton(CenteredButton* button);
    void setFocusButton(CenteredButton* button);
    void setCaptureButton(TouchButton* button);
    void setCaptureButtonContainer(ui::View* view) { captureButtonContainer_ = view; }
    void setCaptureButtonSubContainer(ui::View* view);
    void setPreviewButton(TouchButton* button);
    void setFlashButton(TouchButton* button);
    void setTimerButton(TouchButton* button);
    void setCameraSwitchButton(TouchButton* button);
    void setSelectorPointer(ui::ImageView* view) { selectorPointer_ = view; }

    CenteredButton* wbButton() const { return wbButton_; }
    CenteredButton* isoButton() const { return isoButton_; }
    CenteredButton* evButton() const { return evButton_; }
    CenteredButton* shutterButton() const { return shutterButton_; }
    CenteredButton* focusButton() const { return focusButton_; }
    TouchButton* captureButton() const { return captureButton_; }
    ui::View* captureButtonContainer() const { return captureButtonContainer_; }
    ui::View* captureButtonSubContainer() const { return captureButtonSubContainer_; }
    TouchButton* previewButton() const { return previewButton_; }
    TouchButton* flashButton() const { return flashButton_; }
    TouchButton* timerButton() const { return timerButton_; }
    TouchButton* cameraSwitchButton() const { return cameraSwitchButton_; }
    ui::ImageView* selectorPointer() const { return selectorPointer_; }

    // The touch-up-inside actions.
    void onWhiteBalanceButtonPressed();
    void onIsoButtonPressed();
    void onEvBiasButtonPressed();
    void onShutterButtonPressed();
    void onFocusButtonPressed();
    void onPreviewButtonPressed();
    void onCaptureButtonPressed();
    void onFlashButtonPressed();
    void onTimerButtonPressed();
    void onCameraSwitchButtonPressed();

    /// Rounds the buttons and containers; an outlet not handed in is skipped.
    void layoutSubviews() override;

private:
    // A plain function rather than a member pointer: the delegate is one base of
    // several, and the call goes through an ordinary virtual dispatch.
    using Call = void (*)(BottomToolbarDelegate&);
    void send(Call call);
    void configureManual(CenteredButton* button, void (BottomToolbarViewOld::*pressed)(), Call doubleTapped,
                         Call longPressed);
    void configureTouch(TouchButton* button, void (BottomToolbarViewOld::*pressed)());

    QPointer<CenteredButton> wbButton_;
    QPointer<CenteredButton> isoButton_;
    QPointer<CenteredButton> evButton_;
    QPointer<CenteredButton> shutterButton_;
    QPointer<CenteredButton> focusButton_;
    QPointer<TouchButton> captureButton_;
    QPointer<ui::View> captureButtonContainer_;
    QPointer<ui::View> captureButtonSubContainer_;
    QPointer<TouchButton> previewButton_;
    QPointer<TouchButton> flashButton_;
    QPointer<TouchButton> timerButton_;
    QPointer<TouchButton> cameraSwitchButton_;
    QPointer<ui::ImageView> selectorPointer_;
    std::weak_ptr<BottomToolbarDelegate> delegate_;
    ManualSettingType currentSetting_ = ManualSettingType::unknown;
};
