#pragma once
// The photo library's questions as dialogs over the program's window:
// whether the app may use the library, and whether N photos may be deleted
// (Delete, Cancel). The library asks on its own queue; the dialog runs on
// the main queue and answers from there.

#include "platform/photos/PhotoLibraryPrompt.h"

#include <cstddef>

class QMessageBox;

namespace ui {

class PhotoLibraryDialogs final : public photos::PhotoLibraryPrompt {
public:
    void askForAuthorization(photos::AccessLevel level,
                             std::function<void(photos::AuthorizationStatus)> answer) override;
    void confirmDeletion(std::size_t assetCount, std::function<void(bool allowed)> answer) override;

    /// The program is quitting: an open question is dismissed (unanswered,
    /// or Cancel) and later ones are answered so at once. Main queue.
    void dismissAll();
    /// Access questions the dismissal left unanswered: each was a photo
    /// that could not be saved. Main queue.
    std::size_t unansweredAccessQuestions() const { return unansweredAccessQuestions_; }

private:
    /// Runs the box unless dismissed; false when it did not run.
    bool run(QMessageBox& box);
    bool dismissed_ = false;
    QMessageBox* open_ = nullptr;
    std::size_t unansweredAccessQuestions_ = 0;
};

} // namespace ui
