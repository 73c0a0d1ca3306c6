// The user guide the build makes: a PDF that Qt PDF opens, whose text names
// every setting, found through the bundle like any resource.
#include "SettingsTestSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/DocumentPreviewController.h"
#include "settings/SettingsController.h"
#include "settings/SettingsScreen.h"

#include <QPdfDocument>
#include <QPdfSelection>
#include <QProcess>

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
    // The screens' own names for what the guide explains.
    for (const char* key :
         {"MediaTypeCompatible_STR", "MediaTypeEffecient_STR", "FlashTypeTorchOn_STR", "GridShow3DLevels_STR",
          "GridTypeThirds_STR", "GridTypePhi_STR", "CropTypeFilm35mm_STR", "WhiteBalanceTypeGreyCard",
          "WhiteBalanceTypeTungsten", "ManualExposureMode_STR", "IsoPriorityMode_STR",
          "ShutterPriorityMode_STR", "AutoExposureMode_STR", "PhotoLibraryAllow_STR", "PhotoNotSaved_STR",
          "PhotoNotSavedNoAccess_STR"})
        EXPECT_TRUE(text.contains(QString::fromStdString(en.at(key)).simplified())) << en.at(key);
    // The viewfinder shows the tracking message in capitals, and the guide quotes what is shown.
    EXPECT_TRUE(text.contains(QString::fromStdString(en.at("Tracking_STR")).toUpper()));
    for (const char* name : {"RAW", "ProRAW", "f/0.5"})
        EXPECT_TRUE(text.contains(name)) << name;
    EXPECT_FALSE(text.contains("Portable")) << "the formats dialog says RAW";
    // What the camera does, as it does it: the self-timer's sound quickens, a
    // hand-set exposure keeps the flash off, and the four formats are one list.
    EXPECT_FALSE(text.contains("sound every second"));
    EXPECT_TRUE(text.contains("five times a second in the last second"));
    EXPECT_TRUE(text.contains("only Off and Torch On are offered"));
    EXPECT_TRUE(text.contains("where the camera offers it. JPEG and HEIC photos both carry"));

    // The pictures of the screens are in it.
    std::ifstream pdf(*path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(pdf)), {});
    std::size_t pictures = 0;
    for (auto at = bytes.find("/Subtype /Image"); at != std::string::npos;
         at = bytes.find("/Subtype /Image", at + 1))
        ++pictures;
    EXPECT_GE(pictures, 4u);

    const QImage first = document.render(0, QSize(600, 850));
    first.save(
        QString::fromStdString((testfolders::artifactFolder("settings") / "guide-page-1.png").string()));
    EXPECT_FALSE(first.isNull());
}

// A picture the text names but the folder lacks stops the build, rather than
// leaving a hole in the guide.
TEST(UserGuide, APictureThatCannotBeReadFailsTheGuide) {
    testfolders::ScopedFolder folder("vantorelle-guide");
    const auto md = folder.path() / "Guide.md";
    std::ofstream(md) << "# Guide\n\n![The screen](pictures/absent.png)\n";
    QProcess make;
    make.start(GUIDE_PDF_PROGRAM, {QString::fromStdString(md.string()),
                                   QString::fromStdString((folder.path() / "Guide.pdf").string())});
    ASSERT_TRUE(make.waitForFinished(60000));
    EXPECT_NE(make.exitCode(), 0);
    EXPECT_TRUE(make.readAllStandardError().contains("absent.png"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Guide.pdf"));
}

TEST(UserGuide, TheSettingsScreenIsMadeWithTheGuide) {
    auto screen = makeSettingsScreen();
    ASSERT_TRUE(screen->userGuideFileURL);
    EXPECT_TRUE(ui::DocumentPreviewController::canPreview(*screen->userGuideFileURL));
    EXPECT_EQ(screen->style(), ui::TableViewStyle::grouped);
}

} // namespace
