#include "platform/ui/PhotoLibraryDialogs.h"

#include "platform/dispatch/Scheduler.h"
#include "tests/InterfaceLanguage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>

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

} // namespace
