// Opening the settings screen to its first paint, and the user guide to its
// first page drawn, each beside pushing an empty screen and painting it in
// the same run. Medians over repeated opens on the offscreen platform.
// Goals: settings 50 ms, guide 150 ms.

#include "bench/Timing.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "settings/SettingsController.h"
#include "settings/SettingsScreen.h"
#include "settings/UserGuideController.h"

#include <QApplication>
#include <QPdfDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 30;

double medianMilliseconds(const std::function<void()>& setUp, const std::function<void()>& work) {
    return benchtiming::medianMicroseconds(
               rounds, [&](int) { work(); }, [&](int) { setUp(); }) /
           1000;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A config folder of its own: the run reads the settings store.
    std::string config = (std::filesystem::temp_directory_path() / "vantorelle-bench-XXXXXX").string();
    if (!mkdtemp(config.data())) return 1;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    QApplication app(argc, argv);
    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;

    std::shared_ptr<ui::NavigationController> nav;
    auto freshStack = [&] {
        nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        nav->view()->setFrame(QRectF(0, 0, 390, 844));
        nav->beginAppearanceTransition(true, false);
        nav->endAppearanceTransition();
        nav->view()->show();
        nav->view()->repaint();
    };
    auto pushAndPaint = [&](std::shared_ptr<ui::ViewController> screen) {
        nav->pushViewController(std::move(screen), false);
        scheduler->runUntilIdle();
        nav->view()->repaint();
    };

    const double empty =
        medianMilliseconds(freshStack, [&] { pushAndPaint(std::make_shared<ui::ViewController>()); });
    const double settings = medianMilliseconds(freshStack, [&] { pushAndPaint(makeSettingsScreen()); });

    std::shared_ptr<SettingsController> screen;
    const double guide = medianMilliseconds(
        [&] {
            freshStack();
            screen = makeSettingsScreen();
            pushAndPaint(screen);
        },
        [&] {
            screen->onUserGuidePressed();
            scheduler->runUntilIdle();
            nav->view()->repaint();
            // The page itself, as the viewer's renderer draws it.
            auto viewer = std::dynamic_pointer_cast<UserGuideController>(nav->topViewController());
            if (viewer) viewer->document()->render(0, QSize(390, 552));
        });
    if (!screen || !screen->userGuideFileURL)
        std::printf("note: no user guide built; guide figure is empty\n");

    std::printf("push an empty screen and paint:  %7.2f ms (baseline)\n", empty);
    std::printf("settings screen to first paint:  %7.2f ms (%.1fx baseline; goal 50 ms)\n", settings,
                settings / empty);
    std::printf("guide row to first page painted: %7.2f ms (%.1fx baseline; goal 150 ms)\n", guide,
                guide / empty);
    nav.reset();
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    return 0;
}
