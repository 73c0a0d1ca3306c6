/*
 * Pins down the enumerations behind the camera options: which raw integers they accept, and the
 * titles, icon names, colours, lens names and crop proportions derived from them. Several tests
 * walk through raw values with fromRaw and compare the outcome with a table or a count, so a case
 * added to an enumeration needs its range or count changed here too. There is no fixture and no
 * shared state, and each test stands on its own.
 */
#include "controls/options/AreaType.h"
#include "controls/options/CropType.h"
#include "controls/options/ExternalLensType.h"
#include "controls/options/FaceBBoxType.h"
#include "controls/options/FlashType.h"
#include "controls/options/GridType.h"
#include "controls/options/ManualSettingType.h"
#include "controls/options/MediaType.h"
#include "controls/options/SettingStateType.h"
#include "controls/options/StateType.h"
#include "controls/options/TimerType.h"
#include "controls/options/TouchStateType.h"
#include "controls/options/WhiteBalanceType.h"
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// One enumeration with its lowest and highest accepted raw value, both inclusive. The decoder
// hides the enumeration's type, so that different enumerations fit in one table.
struct RawRange {
    const char* type;
    int first;
    int last;
    std::function<std::optional<int>(int)> decode; // raw -> raw of the decoded case
};

// Builds a function that decodes a raw value and reads the raw value of the result back. The
// caller can test the round trip without naming the type; nullopt means the value was refused.
template <class E> std::function<std::optional<int>(int)> decoder() {
    return [](int raw) -> std::optional<int> {
        const auto value = fromRaw<E>(raw);
        if (!value) return std::nullopt;
        return rawValue(*value);
    };
}

} // namespace

TEST(OptionsTest, FromRawAcceptsExactlyTheListedRawValues) {
    // TimerType, SettingStateType and ExternalLensType start at 1. For them the probe first - 1 is
    // 0, which has to be refused, while the other enumerations accept 0.
    const std::vector<RawRange> ranges = {
        {"GridType", 0, 4, decoder<GridType>()},
        {"CropType", 0, 4, decoder<CropType>()},
        {"MediaType", 0, 9, decoder<MediaType>()},
        {"FlashType", 0, 5, decoder<FlashType>()},
        {"TimerType", 1, 6, decoder<TimerType>()},
        {"ManualSettingType", 0, 6, decoder<ManualSettingType>()},
        {"WhiteBalanceType", 0, 6, decoder<WhiteBalanceType>()},
        {"SettingStateType", 1, 4, decoder<SettingStateType>()},
        {"StateType", 0, 3, decoder<StateType>()},
        {"AreaType", 0, 2, decoder<AreaType>()},
        {"TouchStateType", 0, 1, decoder<TouchStateType>()},
        {"ExternalLensType", 1, 24, decoder<ExternalLensType>()},
    };
    for (const RawRange& range : ranges) {
        for (int raw : {INT_MIN, -1, range.first - 1, range.last + 1, 100, INT_MAX}) {
            // With the present ranges no probe falls inside. The guard keeps the loop right should
            // a range grow far enough to take in 100.
            if (raw >= range.first && raw <= range.last) continue;
            EXPECT_FALSE(range.decode(raw)) << range.type << " accepted " << raw;
        }
        for (int raw = range.first; raw <= range.last; ++raw) {
            const auto decoded = range.decode(raw);
            // Has to be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(decoded) << range.type << " refused " << raw;
            EXPECT_EQ(*decoded, raw) << range.type;
        }
    }
    // Compared with fixed numbers, since the round trip above would still pass if two cases had
    // swapped their raw values.
    EXPECT_EQ(rawValue(TimerType::off), 1);
    EXPECT_EQ(rawValue(SettingStateType::auto_), 1);
    EXPECT_EQ(rawValue(StateType::unknown), 0);
    EXPECT_EQ(fromRaw<ExternalLensType>(1), ExternalLensType::none);
}

TEST(OptionsTest, CropAspectSizeSwapsSidesForPortrait) {
    struct Row {
        CropType crop;
        double landscapeWidth, landscapeHeight;
    };
    const Row rows[] = {{CropType::crop_4x3, 4, 3},
                        {CropType::crop_16x9, 16, 9},
                        {CropType::crop_3x2, 3, 2},
                        {CropType::crop_1x1, 1, 1},
                        {CropType::unknown, 0, 0}};
    // Portrait has to be the landscape size with its sides exchanged: 16 by 9 becomes 9 by 16. The
    // unknown crop gives an empty size in both directions instead of failing.
    for (const Row& row : rows) {
        const Rect landscape = cropAspectSize(row.crop, false);
        const Rect portrait = cropAspectSize(row.crop, true);
        EXPECT_EQ(landscape, (Rect{0, 0, row.landscapeWidth, row.landscapeHeight})) << rawValue(row.crop);
        EXPECT_EQ(portrait, (Rect{0, 0, row.landscapeHeight, row.landscapeWidth})) << rawValue(row.crop);
        // Not strictly less, because 1x1 and unknown have equal sides.
        EXPECT_LE(portrait.width, portrait.height);
    }
}

