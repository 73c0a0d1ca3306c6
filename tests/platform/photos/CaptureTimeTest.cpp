// A photo is dated by when it was taken, as its file records it: the
// library's order follows the shots, not the order their files were filed
// in, also after the index is rebuilt; a file that records no time is dated
// by its filing.

#include "PhotosTestSupport.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/TypeIdentifiers.h"
#include "tests/platform/image/DngSample.h"
#include "tests/platform/image/ImageTestSupport.h"

#include <exiv2/exiv2.hpp>

#include <fcntl.h>
#include <sys/stat.h>

namespace photos::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

struct CaptureTime {
    std::string original; // "yyyy:MM:dd HH:mm:ss"
    std::string subsec;
    std::string offset;
};

/// A small HEIC carrying the capture time, written by our own writer.
Bytes heicTakenAt(const CaptureTime& t) {
    foundation::Dictionary exif{{image::kCGImagePropertyExifDateTimeOriginal, t.original},
                                {image::kCGImagePropertyExifSubsecTimeOriginal, t.subsec},
                                {image::kCGImagePropertyExifOffsetTimeOriginal, t.offset}};
    auto destination = image::ImageDestination::createWithData(image::kUTTypeHEIC, 1);
    EXPECT_TRUE(destination->addImage(image::test::quadrantBitmap(64, 48),
                                      {{image::kCGImagePropertyExifDictionary, exif}}));
    EXPECT_TRUE(destination->finalize());
    return destination->takeData();
}

/// A small DNG carrying the capture time, its tags set by Exiv2.
Bytes dngTakenAt(const CaptureTime& t) {
    const Bytes plain = image::test::makeDngWithPreview(32, 24, 200, 100, 50);
    auto file = Exiv2::ImageFactory::open(plain.data(), static_cast<long>(plain.size()));
    file->readMetadata();
    Exiv2::ExifData exif = file->exifData();
    exif["Exif.Photo.DateTimeOriginal"] = t.original;
    exif["Exif.Photo.SubSecTimeOriginal"] = t.subsec;
    exif["Exif.Photo.OffsetTimeOriginal"] = t.offset;
    file->setExifData(exif);
    file->writeMetadata();
    Exiv2::BasicIo& io = file->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
    return Bytes(buf.pData_, buf.pData_ + buf.size_);
}

/// Microseconds since 1970 of a UTC time of day on 2025-06-01.
Date juneFirstAt(int hour, int minute, int second, int microsecond) {
    return Date(sys_days(year(2025) / June / 1) + hours(hour) + minutes(minute) + seconds(second)) +
           microseconds(microsecond);
}

class CaptureTimes : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
    }

    std::string file(const Bytes& bytes, const char* type = nullptr) {
        std::string id;
        auto error = library_->performChangesAndWait([&](ChangeRequests& changes) {
            auto& request = changes.creationRequestForAsset();
            AssetResourceCreationOptions options;
            if (type) options.uniformTypeIdentifier = type;
            request.addResource(AssetResourceType::photo, bytes, options);
            id = request.localIdentifier();
        });
        EXPECT_FALSE(error) << error->message;
        return id;
    }

    std::vector<Date> dates(const FetchResult<Asset>& result) {
        std::vector<Date> out;
        for (std::size_t i = 0; i < result.count(); ++i)
            out.push_back(result.objectAt(i)->creationDate());
        return out;
    }
};

// Two RAW + HEIC presses within one second: the second press's RAW file is
// filed before the first press's companion (which takes longer to encode).
TEST_F(CaptureTimes, RawPairsFiledOutOfOrderComeBackInShootingOrder) {
    const CaptureTime first{"2025:06:01 14:20:05", "125", "+02:00"};
    const CaptureTime second{"2025:06:01 14:20:05", "730", "+02:00"};
    const std::string dng1 = file(dngTakenAt(first), "com.adobe.raw-image");
    const std::string dng2 = file(dngTakenAt(second), "com.adobe.raw-image");
    const std::string heic1 = file(heicTakenAt(first));
    const std::string heic2 = file(heicTakenAt(second));

    const auto all = userLibrary();
    EXPECT_EQ(identifiers(all), (std::vector<std::string>{dng1, heic1, dng2, heic2}));
    const Date t1 = juneFirstAt(12, 20, 5, 125000), t2 = juneFirstAt(12, 20, 5, 730000);
    EXPECT_EQ(dates(all), (std::vector<Date>{t1, t1, t2, t2}));

    // The reopened index keeps the microseconds; a rebuilt one reads them
    // back from the files.
    reopen();
    EXPECT_EQ(dates(userLibrary()), (std::vector<Date>{t1, t1, t2, t2}));
    closeLibrary();
    fs::remove(root() / "library.sqlite");
    ::testing::internal::CaptureStderr();
    library_ = openLibrary();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(library_);
    const auto rebuilt = userLibrary();
    EXPECT_EQ(dates(rebuilt), (std::vector<Date>{t1, t1, t2, t2}));
    // The two files of one press share their date; the rebuilt rows may
    // take them in either order.
    const auto ids = identifiers(rebuilt);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.begin() + 2), (std::set<std::string>{dng1, heic1}));
    EXPECT_EQ(std::set<std::string>(ids.begin() + 2, ids.end()), (std::set<std::string>{dng2, heic2}));
}

TEST_F(CaptureTimes, AFileWithoutACaptureTimeIsDatedByItsFilingAndAGivenDateWins) {
    const Date before = foundation::wallClockNow();
    const std::string plain = file(makeJpeg(16, 16));
    const Date after = foundation::wallClockNow();
    const auto asset = assetWithIdentifier(plain);
    ASSERT_TRUE(asset);
    EXPECT_GE(asset->creationDate(), before);
    EXPECT_LE(asset->creationDate(), after);

    std::string given;
    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResource(AssetResourceType::photo, heicTakenAt({"2025:06:01 14:20:05", "125", "+02:00"}));
        request.setCreationDate(dateAt(7));
        given = request.localIdentifier();
    }));
    EXPECT_EQ(assetWithIdentifier(given)->creationDate(), dateAt(7));
}

/// The time a file on this file system keeps when it is set to `date`: some
/// file systems hold no time that far out and keep their furthest.
Date timeTheFileSystemKeeps(const fs::path& folder, Date date) {
    const fs::path probe = folder / "time-probe";
    writeFile(probe, Bytes{1});
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = foundation::secondsSince1970(date);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, probe.c_str(), times, 0);
    struct stat st {};
    ::stat(probe.c_str(), &st);
    fs::remove(probe);
    return Date(seconds(st.st_mtim.tv_sec)) + microseconds(st.st_mtim.tv_nsec / 1000);
}

TEST_F(CaptureTimes, APhotoTakenOnTheLastDayOf9999KeepsItsDate) {
    const std::string id = file(heicTakenAt({"9999:12:31 23:59:59", "500", "+00:00"}));
    const Date last = Date(sys_days(year(9999) / December / 31) + hours(23) + minutes(59) + seconds(59)) +
                      milliseconds(500);
    auto asset = assetWithIdentifier(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->creationDate(), last);
    reopen();
    asset = assetWithIdentifier(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->creationDate(), last) << "as the index keeps it";

    struct stat st {};
    ASSERT_EQ(::stat(asset->resources()[0].filePath().c_str(), &st), 0);
    const Date kept = timeTheFileSystemKeeps(root(), last);
    EXPECT_EQ(st.st_mtim.tv_sec, foundation::secondsSince1970(kept));
    EXPECT_GT(st.st_mtim.tv_sec, 9'000'000'000LL) << "never wrapped into the past";
}

} // namespace
} // namespace photos::test
