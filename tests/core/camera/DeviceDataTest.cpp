/*
 * Checks how a camera's limits become picker ranges and option lists. The static helpers are tried
 * first on plain numbers, then whole records are built for cameras of the loaded device profiles.
 * A parameterized case loads its profile into the shared registry, finds one camera there by type
 * and position, and compares the record with the expected stretches of the picker tables. The
 * expected ranges are indices into those tables, so a table entry added or removed shifts the
 * numbers here even when the cameras stay the same.
 */
#include "CameraTestSupport.h"

#include "core/DeviceDataManager.h"
#include "platform/capture/DeviceRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using capture::DevicePosition;
using capture::DeviceType;
using capture::ExposureMode;
using capture::FocusMode;

namespace {
// Searches whatever the shared registry holds at the moment, so a profile has to be loaded before
// the call. The first device that matches both type and position wins, and null means that there
// is none.
capture::CaptureDevicePtr findDevice(DeviceType type, DevicePosition position) {
    for (auto& d : capture::DeviceRegistry::shared().devices())
        if (d->deviceType() == type && d->position() == position) return d;
    return nullptr;
}
} // namespace

TEST(DeviceDataRanges, IsoAndShutterStretchesSnapToTheTables) {
    // The upper index is one past the last usable entry, as in the bias range {0, 121} for 121
    // bias values. Here {4, 21} means the entries 4 to 20, which is 17 picker positions.
    EXPECT_EQ(DeviceDataManager::isoIndexRange(32, 3072), (IndexRange{4, 21}));
    // 18 is equally near 16 and 20: the lower entry starts the range.
    EXPECT_EQ(DeviceDataManager::isoIndexRange(18, 6400).min, 1);
    // A limit that is not a number cannot be placed in the table, so the picker gets all of it,
    // entries 0 to 24.
    EXPECT_EQ(DeviceDataManager::isoIndexRange(std::nanf(""), 3072), (IndexRange{0, 25}));
    EXPECT_EQ(DeviceDataManager::shutterIndexRange(1.0 / 64000, 1.0), (IndexRange{0, 49}));
    EXPECT_EQ(DeviceDataManager::shutterIndexRange(1.0 / 64000, 0.5), (IndexRange{0, 46}));
    // Two equal limits still leave one entry to pick: {0, 1} holds entry 0, not an empty range.
    EXPECT_EQ(DeviceDataManager::shutterIndexRange(0, 0), (IndexRange{0, 1}));
}

TEST(DeviceDataRanges, MaxZoomIsAWholeNumberFromOneToTen) {
    // The fraction is cut, not rounded. With 5.9 rounded up to 6, the slider would promise a zoom
    // that the camera cannot reach.
    EXPECT_EQ(DeviceDataManager::maxZoomFor(5.9), 5);
    EXPECT_EQ(DeviceDataManager::maxZoomFor(16), 10);
    EXPECT_EQ(DeviceDataManager::maxZoomFor(123.75), 10);
    EXPECT_EQ(DeviceDataManager::maxZoomFor(1), 1);
    EXPECT_EQ(DeviceDataManager::maxZoomFor(0.5), 1);
    // Not-a-number ends at the upper limit of 10, while minus infinity below is an ordinary small
    // value and ends at the lower limit of 1.
    EXPECT_EQ(DeviceDataManager::maxZoomFor(std::nan("")), 10);
    EXPECT_EQ(DeviceDataManager::maxZoomFor(-std::numeric_limits<double>::infinity()), 1);
}

