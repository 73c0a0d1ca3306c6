#pragma once
// The application delegate: makes the window and the navigation stack with
// the camera screen at its root, turns the widget's URLs into a requested
// camera side, and turns a paired remote's messages into shutter presses and
// camera switches.
//
// Main queue, except the watch messages, which arrive on the watch
// session's queue and are answered there.

#include "core/CameraType.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/watch/WatchSession.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class ViewController;

class AppDelegate : public ui::ApplicationDelegate,
                    public watch::WatchSessionDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    AppDelegate();
    ~AppDelegate() override;

    /// The application's delegate as an AppDelegate, or null.
    static AppDelegate* shared();

    std::unique_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> navigationController;
    std::optional<CameraType> cameraToStart;

    /// The camera side in a URL's host: "mode" followed by "photo" (back) or
    /// "selfie" (front), parts split at "." with empty parts dropped; exact
    /// and case-sensitive. Nothing for any other host.
    static std::optional<CameraType> requestedCamera(const std::string& host);
    /// The host of a URL as written (not lowercased); nothing without one.
    static std::optional<std::string> hostOf(const std::string& url);
    void handleURL(const std::string& url);

    /// The watch action on the camera screen (main queue).
    void performWatchAction(const std::string& action);
    /// The root view controller while it is on top, or null.
    std::shared_ptr<ViewController> cameraScreen() const;
    /// From now on the program is quitting: a remote's message that comes
    /// later is answered but not acted on, and said so, rather than taken
    /// as a press that the quit could cut short.
    void beginClosing() { closing_.store(true); }

    // ui::ApplicationDelegate
    bool willFinishLaunching(ui::Application& application, const ui::LaunchOptions& options) override;
    bool didFinishLaunching(ui::Application& application, const ui::LaunchOptions& options) override;
    bool openURL(ui::Application& application, const std::string& url) override;

    // watch::WatchSessionDelegate
    void sessionDidReceiveMessage(watch::WatchSession& session, const foundation::Dictionary& message,
                                  ReplyHandler reply) override;
    void sessionDidDeactivate(watch::WatchSession& session) override;

private:
    std::atomic<bool> closing_{false};
};
