#pragma once
// What the manual settings toolbar reports: one call per gesture of each of
// its five buttons. The toolbar never sends focusButtonLongPressed (its focus
// button has no long press); the legacy toolbar does. Main thread only.

class ManualSettingsToolbarDelegate {
public:
    virtual ~ManualSettingsToolbarDelegate() = default;

    virtual void whiteBalanceButtonTapped() = 0;
    virtual void whiteBalanceButtonDoubleTapped() = 0;
    virtual void whiteBalanceButtonLongPressed() = 0;
    virtual void isoButtonTapped() = 0;
    virtual void isoButtonDoubleTapped() = 0;
    virtual void isoButtonLongPressed() = 0;
    virtual void evButtonTapped() = 0;
    virtual void evButtonDoubleTapped() = 0;
    virtual void evButtonLongPressed() = 0;
    virtual void shutterButtonTapped() = 0;
    virtual void shutterButtonDoubleTapped() = 0;
    virtual void shutterButtonLongPressed() = 0;
    virtual void focusButtonTapped() = 0;
    virtual void focusButtonDoubleTapped() = 0;
    virtual void focusButtonLongPressed() = 0;
};
