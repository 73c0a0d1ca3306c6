/*
 * Checks how a portrait edit's settings are written into adjustment data and how they are read
 * back. Most reading cases build a small archive, store it as a plist file and hand the path to
 * readSettings, so the file, its decoding and the dictionary inside are exercised together.
 * Reading ends in one of two ways: settings, with an unusable aperture replaced, or nothing and an
 * error text. The format identifier is an argument of the calls, which lets the tests pass one of
 * their own.
 */
#include "MediaBrowser/PortraitAdjustment.h"
#include "platform/foundation/KeyedArchiver.h"
#include "PortraitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace MediaBrowser {
namespace {

using foundation::Dictionary;
using foundation::Value;

const std::string ours = "com.vantorelle.test";

// The name becomes part of the file name, so a case name must be valid in a path; a slash in it
// would point into a subfolder.
std::filesystem::path storedFile(const std::string& name, const photos::AdjustmentData& data) {
    const auto path = test::privateFolder() / ("adjustment-" + name + ".plist");
    test::writeBytes(path, data.encoded());
    return path;
}

// Goes round PortraitAdjustment::record, so that a case can leave entries out or give them a wrong
// type. The archiver's result is dereferenced unchecked: the record has to be archivable.
photos::AdjustmentData archived(const Dictionary& record, const std::string& identifier = ours,
                                const std::string& version = "1.0") {
    return {identifier, version, *foundation::KeyedArchiver::archivedData(record)};
}

TEST(PortraitAdjustmentTest, TheRecordHoldsExactlyTheThreeEntries) {
    const Dictionary r = PortraitAdjustment::record(2.8, true);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r.at("SimulatedAperture"), Value(true));
    // 2.8 has no exact binary form, and its float rounding widened to double differs from the
    // double 2.8. The expectation takes the same route, so the entry must hold the aperture at
    // float precision.
    EXPECT_EQ(*r.at("SimulatedApertureValue").ifReal(), static_cast<double>(2.8f));
    EXPECT_EQ(r.at("SimulatedApertureMatte"), Value(true));
    auto data = PortraitAdjustment::adjustmentData(2.8, true, ours);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->formatIdentifier, ours);
    EXPECT_EQ(data->formatVersion, "1.0");
}

TEST(PortraitAdjustmentTest, CanHandleOnlyOurIdentifierAndVersion) {
    // The data bytes are empty in each of these rows, so the answer rests on identifier and
    // version alone.
    EXPECT_TRUE(PortraitAdjustment::canHandleAdjustmentData({ours, "1.0", {}}, ours));
    EXPECT_FALSE(PortraitAdjustment::canHandleAdjustmentData({"com.other", "1.0", {}}, ours));
    // Versions compare as text: 1.00 is the same number as 1.0 and is still refused.
    EXPECT_FALSE(PortraitAdjustment::canHandleAdjustmentData({ours, "1.00", {}}, ours));
    EXPECT_FALSE(PortraitAdjustment::canHandleAdjustmentData({ours + " ", "1.0", {}}, ours));
}

TEST(PortraitAdjustmentTest, ReadingBackGivesTheEditsSettingsOrNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        photos::AdjustmentData data;
        std::optional<PortraitSettings> expected;
    };
    // In a dictionary of our format, a missing, non-numeric, NaN or infinite aperture becomes 4.5,
    // while a finite one out of range moves to the nearer limit: 30 gives 22 and 0.1 gives 0.5. An
    // integer is accepted as a number, and a missing matte entry reads as false.
    const Case cases[] = {
        {"own edit", *PortraitAdjustment::adjustmentData(2.8, true, ours), PortraitSettings{2.8f, true}},
        {"other identifier", *PortraitAdjustment::adjustmentData(2.8, true, "com.other"), std::nullopt},
        {"version 2.0", archived(PortraitAdjustment::record(2.8, true), ours, "2.0"), std::nullopt},
        {"no value", archived({{"SimulatedAperture", true}, {"SimulatedApertureMatte", true}}),
         PortraitSettings{4.5, true}},
        {"value not a number",
         archived({{"SimulatedApertureValue", "f/2"}, {"SimulatedApertureMatte", true}}),
         PortraitSettings{4.5, true}},
        {"no matte key", archived({{"SimulatedApertureValue", 8.0}}), PortraitSettings{8.0, false}},
        {"NaN", archived({{"SimulatedApertureValue", nan}}), PortraitSettings{4.5, false}},
        {"infinite", archived({{"SimulatedApertureValue", std::numeric_limits<double>::infinity()}}),
         PortraitSettings{4.5, false}},
        {"30", archived({{"SimulatedApertureValue", 30.0}}), PortraitSettings{22.0, false}},
        {"0.1", archived({{"SimulatedApertureValue", 0.1}}), PortraitSettings{0.5, false}},
        {"integer 11", archived({{"SimulatedApertureValue", 11}}), PortraitSettings{11.0, false}},
        {"archive not a dictionary",
         {ours, "1.0", *foundation::KeyedArchiver::archivedData(Value("x"))},
         std::nullopt},
        {"archive garbage", {ours, "1.0", {1, 2, 3}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so a message left by an earlier one cannot satisfy the check for a
        // non-empty error.
        std::string error;
        auto settings = PortraitAdjustment::readSettings(storedFile(c.name, c.data), ours, &error);
        if (c.expected) {
            ASSERT_TRUE(settings) << error;
            EXPECT_DOUBLE_EQ(settings->aperture, c.expected->aperture);
            EXPECT_EQ(settings->useMatte, c.expected->useMatte);
        } else {
            EXPECT_FALSE(settings);
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(PortraitAdjustmentTest, FilesThatAreNotAdjustmentDataAreRefused) {
    const auto folder = test::privateFolder();
    // One byte over 65,536. Blanks would not decode either, so only the exact message below shows
    // that the size was the reason.
    test::writeBytes(folder / "big.plist", std::vector<std::uint8_t>(64 * 1024 + 1, ' '));
    test::writeBytes(folder / "text.plist", {'h', 'i'});
    std::string error;
    EXPECT_FALSE(PortraitAdjustment::readSettings(folder / "big.plist", ours, &error));
    EXPECT_EQ(error, "adjustment file over 64 KiB");
    EXPECT_FALSE(PortraitAdjustment::readSettings(folder / "text.plist", ours, &error));
    EXPECT_FALSE(PortraitAdjustment::readSettings(folder / "missing.plist", ours, &error));
}

TEST(PortraitAdjustmentTest, DefaultsFollowTheDepthOfThePhoto) {
    // The aperture is 4.5 both ways; the matte is the default only for a photo without depth.
    EXPECT_EQ(PortraitAdjustment::defaults(true), (PortraitSettings{4.5, false}));
    EXPECT_EQ(PortraitAdjustment::defaults(false), (PortraitSettings{4.5, true}));
}

} // namespace
} // namespace MediaBrowser
