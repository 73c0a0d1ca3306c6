// A left click on the viewfinder of the running camera screen (threaded
// scheduler, three-lens phone) until the focus marker is placed, its region
// repainted and the simulated device's focus point of interest set; beside
// a baseline of the same run: the same click on a bare view with one tap
// recogniser whose action sets that device's point on the serial queue
// (lock, set, unlock) and repaints a 90 by 90 view. Median and p99.

#include "controls/GestureRecognizerView.h"
#include "core/CameraController.h"
#include "core/SharedQueues.h"
#include "platform/capture/DeviceProfile.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/ui/Application.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/QtMainLoop.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "screen/AppDelegate.h"
#include "screen/ViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

// With the 0.4 second pause after each click, 60 rounds take at least 24 seconds for each of the
// two measurements.
constexpr int rounds = 60;

class PaintCounter : public QObject {
public:
    std::atomic<int> paints{0};
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Keeps the event loop running for at least this long. processEvents returns as soon as nothing is
// pending, so the loop spins instead of sleeping; 5 ms is the limit for one pass.
void pump(double seconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Compares with a small tolerance because the two points may come from separate floating-point
// calculations.
bool near(Point a, Point b) {
    return std::abs(a.x - b.x) < 1e-6 && std::abs(a.y - b.y) < 1e-6;
}

struct Figures {
    double median = 0;
    double p99 = 0;
};

/// Clicks `target` at two spots in turn (far enough apart and slow enough
/// not to make a double tap) and times each click until `done` holds.
Figures measure(QWidget* target, QPointF a, QPointF b, const std::function<bool(QPointF)>& done) {
    std::vector<double> samples;
    // windowHandle() is null until the top-level widget has a native window, so the target must
    // have been shown before this is called.
    QWindow* window = target->window()->windowHandle();
    for (int i = 0; i < rounds; ++i) {
        // Round 0 clicks b, round 1 clicks a, and so on. Because the spot changes each time, the
        // position left by the previous click can't satisfy `done`.
        const QPointF at = i % 2 ? a : b;
        const QPoint inWindow = target->mapTo(target->window(), at.toPoint());
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseClick(window, Qt::LeftButton, {}, inWindow);
        // There is no time limit, so `done` must come true for each click in the end.
        while (!done(at))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Runs after the sample is stored, so the pause between clicks is not part of any figure.
        pump(0.4);
    }
    std::sort(samples.begin(), samples.end());
    // With 60 sorted samples the median is index 30 and p99 is index 60 * 99 / 100 = 59, the last
    // one, so p99 here is the slowest click.
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string home = (std::filesystem::temp_directory_path() / "vantorelle-bench-XXXXXX").string();
    if (!mkdtemp(home.data())) return 1;
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_PICTURES_DIR", "VANTORELLE_PHOTO_LIBRARY"})
        setenv(name, home.c_str(), 1);
    QApplication qtApplication(argc, argv);
    ui::installQtMainLoop();

    std::string error;
    auto profile =
        capture::DeviceProfile::load(capture::DeviceProfile::directory() / "three-lens-phone.json", &error);
    if (!profile) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The registry gets the profile before the environment is asked for the active one, and both
    // come before launch builds the screen.
    capture::DeviceRegistry::shared().useProfile(*profile);
    ui::DeviceEnvironment::current().useActiveProfile();

    auto delegate = std::make_shared<AppDelegate>();
    ui::Application application(delegate);
    application.launch({});
    // Lets the launch work run on the event loop before the screen's parts and its capture device
    // are looked up.
    pump(2.0);
    auto screen =
        std::dynamic_pointer_cast<ViewController>(delegate->navigationController->viewControllers().front());
    UIController& ui = *screen->uiController;
    GestureRecognizerView& gestures = *ui.gestureRecognizerView;
    const auto camera = screen->cameraController();
    const capture::CaptureDevicePtr device = camera->captureDevice.value();
    if (!device) {
        std::fprintf(stderr, "no camera device\n");
        return 1;
    }
    const QRectF r = gestures.activeRect();
    // Rounded to whole points because the click is sent at an integer position while `done`
    // compares the marker's centre exactly. With a left edge of 0 and a width of 393, for example,
    // 117.9 becomes 118.
    const QPointF a = QPointF(std::round(r.left() + r.width() * 0.3), std::round(r.top() + r.height() * 0.3));
    const QPointF b = QPointF(std::round(r.left() + r.width() * 0.7), std::round(r.top() + r.height() * 0.6));

    PaintCounter markerPaints;
    ui.focusArea->installEventFilter(&markerPaints);
    int paintsBefore = 0;
    // A click counts as finished only when the marker's centre is on it, the marker has been
    // painted since the count last accepted, and the device holds the matching point. The count is
    // stored only on success, so a failed check can be repeated freely.
    const Figures screenFigures = measure(&gestures, a, b, [&](QPointF at) {
        if (ui.focusArea->center() != at) return false;
        if (markerPaints.paints == paintsBefore) return false;
        // The expected point comes from the screen's own conversion; when that gives no value the
        // click is not finished.
        const auto expected = ui.viewPointToDevicePoint(at);
        if (!expected || !near(device->focusPointOfInterest(), *expected)) return false;
        paintsBefore = markerPaints.paints;
        return true;
    });

    // Baseline: a bare view, one tap recogniser, the same device.
    auto* bare = ui::make<ui::View>();
    // As large as the screen's window, so both measurements click a and b in windows of equal
    // size.
    bare->setFrame(QRectF(QPointF(0, 0), ui.window()->size()));
    auto* marker = ui::make<ui::View>();
    marker->setBackgroundColor(Qt::blue);
    marker->setBoundsSize({90, 90});
    bare->addSubview(marker);
    PaintCounter barePaints;
    marker->installEventFilter(&barePaints);
    // Raised on the serial queue and read on the main thread, hence atomic.
    std::atomic<int> sets{0};
    auto* tap = new ui::TapGestureRecognizer([&](ui::GestureRecognizer& recognizer) {
        const QPointF at = recognizer.location(bare);
        marker->setCenter(at);
        marker->update();
        // Turns a view position into a device point from 0 to 1 with the axes swapped: the top
        // left corner gives (0, 1), the top right (0, 0) and the bottom left (1, 1).
        const Point point{at.y() / bare->height(), 1 - at.x() / bare->width()};
        // The device pointer and the point are captured by value because the job runs after the
        // tap action may have returned; `sets` is a local of main and is captured by reference.
        serialQueue()->async([device, point, &sets] {
            if (!device->lockForConfiguration()) return;
            device->setFocusPointOfInterest(point);
            device->unlockForConfiguration();
            // Raised after the unlock, so a changed count tells the main thread that the device's
            // point is set and the lock released. A failed lock leaves it unchanged.
            ++sets;
        });
    });
    bare->addGestureRecognizer(tap);
    bare->show();
    if (!QTest::qWaitForWindowExposed(bare)) return 1;
    pump(0.5);
    int bareBefore = 0;
    int setsBefore = 0;
    const Figures baseFigures = measure(bare, a, b, [&](QPointF at) {
        if (marker->center() != at || barePaints.paints == bareBefore || sets == setsBefore) return false;
        // Must stay the same formula as in the tap action, or the baseline never finishes.
        const Point expected{at.y() / bare->height(), 1 - at.x() / bare->width()};
        if (!near(device->focusPointOfInterest(), expected)) return false;
        bareBefore = barePaints.paints;
        setsBefore = sets;
        return true;
    });

    std::printf("viewfinder click to marker, repaint and focus point: median %.3f ms, p99 %.3f ms\n",
                screenFigures.median, screenFigures.p99);
    std::printf("bare view click to repaint and device point:        median %.3f ms, p99 %.3f ms\n",
                baseFigures.median, baseFigures.p99);
    // The verdicts are only printed; the exit code is 0 whether or not the targets are met.
    std::printf("ratio of medians %.2f (target within 2), p99 %s 16.7 ms\n",
                screenFigures.median / baseFigures.median, screenFigures.p99 < 16.7 ? "under" : "NOT under");
    // A window of its own, deleted here while the QApplication still exists.
    delete bare;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
