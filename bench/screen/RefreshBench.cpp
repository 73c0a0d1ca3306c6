// The interface controller's full refresh from the settings on the
// three-lens phone, beside a baseline of the same run: the same ten typed
// settings reads and four image sets on bare image views. Medians. Also
// counts the paint events of a refresh that changes nothing (should be 0).

#include "bench/Timing.h"
#include "core/SettingsData.h"
#include "platform/capture/DeviceProfile.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "screen/UIController.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Each round is one full refresh, or one full set of the baseline's reads and images.
constexpr int rounds = 2000;

template <class F> double medianMicroseconds(F&& work) {
    return benchtiming::medianMicroseconds(rounds, work);
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false lets each event go on to its widget, so counting does not change what is
    // painted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // mkdtemp writes the final name over the six X's in place, so it needs the string's own
    // writable buffer.
    std::string home = (std::filesystem::temp_directory_path() / "vantorelle-bench-XXXXXX").string();
    if (!mkdtemp(home.data())) return 1;
    // Both variables are set before QApplication and the settings store are made, so a lookup of
    // these folders finds the temporary one and not the user's.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    QApplication app(argc, argv);
    dispatch::ScopedManualScheduler scheduler;

    std::string error;
    auto profile =
        capture::DeviceProfile::load(capture::DeviceProfile::directory() / "three-lens-phone.json", &error);
    if (!profile) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The capture side and the interface get the same profile before any view is built.
    capture::DeviceRegistry::shared().useProfile(*profile);
    ui::DeviceEnvironment::current().useProfile(*profile);

    auto* window = ui::make<ui::View>();
    window->setFrame({0, 0, 393, 852});
    auto* controller = ui::make<UIController>();
    window->addSubview(controller);
    // Leaves 59 points free above and, as 852 - 59 - 734 = 59, the same below.
    controller->setFrame({0, 59, 393, 734});
    const auto store = sharedSettings();
    store->set("grid", foundation::Value(std::int64_t{2}));
    store->set("zoom", foundation::Value(true));
    controller->setSettings(store);
    window->show();
    controller->layoutIfNeeded();
    // One refresh and one pass of events come before the timing, so the rounds measure repeated
    // refreshes with settings that no longer change.
    controller->refreshControls();
    QCoreApplication::processEvents();

    const double refresh = medianMicroseconds([&](int) { controller->refreshControls(); });

    std::vector<ui::ImageView*> views;
    for (int i = 0; i < 4; ++i)
        views.push_back(ui::make<ui::ImageView>());
    const char* icons[] = {"crop-4x3", "format-heic", "timer-off", "flash-auto"};
    const char* boolKeys[] = {"histogram", "externalLensSelector", "zoom", "levels3D", "zebraPattern"};
    const char* intKeys[] = {"grid", "crop", "format", "timer", "flash"};
    // Writes to a volatile must be carried out, so the compiler can't drop the settings reads
    // whose results are otherwise unused.
    volatile std::int64_t sink = 0;
    const double baseline = medianMicroseconds([&](int) {
        for (const char* key : boolKeys)
            sink = sink + store->boolValue(key, false);
        for (const char* key : intKeys)
            sink = sink + store->integerValue(key, 1);
        for (int i = 0; i < 4; ++i)
            views[i]->setImage(ui::Image::named(icons[i]));
    });

    PaintCounter counter;
    // findChildren goes down through every level but leaves out the controller itself, so only its
    // descendants' paints are counted.
    for (QWidget* child : controller->findChildren<QWidget*>())
        child->installEventFilter(&counter);
    controller->refreshControls();
    // Qt delivers requested updates as events, so they have to be processed before the count is
    // read.
    QCoreApplication::processEvents();

    std::printf("refreshControls median: %.1f us, baseline %.1f us, ratio %.2f\n", refresh, baseline,
                refresh / baseline);
    std::printf("paint events after an unchanged refresh: %d\n", counter.paints);
    // Widgets must go while the QApplication still exists, hence the explicit deletes; the image
    // views were never added to the window and need their own.
    delete window;
    for (auto* view : views)
        delete view;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
