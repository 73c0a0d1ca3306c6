// vantorelle-widget-host: shows a widget extension's medium widget and its
// controls in a window, as the desktop has no home screen of its own.
//
//   vantorelle-widget-host [--os 15.6|17.0|18.0] [--app PATH] [--list]
//                          [--render DIR] [--tap X,Y|control[:N]] FOLDER
//
// FOLDER is the extension's folder or one holding VantorelleWidgetNewExtension/.
// --list prints the gallery; --render writes PNGs of the placeholder, the
// entry (with and without its link areas) and each control; --tap taps the
// widget at X,Y points or a control, both without a window. Links of the
// app's scheme go to --app PATH (the URL as its one argument) when given,
// else to the desktop's handler; the app itself is --app or "vantorelle"
// beside this program. Bad extensions end the program with status 2.

#include "platform/foundation/StandardStreams.h"
#include "platform/ui/UrlOpener.h"
#include "platform/widgetkit/ExtensionLoader.h"
#include "platform/widgetkit/WidgetHost.h"
#include "platform/widgetkit/WidgetHostWindow.h"

#include <cmath>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: vantorelle-widget-host [--os VERSION] [--app PATH] [--list] [--render DIR] "
                         "[--tap X,Y|control[:N]] FOLDER\n");
    return 64;
}

bool save(const QImage& image, const QString& path) {
    if (image.save(path)) return true;
    std::fprintf(stderr, "widget host: cannot write %s\n", path.toLocal8Bit().constData());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything is opened: no file takes the number of a closed stdout or stderr.
    foundation::openClosedStandardStreams();
    std::signal(SIGPIPE, SIG_IGN); // a write to a closed pipe fails; it does not end the host
    std::optional<std::string> os, app, render, tap, folder;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--os") {
            if (!value(os)) return usage();
        } else if (a == "--app") {
            if (!value(app)) return usage();
        } else if (a == "--render") {
            if (!value(render)) return usage();
        } else if (a == "--tap") {
            if (!value(tap)) return usage();
        } else if (a == "--list") {
            list = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (!folder) {
            folder = a;
        } else {
            return usage();
        }
    }
    if (!folder) return usage();
    auto version = widgetkit::OSVersion::parse(os.value_or("18.0"));
    if (!version) {
        std::fprintf(stderr, "widget host: --os %s is not a version\n", os->c_str());
        return 64;
    }
    auto loaded = widgetkit::loadExtension(*folder, *version);
    if (auto* error = std::get_if<std::string>(&loaded)) {
        std::fprintf(stderr, "widget host: %s\n", error->c_str());
        return 2;
    }
    auto& extension = std::get<widgetkit::LoadedExtension>(loaded);

    // The gallery needs neither a display nor Qt.
    if (list) {
        for (const std::string& line : widgetkit::galleryLines(*extension.bundle))
            std::printf("%s\n", line.c_str());
        return 0;
    }

    // Without a window the program needs no display. The choice is Qt's
    // argument, not the environment: the app a tap starts gets the
    // environment the host was given, and shows its window.
    std::vector<char*> qtArguments(argv, argv + argc);
    char platformOption[] = "-platform", offscreen[] = "offscreen";
    const char* givenPlatform = std::getenv("QT_QPA_PLATFORM");
    if ((render || tap) && (!givenPlatform || !*givenPlatform))
        qtArguments.insert(qtArguments.begin() + 1, {platformOption, offscreen});
    int qtArgc = static_cast<int>(qtArguments.size());
    qtArguments.push_back(nullptr);
    QApplication application(qtArgc, qtArguments.data());

    const QString appPath = app ? QString::fromStdString(*app)
                                : QDir(QCoreApplication::applicationDirPath()).filePath("vantorelle");
    ui::UrlOpener& opener = ui::UrlOpener::shared();
    if (app)
        opener.registerHandler("vantorelle", [appPath](const QUrl& url) {
            return QProcess::startDetached(appPath, {url.toString(QUrl::FullyEncoded)});
        });
    widgetkit::WidgetHost::Actions actions;
    actions.openUrl = [&opener](const std::string& url) {
        bool opened = false;
        opener.open(QUrl(QString::fromStdString(url), QUrl::StrictMode), [&](bool ok) { opened = ok; });
        if (!opened) std::fprintf(stderr, "widget host: cannot open %s\n", url.c_str());
        return opened;
    };
    actions.openApp = [appPath] {
        const bool started = QProcess::startDetached(appPath, {});
        if (!started)
            std::fprintf(stderr, "widget host: cannot start %s\n", appPath.toLocal8Bit().constData());
        return started;
    };
    widgetkit::WidgetHost host(extension.bundle, extension.resources, actions);

    if (render || tap) {
        const double scale = 3;
        bool ok = true;
        if (render) {
            const QDir dir(QString::fromStdString(*render));
            QDir().mkpath(dir.path());
            ok &= save(host.renderWidget(scale), dir.filePath("placeholder.png"));
        }
        host.reloadTimeline(std::chrono::system_clock::now());
        if (render) {
            const QDir dir(QString::fromStdString(*render));
            ok &= save(host.renderWidget(scale), dir.filePath("entry.png"));
            ok &= save(host.renderWidget(scale, true), dir.filePath("entry-links.png"));
            for (std::size_t i = 0; i < host.controls().size(); ++i)
                ok &= save(
                    host.renderControl(i, scale),
                    dir.filePath(i == 0 ? QString("control.png") : QString("control-%1.png").arg(i + 1)));
        }
        if (tap) {
            const QString t = QString::fromStdString(*tap);
            if (t == "control" || t.startsWith("control:")) {
                const int n = t == "control" ? 1 : t.mid(8).toInt();
                if (n < 1 || static_cast<std::size_t>(n) > host.controls().size()) {
                    std::fprintf(stderr, "widget host: no control %s\n", tap->c_str());
                    return 1;
                }
                ok &= host.tapControl(static_cast<std::size_t>(n - 1));
            } else {
                const QStringList xy = t.split(',');
                bool okX = false, okY = false;
                const double x = xy.size() == 2 ? xy[0].toDouble(&okX) : 0,
                             y = xy.size() == 2 ? xy[1].toDouble(&okY) : 0;
                if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y)) return usage();
                ok &= host.tapWidget(QPointF(x, y));
            }
        }
        return ok ? 0 : 1;
    }

    widgetkit::WidgetHostWindow window(host);
    window.show();
    return application.exec();
}
