// The user guide the build makes: a PDF that Qt PDF opens, whose text names
// every setting, found through the bundle like any resource.
#include "SettingsTestSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/DocumentPreviewController.h"
#include "settings/SettingsController.h"
#include "settings/SettingsScreen.h"

#include <QPdfDocument>
#include <QPdfSelection>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(UserGuide, BuiltGuideOpensAndNamesEverySetting) {
    const auto path = foundation::Bundle::main().pathForResource("UserGuide", "pdf");
    ASSERT_TRUE(path) << "the build makes it into the generated resources";
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path->string()));
    EXPECT_TRUE(ui::DocumentPreviewController::canPreview(url));
    QPdfDocument document;
    ASSERT_EQ(document.load(QString::fromStdString(path->string())), QPdfDocument::Error::None);
    ASSERT_GE(document.pageCount(), 2);
    QString text;
    for (int page = 0; page < document.pageCount(); ++page)
        text += document.getAllText(page).text() + "\n";
    text.replace(QChar(0x2029), ' ').replace('\n', ' ').replace('\r', ' ');
    text = text.simplified();
    const auto en = foundation::Bundle::parseStrings([] {
        std::ifstream in(std::filesystem::path(VANTORELLE_TEST_SOURCE_DIR) /
                         "resources/en.lproj/Localizable.strings");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    for (const char* key :
         {"HapticFeedbackTitle_STR", "ClippingWarningsTitle_STR", "PriorityModesTitle_STR",
          "HistogramTitle_STR", "DigitalZoomTitle_STR", "LocationTitle_STR", "Stabilization_STR",
          "ExternalLensSelector_STR", "MirrorFrontCameraTitle_STR", "ImageQuality_STR", "CopyrightTitle_STR",
          "LanguageTitle_STR", "UserGuideTitle_STR", "ContactUsTitle_STR", "RateUsTitle_STR"})
        EXPECT_TRUE(text.contains(QString::fromStdString(en.at(key)))) << en.at(key);

    const QImage first = document.render(0, QSize(600, 850));
    first.save(
        QString::fromStdString((testfolders::artifactFolder("settings") / "guide-page-1.png").string()));
    EXPECT_FALSE(first.isNull());
}

TEST(UserGuide, TheSettingsScreenIsMadeWithTheGuide) {
    auto screen = makeSettingsScreen();
    ASSERT_TRUE(screen->userGuideFileURL);
    EXPECT_TRUE(ui::DocumentPreviewController::canPreview(*screen->userGuideFileURL));
    EXPECT_EQ(screen->style(), ui::TableViewStyle::grouped);
}

} // namespace
