#include "platform/widgetkit/ExtensionLoader.h"
#include "platform/widgetkit/ExtensionResources.h"
#include "platform/widgetkit/Platform.h"
#include "platform/widgetkit/WidgetHost.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace widgetkit;
using namespace std::chrono_literals;

namespace {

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
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    EXPECT_FALSE(resources.drawImage(p, "missing", QRectF(0, 0, 10, 10), Qt::white));
    EXPECT_FALSE(resources.drawImage(p, "missing", QRectF(0, 0, 10, 10), Qt::white));
    EXPECT_FALSE(resources.hasImage("../outside"));
    EXPECT_FALSE(resources.color(Color::named("Nope")));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 3) << console;
}

namespace {

std::string writeTempFile(const QTemporaryDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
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
        EXPECT_EQ(err.trimmed().count('\n'), 0) << err.toStdString();
    }
}
