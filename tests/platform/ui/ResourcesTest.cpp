/*
 * Checks what the interface looks up by name or reads from shared state: images and symbols,
 * fonts, recorded haptic feedback and the device's screen. Images are rendered and their pixels
 * counted or sampled, while fonts are compared with the families installed on the machine. The
 * list of asset names serves both the loading test and the icon sheet at the end. The image
 * registry, the haptics record, the device profile and the environment are shared between tests,
 * so a test that changes one clears it first or puts it back afterwards.
 */
#include "tests/platform/ui/UiTestSupport.h"

#include "platform/capture/DeviceRegistry.h"
#include "platform/sensors/Haptics.h"
#include "platform/ui/Font.h"
#include "platform/ui/Haptics.h"
#include "platform/ui/Image.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

using namespace ui;

namespace {

// Every image asset the controls and dialogs load by name.
const char* const controlAssets[] = {"format-heic",
                                     "format-jpg",
                                     "format-dng",
                                     "format-dng-heic",
                                     "format-dng-jpg",
                                     "format-png",
                                     "format-proraw",
                                     "format-proraw-heic",
                                     "format-proraw-jpg",
                                     "iso",
                                     "shutter-speed",
                                     "ev",
                                     "white-balance",
                                     "white-balance-manual",
                                     "focus",
                                     "focus-manual",
                                     "ext-lens-fisheye",
                                     "ext-lens-macro",
                                     "ext-lens-macro7x",
                                     "ext-lens-macro10x",
                                     "ext-lens-macro14x",
                                     "ext-lens-macro15x",
                                     "ext-lens-macro21x",
                                     "ext-lens-telephoto2x",
                                     "ext-lens-telephoto2xPro",
                                     "ext-lens-wideangle",
                                     "ext-lens-wideangleintro",
                                     "ext-lens-superwide",
                                     "ext-lens-superwidePro",
                                     "ext-lens-ultrawide",
                                     "ext-lens-macro3x",
                                     "ext-lens-macro6x",
                                     "ext-lens-telephoto",
                                     "ext-lens-fisheye14",
                                     "ext-lens-fisheye15",
                                     "ext-lens-anamorphic",
                                     "checkbox-on",
                                     "checkbox-off",
                                     "selector-tick-long",
                                     "selector-tick-short",
                                     "selector-tick",
                                     "button-border",
                                     "camera-switch",
                                     "crop-4x3",
                                     "crop-16x9",
                                     "crop-3x2",
                                     "crop-1x1",
                                     "flash-auto",
                                     "flash-on",
                                     "flash-off",
                                     "torch-on",
                                     "torch-off",
                                     "focus-loupe-icon",
                                     "focus-peaking-icon",
                                     "grid",
                                     "grid-none",
                                     "grid-thirds",
                                     "grid-grid",
                                     "grid-phi",
                                     "settings",
                                     "texture",
                                     "timer-off",
                                     "timer-sec1",
                                     "timer-sec3",
                                     "timer-sec5",
                                     "timer-sec10",
                                     "timer-sec30",
                                     "tint-min",
                                     "tint-max",
                                     "torch-level-min",
                                     "torch-level-max",
                                     "torch-thumb",
                                     "vertical-divider",
                                     "white-balance-cloudy",
                                     "white-balance-daylight",
                                     "white-balance-fluorescent",
                                     "white-balance-greycard",
                                     "white-balance-shade",
                                     "white-balance-tungsten"};

TEST(ImageTest, EveryAssetTheControlsUseLoads) {
    for (const char* name : controlAssets) {
        const Image image = Image::named(name);
        // A name that finds nothing gives a null image. The test stops at the first one and prints
        // its name, since the size of a null image would say nothing more.
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_GT(image.size().width(), 0) << name;
        EXPECT_GT(image.size().height(), 0) << name;
    }
}

// Renders one image of each kind with a red tint: the template must come out red, the original
// must keep its white.
TEST(ImageTest, ATemplateImageIsDrawnInTheTintAndAnOriginalKeepsItsColours) {
    const QImage tinted = Image::named("checkbox-on").render({}, 2, QColor(Qt::red));
    int opaque = 0;
    for (int y = 0; y < tinted.height(); ++y)
        for (int x = 0; x < tinted.width(); ++x) {
            const QColor c = tinted.pixelColor(x, y);
            // Only fully opaque pixels are compared. Those on smoothed edges are partly
            // transparent, and their colour can be off by rounding.
            if (c.alpha() == 255) {
                ++opaque;
                EXPECT_EQ(c.rgb(), QColor(Qt::red).rgb());
            }
        }
    // Without this count a blank rendering would pass, as the loop would have compared nothing.
    EXPECT_GT(opaque, 100);
    const Image thumb = Image::named("torch-thumb");
    EXPECT_FALSE(thumb.isTemplate());
    const QImage white = thumb.render({}, 1, QColor(Qt::red));
    // The tint passed in was red, so a white pixel shows that it was left out for an original
    // image.
    EXPECT_EQ(white.pixelColor(14, 14).rgb(), QColor(Qt::white).rgb());
}

TEST(ImageTest, UnknownOrEmptyNamesGiveNoImage) {
    EXPECT_TRUE(Image::named("").isNull());
    EXPECT_TRUE(Image::named("no-such-icon").isNull());
    // A name is not followed as a path, although plain "iso" loads.
    EXPECT_TRUE(Image::named("../icons/iso").isNull());
    EXPECT_TRUE(Image::systemNamed("").isNull());
    EXPECT_TRUE(Image::systemNamed("no.such.symbol").isNull());
}

TEST(ImageTest, SystemSymbolsAreTemplatesThatDrawSomething) {
    for (const char* name : {"square.fill", "circle", "person.fill", "heart", "trash", "info.circle"}) {
        const Image symbol = Image::systemNamed(name);
        ASSERT_FALSE(symbol.isNull()) << name;
        EXPECT_TRUE(symbol.isTemplate());
        const QImage pixels = symbol.render({}, 2, QColor(Qt::white));
        int drawn = 0;
        // Each comparison adds 0 or 1, so the sum is the number of pixels that are more than half
        // opaque.
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                drawn += pixels.pixelColor(x, y).alpha() > 128;
        EXPECT_GT(drawn, 20) << name;
    }
    // Two lookups of one symbol must compare equal.
    EXPECT_EQ(Image::systemNamed("circle"), Image::systemNamed("circle"));
}

// A registered image takes precedence over the asset of the same name, and the asset returns once
// it is unregistered: 4 x 4 while registered, 24 x 24 afterwards.
TEST(ImageTest, ARegisteredImageStandsForTheAsset) {
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ImageRegistry::shared().registerImage("iso", Image::fromQImage(red));
    EXPECT_EQ(Image::named("iso").size(), QSizeF(4, 4));
    // The registry is shared, so a red square left in it would also turn up as "iso" in the icon
    // sheet below.
    ImageRegistry::shared().unregisterImage("iso");
    EXPECT_EQ(Image::named("iso").size(), QSizeF(24, 24));
}

// The face a name should give depends on the machine: it is the first family in the mapping's list
// that is installed. Where none is, only the size and weight are checked.
TEST(FontTest, FontNamesMapToInstalledFacesOfTheRightWeight) {
    const QStringList installed = QFontDatabase::families();
    for (const FontMapping& mapping : fontMappings()) {
        const QFont f = font(mapping.name, 12);
        EXPECT_EQ(f.pixelSize(), 12);
        EXPECT_EQ(f.weight(), qtWeight(mapping.weight)) << mapping.name;
        QString expected;
        for (const QString& family : mapping.families)
            if (installed.contains(family)) {
                expected = family;
                break;
            }
        if (!expected.isEmpty()) {
            // QFontInfo tells which family Qt really matched; the QFont itself would only repeat
            // the one asked for.
            EXPECT_EQ(QFontInfo(f).family(), expected) << mapping.name;
        }
    }
    // An unknown name falls back to the system font's families.
    EXPECT_EQ(font("NoSuchFont", 9).families(), systemFont(9).families());
}

TEST(FontTest, TheDigitFontHasEqualDigitsAndSmallCapsAreLowerCaseCapitals) {
    const QFontMetricsF metrics(monospacedDigitSystemFont(20));
    // Each digit is measured against "1", which is often narrower than the others in a font with
    // proportional digits.
    for (QChar digit : QStringLiteral("0234567891"))
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(digit), metrics.horizontalAdvance(QChar('1')));
    EXPECT_EQ(withSmallCaps(font("AvenirNext-Medium", 14)).capitalization(), QFont::SmallCaps);
}

