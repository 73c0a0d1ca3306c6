/*
 * Tests the widget host on two levels: library calls made in this process, and the host program
 * run as a child and judged by its exit status, its stderr and the files it leaves. The loader and
 * program tests work on extension folders, many of them built in a temporary directory around a
 * copy of a small prebuilt plugin, so that each case can have its own Info.plist or resources. A
 * refused extension comes back from loadExtension as a string in place of the loaded one, and the
 * program turns it into one line and status 2. The platform version is state of the whole process,
 * so a test that changes it saves it first and puts it back.
 */
#include "platform/widgetkit/ExtensionLoader.h"
#include "platform/widgetkit/ExtensionResources.h"
#include "platform/widgetkit/Platform.h"
#include "platform/widgetkit/WidgetHost.h"

#include "tests/HostileFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace widgetkit;
using namespace std::chrono_literals;

namespace {

// Counts from a fixed zero and not from the clock, so the expected dates are the same on each run.
Date at(int seconds) {
    return Date{} + std::chrono::seconds(seconds);
}

struct DatedEntry : TimelineEntry {
    using TimelineEntry::TimelineEntry;
};

Timeline timelineOf(std::vector<int> seconds, TimelineReloadPolicy policy) {
    Timeline t;
    for (int s : seconds)
        t.entries.push_back(std::make_shared<DatedEntry>(at(s)));
    t.policy = policy;
    return t;
}

} // namespace

TEST(ReloadPolicy, NeverSoonerThanFiveMinutes) {
    // With now at 1000, five minutes later is 1300. A lone entry at 1000 has already ended and a
    // date of 1010 is too near, so both move to 1300; the dates 3000 and 5000 lie beyond it and
    // stand. "never" gives no date at all.
    const Date now = at(1000);
    struct Case {
        const char* name;
        Timeline timeline;
        std::optional<Date> reload;
    };
    const std::vector<Case> cases = {
        {"one entry atEnd does not loop", timelineOf({1000}, TimelineReloadPolicy::atEnd()), now + 5min},
        {"atEnd after the last entry", timelineOf({1000, 2000, 3000}, TimelineReloadPolicy::atEnd()),
         at(3000)},
        {"no entries", timelineOf({}, TimelineReloadPolicy::atEnd()), now + 5min},
        {"after a date", timelineOf({1000}, TimelineReloadPolicy::after(at(5000))), at(5000)},
        {"after a date too soon", timelineOf({1000}, TimelineReloadPolicy::after(at(1010))), now + 5min},
        {"never", timelineOf({1000}, TimelineReloadPolicy::never()), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextReloadDate(c.timeline, now), c.reload);
    }
    // The entry in force is the last one not after the moment asked for: 150 falls between 100 and
    // 200 and gets 100. Before the first entry there is none, so -5 gets the first.
    const Timeline t = timelineOf({0, 100, 200}, TimelineReloadPolicy::never());
    EXPECT_EQ(entryAt(t, at(150))->date, at(100));
    EXPECT_EQ(entryAt(t, at(-5))->date, at(0));
}

TEST(OSVersionTest, ParsesAndCompares) {
    EXPECT_EQ(OSVersion::parse("15.6"), (OSVersion{15, 6, 0}));
    EXPECT_EQ(OSVersion::parse("18"), (OSVersion{18, 0, 0}));
    EXPECT_EQ(OSVersion::parse("17.0.1"), (OSVersion{17, 0, 1}));
    for (const char* bad : {"", "x", "17.", "1.2.3.4", "-1", "17,0", "99999"})
        EXPECT_FALSE(OSVersion::parse(bad)) << bad;
    const OSVersion before = Platform::version();
    Platform::setVersion({17, 2, 0});
    EXPECT_TRUE(Platform::isAvailable({17, 0, 0}));
    EXPECT_FALSE(Platform::isAvailable({18, 0, 0}));
    Platform::setVersion(before);
}

