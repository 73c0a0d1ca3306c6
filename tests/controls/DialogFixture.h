#pragma once
// Dialogs over a phone-sized window, shown the way the interface controller
// shows them, answering a recording delegate.

#include "tests/controls/RecordingDelegate.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "platform/ui/Animation.h"

class DialogFixture : public uitest::WidgetTest {
protected:
    template <class D> D* makeDialog() {
        auto* dialog = ui::make<D>();
        window->addSubview(dialog);
        dialog->setUserInteractionEnabled(false);
        dialog->setFrame(window->bounds());
        dialog->setDelegate(&delegate);
        settle();
        return dialog;
    }

    template <class D> void show(D* dialog) {
        dialog->setHidden(false);
        dialog->setUserInteractionEnabled(true);
        ui::animate(D::showAnimationDuration, [dialog] { dialog->slideIn(); });
        settle();
    }

    /// Shown and interactive after the slide has run its course.
    template <class D> bool isOpen(D* dialog) {
        advance(1.0);
        return !dialog->isHidden() && dialog->isUserInteractionEnabled();
    }

    static QColor tint(CustomButton* button) { return button->imageView()->tintColor(); }

    RecordingDelegate delegate;
};
