/*
 * Builds a panel with a draggable tile of file names and three buttons, and reports once how it
 * was closed. loadView makes the views and hands the root a layout closure, which the root runs
 * again at each of its layouts to place the panel in the middle or beside the source view. Done,
 * Cancel and a tap outside a sheet that is not modal all end in finish, which dismisses the sheet
 * through its presenter and then calls the completion. Showing the files in the file manager
 * leaves the sheet open. The source view has to be set before loadView runs, since the closure
 * keeps the one it finds there.
 */
#include "platform/ui/ShareSheet.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UrlOpener.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

#include <memory>

namespace ui {

namespace {

QString text(const char* key, const char* fallback) {
    // A lookup that gives nothing, or just the key back, counts as untranslated and yields the
    // fallback.
    const std::string value = foundation::localized(key);
    return QString::fromStdString(value.empty() || value == key ? fallback : value);
}

/// The tile the files are dragged from.
class DragTile : public Label {
public:
    explicit DragTile(std::vector<QUrl> items) : items_(std::move(items)) { setUserInteractionEnabled(true); }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        start_ = event->position();
        // An accepted press makes Qt send the moves that follow to this tile, and keeps the press
        // from going on to the panel.
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Small movements do not start a drag. With a start distance of 10, a move of (4, 5) adds
        // up to 9 and is ignored.
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position() - start_).manhattanLength() < QApplication::startDragDistance())
            return;
        // Not deleted here: Qt disposes of the drag object once the drag is over, and the drag
        // owns its mime data.
        auto* drag = new QDrag(this);
        auto* data = new QMimeData();
        QList<QUrl> urls(items_.begin(), items_.end());
        data->setUrls(urls);
        drag->setMimeData(data);
        // Returns when the drag has ended. Copy is the one action offered, so a target is not
        // invited to move the files.
        drag->exec(Qt::CopyAction);
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    std::vector<QUrl> items_;
    QPointF start_;
};

/// The sheet's root: laid out, whenever its size changes, for the window it
/// is shown in; a tap outside the panel closes a sheet that is not modal.
class SheetRoot : public View {
public:
    using View::View;
    std::function<void()> layout;
    std::function<void()> tappedOutside;
    // Becomes null if the panel is destroyed first, which the touch handling checks for.
    QPointer<QWidget> panel;

    void layoutSubviews() override {
        // Empty until loadView has assigned it, and a layout may come before that.
        if (layout) layout();
    }

protected:
    void touchesEnded(const Touches& touches) override {
        View::touchesEnded(touches);
        if (!tappedOutside || touches.empty()) return;
        // Touches the panel does not take come here as well.
        if (panel && panel->rect().contains(touches.front().location(panel).toPoint())) return;
        tappedOutside();
    }
};

/// The popover's arrow, pointing down at the view the sheet is anchored at
/// (or up, when the panel sits below it).
class PopoverArrow : public View {
public:
    using View::View;
    bool pointsDown = true;

protected:
    void draw(QPainter& painter, const QRectF& b) override {
        QPolygonF triangle;
        if (pointsDown)
            triangle << b.topLeft() << b.topRight() << QPointF(b.center().x(), b.bottom());
        else
            triangle << b.bottomLeft() << b.bottomRight() << QPointF(b.center().x(), b.top());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(panelColor);
        painter.drawPolygon(triangle);
    }

public:
    static inline const QColor panelColor{40, 40, 40};
};

constexpr double panelMaxWidth = 360;
// Fits the fixed rows set in the layout closure: the tile ends at 156, the first button at 202 and
// the lower pair at 244, which leaves a margin of 16. Change them together.
constexpr double panelHeight = 260;
constexpr double margin = 16;
// The arrow's height and half its base: its frame is 24 wide and 12 high.
constexpr double arrowSize = 12;

} // namespace

ShareSheet::ShareSheet(std::vector<QUrl> items) : items_(std::move(items)) {}

QByteArray ShareSheet::uriList(const std::vector<QUrl>& items) {
    // Lets Qt encode the list, so it has the same form as the data DragTile hands over.
    QMimeData data;
    data.setUrls(QList<QUrl>(items.begin(), items.end()));
    return data.data(QStringLiteral("text/uri-list"));
}

