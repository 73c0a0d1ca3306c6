#include "platform/ui/PhotoLibraryDialogs.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/ScreenFit.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace ui {

namespace {

QString text(const char* key) {
    return QString::fromStdString(foundation::localized(key));
}

// The camera's questions share its dark look rather than the desktop's theme.
void darken(QMessageBox& box) {
    box.setStyleSheet(QStringLiteral(
        "QMessageBox { background-color: #1c1c1e; }"
        "QMessageBox QLabel { color: white; }"
        "QPushButton { color: #0a84ff; background-color: #2c2c2e; border: none; border-radius: 8px;"
        " padding: 6px 14px; min-width: 80px; }"
        "QPushButton:default { font-weight: bold; }"
        "QPushButton:pressed { background-color: #3a3a3c; }"));
}

// The default button is drawn bold, but the style sheet sizes every button
// for the regular face: a long label ("Vollen Zugriff erlauben") then loses
// its ends. Each button gets room for its text in bold and the padding.
void fitButtons(QMessageBox& box) {
    for (QAbstractButton* button : box.buttons()) {
        QFont bold = button->font();
        bold.setBold(true);
        constexpr int padding = 2 * 14 + 8;
        const int needed = QFontMetrics(bold).horizontalAdvance(button->text()) + padding;
        button->setMinimumWidth(std::max(button->minimumWidth(), needed));
    }
}

} // namespace

void PhotoLibraryDialogs::askForAuthorization(photos::AccessLevel,
                                              std::function<void(photos::AuthorizationStatus)> answer) {
    dispatch::mainQueue()->async([this, answer = std::move(answer)] {
        QMessageBox box(windowOnScreen(DeviceEnvironment::current().window()));
        box.setWindowTitle(QStringLiteral("Vantorelle"));
        box.setText(text("PhotoLibraryAccessTitle_STR"));
        box.setInformativeText(text("PhotoLibraryAccessMessage_STR"));
        QPushButton* deny = box.addButton(text("PhotoLibraryDontAllow_STR"), QMessageBox::RejectRole);
        QPushButton* allow = box.addButton(text("PhotoLibraryAllow_STR"), QMessageBox::AcceptRole);
        box.setDefaultButton(allow);
        if (!run(box)) {
            ++unansweredAccessQuestions_;
            return answer(photos::AuthorizationStatus::notDetermined);
        }
        if (box.clickedButton() == allow)
            answer(photos::AuthorizationStatus::authorized);
        else if (box.clickedButton() == deny)
            answer(photos::AuthorizationStatus::denied);
        else
            answer(photos::AuthorizationStatus::notDetermined);
    });
}

void PhotoLibraryDialogs::confirmDeletion(std::size_t assetCount, std::function<void(bool)> answer) {
    dispatch::mainQueue()->async([this, assetCount, answer = std::move(answer)] {
        QMessageBox box(windowOnScreen(DeviceEnvironment::current().window()));
        box.setWindowTitle(QStringLiteral("Vantorelle"));
        const std::string title =
            assetCount == 1
                ? foundation::localized("DeletePhoto_STR")
                : foundation::format(foundation::localized("DeletePhotos_STR").c_str(), int(assetCount));
        box.setText(QString::fromStdString(title));
        QPushButton* remove = box.addButton(text("Delete_STR"), QMessageBox::DestructiveRole);
        remove->setStyleSheet(QStringLiteral("color: #ff453a;"));
        QPushButton* cancel = box.addButton(text("Cancel_STR"), QMessageBox::RejectRole);
        box.setDefaultButton(cancel);
        if (!run(box)) return answer(false);
        answer(box.clickedButton() == remove);
    });
}

// A question is a window of its own over what is on the screen (over the
// scaled view where the window is shown scaled), so that it is modal there
// too: no press or key reaches the screens beneath it while it is open.
bool PhotoLibraryDialogs::run(QMessageBox& box) {
    if (dismissed_) return false;
    darken(box);
    fitButtons(box);
    open_ = &box;
    box.exec();
    open_ = nullptr;
    return !dismissed_;
}

void PhotoLibraryDialogs::dismissAll() {
    dismissed_ = true;
    if (open_) open_->reject();
}

} // namespace ui