TEST(HapticsTest, FeedbackIsRecordedForTheDesktop) {
    // The record is static and may hold feedback from earlier tests, which would upset the count
    // below.
    sensors::Haptics::clearRecord();
    SelectionFeedbackGenerator().selectionChanged();
    NotificationFeedbackGenerator().notificationOccurred(NotificationFeedbackType::error);
    const auto record = sensors::Haptics::record();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].feedback, sensors::HapticFeedback::selection);
    EXPECT_EQ(record[1].feedback, sensors::HapticFeedback::error);
}

TEST(DeviceEnvironmentTest, TestsSetTheDeviceAndGetThePreviousOneBack) {
    // A copy and not a reference, as the current environment itself changes in the block below.
    const DeviceEnvironment before = DeviceEnvironment::current();
    {
        ScopedDeviceEnvironment scoped;
        scoped->setIdiom(UserInterfaceIdiom::pad);
        scoped->setScreenSize({1024, 1366});
        scoped->setDeviceOrientation(DeviceOrientation::landscapeLeft);
        // Read through current() and not through the scoped object, to show that the change
        // reaches everyone who asks. The old values return when the block ends.
        EXPECT_FALSE(DeviceEnvironment::current().isPhone());
        EXPECT_TRUE(isLandscape(DeviceEnvironment::current().deviceOrientation()));
    }
    EXPECT_EQ(DeviceEnvironment::current().idiom(), before.idiom());
    EXPECT_EQ(DeviceEnvironment::current().screenSize(), before.screenSize());
    EXPECT_EQ(DeviceEnvironment::current().deviceOrientation(), before.deviceOrientation());
}

