// The capture-data panel: every text from its dictionary (a table), the
// merge of image and container properties, and the panel over a photo.

#include "platform/foundation/Bundle.h"
#include "tests/InterfaceLanguage.h"
#include "tests/MediaBrowser/ReviewTestSupport.h"

#include <QFontMetricsF>

using namespace review::test;
using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using Info = PreviewControllerInfoView;

namespace {

// Nests the entries under the Exif key, where the text functions look for them.
Dictionary exif(Dictionary entries) {
    return {{image::kCGImagePropertyExifDictionary, Value(std::move(entries))}};
}

struct TextCase {
    // Also serves as the test's name in the suite, so it must be unique and made of letters,
    // digits or underscores: hence ShutterPoint4 for 0.4.
    const char* name;
    // A plain function pointer. A lambda fits only if it captures nothing, which is why the time
    // rows write their locale and zone inside the body.
    std::string (*text)(const Dictionary&);
    Dictionary metadata;
    std::string expected;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of TextCase.
// Failures then print the row's name instead of the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class InfoTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(InfoTexts, ReadTheirEntry) {
    EXPECT_EQ(GetParam().text(GetParam().metadata), GetParam().expected);
}

const char* kX = image::kCGImagePropertyExifPixelXDimension;
const char* kY = image::kCGImagePropertyExifPixelYDimension;

// Fractions are dropped: 1/0.4 is 2.5 and shows as 1/2 s, 1/0.8 is 1.25 and shows as 1 s, and ISO
// 400.7 shows as 400. Flash is a bit field whose lowest bit means fired: 16 has it clear, 25 (16 +
// 8 + 1) has it set. 4032 x 3024 is 12,192,768 pixels, so 12.2 MPx, whereas two sides of 2^40
// overflow 64 bits and give a dash. A file type that is not listed leaves its name empty, but a
// missing one turns the whole text into a dash.
INSTANTIATE_TEST_SUITE_P(
    Table, InfoTexts,
    ::testing::Values(
        TextCase{"Shutter125", Info::shutterSpeedText, exif({{"ExposureTime", 0.008}}), "1/125 s"},
        TextCase{"ShutterPoint4", Info::shutterSpeedText, exif({{"ExposureTime", 0.4}}), "1/2 s"},
        TextCase{"ShutterPoint8", Info::shutterSpeedText, exif({{"ExposureTime", 0.8}}), "1 s"},
        TextCase{"ShutterOne", Info::shutterSpeedText, exif({{"ExposureTime", 1.0}}), "1 s"},
        TextCase{"ShutterTwoAndAHalf", Info::shutterSpeedText, exif({{"ExposureTime", 2.5}}), "2 s"},
        TextCase{"ShutterZero", Info::shutterSpeedText, exif({{"ExposureTime", 0.0}}), "-"},
        TextCase{"ShutterString", Info::shutterSpeedText, exif({{"ExposureTime", "1/8"}}), "-"},
        TextCase{"FNumber", Info::fNumberText, exif({{"FNumber", 1.8}}), "f / 1.8"},
        TextCase{"WhiteBalanceAuto", Info::whiteBalanceText, exif({{"WhiteBalance", 0}}), "Auto WB"},
        TextCase{"WhiteBalanceManual", Info::whiteBalanceText, exif({{"WhiteBalance", 1}}), "Manual WB"},
        TextCase{"FlashNotFired", Info::flashText, exif({{"Flash", 16}}), "Not fired"},
        TextCase{"FlashFired", Info::flashText, exif({{"Flash", 25}}), "Fired"},
        TextCase{"Iso", Info::isoText, exif({{"ISOSpeedRatings", Array{Value(400.7)}}}), "ISO 400"},
        TextCase{"IsoEmpty", Info::isoText, exif({{"ISOSpeedRatings", Array{}}}), "-"},
        TextCase{"IsoHuge", Info::isoText, exif({{"ISOSpeedRatings", Array{Value(1e30)}}}), "-"},
        TextCase{"Resolution", Info::resolutionText, exif({{kX, 4032}, {kY, 3024}}),
                 "4032x3024 px : 12.2 MPx"},
        TextCase{"ResolutionFromTopLevel", Info::resolutionText,
                 Dictionary{{image::kCGImagePropertyPixelWidth, 100},
                            {image::kCGImagePropertyPixelHeight, 50},
                            {image::kCGImagePropertyExifDictionary, Dictionary{{kX, "wide"}}}},
                 "100x50 px : 0.0 MPx"},
        TextCase{"ResolutionOverflow", Info::resolutionText,
                 exif({{kX, static_cast<long long>(1) << 40}, {kY, static_cast<long long>(1) << 40}}), "-"},
        TextCase{"LensBeforeModel", Info::modelText,
                 Dictionary{{image::kCGImagePropertyExifDictionary, Dictionary{{"LensModel", "lens"}}},
                            {image::kCGImagePropertyTIFFDictionary, Dictionary{{"Model", "camera"}}}},
                 "lens"},
        TextCase{"ModelWithoutLens", Info::modelText,
                 Dictionary{{image::kCGImagePropertyTIFFDictionary, Dictionary{{"Model", "camera"}}}},
                 "camera"},
        TextCase{"Profile", Info::colorSpaceText, Dictionary{{"ProfileName", "Display P3"}}, "Display P3"},
        TextCase{"MediaSizeHeic", Info::mediaSizeText,
                 Dictionary{{"FileSize", 2'500'000}, {"FileType", "public.heic"}}, "2.4 MB : HEIC"},
        TextCase{"MediaSizeUnlisted", Info::mediaSizeText,
                 Dictionary{{"FileSize", 1024}, {"FileType", "public.gif"}}, "1024.0 B : "},
        TextCase{"MediaSizeWithoutType", Info::mediaSizeText, Dictionary{{"FileSize", 1024}}, "-"},
        TextCase{"NoTime", [](const Dictionary& m) { return Info::timeText(m, "en_US", "UTC"); },
                 Dictionary{}, "-"},
        TextCase{"Time", [](const Dictionary& m) { return Info::timeText(m, "en_US", "UTC"); },
                 Dictionary{{"LastModified", foundation::Date::fromUnixTime(1'700'000'000)}},
                 "10:13\u202fPM"},
        TextCase{"Date", [](const Dictionary& m) { return Info::dateText(m, "en_US", "UTC"); },
                 Dictionary{{"LastModified", foundation::Date::fromUnixTime(1'700'000'000)}},
                 "November 14, 2023"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(InfoFileSize, UnitsStepAt1024) {
    // A unit is left only when the value exceeds 1024, not when it reaches it: 1024 bytes stay in
    // B, and 1025 become 1.0 KB. In the same way 1,048,576 bytes are exactly 1024 KB and stay
    // there, and one byte more moves on to MB.
    const std::pair<std::uint64_t, const char*> table[] = {{1024, "1024.0 B"},
                                                           {1025, "1.0 KB"},
                                                           {1'048'576, "1024.0 KB"},
                                                           {1'048'577, "1.0 MB"},
                                                           {3ull << 30, "3.0 GB"}};
    for (const auto& [bytes, text] : table)
        EXPECT_EQ(Info::formatFileSize(bytes), text) << bytes;
}

TEST(InfoMerge, ContainerEntriesFillWhatTheImageLacksAndTheImageWins) {
    // Both sides have an {Exif} dictionary, and only the container's has an exposure time. The
    // merge must therefore go into nested dictionaries: taking the image's {Exif} whole would lose
    // the 0.5, and taking the container's would turn f / 2.0 into f / 4.0.
    const Dictionary image{{"{Exif}", Dictionary{{"FNumber", 2.0}}}, {"PixelWidth", 10}};
    const Dictionary container{{"{Exif}", Dictionary{{"FNumber", 4.0}, {"ExposureTime", 0.5}}},
                               {"PixelWidth", 20},
                               {"FileSize", 99}};
    const Dictionary merged = PreviewController::mergeProperties(image, container);
    EXPECT_EQ(Info::fNumberText(merged), "f / 2.0");
    EXPECT_EQ(Info::shutterSpeedText(merged), "1/2 s");
    EXPECT_EQ(merged.at("PixelWidth"), Value(10));
    EXPECT_EQ(merged.at("FileSize"), Value(99));
    // No Exif of the image's own: the container's.
    const Dictionary bare{{"PixelWidth", 10}};
    EXPECT_EQ(Info::fNumberText(PreviewController::mergeProperties(bare, container)), "f / 4.0");
}

class InfoPanel : public ReviewTest {};

TEST_F(InfoPanel, SlidesDownWithThePhotosDataAndFollowsThePages) {
    grant();
    addPhoto(shadedJpeg(80), 1);
    // The review opens on this photo, and paging right leads to the plain one added before it.
    addPhoto(taggedPhoto(), 2);
    show();
    Info* panel = controller->infoView();
    EXPECT_LT(panel->frame().top(), 0) << "waits above the screen";
    tapTab(PreviewController::infoTag);
    EXPECT_EQ(panel->tag(), PreviewController::panelShown);
    // The panel's frame is read right after the tap, so it must already hold the final position
    // rather than one from the middle of the slide.
    EXPECT_DOUBLE_EQ(panel->frame().top(), 0);
    EXPECT_DOUBLE_EQ(panel->frame().height(), 180);
    EXPECT_EQ(controller->tabBar()->buttonWithTag(PreviewController::infoTag)->iconView()->image().name(),
              "info.circle.fill");
    EXPECT_EQ(panel->modelLabel->text(), "back camera 6.86mm f/1.78");
    EXPECT_EQ(panel->isoLabel->text(), "ISO 100");
    EXPECT_EQ(panel->shutterSpeedLabel->text(), "1/125 s");
    EXPECT_EQ(panel->apertureLabel->text(), "f / 1.8");
    EXPECT_EQ(panel->whiteBalanceLabel->text(), "Manual WB");
    EXPECT_EQ(panel->flashLabel->text(), "Fired");
    EXPECT_EQ(panel->colorSpaceLabel->text(), "Display P3");
    // 320 x 240 is 76,800 pixels, or 0.0768 million, which rounds up to 0.1.
    EXPECT_EQ(panel->resolutionLabel->text(), "320x240 px : 0.1 MPx");
    // The size in front depends on what the JPEG encoder produced, so only the type at the end is
    // fixed.
    EXPECT_TRUE(panel->mediaSizeLabel->text().endsWith(" : JPG"))
        << panel->mediaSizeLabel->text().toStdString();
    // The text varies with the locale and time zone of the machine; the test asks only that there
    // is one.
    EXPECT_NE(panel->dateLabel->text(), "-");
    window->grab().toImage().save(
        QString::fromStdString((artifactDirectory() / "review-phone-capture-data.png").string()));

    pageRight();
    // The panel stays open while paging, so its labels have to be filled again, and entries the
    // new photo lacks must fall back to dashes instead of keeping the old text.
    EXPECT_EQ(panel->modelLabel->text(), "-") << "the plain photo's data";
    EXPECT_EQ(panel->resolutionLabel->text(), "64x48 px : 0.0 MPx");

    tapTab(PreviewController::infoTag);
    EXPECT_EQ(panel->tag(), PreviewController::panelHidden);
    // At a height of 180 the panel's lower edge ends at -120, wholly above the screen.
    EXPECT_DOUBLE_EQ(panel->frame().top(), -300);
    const auto slide = ui::lastAnimationChanging("frame");
    ASSERT_TRUE(slide);
    EXPECT_DOUBLE_EQ(slide->duration, 0.3);
}

TEST_F(InfoPanel, AnUnreadableFileShowsDashesButTheDate) {
    grant();
    Bytes truncated = shadedJpeg(10);
    // Cuts the JPEG off near its start, so no image properties can be read from it. The full file
    // must be longer than 200 bytes, as resize would otherwise pad it with zeros.
    truncated.resize(200);
    addPhoto(truncated, 1);
    show();
    tapTab(PreviewController::infoTag);
    Info* panel = controller->infoView();
    EXPECT_EQ(panel->modelLabel->text(), "-");
    EXPECT_EQ(panel->mediaSizeLabel->text(), "-");
    // Model and media size are dashes here, so the date must have a source other than the
    // properties read from the file.
    EXPECT_NE(panel->dateLabel->text(), "-");
}

// A photo filed long after it was taken (a RAW pair's slow companion) shows
// the time its file records, to the second, not the time it was filed.
TEST_F(InfoPanel, ShowsTheTimeThePhotoWasTaken) {
    grant();
    auto destination = image::ImageDestination::createWithData(image::kUTTypeJPEG, 1);
    // The three entries together give one instant: 22:13:20 at offset zero plus 250 thousandths is
    // Unix time 1,700,000,000.25. Without the offset, the instant would depend on the zone assumed
    // for the text.
    const Dictionary exif{{image::kCGImagePropertyExifDateTimeOriginal, "2023:11:14 22:13:20"},
                          {image::kCGImagePropertyExifSubsecTimeOriginal, "250"},
                          {image::kCGImagePropertyExifOffsetTimeOriginal, "+00:00"}};
    destination->addImage(image::test::quadrantBitmap(64, 48),
                          {{image::kCGImagePropertyExifDictionary, exif}});
    // The encoded bytes are complete only after finalize, so it has to come before takeData.
    ASSERT_TRUE(destination->finalize());
    // The request names no creation date, which leaves the file's Exif as the one place where the
    // 2023 time is found.
    library->performChanges([&](photos::ChangeRequests& requests) {
        requests.creationRequestForAsset().addResource(photos::AssetResourceType::photo,
                                                       destination->takeData());
    });
    settle();
    show();
    tapTab(PreviewController::infoTag);
    Info* panel = controller->infoView();
    const Dictionary taken{{"LastModified", foundation::Date::fromUnixTime(1'700'000'000.25)}};
    // Label and expectation both use the default locale and zone, so the comparison holds on any
    // machine.
    EXPECT_EQ(panel->timeLabel->text().toStdString(), Info::timeText(taken));
    EXPECT_EQ(panel->dateLabel->text().toStdString(), Info::dateText(taken));
}

TEST(InfoModelLabel, ALongModelShrinksToItsLineAndAShortOneKeepsTheSize) {
    auto* panel = ui::make<Info>();
    panel->setFrame(QRectF(0, 0, 390, 180));
    // The panel is in no window, so the test runs the layout itself after each change of frame.
    panel->layoutSubviews();
    // Measures the text in the label's current font, so it must be called again after each change
    // of text or width.
    const auto fits = [panel] {
        return QFontMetricsF(panel->modelLabel->font()).horizontalAdvance(panel->modelLabel->text()) <=
               panel->modelLabel->bounds().width();
    };
    const std::string lens =
        "back dual wide camera 6.86mm f/1.78 with a clip-on telephoto lens 2x of a maker";
    Dictionary exif{{image::kCGImagePropertyExifLensModel, lens}};
    panel->setModel(Dictionary{{image::kCGImagePropertyExifDictionary, exif}});
    EXPECT_EQ(panel->modelLabel->text().toStdString(), lens) << "all of it";
    // The ISO label serves as the measure of the normal size, since its short text has no need to
    // shrink.
    const int full = panel->isoLabel->font().pixelSize();
    EXPECT_LT(panel->modelLabel->font().pixelSize(), full);
    EXPECT_TRUE(fits());
    // Narrower: smaller still.
    const int size = panel->modelLabel->font().pixelSize();
    panel->setFrame(QRectF(0, 0, 300, 180));
    panel->layoutSubviews();
    EXPECT_LT(panel->modelLabel->font().pixelSize(), size);
    EXPECT_TRUE(fits());
    // The font was shrunk twice by now. A short text must bring back the full size even at the
    // narrower width, so the size has to be worked out from the full one each time, not from the
    // last one used.
    exif[image::kCGImagePropertyExifLensModel] = "6.86mm";
    panel->setModel(Dictionary{{image::kCGImagePropertyExifDictionary, exif}});
    EXPECT_EQ(panel->modelLabel->font().pixelSize(), full);
    delete panel;
}

// The time and date speak the interface's language (the one the app's
// strings come from), whatever language the system itself is set to.
TEST(InfoDateTexts, FollowTheInterfacesLanguage) {
    struct Case {
        const char* language;
        std::string time, date;
    };
    // The same instant, 22:13:20 UTC, in each row. Unlike the en_US rows of the table above, these
    // languages use the 24-hour clock, so an English fallback would show in the time as well as in
    // the date.
    const Case cases[] = {{"de", "22:13", "14. November 2023"},
                          {"ja", "22:13", "2023年11月14日"},
                          {"zh", "22:13", "2023年11月14日"}};
    const Dictionary m{{"LastModified", foundation::Date::fromUnixTime(1'700'000'000)}};
    testlanguage::ScopedInterfaceLanguage language;
    for (const Case& c : cases) {
        language.use(c.language);
        // The null locale selects the interface's language, while the zone is fixed to UTC so that
        // the expected text can be written out.
        EXPECT_EQ(Info::timeText(m, nullptr, "UTC"), c.time) << c.language;
        EXPECT_EQ(Info::dateText(m, nullptr, "UTC"), c.date) << c.language;
        // The panel's own labels take the same locale (in the system's zone).
        auto* panel = ui::make<Info>();
        // setTime and setDate are given no zone, so their texts are compared with what the
        // functions return for the system's zone and not with the table.
        panel->setTime(m);
        panel->setDate(m);
        EXPECT_EQ(panel->timeLabel->text().toStdString(), Info::timeText(m)) << c.language;
        EXPECT_EQ(panel->dateLabel->text().toStdString(), Info::dateText(m)) << c.language;
        // A new panel is made for each language and belongs to no parent view, so it is deleted by
        // hand.
        delete panel;
    }
}

} // namespace
