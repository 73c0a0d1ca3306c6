#include "platform/ui/ScreenFit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ui {

namespace {

// What a window manager's title bar and borders take; the real frame is
// known only once the window is up.
constexpr QMarginsF kManagedFrame(4, 40, 4, 4);
// Below this a phone's interface is no longer of any use.
constexpr double kSmallestScale = 0.25;

/// Whether a window manager runs on the X server (it frames our window).
bool hasWindowManager() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    xcb_get_property_reply_t* property = nullptr;
    if (screen && atom && atom->atom != XCB_ATOM_NONE)
        property = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool managed = property && xcb_get_property_value_length(property) == 4;
    std::free(property);
    std::free(atom);
    return managed;
}

// The view the window is shown in while it is scaled: it follows the
// window's size and title, and hands the desktop's close and minimise
// requests to it.
class ScaledWindowView : public QGraphicsView {
public:
    ScaledWindowView(QWidget& window, double scale) : window_(window), scale_(scale) {
        setScene(&scene_);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
        setBackgroundBrush(Qt::black);
        setTransform(QTransform::fromScale(scale, scale));
        setWindowTitle(window.windowTitle());
        setWindowIcon(window.windowIcon());
        proxy_ = scene_.addWidget(&window);
        scene_.setFocusItem(proxy_);
        window.installEventFilter(this);
        follow();
    }
    ~ScaledWindowView() override {
        window_.removeEventFilter(this);
        // The window is its owner's: out of the scene before it goes.
        if (proxy_) proxy_->setWidget(nullptr);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == &window_) {
            switch (event->type()) {
            case QEvent::Resize:
                follow();
                break;
            case QEvent::WindowTitleChange:
                setWindowTitle(window_.windowTitle());
                break;
            case QEvent::Hide:
                hide();
                break;
            case QEvent::WindowStateChange:
                // Brought back (a second start raises it): so is the view.
                if (!(window_.windowState() & Qt::WindowMinimized) && (windowState() & Qt::WindowMinimized)) {
                    showNormal();
                    raise();
                    activateWindow();
                }
                break;
            default:
                break;
            }
        }
        return QGraphicsView::eventFilter(object, event);
    }
    // Keys go to the window as if it were on the screen itself: the proxy
    // takes focus only for a window that accepts it, and the keys that stand
    // in for the phone's body are looked for on the window.
    void keyPressEvent(QKeyEvent* event) override { forwardKey(event); }
    void keyReleaseEvent(QKeyEvent* event) override { forwardKey(event); }
    void closeEvent(QCloseEvent* event) override {
        // The window decides: it may ask first, and closes us when it goes.
        window_.close();
        if (window_.isVisible()) event->ignore();
    }
    void changeEvent(QEvent* event) override {
        QGraphicsView::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange) return;
        const Qt::WindowStates minimised = windowState() & Qt::WindowMinimized;
        window_.setWindowState((window_.windowState() & ~Qt::WindowMinimized) | minimised);
    }

public:
    QWidget& embedded() const { return window_; }
    double scale() const { return scale_; }
    /// Moved to another screen: the scale that fits there (1 where it fits).
    void rescale(double scale) {
        scale_ = scale;
        setTransform(QTransform::fromScale(scale, scale));
        follow();
    }

private:
    void forwardKey(QKeyEvent* event) {
        QWidget* target = window_.focusWidget() ? window_.focusWidget() : &window_;
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                       event->nativeVirtualKey(), event->nativeModifiers(), event->text(),
                       event->isAutoRepeat(), static_cast<quint16>(event->count()));
        QCoreApplication::sendEvent(target, &copy);
        event->setAccepted(copy.isAccepted());
    }
    void follow() {
        const QSize points = window_.size();
        scene_.setSceneRect(QRectF(QPointF(0, 0), QSizeF(points)));
        setFixedSize(std::max(1, static_cast<int>(std::floor(points.width() * scale_))),
                     std::max(1, static_cast<int>(std::floor(points.height() * scale_))));
    }

    QWidget& window_;
    double scale_;
    QGraphicsScene scene_;
    QGraphicsProxyWidget* proxy_ = nullptr;
};

} // namespace

double fitScale(const ScreenFitInput& input) {
    if (input.platform != "xcb" || input.window.isEmpty()) return 1;
    const double width = input.available.width() - input.frame.left() - input.frame.right();
    const double height = input.available.height() - input.frame.top() - input.frame.bottom();
    if (width <= 0 || height <= 0) return 1;
    const double fit = std::min(width / input.window.width(), height / input.window.height());
    return fit >= 1 ? 1 : std::max(fit, kSmallestScale);
}

double fitScaleOn(QSizeF points, const QScreen* screen) {
    if (!screen) return 1;
    ScreenFitInput input;
    input.platform = QGuiApplication::platformName().toStdString();
    input.window = points;
    input.available = QSizeF(screen->availableGeometry().size());
    if (input.platform == "xcb" && hasWindowManager()) input.frame = kManagedFrame;
    return fitScale(input);
}

std::unique_ptr<QWidget> showScaled(QWidget& window, double scale) {
    auto view = std::make_unique<ScaledWindowView>(window, scale);
    window.show();
    view->show();
    // The view stands on the screen for the window, so it takes the keys the
    // window would have: without a window manager nothing else gives it focus.
    view->activateWindow();
    if (QWindow* handle = view->windowHandle())
        QObject::connect(handle, &QWindow::screenChanged, view.get(), [shown = view.get()](QScreen* screen) {
            shown->rescale(fitScaleOn(QSizeF(shown->embedded().size()), screen));
        });
    return view;
}

std::pair<QWidget*, double> shownWindow(QWidget* top) {
    if (auto* view = dynamic_cast<ScaledWindowView*>(top)) return {&view->embedded(), view->scale()};
    return {top, 1.0};
}

void bringToFront(QWidget& window) {
    window.showNormal();
    QWidget* shown = windowOnScreen(&window);
    if (shown != &window) shown->showNormal();
    shown->raise();
    shown->activateWindow();
    // Without a window manager the server gives the focus itself. Qt asks
    // for it with the time of the last event it saw, which is older than
    // the focus another window took since, and such a request is ignored;
    // it is asked for again at the server's own time.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || hasWindowManager()) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (xcb_connection_t* c = x11 ? x11->connection() : nullptr) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(shown->winId()),
                            XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

QWidget* windowOnScreen(QWidget* window) {
    if (!window) return nullptr;
    QWidget* top = window->window();
    if (QGraphicsProxyWidget* proxy = top->graphicsProxyWidget())
        if (QGraphicsScene* scene = proxy->scene(); scene && !scene->views().isEmpty())
            return scene->views().first()->window();
    return top;
}

QImage renderAtPointSize(QWidget& window) {
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(Qt::black);
    window.render(&image);
    return image;
}

} // namespace ui