TEST(ColorsTest, ReadsHexAndComponentColours) {
    std::string error;
    const auto colors =
        parseColors(R"({"A": "#1C1C1E", "B": "#FF000080", "C": {"red": 0, "green": 1, "blue": 0},
                                         "D": "nonsense"})",
                    &error);
    EXPECT_EQ(colors.at("A"), QColor(0x1c, 0x1c, 0x1e));
    EXPECT_EQ(colors.at("B"), QColor(255, 0, 0, 128));
    EXPECT_EQ(colors.at("C"), QColor(0, 255, 0));
    EXPECT_FALSE(colors.count("D"));
    EXPECT_NE(error.find("\"D\""), std::string::npos);
    parseColors("[1]", &error);
    EXPECT_FALSE(error.empty());
}

TEST(ExtensionResourcesTest, MissingNamesWarnOnceAndDrawNothing) {
    QTemporaryDir dir;
    ExtensionResources resources(dir.path().toStdString());
    testing::internal::CaptureStderr();
    // Declared before the painter, so the painter is destroyed first; it must not outlive the
    // image it draws on.
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    EXPECT_FALSE(resources.drawImage(p, "missing", QRectF(0, 0, 10, 10), Qt::white));
    EXPECT_FALSE(resources.drawImage(p, "missing", QRectF(0, 0, 10, 10), Qt::white));
    EXPECT_FALSE(resources.hasImage("../outside"));
    EXPECT_FALSE(resources.color(Color::named("Nope")));
    const std::string console = testing::internal::GetCapturedStderr();
    // Four calls but three lines: the second "missing" is silent, while the path leading outside
    // and the unknown colour have a line each.
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 3) << console;
}

namespace {

std::string writeTempFile(const QTemporaryDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is whole when its path is returned.
    std::ofstream(path) << text;
    return path;
}

} // namespace

