#pragma once
// The legacy toolbar's manual-setting button: an image under a title, a
// highlight view tinted while a finger is down, a long-press and a
// double-tap action, and a single tap that waits for the double tap to fail
// and then sends touch-up-inside. Main thread only.
//
// Create it with ui::make<CenteredButton>().

#include "controls/HighlightingButton.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <functional>

class CenteredButton : public HighlightingButton {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit CenteredButton(QWidget* parent = nullptr);

    ui::LongPressGestureRecognizer* longPressRecognizer() const { return longPressRecognizer_; }
    ui::TapGestureRecognizer* singleTapGestureRecognizer() const { return singleTapGestureRecognizer_; }
    ui::TapGestureRecognizer* doubleTapGestureRecognizer() const { return doubleTapGestureRecognizer_; }

    void setLongPressAction(Action action) { longPressAction_ = std::move(action); }
    void setDoubleTapAction(Action action) { doubleTapAction_ = std::move(action); }

    void layoutSubviews() override;
    void touchesBegan(const ui::Touches& touches) override;
    void touchesMoved(const ui::Touches& touches) override;
    void touchesEnded(const ui::Touches& touches) override;
    void touchesCancelled(const ui::Touches& touches) override;

protected:
    void didConstruct() override;
    virtual void setupGestures();
    virtual void setupViews();

private:
    ui::LongPressGestureRecognizer* longPressRecognizer_ = nullptr;
    ui::TapGestureRecognizer* singleTapGestureRecognizer_ = nullptr;
    ui::TapGestureRecognizer* doubleTapGestureRecognizer_ = nullptr;
    Action longPressAction_;
    Action doubleTapAction_;
};
