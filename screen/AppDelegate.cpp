/*
 * Connects the application's events to the camera screen. URLs pass through handleURL, which cuts
 * out the host, looks for a camera side in it and keeps the result in cameraToStart. Launching
 * builds the window around a navigation controller with a ViewController at its root, then
 * activates the watch session if there is one. A watch message is answered at once, and its action
 * is queued to the main queue, where performWatchAction looks up the screen on top and acts only
 * if the camera is running.
 */
#include "screen/AppDelegate.h"

#include "core/CameraController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PrintableText.h"
#include "screen/ViewController.h"

#include <QColor>

#include <cstdio>
#include <sstream>
#include <vector>

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
    // The screens go before the window that shows them.
    navigationController.reset();
    window.reset();
}

// Null when there is no application yet or its delegate is of another type.
AppDelegate* AppDelegate::shared() {
    auto* application = ui::Application::shared();
    return application ? dynamic_cast<AppDelegate*>(application->delegate()) : nullptr;
}

std::optional<std::string> AppDelegate::hostOf(const std::string& url) {
    // scheme ":" "//" [userinfo "@"] host [":" port] ...; parsed by hand
    // because URL classes lowercase the host.
    const auto colon = url.find(':');
    // A colon at the very end is fine here: compare may start at the string's length and then
    // finds no "//".
    if (colon == std::string::npos || url.compare(colon + 1, 2, "//") != 0) return std::nullopt;
    const std::size_t start = colon + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (const auto port = authority.rfind(':');
        port != std::string::npos && authority.find(']') == std::string::npos)
        authority.erase(port);
    if (authority.empty()) return std::nullopt;
    return authority;
}

std::optional<CameraType> AppDelegate::requestedCamera(const std::string& host) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(host);
    while (std::getline(stream, part, '.'))
        if (!part.empty()) parts.push_back(part);
    // The first "mode" decides and the search ends there: "a.mode..photo" gives the back camera,
    // but "mode.x.mode.photo" gives nothing.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] != "mode") continue;
        if (i + 1 >= parts.size()) return std::nullopt;
        if (parts[i + 1] == "photo") return CameraType::back;
        if (parts[i + 1] == "selfie") return CameraType::front;
        return std::nullopt;
    }
    return std::nullopt;
}

void AppDelegate::handleURL(const std::string& url) {
    const auto host = hostOf(url);
    if (!host) return;
    // A URL that names no camera leaves an earlier request in place.
    if (const auto camera = requestedCamera(*host)) cameraToStart = camera;
}

bool AppDelegate::willFinishLaunching(ui::Application&, const ui::LaunchOptions& options) {
    if (options.url) handleURL(*options.url);
    return true;
}

bool AppDelegate::didFinishLaunching(ui::Application&, const ui::LaunchOptions&) {
    window = std::make_unique<ui::Window>();
    auto root = std::make_shared<ViewController>();
    navigationController = std::make_shared<ui::NavigationController>(root);
    navigationController->setDarkInterfaceStyle(true);
    navigationController->setBarTintColor(Qt::white);
    window->setRootViewController(navigationController);
    window->makeKeyAndVisible();
    if (watch::WatchSession::isSupported()) {
        if (auto session = watch::WatchSession::defaultSession()) {
            // weak_from_this yields a usable pointer only while a shared_ptr owns this delegate.
            session->setDelegate(weak_from_this());
            session->activate();
        }
    }
    return true;
}

bool AppDelegate::openURL(ui::Application&, const std::string& url) {
    handleURL(url);
    return true;
}

void AppDelegate::sessionDidReceiveMessage(watch::WatchSession&, const foundation::Dictionary& message,
                                           ReplyHandler reply) {
    // The reply comes before any check, so a message without a string action is answered too.
    reply({});
    const auto it = message.find("action");
    if (it == message.end() || !it->second.ifString()) return;
    if (closing_.load()) {
        std::fprintf(stderr, "vantorelle: the remote's \"%s\" came as the program quits; not done\n",
                     foundation::printableText(*it->second.ifString(), 64).c_str());
        return;
    }
    // The queued block holds a weak pointer, so it does not keep the delegate alive, and its own
    // copy of the action, since the message is only borrowed for this call.
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    dispatch::mainQueue()->async([weak, action = *it->second.ifString()] {
        if (auto strong = weak.lock()) strong->performWatchAction(action);
    });
}

void AppDelegate::sessionDidDeactivate(watch::WatchSession& session) {
    if (auto s = watch::WatchSession::defaultSession()) s->activate();
}

// Null without a window, when its root is not a navigation controller, or when the top screen is
// not a ViewController.
std::shared_ptr<ViewController> AppDelegate::cameraScreen() const {
    if (!window) return nullptr;
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    if (!nav) return nullptr;
    return std::dynamic_pointer_cast<ViewController>(nav->topViewController());
}

// The screen's state is read when the queued action runs, not when the message arrived, so a pause
// in between drops the action. Unknown actions do nothing.
void AppDelegate::performWatchAction(const std::string& action) {
    const auto screen = cameraScreen();
    // Another screen on top, or the camera stopped: nothing to press.
    if (!screen || !screen->isActive.value() || screen->isPaused.value()) return;
    if (action == "capture")
        screen->cameraController()->shutterPressed();
    else if (action == "switch_camera")
        screen->switchCamera();
}