TEST(ExtensionLoaderTest, RefusesBadPluginsWithOneLine) {
    QTemporaryDir empty, notLibrary;
    writeTempFile(notLibrary, "VantorelleWidgetNewExtension.so", "not an ELF file");
    struct Case {
        std::string folder;
        std::string cause;
    };
    // Each case gets one step further than the one before: no folder, no library in it, a file
    // that does not load, a library without the entry function, and one whose entry reports
    // another interface version.
    const std::vector<Case> cases = {
        {empty.path().toStdString() + "/none", "no such folder"},
        {empty.path().toStdString(), "no VantorelleWidgetNewExtension.so"},
        {notLibrary.path().toStdString(), "not a loadable shared library"},
        {TEST_PLUGINS_DIR "/NoEntry", "no entry widgetkit_extension_main"},
        {TEST_PLUGINS_DIR "/OtherVersion", "another interface version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto result = loadExtension(c.folder, {18, 0, 0});
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        const std::string& error = std::get<std::string>(result);
        // The message has to begin with the folder, so a user with several extensions can tell
        // which one was refused.
        EXPECT_EQ(error.rfind(c.folder, 0), 0u) << error;
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);

        // The program says the same in one line and ends with status 2.
        QProcess host;
        host.start(WIDGET_HOST_PATH, {"--list", QString::fromStdString(c.folder)});
        ASSERT_TRUE(host.waitForFinished(20000));
        EXPECT_EQ(host.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(host.readAllStandardError());
        EXPECT_TRUE(err.contains(QString::fromStdString(c.cause))) << err.toStdString();
        // Trimming takes off the final newline, so a count of 0 means exactly one line.
        EXPECT_EQ(err.trimmed().count('\n'), 0) << err.toStdString();
    }
}

namespace {

namespace fs = std::filesystem;

/// A folder holding the small extension whose taps start the app, with the
/// given Info.plist (none when empty).
fs::path tapsExtension(const QTemporaryDir& dir, const std::string& name, const std::string& info = {}) {
    const fs::path folder = fs::path(dir.path().toStdString()) / name;
    // Resources is made even though nothing is put in it here; the Colors.json test needs it to
    // place its special file.
    fs::create_directories(folder / "Resources");
    fs::copy_file(TEST_PLUGINS_DIR "/Taps/VantorelleWidgetNewExtension.so",
                  folder / "VantorelleWidgetNewExtension.so");
    if (!info.empty()) std::ofstream(folder / "Info.plist") << info;
    return folder;
}

// The value goes into the XML as it is, so it must not hold markup characters.
std::string infoWithMinimum(const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>WidgetKitMinimumPlatformVersion</key><string>" +
           value + "</string></dict></plist>\n";
}

// A file that cannot be opened gives an empty string, so a caller sees a difference in the text
// and not an error.
std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The defaults describe a run that did not finish, so a caller has to check `finished` before it
// trusts the status or the text.
struct HostRun {
    bool finished = false;
    int status = -1;
    QString err;
};

/// The host program with `environment` whole (nothing inherited).
HostRun runHost(const QStringList& args, const QProcessEnvironment& environment) {
    QProcess host;
    host.setProcessEnvironment(environment);
    host.start(WIDGET_HOST_PATH, args);
    HostRun run;
    run.finished = host.waitForFinished(60000);
    // A host that hangs is killed after a minute and then waited for, so that no child is left
    // behind and the test fails on `finished` instead of hanging with it.
    if (!run.finished) {
        host.kill();
        host.waitForFinished();
        return run;
    }
    run.status = host.exitCode();
    run.err = QString::fromLocal8Bit(host.readAllStandardError());
    return run;
}

QProcessEnvironment offscreenEnvironment() {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    return e;
}

} // namespace

// The host chose the offscreen platform for itself through the environment,
// and the camera a tap started inherited it: a camera no one could see.
TEST(HostProgramTest, TheProgramATapStartsGetsTheEnvironmentTheHostWasGiven) {
    QTemporaryDir dir;
    const fs::path extension = tapsExtension(dir, "taps");
    // Records the platform it was given (or "unset") and its arguments.
    const QString recorder = dir.filePath("recorder");
    {
        QFile f(recorder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes under another name and then renames, so the record appears at once and
        // complete. The test polls for that name and could otherwise read half of it.
        // "${QT_QPA_PLATFORM-unset}" prints "unset" only when the variable is missing, which keeps
        // that apart from an empty one.
        f.write(
            "#!/bin/sh\n{ echo \"${QT_QPA_PLATFORM-unset}\"; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; "
            "done; } > \"$RECORD.tmp\"\nmv \"$RECORD.tmp\" \"$RECORD\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    struct Case {
        const char* given; // the host's QT_QPA_PLATFORM, none when null
        const char* tap;
        QStringList record;
    };
    const std::vector<Case> cases = {
        {nullptr, "169,79", {"unset", "1", "vantorelle://mode.photo"}},
        {nullptr, "control", {"unset", "0"}},
        {"minimal", "169,79", {"minimal", "1", "vantorelle://mode.photo"}},
        {"offscreen", "control", {"offscreen", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given ? c.given : "none") + " " + c.tap);
        // The case's index makes the name, record-0 to record-3, so a record from an earlier case
        // cannot end the wait of a later one.
        const QString record = dir.filePath("record-" + QString::number(&c - cases.data()));
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Everything that names a display is taken out, so the host has to choose a platform by
        // itself unless the case gives one.
        e.remove("QT_QPA_PLATFORM");
        e.remove("DISPLAY");
        e.remove("WAYLAND_DISPLAY");
        if (c.given) e.insert("QT_QPA_PLATFORM", c.given);
        e.insert("RECORD", record);
        const HostRun run =
            runHost({"--app", recorder, "--tap", c.tap, QString::fromStdString(extension.string())}, e);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        // The start is detached: wait for its record.
        for (int i = 0; i < 500 && !QFile::exists(record); ++i)
            QThread::msleep(20);
        EXPECT_EQ(QString::fromStdString(fileText(record.toStdString()))
                      .split('\n', Qt::SkipEmptyParts)
                      .join('|')
                      .toStdString(),
                  c.record.join('|').toStdString());
    }
}

// The host offered the widget on a platform older than the one the
// extension runs from.
TEST(HostProgramTest, AnExtensionIsOfferedFromItsOldestPlatformOn) {
    QTemporaryDir dir;
    const std::string shipped = fileText(WIDGET_INFO_PLIST);
    ASSERT_NE(shipped.find("WidgetKitMinimumPlatformVersion"), std::string::npos);
    struct Case {
        std::string name;
        std::string info; // none when empty
        OSVersion platform;
        std::string refusal; // empty: offered
    };
    // The minimum itself is enough: 15.6 is offered and 15.5 is not. The patch number counts too,
    // so 17.0.0 is below 17.0.1. No key or no file means no minimum, but a value or a file that
    // cannot be read is a refusal and is not taken as "no minimum".
    const std::vector<Case> cases = {
        {"shipped-15.5", shipped, {15, 5, 0}, "runs from 15.6 on, the platform is 15.5"},
        {"shipped-15.6", shipped, {15, 6, 0}, ""},
        {"shipped-18", shipped, {18, 0, 0}, ""},
        {"newer-patch", infoWithMinimum("17.0.1"), {17, 0, 0}, "runs from 17.0.1 on"},
        {"no-key", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", {13, 0, 0}, ""},
        {"no-info", "", {13, 0, 0}, ""},
        {"not-a-version", infoWithMinimum("fifteen"), {18, 0, 0}, "is not a version"},
        {"not-a-plist", "garbage", {18, 0, 0}, "Info.plist cannot be read"},
    };
    const OSVersion before = Platform::version();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = tapsExtension(dir, c.name, c.info);
        auto loaded = loadExtension(folder, c.platform);
        if (c.refusal.empty()) {
            // The string is fetched only when the check fails, which is when the result does hold
            // one; on a loaded extension std::get would throw.
            EXPECT_TRUE(std::holds_alternative<LoadedExtension>(loaded)) << std::get<std::string>(loaded);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
        EXPECT_NE(std::get<std::string>(loaded).find(c.refusal), std::string::npos)
            << std::get<std::string>(loaded);
    }
    Platform::setVersion(before);

    // An Info.plist that is a FIFO is refused at once, not waited on.
    const fs::path fifo = tapsExtension(dir, "fifo");
    ASSERT_TRUE(hostile::makeSpecialFile(fifo / "Info.plist", hostile::Kind::fifo));
    auto loaded = loadExtension(fifo, {18, 0, 0});
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
    EXPECT_NE(std::get<std::string>(loaded).find("Info.plist cannot be read"), std::string::npos);

    // The program offers nothing below it: one line, status 2.
    const fs::path shippedFolder = dir.path().toStdString() + "/shipped-15.5";
    const HostRun list = runHost({"--os", "15.5", "--list", QString::fromStdString(shippedFolder.string())},
                                 offscreenEnvironment());
    ASSERT_TRUE(list.finished);
    EXPECT_EQ(list.status, 2);
    EXPECT_TRUE(list.err.contains("runs from 15.6 on")) << list.err.toStdString();
}

// Colors.json was opened with a plain file read: a FIFO in its place held
// the host until it was killed, a link to /dev/zero read without end.
TEST(HostProgramTest, AColorsFileThatIsNoRegularFileIsRefusedWithALine) {
    QTemporaryDir dir;
    for (const auto& [name, kind] : hostile::specialFiles()) {
        SCOPED_TRACE(name);
        const fs::path folder = tapsExtension(dir, name);
        ASSERT_TRUE(hostile::makeSpecialFile(folder / "Resources" / "Colors.json", kind));
        // A bad colours file costs a line and not the widget: the status stays 0 and entry.png is
        // still drawn. The time limit in runHost is what ends a host that waits on a FIFO or reads
        // without end.
        const HostRun run = runHost(
            {"--render", dir.filePath(QString("out-") + name), QString::fromStdString(folder.string())},
            offscreenEnvironment());
        ASSERT_TRUE(run.finished) << "the host waited on the file";
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("Colors.json: cannot be read")) << run.err.toStdString();
        EXPECT_TRUE(QFile::exists(dir.filePath(QString("out-") + name + "/entry.png")));
    }
}
