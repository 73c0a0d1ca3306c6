#pragma once
// The zoom slider's report: each value the user drags it to (1 to the
// camera's maximum zoom). Main thread only.

class ZoomSliderViewDelegate {
public:
    virtual ~ZoomSliderViewDelegate() = default;

    virtual void zoomValueChanged(float value) = 0;
};
