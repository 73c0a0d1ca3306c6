#pragma once
// The base of the option dialogs that drop down from under the top toolbar
// (crop, photo formats, grid): a transparent view over the whole camera area
// whose visible panel, mainContainer, slides in from above. A tap anywhere
// outside the panel closes the dialog; taps on the panel never do.
//
// Subclasses override setUpDialog() (calling this one first) to build their
// content in mainContainer; create them with ui::make<>() so that it runs.
// The owner shows a dialog: unhide it, enable user interaction and run
// slideIn() inside a showAnimationDuration animation.

#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"

class TopToolbarDialog : public ui::View {
    Q_OBJECT
public:
    static constexpr double showAnimationDuration = 0.25;
    static constexpr double defaultContainerHeight = 140;

    explicit TopToolbarDialog(QWidget* parent = nullptr);

    ui::View* mainContainer() const { return mainContainer_; }
    ui::TapGestureRecognizer* tapRecognizer() const { return tapRecognizer_; }

    /// The panel's height.
    virtual double containerHeight() const { return defaultContainerHeight; }

    /// Slides the panel out in 0.25 s, then hides the dialog and switches its
    /// user interaction off.
    virtual void hideDialog();
    virtual void setUpDialog();

    /// The panel's shown and parked positions; callers animate them.
    void slideIn();
    void slideOut();

    void onOutsideToolbarTap();

    /// Sizes the panel; parks it out of sight only while the dialog is hidden.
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
