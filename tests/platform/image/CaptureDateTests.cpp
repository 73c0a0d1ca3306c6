// The capture time a photo's metadata records, as the photo library dates
// the photo by it.

#include "platform/image/CaptureDate.h"
#include "platform/image/ImageProperties.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace image {
namespace {

using foundation::Dictionary;
using namespace std::chrono;

/// The local zone of a test, and the one before it put back afterwards.
class ScopedTimeZone {
public:
    // getenv hands back a pointer into the environment, which the setenv below may invalidate, so
    // the old value is copied into a string first. tzset then makes the C library read the new
    // zone.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* was = std::getenv("TZ")) before_ = was;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts the old zone back even when a failed ASSERT returns early from the test, so later tests
    // in the process don't inherit it.
    ~ScopedTimeZone() {
        if (before_)
            ::setenv("TZ", before_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty means TZ was not set at all, which differs from set to an empty string, so the
    // destructor removes the variable in that case.
    std::optional<std::string> before_;
};

// One row of the table below. A row without microseconds expects no date at all.
struct CaptureDateCase {
    const char* name;
    const char* original; // DateTimeOriginal; null: absent
    const char* subsec;   // SubsecTimeOriginal; null: absent
    const char* offset;   // OffsetTimeOriginal; null: absent
    std::optional<long long> microsecondsSince1970;
};

// googletest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the struct's raw bytes.
void PrintTo(const CaptureDateCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureDates : public ::testing::TestWithParam<CaptureDateCase> {};

// The zone must be in force while captureDate runs. POSIX zone strings count westward, so CET-1 is
// one hour ahead of UTC: 00:30:15 local on 11 March is 23:30:15 UTC on the 10th, which is kMarch.
TEST_P(CaptureDates, ReadTheOriginalTimeWithItsFractionAndOffset) {
    const CaptureDateCase& c = GetParam();
    // Central European time: an offset of its own when the file gives none.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    Dictionary exif;
    // A null column leaves its key out entirely. A blank text is a different input, as the row
    // with the blank offset shows.
    if (c.original) exif[kCGImagePropertyExifDateTimeOriginal] = c.original;
    if (c.subsec) exif[kCGImagePropertyExifSubsecTimeOriginal] = c.subsec;
    if (c.offset) exif[kCGImagePropertyExifOffsetTimeOriginal] = c.offset;
    const auto date = captureDate(Dictionary{{kCGImagePropertyExifDictionary, exif}});
    if (!c.microsecondsSince1970) {
        // The streamed count is evaluated only when the expectation fails, and then date does hold
        // a value, so the dereference is valid.
        EXPECT_FALSE(date) << date->time_since_epoch().count();
        return;
    }
    ASSERT_TRUE(date);
    // The raw count is compared, so the returned time point has to tick in microseconds.
    EXPECT_EQ(date->time_since_epoch().count(), *c.microsecondsSince1970);
}

// 2024-03-10 23:30:15 UTC is 1710113415 s.
constexpr long long kMarch = 1710113415LL * 1000000;
// 9999-12-31 23:59:59 UTC.
constexpr long long kLastSecond = 253402300799LL * 1000000;

// The digits after the second are a decimal fraction: "042" is 42000 microseconds, and "12345678"
// is cut to 123456, not rounded up to 123457. For the east row, 01:00:15 at +01:30 is 23:30:15 UTC
// the day before. Noon in July is 10:00 UTC, as summer time is two hours ahead. Second 60 counts
// as second 59, while hour 24 or 29 February 2023 gives no date.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureDates,
    ::testing::Values(
        CaptureDateCase{"utc", "2024:03:10 23:30:15", nullptr, "+00:00", kMarch},
        CaptureDateCase{"threeDigitFraction", "2024:03:10 23:30:15", "042", "+00:00", kMarch + 42000},
        CaptureDateCase{"sixDigitFraction", "2024:03:10 23:30:15", "123456", "+00:00", kMarch + 123456},
        CaptureDateCase{"digitsPastMicroseconds", "2024:03:10 23:30:15", "12345678", "+00:00",
                        kMarch + 123456},
        CaptureDateCase{"paddedFraction", "2024:03:10 23:30:15", "5  ", "+00:00", kMarch + 500000},
        CaptureDateCase{"unreadableFraction", "2024:03:10 23:30:15", "x1", "+00:00", kMarch},
        CaptureDateCase{"east", "2024:03:11 01:00:15", "250", "+01:30", kMarch + 250000},
        CaptureDateCase{"west", "2024:03:10 18:30:15", nullptr, "-05:00", kMarch},
        CaptureDateCase{"localWinter", "2024:03:11 00:30:15", nullptr, nullptr, kMarch},
        CaptureDateCase{"localSummer", "2024:07:01 12:00:00", nullptr, nullptr, 1719828000LL * 1000000},
        CaptureDateCase{"blankOffsetIsLocal", "2024:03:11 00:30:15", nullptr, "   :  ", kMarch},
        CaptureDateCase{"lastSecondOf9999", "9999:12:31 23:59:59", "999", "+00:00", kLastSecond + 999000},
        CaptureDateCase{"leapSecond", "2016:12:31 23:59:60", nullptr, "+00:00", 1483228799LL * 1000000},
        CaptureDateCase{"noOriginal", nullptr, "123", "+00:00", std::nullopt},
        CaptureDateCase{"unknownDate", "0000:00:00 00:00:00", nullptr, "+00:00", std::nullopt},
        CaptureDateCase{"blank", "    :  :     :  :  ", nullptr, nullptr, std::nullopt},
        CaptureDateCase{"noSuchDay", "2023:02:29 12:00:00", nullptr, "+00:00", std::nullopt},
        CaptureDateCase{"noSuchHour", "2024:03:10 24:00:00", nullptr, "+00:00", std::nullopt},
        CaptureDateCase{"dashes", "2024-03-10 23:30:15", nullptr, "+00:00", std::nullopt},
        CaptureDateCase{"short", "2024:03:10 23:30", nullptr, "+00:00", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Input of the wrong shape gives an empty result, not an exception: no Exif dictionary, a text in
// its place, a number where the date text belongs, and a file that does not exist.
TEST(CaptureDate, NeedsAnExifDictionaryWithATextDate) {
    EXPECT_FALSE(captureDate(Dictionary{}));
    EXPECT_FALSE(captureDate(Dictionary{{kCGImagePropertyExifDictionary, "2024:03:10 23:30:15"}}));
    EXPECT_FALSE(captureDate(
        Dictionary{{kCGImagePropertyExifDictionary, Dictionary{{kCGImagePropertyExifDateTimeOriginal, 5}}}}));
    EXPECT_FALSE(captureDateOfFile("/nonexistent/photo.jpg"));
}

} // namespace
} // namespace image
