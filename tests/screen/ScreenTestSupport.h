#pragma once
// The camera screen as the program builds it, on the manual scheduler: an
// application with the app delegate, launched over a device profile, with a
// watch session that records what it is sent.

#include "platform/capture/DeviceRegistry.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/watch/WatchSession.h"
#include "screen/AppDelegate.h"
#include "screen/ViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

/// A session that is never activated: counts contexts and may fail them.
class RecordingWatchSession : public watch::WatchSession {
public:
    RecordingWatchSession() : watch::WatchSession("/nonexistent/watch.sock") {}
    void activate() override { ++activations; }
    bool isWatchAppInstalled() const override { return installed; }
    bool updateApplicationContext(const foundation::Dictionary& context, std::string* error) override {
        contexts.push_back(context);
        if (failWith.empty()) return true;
        if (error) *error = failWith;
        return false;
    }
    bool installed = true;
    std::string failWith;
    int activations = 0;
    std::vector<foundation::Dictionary> contexts;
};

/// A plain screen to push over the camera screen (settings, review).
class OtherScreen : public ui::ViewController {};

class ScreenFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Launches the application (options' URL optional) and drains.
    void launch(std::optional<std::string> url = std::nullopt);
    void drain() { scheduler->runUntilIdle(); }
    void advance(double seconds) { scheduler->advance(dispatch::seconds(seconds)); }

    ViewController& screen() const;
    std::shared_ptr<ViewController> screenPtr() const;
    CameraController& camera() const { return *screen().cameraController(); }
    ui::NavigationController& nav() const { return *delegate->navigationController; }
    void pushOther();
    void popOther();

    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;
    ui::ScopedDeviceEnvironment environment;
    std::shared_ptr<RecordingWatchSession> watchSession = std::make_shared<RecordingWatchSession>();
    std::shared_ptr<AppDelegate> delegate;
    std::unique_ptr<ui::Application> application;
};
