#pragma once
// The legacy toolbar's capture-row button: highlighted while a finger is
// down, and touch-up-inside sent at every touch end, wherever the finger
// lifted. Main thread only.
//
// Create it with ui::make<TouchButton>().

#include "controls/HighlightingButton.h"

class TouchButton : public HighlightingButton {
    Q_OBJECT
public:
    explicit TouchButton(QWidget* parent = nullptr) : HighlightingButton(parent) {}

    void layoutSubviews() override;
    void touchesBegan(const ui::Touches& touches) override;
    void touchesMoved(const ui::Touches& touches) override;
    void touchesEnded(const ui::Touches& touches) override;
    void touchesCancelled(const ui::Touches& touches) override;

protected:
    void didConstruct() override;
};