TEST(DeviceEnvironmentTest, TheEnvironmentIsTheActiveDeviceProfilesScreen) {
    auto& registry = capture::DeviceRegistry::shared();
    // The registry is shared by all tests, so its profile is kept here and put back at the end.
    const capture::DeviceProfile saved = registry.profile();
    ScopedDeviceEnvironment scoped;
    struct Case {
        const char* profile;
        UserInterfaceIdiom idiom;
        QSizeF screen;
        double scale;
        EdgeInsets insets;
    };
    for (const Case& c : {Case{"three-lens-phone", UserInterfaceIdiom::phone, {393, 852}, 3, {59, 0, 34, 0}},
                          Case{"one-lens-phone", UserInterfaceIdiom::phone, {375, 667}, 2, {20, 0, 0, 0}},
                          Case{"pad", UserInterfaceIdiom::pad, {820, 1180}, 2, {24, 0, 20, 0}}}) {
        ASSERT_TRUE(registry.selectProfile(c.profile)) << registry.lastError();
        // Turned away from portrait in each round, so that the portrait check below shows reset()
        // at work and not a value that was there already.
        scoped->setDeviceOrientation(DeviceOrientation::landscapeLeft);
        scoped->reset();
        const DeviceEnvironment& env = DeviceEnvironment::current();
        EXPECT_EQ(env.idiom(), c.idiom) << c.profile;
        EXPECT_EQ(env.screenSize(), c.screen) << c.profile;
        EXPECT_EQ(env.scale(), c.scale) << c.profile;
        EXPECT_EQ(env.safeAreaInsets(), c.insets) << c.profile;
        EXPECT_EQ(env.deviceOrientation(), DeviceOrientation::portrait) << c.profile;
    }
    // Following a profile chosen later keeps the orientation.
    ASSERT_TRUE(registry.selectProfile("pad"));
    // Loads the pad's 820 x 1180 screen first. If useActiveProfile() did nothing, the checks for a
    // phone of 375 x 667 would then fail.
    scoped->reset();
    ASSERT_TRUE(registry.selectProfile("one-lens-phone"));
    scoped->setDeviceOrientation(DeviceOrientation::landscapeRight);
    // Unlike reset(), takes the new profile's screen but leaves the orientation as it was set.
    scoped->useActiveProfile();
    EXPECT_TRUE(DeviceEnvironment::current().isPhone());
    EXPECT_EQ(DeviceEnvironment::current().screenSize(), QSizeF(375, 667));
    EXPECT_EQ(DeviceEnvironment::current().deviceOrientation(), DeviceOrientation::landscapeRight);
    registry.useProfile(saved);
}

} // namespace

namespace {

// A sheet of every icon, white on the camera screen's dark background, for a
// person to look over.
TEST(ImageTest, WritesAnIconSheetToLookAt) {
    const int columns = 10;
    const int cell = 56;
    const int count = static_cast<int>(std::size(controlAssets));
    // The row count is rounded up: 79 names in 10 columns give (79 + 9) / 10 = 8 rows. The sheet
    // is thus 560 x 448 points, doubled to 1120 x 896 pixels.
    QImage sheet(QSize(columns * cell, ((count + columns - 1) / columns) * cell) * 2, QImage::Format_ARGB32);
    // Set before painting starts, so the positions below are in points while the icons are drawn
    // at double resolution.
    sheet.setDevicePixelRatio(2);
    sheet.fill(QColor(28, 28, 30));
    {
        // The painter has its own block so that it has finished with the sheet before the sheet is
        // saved.
        QPainter p(&sheet);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < count; ++i) {
            const Image image = Image::named(controlAssets[i]);
            // Leaves a margin of 8 points on each side of the cell. Icon 23 is in column 3 of row
            // 2, so its 40 x 40 box starts at (176, 120).
            const QRectF box((i % columns) * cell + 8, (i / columns) * cell + 8, cell - 16, cell - 16);
            image.draw(p, contentRect(ContentMode::scaleAspectFit, image.size(), box), Qt::white);
        }
    }
    const auto path = uitest::artifactDirectory() / "ui-icons.png";
    // Only the saving is checked; how the icons look is left to the person who opens the sheet.
    EXPECT_TRUE(sheet.save(QString::fromStdString(path.string())));
}

} // namespace
