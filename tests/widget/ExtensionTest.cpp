// The extension as the host sees it: loaded from its folder, its bundle by
// platform version, its tables, its intent and control, its exports, and the
// host program's pictures and taps.
#include "platform/widgetkit/ExtensionLoader.h"
#include "platform/widgetkit/WidgetHost.h"
#include "widget/VantorelleIntent.h"
#include "widget/VantorelleWidgetsList.h"

#include "tests/HostileFiles.h"
#include "WidgetTestSupport.h"

#include "platform/foundation/Bundle.h"

#include <fstream>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <map>
#include <set>

using namespace widgettest;
using namespace widgetkit;

namespace {

const std::vector<std::string> languages{"en", "it", "es", "nl", "de", "pt", "fr", "ru", "zh", "ja", "ko"};
const std::vector<std::string> keys{"ModePhotoTitle_STR", "SelfieTitle_STR", "Vantorelle", "Capture modes",
                                    "Vantroelle"};

LoadedExtension load(OSVersion os) {
    auto loaded = loadExtension(EXTENSION_DIR, os);
    if (auto* error = std::get_if<std::string>(&loaded)) ADD_FAILURE() << *error;
    return std::get<LoadedExtension>(loaded);
}

std::vector<std::string> kindsOf(const std::vector<WidgetItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(std::visit([](const auto& c) { return c.kind; }, item));
    return out;
}

class ExtensionTest : public WidgetTest {
protected:
    void TearDown() override {
        Platform::setVersion({18, 0, 0});
        WidgetTest::TearDown();
    }
};

/// Runs the host program; its output and status.
struct HostRun {
    int status = -1;
    QString out, err;
};
HostRun runProgram(const QString& program, const QStringList& args,
                   const std::map<QString, QString>& env = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto& [k, v] : env)
        e.insert(k, v);
    p.setProcessEnvironment(e);
    p.start(program, args);
    HostRun r;
    if (!p.waitForFinished(60000)) return r;
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
HostRun runHost(const QStringList& args, const std::map<QString, QString>& env = {}) {
    return runProgram(WIDGET_HOST_PATH, args, env);
}

/// A stand-in for the app that writes its arguments, one a line, to `out`.
QString recorderScript(const QTemporaryDir& dir, const QString& out) {
    const QString path = dir.filePath("fake-vantorelle");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + out + ".tmp'\nmv '" +
             out + ".tmp' '" + out + "'\n")
                .toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

/// Waits for the detached program to have written its record.
QStringList waitForRecord(const QString& path) {
    for (int i = 0; i < 500 && !QFile::exists(path); ++i)
        QThread::msleep(20);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

TEST_F(ExtensionTest, BundleOffersTheControlFrom18On) {
    const auto extension = load({18, 0, 0});
    struct Case {
        OSVersion os;
        std::vector<std::string> kinds;
    };
    const std::vector<std::string> widgetOnly{"VantorelleWidget"};
    const std::vector<std::string> both{"VantorelleWidget", "com.merrow-field.vantorelle.control"};
    for (const Case& c : {Case{{15, 6, 0}, widgetOnly}, Case{{17, 0, 0}, widgetOnly},
                          Case{{17, 6, 1}, widgetOnly}, Case{{18, 0, 0}, both}, Case{{18, 2, 0}, both}}) {
        SCOPED_TRACE(c.os.toString());
        Platform::setVersion(c.os);
        // Evaluated at each request: the same bundle answers differently.
        EXPECT_EQ(kindsOf(extension.bundle->body()), c.kinds);
    }
    const HostRun list = runHost({"--os", "15.6", "--list", EXTENSION_DIR});
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    EXPECT_EQ(list.out.trimmed().count('\n'), 0) << list.out.toStdString();
    const HostRun list18 = runHost({"--os", "18.0", "--list", EXTENSION_DIR}, {{"LANGUAGE", "en"}});
    EXPECT_EQ(
        list18.out.toStdString(),
        "widget VantorelleWidget \"Vantorelle\" \"Capture modes\" systemMedium\n"
        "control com.merrow-field.vantorelle.control \"Vantorelle\" label \"Vantorelle\" image vantorelle\n"
        "intent VantorelleIntent title \"Vantorelle\" openAppWhenRun true discoverable true\n");
}

TEST_F(ExtensionTest, EveryTableHasTheFiveKeys) {
    // Words that are the same in English and the language, and may stay so.
    const std::map<std::string, std::set<std::string>> sameAsEnglish = {
        {"it", {"SelfieTitle_STR"}},
        {"nl", {"SelfieTitle_STR"}},
        {"de", {"SelfieTitle_STR"}},
        {"pt", {"SelfieTitle_STR"}},
        {"fr", {"ModePhotoTitle_STR", "SelfieTitle_STR"}},
    };
    const fs::path resources = fs::path(WIDGET_SOURCE_DIR) / "Resources";
    const auto english = foundation::Bundle::atPath(resources / "en.lproj");
    ASSERT_TRUE(english);
    for (const std::string& lang : languages) {
        SCOPED_TRACE(lang);
        std::ifstream in(resources / (lang + ".lproj") / "Localizable.strings", std::ios::binary);
        ASSERT_TRUE(in);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string error;
        const auto table = foundation::Bundle::parseStrings(text, &error);
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_EQ(table.size(), keys.size());
        for (const std::string& key : keys) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(table.count(key));
            EXPECT_FALSE(table.at(key).empty());
            if (lang == "en" || key == "Vantorelle" || key == "Vantroelle") continue;
            const auto allowed = sameAsEnglish.find(lang);
            if (table.at(key) == english->localizedString(key)) {
                EXPECT_TRUE(allowed != sameAsEnglish.end() && allowed->second.count(key))
                    << "an English copy in the " << lang << " table";
            }
        }
        // The control's title key keeps its spelling and shows the product name.
        EXPECT_EQ(table.at("Vantroelle"), table.at("Vantorelle"));
        EXPECT_EQ(table.at("Vantorelle"), "Vantorelle");
    }
}

TEST_F(ExtensionTest, TheControlRunsANewIntentOnEveryPress) {
    const auto extension = load({18, 0, 0});
    const auto items = extension.bundle->body();
    ASSERT_EQ(items.size(), 2u);
    const auto& control = std::get<ControlConfiguration>(items[1]);
    EXPECT_EQ(control.displayName.key, "Vantorelle");
    EXPECT_EQ(control.label.titleKey, "Vantroelle");
    EXPECT_EQ(control.label.imageName, "vantorelle");
    const std::unique_ptr<AppIntent> intent = control.intent();
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->title().key, "Vantorelle");
    EXPECT_TRUE(intent->openAppWhenRun());
    EXPECT_TRUE(intent->isDiscoverable());
    EXPECT_TRUE(intent->perform().ok());
    EXPECT_NE(control.intent().get(), intent.get());
}