void ShareSheet::loadView() {
    auto* root = make<SheetRoot>();
    // A popover leaves the screen behind it as it is; a sheet dims it.
    root->setBackgroundColor(source_ ? QColor(0, 0, 0, 40) : QColor(0, 0, 0, 160));
    auto* panel = make<View>(root);
    panel->setBackgroundColor(PopoverArrow::panelColor);
    panel->setCornerRadius(12);
    panel->setObjectName(QStringLiteral("panel"));

    auto* tile = new DragTile(items_);
    tile->ensureConstructed();
    QStringList names;
    for (const auto& url : items_)
        names << QFileInfo(url.toLocalFile()).fileName();
    tile->setText(names.join(QStringLiteral("\n")) + QStringLiteral("\n\n") +
                  text("ShareDragHint_STR", "Drag into any application"));
    tile->setNumberOfLines(0);
    tile->setTextAlignment(Qt::AlignCenter);
    tile->setTextColor(Qt::white);
    tile->setFont(systemFont(15));
    tile->setBackgroundColor(QColor(60, 60, 60));
    tile->setCornerRadius(8);
    tile->setObjectName(QStringLiteral("dragTile"));
    panel->addSubview(tile);

    auto button = [panel](const QString& title, const char* name, std::function<void()> action) {
        auto* b = new QPushButton(title, panel);
        b->setObjectName(QString::fromLatin1(name));
        // The button is also the context of the connection, so the action goes away with it.
        QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
        b->show();
        return b;
    };
    auto* show = button(text("ShareShowInFileManager_STR", "Show in File Manager"), "showInFileManager",
                        [this] { showInFileManager(); });
    auto* cancelButton = button(text("Cancel_STR", "Cancel"), "cancel", [this] { cancel(); });
    auto* doneButton = button(text("Done_STR", "Done"), "done", [this] { done(); });

    auto* arrow = make<PopoverArrow>(root);
    arrow->setObjectName(QStringLiteral("arrow"));
    arrow->setHidden(true);

    setView(root);
    // Laid out for the root's size, whatever window it fills: across the
    // middle, or on a pad as a popover pointing at its source view.
    QPointer<QWidget> source = source_;
    // Kept by the root and run long after loadView returns, so it copies its pointers. The source
    // is held weakly: if that view is deleted, the panel goes back to the middle.
    auto layout = [root, panel, tile, show, cancelButton, doneButton, arrow, source] {
        const QRectF b = root->bounds();
        // A root 320 wide gives 288, one 1024 wide is held to 360, and a very narrow one stops at
        // 0.
        const double width = std::max(0.0, std::min(panelMaxWidth, b.width() - 2 * margin));
        QRectF p((b.width() - width) / 2, std::max(margin, b.height() / 2 - panelHeight / 2), width,
                 panelHeight);
        arrow->setHidden(!source);
        // Once the sheet is in the source's window (the first layout comes
        // before), from where the sheet rests over its presenter (the
        // parent's origin), not where a slide has it now.
        QWidget* host = root->parentWidget();
        // The source's position can be mapped through the window just when both views share it;
        // otherwise the centred frame stands.
        if (source && source->isVisible() && host && source->window() == host->window()) {
            QWidget* window = host->window();
            const QRectF anchor(host->mapFrom(window, source->mapTo(window, QPoint(0, 0))),
                                QSizeF(source->size()));
            // Centred on the anchor, but kept inside the margins. In a root 1024 wide, an anchor
            // centred at 1000 asks for 820 and gets 1024 - 16 - 360 = 648.
            const double x = std::clamp(anchor.center().x() - width / 2, margin, b.width() - margin - width);
            // Above the anchor when there is room, else below it.
            const bool above = anchor.top() - arrowSize - panelHeight >= margin;
            const double y = above ? anchor.top() - arrowSize - panelHeight : anchor.bottom() + arrowSize;
            p = QRectF(x, y, width, panelHeight);
            arrow->pointsDown = above;
            // Stays 24 points from the panel's sides, clear of the rounded corners. For a panel
            // from 648 to 1008 and an anchor at 1000, the tip is at 984.
            const double arrowX =
                std::clamp(anchor.center().x(), p.left() + 2 * arrowSize, p.right() - 2 * arrowSize);
            arrow->setFrame(QRectF(arrowX - arrowSize, above ? p.bottom() : p.top() - arrowSize,
                                   2 * arrowSize, arrowSize));
            arrow->raise();
        }
        panel->setFrame(p);
        tile->setFrame(QRectF(margin, margin, width - 2 * margin, 140));
        const int inner = static_cast<int>(width - 2 * margin);
        show->setGeometry(static_cast<int>(margin), 170, inner, 32);
        const int half = (inner - 8) / 2;
        cancelButton->setGeometry(static_cast<int>(margin), 212, half, 32);
        // Measured from the right edge, so an odd pixel widens the gap: an inner width of 257
        // gives halves of 124 and a gap of 9.
        doneButton->setGeometry(static_cast<int>(margin) + inner - half, 212, half, 32);
    };
    root->layout = layout;
    root->panel = panel;
    root->tappedOutside = [this] {
        // Read at the time of the tap, so changing the modal setting after loading still takes
        // effect.
        if (!modal_) cancel();
    };
    // Run once by hand, since the root got its closure only after setView.
    layout();
}

void ShareSheet::done() {
    finish(true, std::nullopt);
}

void ShareSheet::cancel() {
    finish(false, std::nullopt);
}

bool ShareSheet::showInFileManager() {
    if (items_.empty()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{items_.front().toString()} << QString();
    // Blocks the calling thread for up to 2000 ms. An error reply, a timeout included, falls
    // through to opening the folder.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // The folder that holds the first item, opened without selecting it: /tmp/a.txt gives /tmp.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(items_.front().toLocalFile()).absolutePath());
    bool opened = false;
    UrlOpener::shared().open(folder, [&opened](bool ok) { opened = ok; });
    return opened;
}

void ShareSheet::finish(bool completed, std::optional<std::string> activity) {
    // A second press while the sheet is closing must not report again or dismiss twice.
    if (finished_) return;
    finished_ = true;
    auto completion = std::move(completion_);
    // Keeps the sheet alive until the report has run, even if the dismissal drops the last other
    // reference. The sheet must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    auto report = [self, completion, completed, activity] {
        if (completion) completion(activity, completed, {}, std::nullopt);
    };
    // Closed first, so whoever hears the completion sees the screen again.
    auto* presenter = static_cast<NavigationController*>(parentViewController());
    // Dismisses only when this sheet is the one being presented; otherwise there is nothing to
    // close and the report goes out at once.
    if (presenter && presenter->presentedViewController().get() == this)
        presenter->dismiss(true, report);
    else
        report();
}

} // namespace ui
