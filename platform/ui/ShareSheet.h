#pragma once
// The share sheet: a panel presented over the screen that shows the shared
// files, lets them be dragged into any application (as text/uri-list), and
// offers "Show in File Manager" (the desktop's file manager over D-Bus, else
// the folder opened). Done reports completed, Cancel not; either closes the
// sheet. Laid out for the window it is shown in: a panel across the middle,
// modal in presentation on a phone; on a pad a popover pointing at the view
// it is anchored at, closed (as Cancel) by a tap outside it. Main thread only.

#include "platform/ui/ViewController.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class ShareSheet : public ViewController {
public:
    /// The activity chosen (none), completed, the items handed back, an error.
    using Completion =
        std::function<void(const std::optional<std::string>& activityType, bool completed,
                           const std::vector<QUrl>& returnedItems, const std::optional<std::string>& error)>;
    static constexpr const char* showInFileManagerActivity = "vantorelle.show-in-file-manager";

    explicit ShareSheet(std::vector<QUrl> items);

    const std::vector<QUrl>& items() const { return items_; }
    bool isModalInPresentation() const { return modal_; }
    void setModalInPresentation(bool modal) { modal_ = modal; }
    /// The view the sheet points at on a pad.
    QWidget* sourceView() const { return source_; }
    void setSourceView(QWidget* view) { source_ = view; }
    void setCompletion(Completion completion) { completion_ = std::move(completion); }

    /// The buttons' actions (tests press them directly too).
    void done();
    void cancel();
    /// Opens the first item's folder with the item selected; false when
    /// neither the file manager nor the folder could be opened.
    bool showInFileManager();

    /// The drag's data for the items.
    static QByteArray uriList(const std::vector<QUrl>& items);

protected:
    void loadView() override;

private:
    void finish(bool completed, std::optional<std::string> activity);

    std::vector<QUrl> items_;
    bool modal_ = false;
    QPointer<QWidget> source_;
    Completion completion_;
    bool finished_ = false;
};

} // namespace ui
