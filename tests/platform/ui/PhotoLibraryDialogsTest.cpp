#include "platform/ui/PhotoLibraryDialogs.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/ScreenFit.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"
#include "tests/InterfaceLanguage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// The access question in German has the longest labels of the tables: each
// button, the bold default one too, has room for its whole text and its
// padding, and a quit dismisses the question unanswered.
TEST(PhotoLibraryDialogs, EveryButtonHasRoomForItsLabelInBold) {
    dispatch::ScopedManualScheduler scheduler;
    testlanguage::ScopedInterfaceLanguage german("de");

    ui::PhotoLibraryDialogs dialogs;
    std::vector<std::string> labels;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            for (QAbstractButton* button : box->buttons()) {
                labels.push_back(button->text().toStdString());
                QFont bold = button->font();
                bold.setBold(true);
                EXPECT_GE(button->width(), QFontMetrics(bold).horizontalAdvance(button->text()) + 2 * 14)
                    << button->text().toStdString();
            }
        }
        dialogs.dismissAll();
    });
    std::optional<photos::AuthorizationStatus> answer;
    dialogs.askForAuthorization(photos::AccessLevel::readWrite,
                                [&](photos::AuthorizationStatus status) { answer = status; });
    scheduler->runUntilIdle();

    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"Nicht erlauben", "Vollen Zugriff erlauben"}));
    EXPECT_EQ(answer, photos::AuthorizationStatus::notDetermined);
    EXPECT_EQ(dialogs.unansweredAccessQuestions(), 1u);
}

// Takes the key presses that reach a window's widgets, as the keys that
// stand in for the phone's body are taken there.
class KeysReaching : public QObject {
public:
    explicit KeysReaching(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        if (event->type() != QEvent::KeyPress || !widget || widget->window() != &window_) return false;
        ++presses;
        return true;
    }

private:
    QWidget& window_;
};

/// A click where `widget` is on the screen, sent to the on-screen window
/// there as the desktop would: into a scaled view's window where the widget
/// is drawn in its scene, else into the widget's own window.
void clickWhereShown(QWidget* widget) {
    QWidget* top = widget->window();
    const QPoint inTop = widget->mapTo(top, widget->rect().center());
    if (QGraphicsProxyWidget* proxy = top->graphicsProxyWidget()) {
        QGraphicsView* view = proxy->scene()->views().first();
        const QPoint inView = view->viewport()->mapTo(view->window(), view->mapFromScene(proxy->mapToScene(inTop)));
        QTest::mouseClick(view->window()->windowHandle(), Qt::LeftButton, {}, inView);
        return;
    }
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, inTop);
}

// In the window shown scaled, as on a laptop's screen, each question holds
// what is beneath it as it does at 1:1: while it is open a click on the
// view (on the viewfinder, the shutter) reaches no recogniser and a key
// (the volume key's +) reaches no screen; a click on its button answers it
// and taps nothing beneath. The events go in through the view's window, as
// the desktop's do, so Qt's modality and the gesture arena both see them.
TEST(PhotoLibraryDialogs, AQuestionOverTheScaledWindowHoldsEverythingBeneathIt) {
    struct Case {
        const char* name;
        std::function<void(ui::PhotoLibraryDialogs&, std::function<void(bool)>)> ask;
        const char* button;
    };
    const std::vector<Case> cases = {
        {"the access question",
         [](ui::PhotoLibraryDialogs& dialogs, std::function<void(bool)> answered) {
             dialogs.askForAuthorization(photos::AccessLevel::readWrite, [answered](photos::AuthorizationStatus s) {
                 answered(s == photos::AuthorizationStatus::authorized);
             });
         },
         "PhotoLibraryAllow_STR"},
        {"the delete question over the review",
         [](ui::PhotoLibraryDialogs& dialogs, std::function<void(bool)> answered) {
             dialogs.confirmDeletion(2, answered);
         },
         "Delete_STR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dispatch::ScopedManualScheduler scheduler;
        ui::ScopedDeviceEnvironment environment;
        auto window = std::make_unique<ui::View>();
        window->setFrame(QRectF(0, 0, 393, 852));
        ui::DeviceEnvironment::current().setWindow(window.get());
        auto* beneath = ui::make<ui::View>();
        window->addSubview(beneath);
        beneath->setFrame(QRectF(0, 0, 393, 852));
        int taps = 0;
        beneath->addGestureRecognizer(new ui::TapGestureRecognizer([&](ui::GestureRecognizer&) { ++taps; }));
        KeysReaching keys(*window);
        auto view = ui::showScaled(*window, 0.5);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QWindow* shown = view->windowHandle();
        // Without a question both reach the window: the road the test uses.
        QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(20, 400));
        QTest::keyClick(shown, Qt::Key_Plus);
        ASSERT_EQ(taps, 1);
        ASSERT_EQ(keys.presses, 1);
        taps = keys.presses = 0;

        ui::PhotoLibraryDialogs dialogs;
        bool found = false;
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(widget); b && b->isVisible()) box = b;
            if (!box) return dialogs.dismissAll();
            found = true;
            EXPECT_EQ(ui::windowOnScreen(box->parentWidget()), view.get());
            EXPECT_EQ(box->graphicsProxyWidget(), nullptr) << "a window over the view, not in its scene";
            // The shutter at the bottom, the viewfinder beside the question.
            QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(98, 400));
            QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(5, 5));
            QTest::keyClick(shown, Qt::Key_Plus);
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QString::fromStdString(foundation::localized(c.button))) clickWhereShown(button);
            if (box->isVisible()) dialogs.dismissAll();
        });
        std::optional<bool> answer;
        c.ask(dialogs, [&](bool yes) { answer = yes; });
        scheduler->runUntilIdle();
        ASSERT_TRUE(found) << "no question was shown";
        EXPECT_EQ(answer, true) << "the click on its button answered it";
        EXPECT_EQ(taps, 0) << "no click reached the screen beneath the question";
        EXPECT_EQ(keys.presses, 0) << "no key reached the screen beneath the question";

        // Answered, the window takes clicks and keys again.
        taps = keys.presses = 0;
        QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(20, 400));
        QTest::keyClick(shown, Qt::Key_Plus);
        EXPECT_EQ(taps, 1);
        EXPECT_EQ(keys.presses, 1);
        view.reset();
    }
}

} // namespace