TEST(OptionsTest, TitlesThatAreEmptyOrNotLocalised) {
    EXPECT_EQ(title(MediaType::dng_heic), "");
    EXPECT_EQ(title(MediaType::ldng_jpg), "");
    EXPECT_EQ(title(MediaType::unknown), "");
    EXPECT_EQ(title(GridType::unknown), "");
    EXPECT_EQ(title(FlashType::unknown), "");
    EXPECT_EQ(title(WhiteBalanceType::unknown), "");
    // These two are fixed words that do not come from the string table, so the expected text is
    // written out.
    EXPECT_EQ(title(MediaType::dng), "RAW");
    EXPECT_EQ(title(MediaType::ldng), "ProRAW");
}

TEST(OptionsTest, TimerTitlesPutTheNumberBeforeTheLocalisedUnit) {
    // Fetched through the same lookup that the titles use, so the test does not depend on the
    // language of the table.
    const std::string unit = foundation::localized("TimerTypeSec_STR");
    EXPECT_EQ(title(TimerType::sec1), "1 " + unit);
    EXPECT_EQ(title(TimerType::sec10), "10 " + unit);
    EXPECT_EQ(title(TimerType::sec30), "30 " + unit);
    EXPECT_EQ(title(TimerType::off), foundation::localized("TimerTypeOff_STR"));
}

// A key missing from the string table comes back as the key itself.
TEST(OptionsTest, EveryLocalisedTitleHasAStringTableEntry) {
    std::vector<std::string> titles;
    // 0 to 9 is wider than these five enumerations need, and fromRaw drops the surplus. Unknown is
    // left out where its title is empty. CropType is taken whole, so its unknown case needs a
    // title as well.
    for (int raw = 0; raw <= 9; ++raw) {
        if (auto t = fromRaw<GridType>(raw); t && *t != GridType::unknown) titles.push_back(title(*t));
        if (auto t = fromRaw<CropType>(raw)) titles.push_back(title(*t));
        if (auto t = fromRaw<FlashType>(raw); t && *t != FlashType::unknown) titles.push_back(title(*t));
        if (auto t = fromRaw<TimerType>(raw)) titles.push_back(title(*t));
        if (auto t = fromRaw<WhiteBalanceType>(raw); t && *t != WhiteBalanceType::unknown)
            titles.push_back(title(*t));
    }
    for (auto t : {MediaType::heic, MediaType::jpg, MediaType::png})
        titles.push_back(title(t));
    // Grid 4, crop 5, flash 5, timer 6, white balance 6 and the three media types above make 29.
    // The count guards against a loop that skips cases and then passes with too little checked.
    ASSERT_EQ(titles.size(), 4u + 5u + 5u + 6u + 6u + 3u);
    for (const std::string& text : titles) {
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("_STR"), std::string::npos) << text;
        // Looks only at the start of the text. It catches a white balance key that was returned in
        // place of its title even if that key lacks the _STR ending.
        EXPECT_NE(text.rfind("WhiteBalanceType", 0), 0u) << text;
    }
}

TEST(OptionsTest, MediaTypeIcons) {
    EXPECT_EQ(iconName(MediaType::unknown), "");
    EXPECT_EQ(iconName(MediaType::dng_heic), "format-dng-heic");
    EXPECT_EQ(iconName(MediaType::ldng), "format-proraw");
    EXPECT_EQ(iconName(MediaType::ldng_jpg), "format-proraw-jpg");
}

TEST(OptionsTest, ManualSettingIconsAndColoursFollowTheState) {
    // Selected and manual share the manual icon, automatic and disabled the plain one. ISO has the
    // same icon for manual, so a manual variant must not be assumed for each setting.
    EXPECT_EQ(iconName(ManualSettingType::whiteBalance, SettingStateType::selected), "white-balance-manual");
    EXPECT_EQ(iconName(ManualSettingType::whiteBalance, SettingStateType::manual), "white-balance-manual");
    EXPECT_EQ(iconName(ManualSettingType::whiteBalance, SettingStateType::auto_), "white-balance");
    EXPECT_EQ(iconName(ManualSettingType::whiteBalance, SettingStateType::disabled), "white-balance");
    EXPECT_EQ(iconName(ManualSettingType::focus, SettingStateType::manual), "focus-manual");
    EXPECT_EQ(iconName(ManualSettingType::iso, SettingStateType::manual), "iso");
    for (int raw = 1; raw <= 4; ++raw) {
        // The optional can be dereferenced because 1 to 4 is the range SettingStateType accepts.
        const auto state = *fromRaw<SettingStateType>(raw);
        EXPECT_EQ(iconName(ManualSettingType::whiteBalanceTint, state), "");
        EXPECT_EQ(iconName(ManualSettingType::unknown, state), "");
    }
    const ColorRGBA grey = ColorRGBA::fromBytes(146, 146, 146);
    EXPECT_EQ(iconColor(ManualSettingType::iso, SettingStateType::auto_), grey);
    EXPECT_EQ(iconColor(ManualSettingType::iso, SettingStateType::manual), ColorRGBA::fromBytes(255, 38, 0));
    EXPECT_EQ(iconColor(ManualSettingType::iso, SettingStateType::selected),
              ColorRGBA::fromBytes(255, 38, 0));
    // Disabled is the automatic grey at half opacity. The outer parentheses keep the commas inside
    // the braces from being read as further macro arguments.
    EXPECT_EQ(iconColor(ManualSettingType::iso, SettingStateType::disabled),
              (ColorRGBA{grey.red, grey.green, grey.blue, 0.5}));
}

