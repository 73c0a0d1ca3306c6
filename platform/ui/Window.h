#pragma once
// The program's one window: the device's screen. A portrait window of the
// screen's size in points, titled "Vantorelle", that cannot be resized by
// hand; its root view controller's view fills it. On a desktop screen too
// small for it, it is shown scaled down to fit (ScreenFit.h). Minimising and restoring
// move the application between active and background; closing asks the
// program to quit (closeRequested), which closes it once photos are safe.
//
// Main thread only.

#include "platform/ui/ViewController.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace ui {

class Window : public QWidget {
public:
    /// A window of the device environment's screen size.
    explicit Window(QRectF bounds = DeviceEnvironment::current().screenBounds());
    ~Window() override;

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    /// Key and visible: the root screen loads and will-appear runs, then the
    /// window shows; did-appear follows with finishAppearance().
    void makeKeyAndVisible();
    void finishAppearance();
    bool isKeyWindow() const;
    /// Whether the window is shown scaled down to fit its screen.
    bool isScaledToFit() const;
    /// Restored from the minimised state, raised and activated where it is
    /// on the screen: the scaled view that shows it, or the window itself.
    void bringToFront();

    /// Called instead of closing; without one the window closes.
    void setCloseRequestHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }
    /// Closes without asking.
    void closeNow();

    /// Resizes the screen: the root hears viewWillTransitionToSize.
    void setScreenSize(QSizeF size);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<ViewController> root_;
    std::function<void()> closeHandler_;
    std::unique_ptr<QWidget> scaledView_; // shows the window while it is scaled
    bool closing_ = false;
    bool minimised_ = false;
};

} // namespace ui
