// The support rows: the user guide's gate and viewer, the support mail and
// the store page, each through the recording URL opener.
#include "SettingsTestSupport.h"

#include "core/DeviceModel.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SystemInfo.h"
#include "platform/ui/UrlOpener.h"
#include "settings/SettingsController.h"
#include "settings/UserGuideController.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// A settings screen on a navigation stack, with a manual clock and a recording opener. Members are
// destroyed in reverse order, so the opener, which is handed over by pointer, outlives the
// settings member, and the scheduler goes last.
class SupportActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        nav->view()->setFrame(QRectF(0, 0, 375, 812));
        // SetUp shows no window, so the stack is told by hand that it has appeared, before the
        // settings screen is pushed.
        nav->beginAppearanceTransition(true, false);
        nav->endAppearanceTransition();
        settings = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
        // Set before any row is pressed, so that the URLs of the tests go to the recorder.
        settings->setUrlOpener(&opener);
        nav->pushViewController(settings, false);
        scheduler->runUntilIdle();
    }
    std::string pathIn(const std::string& name) const { return (folder.path() / name).string(); }
    QUrl writeFile(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its URL is returned.
        std::ofstream(pathIn(name), std::ios::binary) << bytes;
        return QUrl::fromLocalFile(QString::fromStdString(pathIn(name)));
    }
    QUrl writePdf(const std::string& name) const {
        QPdfWriter writer(QString::fromStdString(pathIn(name)));
        QPainter painter(&writer);
        painter.setFont(QFont("DejaVu Sans", 24));
        painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter,
                         "Vantorelle User Guide");
        // Ends the document while the writer still exists, so the file is finished before its URL
        // is handed out.
        painter.end();
        return QUrl::fromLocalFile(QString::fromStdString(pathIn(name)));
    }

    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;
    testfolders::ScopedFolder folder{"vantorelle-support"};
    ui::RecordingUrlOpener opener;
    std::shared_ptr<ui::NavigationController> nav;
    std::shared_ptr<SettingsController> settings;
};

TEST_F(SupportActionsTest, MailBodyIsTheMessageRoomThenAppDeviceAndSystem) {
    settings->onContactUsPressed();
    ASSERT_EQ(opener.opened.size(), 1u);
    const QUrl url = opener.opened[0];
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "support@merrowfield.com");
    // Looked for in the encoded URL, because the replacement below turns the breaks into plain
    // line feeds for the comparison.
    EXPECT_TRUE(url.toEncoded().contains("%0D%0A")) << "line breaks as CR LF";
    QString body = QUrlQuery(url).queryItemValue("body", QUrl::FullyDecoded);
    body.replace("\r\n", "\n");
    // Five line breaks leave room for the message, then come ten dashes and a line each for app,
    // device and system, with no break after the last. The same helpers supply the expected lines,
    // so this checks their order, not their values.
    const std::string expected =
        "\n\n\n\n\n----------\n" +
        SettingsController::appVersionInfo(foundation::Bundle::main().infoDictionary()) + "\n" +
        UIDevice::modelName(UIDevice::currentModel()) + "\n" + ui::SystemInfo::systemName() + " " +
        ui::SystemInfo::systemVersion();
    EXPECT_EQ(body.toStdString(), expected);
    EXPECT_TRUE(body.startsWith("\n\n\n\n\n----------\n"));
    EXPECT_FALSE(body.endsWith("\n"));
    EXPECT_EQ(settings->mailComposer(), nullptr) << "finished at once and let go";
}

TEST_F(SupportActionsTest, AppLineIsEmptyWithoutAVersion) {
    EXPECT_EQ(SettingsController::appVersionInfo({{"CFBundleDisplayName", "Vantorelle"}}), "");
    EXPECT_EQ(SettingsController::appVersionInfo({{"CFBundleShortVersionString", "1.0"}}), "");
    // A version that is a number and not a string counts as missing.
    EXPECT_EQ(SettingsController::appVersionInfo(
                  {{"CFBundleDisplayName", "Vantorelle"}, {"CFBundleShortVersionString", 1}}),
              "");
    EXPECT_EQ(SettingsController::appVersionInfo(
                  {{"CFBundleDisplayName", "Vantorelle"}, {"CFBundleShortVersionString", "1.0"}}),
              "Vantorelle v1.0");
    // An empty app line keeps its line break, so a blank line stands between the dashes and the
    // device.
    EXPECT_EQ(SettingsController::supportMailBody("", "iPhone 14", "Debian GNU/Linux 12"),
              "\n\n\n\n\n----------\n\niPhone 14\nDebian GNU/Linux 12");
}

TEST_F(SupportActionsTest, SentAndFailedMailsBothCloseTheComposer) {
    for (bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "sent" : "failed");
        int handed = 0;
        // The handler's answer tells whether the mail was taken. Each round registers its own, as
        // the lambda refers to that round's counter and flag.
        opener.registerHandler("mailto", [&](const QUrl&) {
            ++handed;
            return takes;
        });
        settings->composeSupportMail();
        EXPECT_EQ(handed, 1);
        EXPECT_EQ(settings->mailComposer(), nullptr);
    }
}

