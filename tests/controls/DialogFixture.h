#pragma once
// Dialogs over a phone-sized window, shown the way the interface controller
// shows them, answering a recording delegate.

#include "tests/controls/RecordingDelegate.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "platform/ui/Animation.h"
#include "platform/ui/DeviceEnvironment.h"

class DialogFixture : public uitest::WidgetTest {
protected:
    /// A 390 by 844 phone (insets 47 and 34), whatever profile is active, so
    /// that the bottom area is 180 points high.
    void SetUp() override {
        uitest::WidgetTest::SetUp();
        ui::DeviceEnvironment& environment = ui::DeviceEnvironment::current();
        environment.setIdiom(ui::UserInterfaceIdiom::phone);
        environment.setScreenSize({390, 844});
        environment.setSafeAreaInsets({47, 0, 34, 0});
        window->setFrame({0, 0, 390, 844});
        settle();
    }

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