#ifdef CAMERA_PROGRAM_PATH
// The app and the plug-in each carry a copy of the intent type: the camera
// program reports its own, the host reports the one the plug-in gives it,
// and the two agree.
TEST_F(ExtensionTest, TheAppAndThePluginCarryTheSameIntent) {
    auto intentLines = [](const HostRun& run) {
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        QStringList lines = run.out.split('\n');
        lines.removeIf([](const QString& line) { return !line.startsWith("intent "); });
        return lines;
    };
    const QStringList app = intentLines(runProgram(CAMERA_PROGRAM_PATH, {"--intents"}));
    const QStringList plugin = intentLines(runHost({"--os", "18.0", "--list", EXTENSION_DIR}));
    ASSERT_EQ(plugin.size(), 1);
    EXPECT_EQ(plugin[0],
              "intent VantorelleIntent title \"Vantorelle\" openAppWhenRun true discoverable true");
    EXPECT_EQ(app, plugin);
}
#endif

TEST_F(ExtensionTest, TheControlOpensTheAppWithoutAUrl) {
    const auto extension = load({18, 0, 0});
    std::vector<std::string> events;
    WidgetHost::Actions actions;
    actions.openUrl = [&](const std::string& url) {
        events.push_back("url " + url);
        return true;
    };
    actions.openApp = [&] {
        events.push_back("app");
        return true;
    };
    WidgetHost host(extension.bundle, extension.resources, actions);
    ASSERT_EQ(host.controls().size(), 1u);
    EXPECT_TRUE(host.tapControl(0));
    EXPECT_EQ(events, std::vector<std::string>{"app"});

    // On the widget: a link opens its URL, anywhere else opens the app.
    host.reloadTimeline(std::chrono::system_clock::now());
    EXPECT_FALSE(host.showsPlaceholder());
    events.clear();
    EXPECT_TRUE(host.tapWidget(QPointF(250, 60)));
    EXPECT_TRUE(host.tapWidget(QPointF(169, 60)));
    EXPECT_EQ(events, (std::vector<std::string>{"url vantorelle://mode.selfie", "app"}));
}