TEST(OptionsTest, LensNames) {
    EXPECT_EQ(lensShortName(ExternalLensType::none), "None");
    EXPECT_EQ(lensFullName(ExternalLensType::none), "");
    EXPECT_EQ(lensIconName(ExternalLensType::none), "");
    EXPECT_EQ(lensFullName(ExternalLensType::olloclipTelephoto2xPro), "Olloclip Telephoto 2x Pro");
    EXPECT_EQ(lensFullName(ExternalLensType::momentFisheye15mm), "Moment Fisheye 15 mm");
    EXPECT_EQ(lensShortName(ExternalLensType::momentFisheye14mm), "Fisheye 14 mm");
    // Short names may be the same for two makers, and only the full name tells them apart. Icons
    // are shared by kind of lens as well: the 25 mm macro uses the macro10x picture.
    EXPECT_EQ(lensShortName(ExternalLensType::loupeSystemMacro10x),
              lensShortName(ExternalLensType::olloclipMacro10x));
    EXPECT_EQ(lensIconName(ExternalLensType::loupeSystemMacro10x), "ext-lens-macro10x");
    EXPECT_EQ(lensIconName(ExternalLensType::momentMacro25mm), "ext-lens-macro10x");
    EXPECT_EQ(lensFullName(ExternalLensType::loupeSystemMacro10x), "Loupe System Macro 10x");
    EXPECT_EQ(lensFullName(ExternalLensType::olloclipMacro10x), "Olloclip Macro 10x");
    EXPECT_EQ(lensIconName(ExternalLensType::olloclipSuperWidePro), "ext-lens-superwidePro");
    EXPECT_EQ(lensIconName(ExternalLensType::momentTele58mm), "ext-lens-telephoto");
}

TEST(OptionsTest, MakerListsStartWithNoneAndCoverEveryProfileOnce) {
    struct Maker {
        const char* prefix;
        std::vector<ExternalLensType> lenses;
        // Number of real lenses, not counting the leading none, so the list is one longer than
        // this.
        std::size_t profiles;
    };
    const Maker makers[] = {
        {"Olloclip ", {olloclipLenses.begin(), olloclipLenses.end()}, 14},
        {"Loupe System ", {loupeSystemLenses.begin(), loupeSystemLenses.end()}, 3},
        {"Moment ", {momentLenses.begin(), momentLenses.end()}, 6},
    };
    // Shared by the makers, so a lens listed twice fails whether the repeat is in one list or in
    // two.
    std::set<int> seen;
    for (const Maker& maker : makers) {
        ASSERT_EQ(maker.lenses.size(), maker.profiles + 1) << maker.prefix;
        EXPECT_EQ(maker.lenses.front(), ExternalLensType::none);
        // 1 is the raw value of none. The first real lens must therefore have at least 2, and each
        // one after it more than the one before.
        int previous = 1;
        for (std::size_t i = 1; i < maker.lenses.size(); ++i) {
            const ExternalLensType lens = maker.lenses[i];
            EXPECT_GT(rawValue(lens), previous) << "declaration order";
            previous = rawValue(lens);
            EXPECT_TRUE(seen.insert(rawValue(lens)).second) << rawValue(lens);
            // The prefix ends in a space, so "Moment " and "Fisheye 14 mm" join to "Moment Fisheye
            // 14 mm".
            EXPECT_EQ(lensFullName(lens), maker.prefix + lensShortName(lens));
            EXPECT_FALSE(lensIconName(lens).empty());
        }
    }
    // 14 + 3 + 6 lenses. The raw values run from 1 to 24 and 1 is none, so 23 distinct ones mean
    // that no profile is left without a maker.
    EXPECT_EQ(seen.size(), 23u);
}

TEST(OptionsTest, FaceBoxesCompareByValue) {
    const FaceBBoxType face{Rect{0.1, 0.2, 0.3, 0.4}, 7, true};
    FaceBBoxType other = face;
    EXPECT_EQ(face, other);
    // The box and the number stay equal, so this flag alone has to make the two unequal.
    other.tracked = false;
    EXPECT_NE(face, other);
}