TEST(DeviceDataRecord, FormatListStartsWithJpgWhateverTheOutputOffers) {
    using M = MediaType;
    // One output's offer and the list the record should show for it. The last case offers jpg
    // itself: five types go in and five come out, so the leading jpg is not entered twice.
    struct Case {
        std::vector<M> offered;
        std::vector<M> record;
    };
    const Case cases[] = {
        {{}, {M::jpg}},
        {{M::heic}, {M::jpg, M::heic}},
        {{M::heic, M::dng, M::dng_heic}, {M::jpg, M::heic, M::dng, M::dng_heic}},
        {{M::jpg, M::heic, M::dng, M::dng_heic, M::dng_jpg},
         {M::jpg, M::heic, M::dng, M::dng_heic, M::dng_jpg}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceDataManager::recordFormatTypes(c.offered), c.record);
}

// The default values are also what a caller sees when there is no device. The format list is empty
// here, without even jpg, because jpg is put in by recordFormatTypes and not by the record's own
// defaults.
TEST(DeviceDataRecord, DefaultRecordOffersNothingButBothLocks) {
    const DeviceData record;
    EXPECT_EQ(record.isoRange, (IndexRange{0, 0}));
    EXPECT_TRUE(record.isLockingFocusSupported);
    EXPECT_TRUE(record.isLockingExposureSupported);
    EXPECT_FALSE(record.hasFlash);
    EXPECT_EQ(record.maxZoom, 10);
    EXPECT_TRUE(record.formatTypes.empty());
}

// One camera of a profile with the limits its record should show. Both ranges exclude their upper
// index. The flag canLockLens decides the focus range, the focus lock flag and whether the focus
// modes are compared, and flashAndTorch decides both light flags and the flash list.
struct RecordCase {
    const char* profile;
    DeviceType type;
    DevicePosition position;
    IndexRange iso;
    IndexRange shutter;
    int maxZoom;
    bool canLockLens;
    bool flashAndTorch;
};

// The scheduler is a member so that it is installed before the test body loads a profile and
// creates devices.
class DeviceDataProfiles : public ::testing::TestWithParam<RecordCase> {
protected:
    dispatch::ScopedManualScheduler scheduler;
};

TEST_P(DeviceDataProfiles, RecordDescribesTheCamera) {
    const auto& c = GetParam();
    loadProfile(c.profile);
    const auto device = findDevice(c.type, c.position);
    // Stops the case here because deviceData accepts null and answers with the default record. The
    // comparisons below would then fail with misleading numbers instead of saying that the camera
    // is missing.
    ASSERT_TRUE(device);
    const DeviceDataManager manager;
    const auto record = manager.deviceData(device, capture::PhotoOutput::create());
    EXPECT_EQ(record->isoRange, c.iso);
    EXPECT_EQ(record->shutterSpeedRange, c.shutter);
    EXPECT_EQ(record->evBiasRange, (IndexRange{0, 121}));
    EXPECT_EQ(record->whiteBalanceRange, (IndexRange{0, 201}));
    // The 101 focus positions are the hundredths from 0 to 100 of the lens travel. A lens that
    // cannot be placed gets an empty range, and so no position at all.
    EXPECT_EQ(record->focusDistanceRange, c.canLockLens ? (IndexRange{0, 101}) : (IndexRange{0, 0}));
    EXPECT_EQ(record->isLockingFocusSupported, c.canLockLens);
    EXPECT_TRUE(record->isLockingExposureSupported);
    EXPECT_EQ(record->maxZoom, c.maxZoom);
    EXPECT_EQ(record->hasFlash, c.flashAndTorch);
    EXPECT_EQ(record->hasTorch, c.flashAndTorch);
    EXPECT_EQ(record->exposureModes,
              (std::vector<ExposureMode>{ExposureMode::locked, ExposureMode::autoExpose,
                                         ExposureMode::continuousAutoExposure, ExposureMode::custom}));
    if (!c.canLockLens) {
        EXPECT_EQ(record->focusModes,
                  (std::vector<FocusMode>{FocusMode::locked, FocusMode::continuousAutoFocus}));
    }
    // A photo output that no camera feeds offers only JPEG.
    EXPECT_EQ(record->formatTypes, std::vector<MediaType>{MediaType::jpg});
    // Without flash modes on the output only the torch can be offered.
    EXPECT_EQ(record->flashTypes,
              c.flashAndTorch ? std::vector<FlashType>{FlashType::torchOn} : std::vector<FlashType>{});

    // Each of the two calls builds its own record, equal in content but a different object. Code
    // that compares record pointers therefore sees a change even when the camera is the same.
    const auto again = manager.deviceData(device, capture::PhotoOutput::create());
    EXPECT_NE(again.get(), record.get());
    EXPECT_EQ(again->isoRange, record->isoRange);
}

// The shutter ranges can be traced to the helper test above: {0, 49} is what 1/64000 s to 1 s
// gives and {0, 46} what 1/64000 s to 1/2 s gives. The front camera with a lockable lens but no
// flash keeps the two flags from being tested only together, and the cameras with a maximum of 8
// show a zoom below the cap of 10.
INSTANTIATE_TEST_SUITE_P(Profiles, DeviceDataProfiles,
                         ::testing::Values(RecordCase{"three-lens-phone",
                                                      DeviceType::builtInWideAngleCamera,
                                                      DevicePosition::back,
                                                      {4, 21},
                                                      {0, 49},
                                                      10,
                                                      true,
                                                      true},
                                           RecordCase{"three-lens-phone",
                                                      DeviceType::builtInTelephotoCamera,
                                                      DevicePosition::back,
                                                      {5, 19},
                                                      {0, 46},
                                                      10,
                                                      true,
                                                      true},
                                           RecordCase{"three-lens-phone",
                                                      DeviceType::builtInTrueDepthCamera,
                                                      DevicePosition::front,
                                                      {3, 20},
                                                      {0, 46},
                                                      10,
                                                      true,
                                                      false},
                                           RecordCase{"pad",
                                                      DeviceType::builtInWideAngleCamera,
                                                      DevicePosition::back,
                                                      {3, 20},
                                                      {2, 42},
                                                      10,
                                                      true,
                                                      false},
                                           RecordCase{"pad",
                                                      DeviceType::builtInUltraWideCamera,
                                                      DevicePosition::front,
                                                      {4, 19},
                                                      {0, 44},
                                                      8,
                                                      false,
                                                      false},
                                           RecordCase{"one-lens-phone",
                                                      DeviceType::builtInWideAngleCamera,
                                                      DevicePosition::back,
                                                      {3, 20},
                                                      {2, 42},
                                                      10,
                                                      true,
                                                      true},
                                           RecordCase{"one-lens-phone",
                                                      DeviceType::builtInWideAngleCamera,
                                                      DevicePosition::front,
                                                      {4, 19},
                                                      {0, 44},
                                                      8,
                                                      false,
                                                      false}));

// Neither null argument is an error. The result is a readable default record and not a null
// pointer, so the limits can be read from it as from a real camera's record.
TEST(DeviceDataRecord, NullDeviceGivesTheDefaultRecord) {
    const DeviceDataManager manager;
    const auto record = manager.deviceData(nullptr, nullptr);
    EXPECT_EQ(record->maxZoom, 10);
    EXPECT_TRUE(record->flashTypes.empty());
}
