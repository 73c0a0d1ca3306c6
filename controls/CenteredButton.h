#pragma once
// The legacy toolbar's manual-setting button: a title just above the middle
// and an image just below it, a highlight view tinted while a finger is
// down, a long-press and a double-tap action, and a single tap that waits
// for the double tap to fail and then sends touch-up-inside. Main thread
// only.
//
// Create it with ui::make<CenteredButton>().

#include "controls/HighlightingButton.h"
#include "platform/ui/Label.h"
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

    ui::Label* titleLabel() const { return titleLabel_; }
    void setTitle(const QString& title);
    /// Kept with the button; no layout reads it.
    QSizeF labelSize() const { return labelSize_; }
    void setLabelSize(QSizeF size) { labelSize_ = size; }

    /// For a content rectangle of `size`: the title's band, as high as 0.3 of
    /// it, with its own text's height above the middle...
    QRectF titleRect(QSizeF size) const;
    /// ...and the image's, 0.23 high, from the middle down, centred.
    QRectF imageRect(QSizeF size) const;
    /// A plain button's size, or with an image: that width, and the image's
    /// height with the title's under it.
    QSizeF intrinsicContentSize() const override;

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
    /// What a plain button would give: the title's height within the width,
    /// the image's width within it (0 without either), and the image and
    /// the title side by side.
    double plainTitleHeight(QSizeF size) const;
    double plainImageWidth(QSizeF size) const;
    QSizeF plainIntrinsicSize() const;

    Action longPressAction_;
    Action doubleTapAction_;
    ui::Label* titleLabel_;
    QSizeF labelSize_{0, 12};
};
