#pragma once
// The application object: the Qt event loop, the application delegate and
// the life-cycle states the camera code follows.
//
// States follow the program's one window: active while it is shown and not
// minimised. Minimising runs will-resign-active and entered-background;
// restoring runs will-enter-foreground and became-active. Keyboard focus is
// no state. Launch: will-finish, did-finish (the delegate makes the window
// key and visible: did-load, will-appear), became-active, then the window's
// did-appear. Each state change calls the delegate, then posts its
// notification on the default notification centre.
//
// Main thread only.

#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {

class Application;
class Window;

/// Holds the desktop's screen saver off while inhibit(true) is in force.
class ScreenSaverInhibitor {
public:
    virtual ~ScreenSaverInhibitor() = default;
    virtual void inhibit(bool on) = 0;
    /// org.freedesktop.ScreenSaver on the session bus; null without a bus.
    static std::unique_ptr<ScreenSaverInhibitor> sessionBus();
};

/// What the program was started with.
struct LaunchOptions {
    /// The URL given on the command line, as typed.
    std::optional<std::string> url;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool willFinishLaunching(Application& application, const LaunchOptions& options) { return true; }
    virtual bool didFinishLaunching(Application& application, const LaunchOptions& options) { return true; }
    virtual bool openURL(Application& application, const std::string& url) { return true; }
    virtual void willResignActive(Application& application) {}
    virtual void didEnterBackground(Application& application) {}
    virtual void willEnterForeground(Application& application) {}
    virtual void didBecomeActive(Application& application) {}
    virtual void willTerminate(Application& application) {}
};

enum class ApplicationState { inactive, active, background };

class Application {
public:
    static constexpr const char* didBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
    static constexpr const char* willResignActiveNotification = "UIApplicationWillResignActiveNotification";
    static constexpr const char* didEnterBackgroundNotification =
        "UIApplicationDidEnterBackgroundNotification";
    static constexpr const char* willEnterForegroundNotification =
        "UIApplicationWillEnterForegroundNotification";
    static constexpr const char* willTerminateNotification = "UIApplicationWillTerminateNotification";

    /// The one application of the process, or null before it is made.
    static Application* shared();

    explicit Application(std::shared_ptr<ApplicationDelegate> delegate);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    ApplicationDelegate* delegate() const { return delegate_.get(); }
    std::shared_ptr<ApplicationDelegate> sharedDelegate() const { return delegate_; }
    ApplicationState state() const { return state_; }

    /// The window made key last (the delegate's window), or null.
    Window* keyWindow() const { return keyWindow_; }
    void setKeyWindow(Window* window);

    /// Will-finish, did-finish, became-active, did-appear.
    void launch(const LaunchOptions& options);
    /// The open-URL callback; the delegate's answer.
    bool openURL(const std::string& url);

    /// The window was minimised (active to background) or restored.
    void enterBackground();
    void enterForeground();
    /// Background (when not already), then will-terminate. Runs once.
    void terminate();
    bool isTerminating() const { return terminated_; }

    /// While true the screen saver is held off, through the back end the
    /// program installs (the desktop's screen saver over the session bus);
    /// without one the flag is only kept.
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled);
    void setScreenSaverInhibitor(std::unique_ptr<ScreenSaverInhibitor> inhibitor);

private:
    void post(const char* name);
    void becomeActive();

    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::inactive;
    Window* keyWindow_ = nullptr;
    bool launched_ = false;
    bool terminated_ = false;
    bool idleTimerDisabled_ = false;
    std::unique_ptr<ScreenSaverInhibitor> inhibitor_;
};

} // namespace ui
