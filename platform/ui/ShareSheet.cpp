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
#include <QPushButton>

#include <memory>

namespace ui {

namespace {

QString text(const char* key, const char* fallback) {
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
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position() - start_).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData();
        QList<QUrl> urls(items_.begin(), items_.end());
        data->setUrls(urls);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    std::vector<QUrl> items_;
    QPointF start_;
};

} // namespace

ShareSheet::ShareSheet(std::vector<QUrl> items) : items_(std::move(items)) {}

QByteArray ShareSheet::uriList(const std::vector<QUrl>& items) {
    QMimeData data;
    data.setUrls(QList<QUrl>(items.begin(), items.end()));
    return data.data(QStringLiteral("text/uri-list"));
}

void ShareSheet::loadView() {
    auto* root = make<View>();
    root->setBackgroundColor(QColor(0, 0, 0, 160));
    auto* panel = make<View>(root);
    panel->setBackgroundColor(QColor(40, 40, 40));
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
        QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
        b->show();
        return b;
    };
    auto* show = button(text("ShareShowInFileManager_STR", "Show in File Manager"), "showInFileManager",
                        [this] { showInFileManager(); });
    auto* cancelButton = button(text("Cancel_STR", "Cancel"), "cancel", [this] { cancel(); });
    auto* doneButton = button(text("Done_STR", "Done"), "done", [this] { done(); });

    setView(root);
    // Laid out from the root's size: a panel across the middle.
    auto layout = [root, panel, tile, show, cancelButton, doneButton] {
        const QRectF b = root->bounds();
        const double width = std::min(360.0, b.width() - 32);
        const QRectF p((b.width() - width) / 2, b.height() / 2 - 40, width, 260);
        panel->setFrame(p);
        tile->setFrame(QRectF(16, 16, width - 32, 140));
        show->setGeometry(16, 170, static_cast<int>(width) - 32, 32);
        const int half = (static_cast<int>(width) - 40) / 2;
        cancelButton->setGeometry(16, 212, half, 32);
        doneButton->setGeometry(24 + half, 212, half, 32);
    };
    layout();
    layoutHook_ = layout;
}

void ShareSheet::viewDidLayoutSubviews() {
    if (layoutHook_) layoutHook_();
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
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(items_.front().toLocalFile()).absolutePath());
    bool opened = false;
    UrlOpener::shared().open(folder, [&opened](bool ok) { opened = ok; });
    return opened;
}

void ShareSheet::finish(bool completed, std::optional<std::string> activity) {
    if (finished_) return;
    finished_ = true;
    auto completion = std::move(completion_);
    auto self = shared_from_this();
    auto report = [self, completion, completed, activity] {
        if (completion) completion(activity, completed, {}, std::nullopt);
    };
    // Closed first, so whoever hears the completion sees the screen again.
    auto* presenter = static_cast<NavigationController*>(parentViewController());
    if (presenter && presenter->presentedViewController().get() == this)
        presenter->dismiss(true, report);
    else
        report();
}

} // namespace ui