TEST_F(SupportActionsTest, NoMailProgramDoesNothing) {
    opener.desktopAnswers = false;
    settings->onContactUsPressed();
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_EQ(settings->mailComposer(), nullptr);
}

TEST_F(SupportActionsTest, StorePageOpensOnlyWhenSomethingCanOpenIt) {
    opener.desktopAnswers = false;
    settings->onRateUsPressed();
    // The refused press leaves no record, so the single entry below comes from the second press.
    EXPECT_TRUE(opener.opened.empty());
    opener.desktopAnswers = true;
    settings->onRateUsPressed();
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], QUrl("appstream://com.merrowfield.vantorelle"));
}

TEST_F(SupportActionsTest, GuideRowDoesNothingWithoutAReadablePdf) {
    struct Case {
        const char* name;
        std::optional<QUrl> url;
    };
    // The files are written while this array is built, before the first press. The last URL ends
    // in .pdf but is not a local file.
    const Case cases[] = {
        {"none", std::nullopt},
        {"missing file", QUrl::fromLocalFile(QString::fromStdString(pathIn("absent.pdf")))},
        {"not a PDF", writeFile("text.pdf", "Just words, not a document.\n")},
        {"truncated", writeFile("cut.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog")},
        {"a folder", QUrl::fromLocalFile(QString::fromStdString(folder.path().string()))},
        {"not a file URL", QUrl("https://example.org/UserGuide.pdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->userGuideFileURL = c.url;
        settings->onUserGuidePressed();
        // Gives a delayed push a second to happen, so that an unchanged top controller means none
        // was waiting.
        scheduler->advance(dispatch::seconds(1));
        EXPECT_EQ(nav->topViewController(), settings);
    }
}

TEST_F(SupportActionsTest, GuideIsPushedAsUserGuideAtItsFirstItem) {
    settings->userGuideFileURL = writePdf("UserGuide.pdf");
    settings->onUserGuidePressed();
    scheduler->advance(dispatch::seconds(1));
    auto viewer = std::dynamic_pointer_cast<UserGuideController>(nav->topViewController());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->title(), "User Guide");
    EXPECT_EQ(viewer->currentPreviewItemIndex(), 0);
    EXPECT_TRUE(viewer->prefersStatusBarHidden());
    EXPECT_EQ(viewer->dataSource(), settings.get());
    EXPECT_EQ(settings->numberOfPreviewItems(*viewer), 1);
    // There is one item, so the index is ignored: asking for 5 gives the same URL.
    EXPECT_EQ(settings->previewItemAt(*viewer, 5), *settings->userGuideFileURL)
        << "whatever index is asked for";
    EXPECT_EQ(viewer->document()->status(), QPdfDocument::Status::Ready);
    EXPECT_GE(viewer->document()->pageCount(), 1);
    // The data source reads the field at each call, so clearing it takes effect while the viewer
    // is open and gives an empty file URL.
    settings->userGuideFileURL.reset();
    EXPECT_EQ(settings->previewItemAt(*viewer, 0), QUrl::fromLocalFile(QString()));
}

} // namespace

namespace {

// A drag that starts on a support row scrolls the table, as from any other
// row, and fires nothing; a tap on the same row still fires it.
TEST_F(SupportActionsTest, ADragFromASupportRowScrollsAndFiresNothing) {
    ui::TableView& table = *settings->tableView();
    nav->view()->show();
    // Scrolls down first, since a downward drag can move the table only if there is something
    // above to return to.
    for (int notch = 0; notch < 60; ++notch) {
        QWheelEvent wheel(QPointF(100, 400), QPointF(100, 400), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&table, &wheel);
    }
    // Taken after scrolling, because the rectangle follows the offset; the row must lie within the
    // bounds for the press to land on it.
    const QRectF row = table.rectForRow({1, 1});
    ASSERT_GT(table.contentOffset(), 100) << "scrolled to the end first";
    ASSERT_LE(row.bottom(), table.bounds().height());
    const double before = table.contentOffset();
    const QPointF start = row.center();
    uitest::press(&table, start);
    // Ten moves of 12 make 120 downwards in 160 ms, and the offset has to fall by more than half
    // of that.
    for (int step = 1; step <= 10; ++step) {
        scheduler->advance(std::chrono::milliseconds(16));
        uitest::move(&table, start + QPointF(0, 12.0 * step));
    }
    uitest::release(&table, start + QPointF(0, 120));
    scheduler->runUntilIdle();
    EXPECT_LT(table.contentOffset(), before - 60) << "the drag scrolled the table";
    EXPECT_TRUE(opener.opened.empty()) << "and did not write a mail";

    // Asked for again, because the drag has moved the row.
    uitest::tap(&table, table.rectForRow({1, 1}).center());
    scheduler->runUntilIdle();
    EXPECT_EQ(opener.opened.size(), 1u) << "a tap still does";
}

} // namespace
