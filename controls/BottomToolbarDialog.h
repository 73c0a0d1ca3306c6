#pragma once
// The base of the option dialogs that rise from the bottom edge over the
// bottom toolbar (flash, timer, white balance, external lens): a transparent
// view over the whole camera area whose panel, mainContainer, slides up from
// below. On a phone the panel spans the width and is as high as the bottom
// area; on other devices it is 60 % of the width, 180 points high, with
// rounded corners. A tap outside the panel closes the dialog; the panel's
// own controls keep their touches.
//
// Subclasses override setUpDialog() (calling this one first); create them
// with ui::make<>(). The owner shows a dialog: unhide it, enable user
// interaction and run slideIn() inside a showAnimationDuration animation.

#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"

class BottomToolbarDialog : public ui::View {
    Q_OBJECT
public:
    static constexpr double showAnimationDuration = 0.15;
    static constexpr double padContainerHeight = 180;
    static constexpr double padWidthFraction = 0.6;
    static constexpr double padCornerRadius = 20;

    explicit BottomToolbarDialog(QWidget* parent = nullptr);

    ui::View* mainContainer() const { return mainContainer_; }
    ui::TapGestureRecognizer* tapRecognizer() const { return tapRecognizer_; }

    /// Slides the panel out in 0.15 s, then hides the dialog and switches its
    /// user interaction off.
    virtual void hideDialog();
    virtual void setUpDialog();

    void slideIn();
    void slideOut();

    void onOutsideToolbarTap();

    /// The panel's size for this device.
    QSizeF containerSize() const;
    /// Half the panel's height, from which its positions are measured.
    double halfContainerHeight() const;

    /// Sizes the panel; parks it below only while the dialog is hidden.
    void layoutSubviews() override;

protected:
    void didConstruct() override { setUpDialog(); }

private:
    /// Moves the panel only when it is not there already, so that a layout
    /// pass does not cut a running slide short.
    void placePanel(QSizeF size, QPointF centre);

    ui::View* mainContainer_;
    bool panelIn_ = false;
    ui::TapGestureRecognizer* tapRecognizer_ = nullptr;
};