TEST_F(ExtensionTest, ThePluginExportsOnlyItsEntry) {
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", EXTENSION_DIR "/VantorelleWidgetNewExtension.so"});
    if (!nm.waitForStarted()) GTEST_SKIP() << "nm is not installed";
    ASSERT_TRUE(nm.waitForFinished(30000));
    QStringList symbols;
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        symbols << line.section(' ', -1);
    EXPECT_EQ(symbols, QStringList{"widgetkit_extension_main"});

    // Nor does it pull in Qt or the app's code.
    QProcess readelf;
    readelf.start("readelf", {"-d", EXTENSION_DIR "/VantorelleWidgetNewExtension.so"});
    if (readelf.waitForStarted() && readelf.waitForFinished(30000)) {
        const QString needed = QString::fromUtf8(readelf.readAllStandardOutput());
        EXPECT_FALSE(needed.contains("Qt6")) << needed.toStdString();
        EXPECT_TRUE(needed.contains("libvt_widgetkit.so")) << needed.toStdString();
    }
}

TEST_F(ExtensionTest, HostTapsReachTheAppWithTheUrlAsOneArgument) {
    QTemporaryDir dir;
    struct Case {
        QString tap;
        QStringList record; // argument count, then the arguments
    };
    const std::vector<Case> cases = {
        {"250,60", {"1", "vantorelle://mode.selfie"}},
        {"80,40", {"1", "vantorelle://mode.photo"}},
        {"169,60", {"0"}},  // between the slots: the app, no URL
        {"control", {"0"}}, // the intent opens the app, asking for no camera
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tap.toStdString());
        const QString record = dir.filePath("record-" + QString::number(&c - cases.data()));
        const HostRun r = runHost({"--app", recorderScript(dir, record), "--tap", c.tap, EXTENSION_DIR});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(waitForRecord(record), c.record);
    }
    // A point that is no number is no tap at all, not one in the selfie link.
    for (const char* bad : {"nan,nan", "inf,inf", "60,nan"})
        EXPECT_EQ(runHost({"--app", recorderScript(dir, dir.filePath("never")), "--tap", bad, EXTENSION_DIR})
                      .status,
                  64)
            << bad;
    EXPECT_FALSE(QFile::exists(dir.filePath("never")));
    // A URL nobody opens: one line, status 1.
    const HostRun none = runHost({"--app", "/nonexistent/vantorelle", "--tap", "250,60", EXTENSION_DIR});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.err.contains("cannot open vantorelle://mode.selfie")) << none.err.toStdString();
}

TEST_F(ExtensionTest, HostRendersEnglishAndGerman) {
    for (const char* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        const QString dir = QDir(artifactsDir()).filePath(lang);
        const HostRun r =
            runHost({"--os", "18.0", "--render", dir, EXTENSION_DIR},
                    {{"LANGUAGE", lang},
                     {"XDG_CONFIG_HOME", QString::fromStdString(configDir().parent_path().string())}});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty() || !r.err.contains("missing")) << r.err.toStdString();
        for (const char* name : {"placeholder.png", "entry.png", "entry-links.png", "control.png"}) {
            const QImage image(QDir(dir).filePath(name));
            ASSERT_FALSE(image.isNull()) << name;
        }
        const QImage entry(QDir(dir).filePath("entry.png"));
        EXPECT_EQ(entry.size(), QSize(338 * 3, 158 * 3));
        // The widget's background colour in a corner, the red disc under the photo icon's ring.
        EXPECT_EQ(entry.pixelColor(3, 3), QColor(0x1c, 0x1c, 0x1e));
    }
}

TEST_F(ExtensionTest, ThePlaceholderFollowsTheDesktopAndEntriesTheSuite) {
    // Desktop in German, the suite asking for French: the host's own process
    // reads the suite file.
    writePlistFromOutside(
        suiteFile(), foundation::Value(foundation::Dictionary{{"AppleLanguages", foundation::Array{"fr"}}}));
    const QString dir = QDir(artifactsDir()).filePath("de-suite-fr");
    const HostRun r =
        runHost({"--render", dir, EXTENSION_DIR},
                {{"LANGUAGE", "de"},
                 {"XDG_CONFIG_HOME", QString::fromStdString(configDir().parent_path().string())}});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QImage placeholder(QDir(dir).filePath("placeholder.png")), entry(QDir(dir).filePath("entry.png"));
    const QImage german(QDir(artifactsDir()).filePath("de/placeholder.png"));
    ASSERT_FALSE(placeholder.isNull() || entry.isNull());
    EXPECT_NE(placeholder, entry) << "\"Foto\" in the placeholder, \"Photo\" in the entry";
    if (!german.isNull()) {
        EXPECT_EQ(placeholder, german);
    }
    EXPECT_TRUE(fs::exists(suiteFile())) << "the host leaves the suite as it was";
}

