/*
 * Joins a fixed-size Qt window to the application's state and to a root view controller.
 * makeKeyAndVisible() loads the root's view and starts its appearance, and finishAppearance() ends
 * it later. Qt's events drive the rest: a change of the minimised state moves the application to
 * background or foreground, a new size becomes a transition of the root, and a close goes to the
 * handler unless closeNow() has set closing_.
 */
#include "platform/ui/Window.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScreenFit.h"

#include <QCloseEvent>
#include <QIcon>

namespace ui {

Window::Window(QRectF bounds) {
    setWindowTitle(QStringLiteral("Vantorelle"));
    if (const auto icon = foundation::Bundle::main().pathForResource("vantorelle", "svg", "icons"))
        setWindowIcon(QIcon(QString::fromStdString(icon->string())));
    const QSize size = bounds.size().toSize();
    setFixedSize(size);
    // Closing hides the window without deleting it, so its lifetime stays with its owner.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
    DeviceEnvironment::current().setWindow(this);
}

Window::~Window() {
    if (auto* app = Application::shared(); app && app->keyWindow() == this) app->setKeyWindow(nullptr);
    // Qt deletes a widget's children with it: a view still parented here would go with the window,
    // while the shared controller may live on.
    if (root_ && root_->isViewLoaded() && root_->view()->parent() == this) root_->view()->setParent(nullptr);
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    root_ = std::move(controller);
}

void Window::makeKeyAndVisible() {
    if (auto* app = Application::shared()) app->setKeyWindow(this);
    if (root_) {
        View* view = root_->view();
        view->setParent(this);
        // will-appear comes before the first layout.
        root_->beginAppearanceTransition(true, false);
        view->setFrame(QRectF(QPointF(0, 0), QSizeF(size())));
        view->show();
        view->layoutIfNeeded();
    }
    // A phone always shows its whole screen: on a desktop screen too small
    // for it the window is shown scaled down, the same in points.
    if (const double scale = fitScaleOn(QSizeF(size()), screen()); scale < 1 && !scaledView_)
        scaledView_ = showScaled(*this, scale);
    show();
}

bool Window::isScaledToFit() const {
    return scaledView_ != nullptr;
}

void Window::bringToFront() {
    ui::bringToFront(*this);
}

void Window::finishAppearance() {
    if (root_) root_->endAppearanceTransition();
}

bool Window::isKeyWindow() const {
    auto* app = Application::shared();
    return app && app->keyWindow() == this;
}

void Window::closeNow() {
    closing_ = true;
    close();
}

void Window::setScreenSize(QSizeF size) {
    // Set before the resize, so that the environment already has the new size when the root's
    // transition runs.
    DeviceEnvironment::current().setScreenSize(size);
    setFixedSize(size.toSize());
}

void Window::closeEvent(QCloseEvent* event) {
    if (closing_ || !closeHandler_) {
        event->accept();
        return;
    }
    event->ignore();
    closeHandler_();
}

void Window::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    auto* app = Application::shared();
    const bool minimised = windowState() & Qt::WindowMinimized;
    // Maximising changes the window state too; the stored flag lets through just a real flip, so
    // background and foreground alternate.
    if (minimised == minimised_ || !app) return;
    minimised_ = minimised;
    if (minimised)
        app->enterBackground();
    else
        app->enterForeground();
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!root_ || !root_->isViewLoaded()) return;
    // The first show sizes the window to what it already is: no transition.
    if (root_->view()->frame().size() == QSizeF(size())) return;
    root_->transitionToSize(QSizeF(size()));
}

} // namespace ui
