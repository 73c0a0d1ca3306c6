// The vantorelle program: the camera screen in a window the size of the
// device profile's screen, over the simulated camera.

#include "app/InstanceLink.h"
#include "app/KeyboardDevice.h"
#include "app/ProgramOptions.h"
#include "core/CameraController.h"
#include "core/SharedQueues.h"
#include "MediaBrowser/PhotoReviewRegistration.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/capture/PhotoRenderHold.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/StandardStreams.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/internal/HeicEncoderHelper.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/sensors/qt/QtSensorBackends.h"
#include "platform/ui/Application.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/PhotoLibraryDialogs.h"
#include "platform/ui/QtMainLoop.h"
#include "platform/ui/ScreenFit.h"
#include "platform/watch/WatchSession.h"
#include "screen/AppDelegate.h"
#include "screen/ViewController.h"
#include "settings/SettingsScreen.h"
#include "widget/VantorelleIntent.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kNoDisplay = "vantorelle: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n";
// How long a quit waits for the photos still being made and saved: a burst
// of large HEIC photos takes a few seconds each.
constexpr int kPhotoWaitMilliseconds = 60000;
// How long a quit that gave up on photos waits for the library's close.
constexpr int kLibraryCloseMilliseconds = 10000;

int signalPipe[2] = {-1, -1};

/// The quit's wait for photos: VANTORELLE_QUIT_PHOTO_WAIT, in seconds, sets
/// another (tests shorten it).
int photoWaitMilliseconds() {
    static const int wait = [] {
        const char* value = std::getenv("VANTORELLE_QUIT_PHOTO_WAIT");
        if (!value || !*value) return kPhotoWaitMilliseconds;
        char* end = nullptr;
        const double seconds = std::strtod(value, &end);
        if (*end != '\0' || !(seconds > 0 && seconds <= 3600)) return kPhotoWaitMilliseconds;
        return static_cast<int>(seconds * 1000);
    }();
    return wait;
}

/// One turn of the loop while the quit waits: queued work runs, input waits.
void turnWhileQuitting() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    QThread::msleep(5);
}

/// Waits (at most photoWaitMilliseconds) for the photos pressed for so far
/// to be saved; how many are still being made when it gives up. A press
/// reaches the camera's queue through the main queue and counts as a photo
/// in flight only once that queue has run it, so the wait ends only when two
/// round trips through both queues in a row find no photo in flight. Input
/// waits meanwhile; it is not acted on.
std::size_t finishPhotos(CameraController& camera) {
    QElapsedTimer waited;
    waited.start();
    const int limit = photoWaitMilliseconds();
    auto timeLeft = [&] { return waited.elapsed() < limit; };
    bool said = false;
    for (int quietRounds = 0; quietRounds < 2 && timeLeft();) {
        auto through = std::make_shared<std::atomic<bool>>(false);
        serialQueue()->async([through] { through->store(true); });
        while (!through->load() && timeLeft())
            turnWhileQuitting();
        const std::size_t inFlight = camera.captureDelegateCount();
        if (inFlight == 0) {
            ++quietRounds;
            continue;
        }
        quietRounds = 0;
        if (!std::exchange(said, true))
            std::fprintf(stderr, "vantorelle: saving %zu photo%s before quitting\n", inFlight,
                         inFlight == 1 ? "" : "s");
        while (camera.captureDelegateCount() > 0 && timeLeft())
            turnWhileQuitting();
    }
    return camera.captureDelegateCount();
}

/// Closes the program's photo library while renders given up on may still
/// reach it: none of them files a photo from here, and the next start finds
/// the library closed clean. The loop turns meanwhile, as a filing in
/// progress may wait on the main queue (a question being dismissed).
void closeLibraryUnderRenders() {
    auto closed = std::make_shared<std::atomic<bool>>(false);
    dispatch::globalQueue()->async([closed] {
        photos::PhotoLibrary::closeShared();
        closed->store(true);
    });
    QElapsedTimer waited;
    waited.start();
    while (!closed->load() && waited.elapsed() < kLibraryCloseMilliseconds)
        turnWhileQuitting();
    if (!closed->load())
        std::fprintf(stderr,
                     "vantorelle: the photo library did not close within %d s; its next opening checks it\n",
                     kLibraryCloseMilliseconds / 1000);
}