// A group file another process put there crashed the host (too deep), blew
// up (shared references), blocked it (FIFO) or ran it out of memory (a link
// to /dev/zero): now each is refused with a line, the host draws with the
// desktop's languages, and the file is kept (a refused plist moved aside).
TEST_F(ExtensionTest, TheHostSurvivesHostileGroupFiles) {
    auto run = [&](const std::string& name) {
        SCOPED_TRACE(name);
        const QString dir = QDir(artifactsDir()).filePath(QString::fromStdString("hostile-" + name));
        const HostRun r =
            runHost({"--render", dir, EXTENSION_DIR},
                    {{"XDG_CONFIG_HOME", QString::fromStdString(configDir().parent_path().string())}});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromStdString(suiteFile().string()))) << r.err.toStdString();
        EXPECT_FALSE(QImage(QDir(dir).filePath("entry.png")).isNull());
    };
    auto asideCount = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(configDir()))
            n += e.path().filename().string().rfind("group.vantorelle.plist.corrupt-", 0) == 0;
        return n;
    };
    fs::create_directories(configDir());
    for (const auto& [name, bytes] : hostile::hostileContents()) {
        const int before = asideCount();
        std::ofstream(suiteFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        run(name);
        EXPECT_EQ(asideCount(), before + 1) << name;
    }
    for (const auto& [name, kind] : hostile::specialFiles()) {
        fs::remove(suiteFile());
        ASSERT_TRUE(hostile::makeSpecialFile(suiteFile(), kind));
        run(name);
        EXPECT_TRUE(fs::exists(fs::symlink_status(suiteFile()))) << name;
    }
    fs::remove(suiteFile());
}

#ifdef CAMERA_PROGRAM_PATH
TEST_F(ExtensionTest, TapsReachTheRunningCameraProgram) {
    // The camera program runs offscreen with runtime and config folders of
    // its own; the host starts it again for each tap, and that start hands
    // its URL (or a plain raise) to the running one and leaves.
    QTemporaryDir runtime, dir;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(configDir().parent_path().string()));
    QProcess camera;
    camera.setProcessEnvironment(env);
    camera.start(CAMERA_PROGRAM_PATH, {});
    ASSERT_TRUE(camera.waitForStarted(20000));
    const QString socket = QDir(runtime.path()).filePath("vantorelle/instance.sock");
    for (int i = 0; i < 1000 && !QFile::exists(socket) && camera.state() == QProcess::Running; ++i)
        QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(socket)) << QString::fromUtf8(camera.readAllStandardError()).toStdString();

    // Each start the host makes: its arguments and how it ended.
    const QString app = dir.filePath("vantorelle");
    {
        QFile f(app);
        f.open(QIODevice::WriteOnly);
        f.write(QString("#!/bin/sh\n'%1' \"$@\"\nstatus=$?\n{ echo \"$status\"; echo \"$#\"; for a in "
                        "\"$@\"; do echo "
                        "\"$a\"; done; } > \"$RECORD.tmp\"\nmv \"$RECORD.tmp\" \"$RECORD\"\n")
                    .arg(CAMERA_PROGRAM_PATH)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    struct Case {
        QString tap;
        QStringList record; // status, argument count, arguments
    };
    const std::vector<Case> cases = {{"250,60", {"0", "1", "vantorelle://mode.selfie"}},
                                     {"control", {"0", "0"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tap.toStdString());
        const QString record = dir.filePath("record-" + QString::number(&c - cases.data()));
        const HostRun r = runHost({"--app", app, "--tap", c.tap, EXTENSION_DIR},
                                  {{"RECORD", record}, {"XDG_RUNTIME_DIR", runtime.path()}});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(waitForRecord(record), c.record)
            << "the running program acknowledges, the new start leaves";
        EXPECT_EQ(camera.state(), QProcess::Running) << "one program, one window throughout";
    }
    camera.terminate();
    EXPECT_TRUE(camera.waitForFinished(20000));
}
#endif
