// With the camera screen: the settings button's screen is pushed only over
// the camera, and what its rows write is what the camera reads when it
// comes back.
#include "SettingsTestSupport.h"

#include "core/SettingsData.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "screen/AppDelegate.h"
#include "settings/SettingsController.h"
#include "settings/SettingsLanguageController.h"
#include "settings/SettingsScreen.h"
#include "settings/SettingsSelectorCell.h"
#include "settings/SettingsSimpleCell.h"
#include "settings/SettingsToggleCell.h"
#include "tests/screen/ScreenTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// Runs the camera screen with the settings screen registered, so that the camera's settings button
// has something to push. The base fixture is set up first.
class CameraScreenTest : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        registerSettingsScreen();
    }
    // Null when the top of the stack is anything but the settings screen, so the tests also use it
    // to ask whether settings are showing.
    std::shared_ptr<SettingsController> top() const {
        return std::dynamic_pointer_cast<SettingsController>(nav().topViewController());
    }
    // Flips a switch as a user would: the new state is set before the action is sent, so a handler
    // that reads the switch sees the new value. The row counts within section 0 and must hold a
    // toggle cell.
    static void set(SettingsController& s, int row, bool on) {
        ui::Switch& sw =
            *dynamic_cast<SettingsToggleCell*>(s.cells[0][static_cast<std::size_t>(row)])->checkbox;
        sw.setOn(on);
        sw.sendActions(ui::ControlEvent::valueChanged);
    }
};

TEST_F(CameraScreenTest, SettingsButtonPushesOnlyOverTheCamera) {
    launch();
    screen().showSettings();
    advance(1);
    ASSERT_NE(top(), nullptr);
    // The screen holds its settings weakly, and they must be the same store the camera uses, or
    // its rows would write where the camera never reads.
    EXPECT_EQ(top()->settings.lock(), sharedSettings());
    EXPECT_EQ(nav().viewControllers().size(), 2u);
    EXPECT_FALSE(nav().isNavigationBarHidden());
    EXPECT_EQ(nav().navigationBar()->titleLabel()->text(), "Settings");
    writePicture(*nav().view(), "settings-over-camera");
    screen().showSettings();
    advance(1);
    EXPECT_EQ(nav().viewControllers().size(), 2u) << "not over the settings screen";
    top()->popView();
    advance(1);
    EXPECT_TRUE(nav().isNavigationBarHidden()) << "the camera hides the bar again";
    pushOther();
    screen().showSettings();
    advance(1);
    EXPECT_EQ(top(), nullptr);
    // The pop left the camera alone and pushOther made two, so a third screen here would mean that
    // settings were pushed over something other than the camera.
    EXPECT_EQ(nav().viewControllers().size(), 2u);
}

TEST_F(CameraScreenTest, RowsReachTheCameraWhenItComesBack) {
    launch();
    // Location starts off and the camera is refreshed, so a location manager found at the end can
    // only come from the row switched on below.
    sharedSettings()->set("location", false);
    screen().refresh();
    drain();
    ASSERT_FALSE(screen().locationController->hasLocationManager());
    screen().showSettings();
    advance(1);
    auto settings = top();
    ASSERT_NE(settings, nullptr);
    set(*settings, 3, false); // histogram
    set(*settings, 4, true);  // zoom
    set(*settings, 5, true);  // location
    auto& quality = *dynamic_cast<SettingsSelectorCell*>(settings->cells[0][9])->selector;
    quality.setSelectedSegmentIndex(4);
    quality.sendActions(ui::ControlEvent::valueChanged);
    QTest::keyClicks(settings->copyrightField()->lineEdit(), "Ana Ruiz");
    settings->popView();
    advance(1);
    drain();
    EXPECT_EQ(nav().topViewController(), screenPtr());
    const auto store = sharedSettings();
    // Each fallback differs from the expected value, so a key that was never written fails the
    // check instead of passing by default.
    EXPECT_FALSE(store->boolValue("histogram", true));
    EXPECT_TRUE(store->boolValue("zoom", false));
    EXPECT_EQ(store->integerValue("imageQuality", 0), 4);
    EXPECT_EQ(store->stringValue("copyrightText", ""), "Ana Ruiz") << "stored when the screen went";
    EXPECT_TRUE(screen().locationController->hasLocationManager()) << "the camera's refresh started location";
}

// The language screen is looked for on the window's own navigation stack, above the settings
// screen that asked for it.
TEST_F(CameraScreenTest, LanguageRowPushesOnTheWindowsStack) {
    launch();
    screen().showSettings();
    advance(1);
    auto settings = top();
    ASSERT_NE(settings, nullptr);
    dynamic_cast<SettingsSimpleCell*>(settings->cells[0][11])
        ->button->sendActions(ui::ControlEvent::touchUpInside);
    advance(1);
    EXPECT_NE(std::dynamic_pointer_cast<SettingsLanguageController>(nav().topViewController()), nullptr);
}

TEST_F(CameraScreenTest, LanguageRowDoesNothingWithoutTheAppsWindow) {
    // The settings screen on a stack of its own and the app not launched:
    // the language screen goes only on the stack of the app's window, so
    // nowhere, not on the stack the settings screen stands on.
    auto settings = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
    auto own = std::make_shared<ui::NavigationController>(settings);
    own->view()->setFrame(QRectF(0, 0, 390, 844));
    // The delegate can already be reached here, so what holds the push back is the missing window,
    // not a missing delegate.
    ASSERT_EQ(AppDelegate::shared(), delegate.get());
    ASSERT_FALSE(delegate->window) << "no window yet: not launched";
    settings->onLanguagePressed();
    advance(1);
    EXPECT_EQ(own->viewControllers().size(), 1u);
    EXPECT_EQ(own->topViewController(), settings);
}

} // namespace