/// The end of a quit that gave up on photos still being made. Their renders
/// run on, on threads of their own, so nothing they use is torn down: what
/// an ordinary end gives is done here by hand (the library was closed while
/// the loop still turned), and the process ends without the teardown of
/// its objects.
[[noreturn]] void endWithPhotosInFlight(int status, std::size_t unsaved, InstanceLink& link) {
    // The last word on changes a write could not save, as an ordinary exit gives it.
    if (!foundation::UserDefaults::standard().synchronize())
        std::fputs("vantorelle: user defaults not saved at the end; their last changes are lost\n", stderr);
    if (auto session = watch::WatchSession::defaultSession()) session->invalidate();
    link.close();
    image::internal::HeicEncoderService::shared().endHelpers();
    std::fprintf(stderr, "vantorelle: %zu photo%s not saved: still being made after %g s of quitting\n",
                 unsaved, unsaved == 1 ? " is" : "s are", photoWaitMilliseconds() / 1000.0);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

// Qt ends the process when no platform plugin starts; say it our way.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplay, stderr);
        std::_Exit(2);
    }
    if (type == QtWarningMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

bool hasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        const std::string p = platform;
        if (p.rfind("xcb", 0) == 0) return std::getenv("DISPLAY") && *std::getenv("DISPLAY");
        if (p.rfind("wayland", 0) == 0)
            return std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY");
        return true;
    }
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

/// Writes the PNG under a temporary name of its own (made anew, never an
/// existing file or link) and renames it into place.
bool writePNG(const QImage& image, const std::string& path) {
    QSaveFile file(QString::fromStdString(path));
    QString error;
    if (file.open(QIODevice::WriteOnly)) {
        QImageWriter writer(&file, "png");
        if (!writer.write(image)) error = writer.errorString();
        if (error.isEmpty() && !file.commit()) error = file.errorString();
    } else {
        error = file.errorString();
    }
    if (error.isEmpty()) return true;
    file.cancelWriting();
    std::fprintf(stderr, "vantorelle: %s: %s\n", path.c_str(), error.toLocal8Bit().constData());
    return false;
}

QImage grabWindow(QWidget& window) {
    // A window scaled to fit its screen is still shot at the device's size.
    if (window.graphicsProxyWidget()) return ui::renderAtPointSize(window);
    // Under X the screen itself, so what the window system shows is checked.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (QScreen* screen = window.screen()) {
            const QPixmap shot = screen->grabWindow(window.winId());
            if (!shot.isNull()) return shot.toImage();
        }
    }
    return window.grab().toImage();
}

