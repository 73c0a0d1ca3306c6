#pragma once
// What the capture row reports: a tap on each of its five buttons. Main
// thread only.

class CaptureControlsToolbarDelegate {
public:
    virtual ~CaptureControlsToolbarDelegate() = default;

    virtual void previewButtonTapped() = 0;
    virtual void timerButtonTapped() = 0;
    virtual void captureButtonTapped() = 0;
    virtual void flashButtonTapped() = 0;
    virtual void switchCameraButtonTapped() = 0;
};
