/*
 * Steps the application through its life-cycle states and passes the idle-timer flag on to the
 * desktop's screen saver over D-Bus. A transition sets state_ first, then calls the delegate, then
 * posts the notification, so both see the new state. The flags launched_ and terminated_ guard the
 * launch and the transitions against repeats.
 */
#include "platform/ui/Application.h"

#include "platform/ui/Window.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace ui {

namespace {

Application*& sharedApplication() {
    static Application* application = nullptr;
    return application;
}

class DBusScreenSaverInhibitor : public ScreenSaverInhibitor {
public:
    ~DBusScreenSaverInhibitor() override { inhibit(false); }
    // The cookie is present while a hold is in force, so repeating the same value sends no second
    // request.
    void inhibit(bool on) override {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                             QStringLiteral("/org/freedesktop/ScreenSaver"),
                             QStringLiteral("org.freedesktop.ScreenSaver"), bus);
        if (!saver.isValid()) return;
        if (on && !cookie_) {
            QDBusReply<uint> reply = saver.call(QStringLiteral("Inhibit"), QStringLiteral("Vantorelle"),
                                                QStringLiteral("Camera in use"));
            // A failed call leaves the cookie empty, so the next inhibit(true) tries again.
            if (reply.isValid()) cookie_ = reply.value();
        } else if (!on && cookie_) {
            saver.call(QStringLiteral("UnInhibit"), *cookie_);
            cookie_.reset();
        }
    }

private:
    std::optional<uint> cookie_;
};

} // namespace

std::unique_ptr<ScreenSaverInhibitor> ScreenSaverInhibitor::sessionBus() {
    if (!QDBusConnection::sessionBus().isConnected()) return nullptr;
    return std::make_unique<DBusScreenSaverInhibitor>();
}

Application* Application::shared() {
    return sharedApplication();
}

Application::Application(std::shared_ptr<ApplicationDelegate> delegate) : delegate_(std::move(delegate)) {
    sharedApplication() = this;
}

Application::~Application() {
    // A newer Application may have taken the slot, which must then stay.
    if (sharedApplication() == this) sharedApplication() = nullptr;
}

// The window is not owned, and launch() uses the pointer, so it must be valid then or null.
void Application::setKeyWindow(Window* window) {
    keyWindow_ = window;
}

void Application::post(const char* name) {
    foundation::NotificationCenter::defaultCenter().post(name, this);
}

void Application::launch(const LaunchOptions& options) {
    if (launched_) return;
    // Set before the callbacks, so a launch() called from one of them returns at once.
    launched_ = true;
    if (delegate_) {
        delegate_->willFinishLaunching(*this, options);
        delegate_->didFinishLaunching(*this, options);
    }
    becomeActive();
    // Read last because the delegate may set the key window during the launch callbacks.
    if (keyWindow_) keyWindow_->finishAppearance();
}

bool Application::openURL(const std::string& url) {
    return delegate_ ? delegate_->openURL(*this, url) : false;
}

void Application::becomeActive() {
    state_ = ApplicationState::active;
    if (delegate_) delegate_->didBecomeActive(*this);
    post(didBecomeActiveNotification);
}

// Does nothing unless active, so a second minimise sends no second round of callbacks.
void Application::enterBackground() {
    if (state_ != ApplicationState::active || terminated_) return;
    state_ = ApplicationState::inactive;
    if (delegate_) delegate_->willResignActive(*this);
    post(willResignActiveNotification);
    state_ = ApplicationState::background;
    if (delegate_) delegate_->didEnterBackground(*this);
    post(didEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (state_ != ApplicationState::background || terminated_) return;
    state_ = ApplicationState::inactive;
    if (delegate_) delegate_->willEnterForeground(*this);
    post(willEnterForegroundNotification);
    becomeActive();
}

void Application::terminate() {
    if (terminated_) return;
    // Must come before the flag is set, since enterBackground() returns early once terminated_ is
    // true. From the inactive state it does nothing, and will-terminate follows directly.
    enterBackground();
    terminated_ = true;
    if (delegate_) delegate_->willTerminate(*this);
    post(willTerminateNotification);
}

void Application::setIdleTimerDisabled(bool disabled) {
    idleTimerDisabled_ = disabled;
    if (inhibitor_) inhibitor_->inhibit(disabled);
}

void Application::setScreenSaverInhibitor(std::unique_ptr<ScreenSaverInhibitor> inhibitor) {
    // The assignment destroys the previous inhibitor, and the D-Bus one then releases its hold.
    // The new one takes over below if the flag is already on.
    inhibitor_ = std::move(inhibitor);
    if (inhibitor_ && idleTimerDisabled_) inhibitor_->inhibit(true);
}

} // namespace ui