/// Fires once the viewfinder's first frame has been painted.
class FirstFrameWatcher : public QObject {
public:
    FirstFrameWatcher(RenderingController* view, std::function<void()> done)
        : view_(view), done_(std::move(done)) {
        view_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // A paint while the viewfinder still waits faded out shows no frame.
        if (event->type() == QEvent::Paint && done_ && view_->showsFrame()) {
            auto done = std::move(done_);
            done_ = nullptr;
            QMetaObject::invokeMethod(
                this, [done] { done(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(object, event);
    }

private:
    RenderingController* view_;
    std::function<void()> done_;
};

} // namespace

int main(int argc, char** argv) try {
    // Before anything is opened: no file of ours takes the number of a closed stdout or stderr.
    foundation::openClosedStandardStreams();
    // A write to a closed pipe (a reader such as `head` that left) fails and
    // is dropped; it must not end the program with photos in flight.
    std::signal(SIGPIPE, SIG_IGN);
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = ProgramOptions::parse(arguments);
    if (!parsed.options) {
        std::fprintf(stderr, "vantorelle: %s\n%s", parsed.error.c_str(), ProgramOptions::usage().c_str());
        return 2;
    }
    const ProgramOptions options = *parsed.options;
    if (options.help) {
        std::fputs(ProgramOptions::usage().c_str(), stdout);
        return 0;
    }
    if (options.listIntents) {
        // The same intent type as the widget extension's: the system may run
        // it in either.
        std::printf("%s\n", widgetkit::describeIntent(VantorelleIntent()).c_str());
        return 0;
    }

    std::string folderNote;
    InstanceLink link(watch::WatchSession::defaultSocketPath(&folderNote).parent_path());
    if (!folderNote.empty()) std::fprintf(stderr, "vantorelle: %s\n", folderNote.c_str());
    const auto role = link.acquire();
    if (role == InstanceLink::Role::later) return link.forward(options.url);

    if (!hasDisplay()) {
        std::fputs(kNoDisplay, stderr);
        return 2;
    }
    qInstallMessageHandler(messageHandler);
    QApplication qtApplication(argc, argv);
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationName(QStringLiteral("Vantorelle"));
    QApplication::setDesktopFileName(QStringLiteral("com.merrowfield.vantorelle"));

    ui::installQtMainLoop();
    sensors::installQtSensorBackends();
    capture::DeviceRegistry::shared().configure(argc, argv);
    ui::DeviceEnvironment::current().useActiveProfile();

    auto prompt = std::make_shared<ui::PhotoLibraryDialogs>();
    if (auto library = photos::PhotoLibrary::shared()) library->setPrompt(prompt);

    registerPhotoReview();
    registerSettingsScreen();

    auto delegate = std::make_shared<AppDelegate>();
    ui::Application application(delegate);
    application.setScreenSaverInhibitor(ui::ScreenSaverInhibitor::sessionBus());

    ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // The camera screen: the navigation stack's root.
    auto rootScreen = [delegate]() -> std::shared_ptr<ViewController> {
        if (!delegate->navigationController || delegate->navigationController->viewControllers().empty())
            return nullptr;
        return std::dynamic_pointer_cast<ViewController>(
            delegate->navigationController->viewControllers().front());
    };
    bool quitting = false;
    std::size_t photosGivenUp = 0;
    std::function<void()> finishQuit = [&] {
        // A quit that came while a question was up runs inside that
        // question's own loop, which cannot end (nor the question be
        // answered) until the quit returns: finish once it has unwound.
        if (QThread::currentThread()->loopLevel() > 1) {
            QTimer::singleShot(0, &qtApplication, finishQuit);
            return;
        }
        if (auto root = rootScreen()) photosGivenUp = finishPhotos(*root->cameraController());
        if (photosGivenUp > 0) {
            capture::releaseHeldPhotoRender();
            closeLibraryUnderRenders();
        }
        if (const std::size_t left = prompt->unansweredAccessQuestions(); left > 0)
            std::fprintf(
                stderr, "vantorelle: %zu photo%s not saved: the library's access question was not answered\n",
                left, left == 1 ? " is" : "s are");
        application.terminate();
        // exit, not quit: quit asks the window, which would ask us again.
        QCoreApplication::exit(0);
    };
    auto quit = [&] {
        if (quitting) return;
        quitting = true;
        // No question waits for an answer while photos finish.
        prompt->dismissAll();
        // A remote's press from now on is not taken, and neither is input.
        delegate->beginClosing();
        finishQuit();
    };
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        quit();
    });

    ui::LaunchOptions launch;
    launch.url = options.url;
    application.launch(launch);
    ui::Window* window = delegate->window.get();
    window->setCloseRequestHandler(quit);

    KeyboardDevice keyboard(*window, [delegate] { return delegate->cameraScreen() != nullptr; });

    if (role == InstanceLink::Role::first) {
        link.listen([&application, window](const std::optional<std::string>& url) {
            window->bringToFront();
            if (!url) return;
            // As when the phone's widget opens the app: out to the background,
            // the URL, and back.
            application.enterBackground();
            application.openURL(*url);
            application.enterForeground();
        });
    }

    auto root = rootScreen();
    // With a screenshot asked for too, the quit waits until it is written.
    const bool quitAfterScreenshot = options.screenshot && options.quitAfterFirstFrame;
    // The screenshot waits for the fade-in and for a frame painted in the
    // viewfinder, whichever comes last; either alone can give a black picture.
    std::unique_ptr<FirstFrameWatcher> screenshotFrame;
    if (options.screenshot) {
        auto shoot = [window, path = *options.screenshot, pending = std::make_shared<int>(2),
                      quitAfterScreenshot, &quit] {
            if (--*pending != 0) return;
            // One more turn of the loop so the faded-in frame is on screen.
            QMetaObject::invokeMethod(
                window,
                [window, path, quitAfterScreenshot, &quit] {
                    if (writePNG(grabWindow(*window), path)) std::printf("screenshot: %s\n", path.c_str());
                    std::fflush(stdout);
                    if (quitAfterScreenshot) quit();
                },
                Qt::QueuedConnection);
        };
        root->uiController->setViewfinderShownObserver([shoot, taken = false]() mutable {
            if (!std::exchange(taken, true)) shoot();
        });
        screenshotFrame = std::make_unique<FirstFrameWatcher>(root->uiController->renderingController, shoot);
    }
    std::unique_ptr<FirstFrameWatcher> firstFrame;
    if (options.quitAfterFirstFrame) {
        firstFrame = std::make_unique<FirstFrameWatcher>(root->uiController->renderingController, [&] {
            std::printf("first frame: %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            if (!quitAfterScreenshot) quit();
        });
    }

    const int status = QApplication::exec();
    // Renders still running use what the objects' teardown would take away.
    if (photosGivenUp > 0) endWithPhotosInFlight(status, photosGivenUp, link);
    // No frame or device work may run into the views as they go.
    if (auto screen = rootScreen()) screen->cameraController()->videoSession->stopRunning();
    serialQueue()->sync([] {});
    videoQueue()->sync([] {});
    foundation::UserDefaults::standard().synchronize();
    if (auto session = watch::WatchSession::defaultSession()) session->invalidate();
    link.close();
    image::internal::HeicEncoderService::shared().endHelpers();
    window->closeNow();
    return status;
} catch (const std::filesystem::filesystem_error& e) {
    // No start ends in an abort over a folder it could not look at.
    std::fprintf(stderr, "vantorelle: %s\n", e.what());
    return 1;
}
