/*
 * Builds the whole application around each test and takes it down again. SetUp puts stored
 * settings, device profile and watch session in place before the delegate and application exist;
 * launch then creates the screen that the accessors reach through the navigation controller.
 * Settings, default session and the two factories outlive a test, so they are reset here.
 */
#include "ScreenTestSupport.h"

#include "core/SettingsData.h"
#include "platform/capture/DeviceProfile.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/photos/PhotoLibrary.h"

void ScreenFixture::SetUp() {
    // The settings store lives for the process: every test starts from the
    // defaults, whatever an earlier one chose (a RAW format, say, turns the
    // zoom slider off).
    auto& defaults = foundation::UserDefaults::standard();
    for (const std::string& key : SettingsData::loadedKeys())
        defaults.removeObject(key);
    for (const char* key : {"externalLens", "focusingMode"})
        defaults.removeObject(key);
    // Loading has to follow the removals, or the shared settings would keep an earlier test's
    // values.
    sharedSettings()->load();

    std::string error;
    auto profile =
        capture::DeviceProfile::load(capture::DeviceProfile::directory() / "three-lens-phone.json", &error);
    ASSERT_TRUE(profile) << error;
    capture::DeviceRegistry::shared().useProfile(*profile);
    watch::WatchSession::setDefaultSession(watchSession);
    delegate = std::make_shared<AppDelegate>();
    application = std::make_unique<ui::Application>(delegate);
}

void ScreenFixture::TearDown() {
    // The delegate is still null if SetUp stopped at the profile assertion, since TearDown runs
    // even then.
    if (delegate && delegate->window) delegate->window->closeNow();
    drain();
    application.reset();
    delegate.reset();
    drain();
    ViewController::setSettingsFactory({});
    ViewController::setPhotoReviewFactory({});
    watch::WatchSession::setDefaultSession(nullptr);
}

void ScreenFixture::launch(std::optional<std::string> url) {
    ui::LaunchOptions options;
    options.url = std::move(url);
    application->launch(options);
    drain();
}

// Takes the bottom of the navigation stack, so it finds the camera screen even under a pushed one.
// Call it only after launch.
std::shared_ptr<ViewController> ScreenFixture::screenPtr() const {
    return std::dynamic_pointer_cast<ViewController>(
        delegate->navigationController->viewControllers().front());
}

ViewController& ScreenFixture::screen() const {
    return *screenPtr();
}

void ScreenFixture::pushOther() {
    nav().pushViewController(std::make_shared<OtherScreen>(), true);
    advance(1);
}

void ScreenFixture::popOther() {
    nav().popViewController(true);
    advance(1);
}
