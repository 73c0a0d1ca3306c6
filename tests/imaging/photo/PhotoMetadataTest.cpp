// The metadata builder: a table of inputs against the entries they must
// (and must not) produce.

#include "PhotoTestSupport.h"

#include "imaging/PhotoMetadata.h"
#include "platform/image/ImageProperties.h"
#include "tests/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using namespace image;

namespace {

using Clock = std::chrono::system_clock;

// 2024-03-10 23:30:15 UTC.
const foundation::WallTime kFixTime{std::chrono::seconds(1710113415)};

using testzone::ScopedTimeZone;

// Built anew on each call, so a test may edit its copy. Some entries are there as markers: GPS
// speed 3.0 shows whether the platform's GPS dictionary survived, and orientation 6 stands at the
// top level alone, with no twin in the TIFF dictionary. The subject area's centre (2016, 1512) is
// the middle of a 4032 by 3024 picture, the buffer size that the crop tests below map from.
Dictionary platformMetadata() {
    Dictionary exif{{kCGImagePropertyExifLensModel, "back camera 4.2mm f/1.8"},
                    {kCGImagePropertyExifSubjectArea, Array{2016, 1512, 2217, 1330}},
                    {kCGImagePropertyExifDateTimeOriginal, "2000:01:01 00:00:00"}};
    Dictionary tiff{{kCGImagePropertyTIFFModel, "Platform Model"},
                    {kCGImagePropertyTIFFCopyright, "Platform copyright"}};
    Dictionary gps{{kCGImagePropertyGPSLatitude, 1.0}, {kCGImagePropertyGPSSpeed, 3.0}};
    return Dictionary{{kCGImagePropertyExifDictionary, exif},
                      {kCGImagePropertyTIFFDictionary, tiff},
                      {kCGImagePropertyGPSDictionary, gps},
                      {kCGImagePropertyOrientation, 6}};
}

// The horizontal accuracy of 8 comes back as the 8.0 that the tests expect for the positioning
// error. Tests that need another accuracy overwrite the field after the call.
sensors::Location makeLocation(double lat, double lon, double altitude) {
    sensors::Location l;
    l.coordinate = {lat, lon};
    l.altitude = altitude;
    l.horizontalAccuracy = 8;
    l.verticalAccuracy = 3;
    l.timestamp = kFixTime;
    return l;
}

MetadataContext baseContext() {
    MetadataContext c;
    c.shutterTime = kFixTime;
    c.now = kFixTime + std::chrono::seconds(75);
    c.software = "Vantorelle v1.0";
    c.modelName = "iPhone 14 Pro";
    return c;
}

// A missing key and a value that is no dictionary both give the shared empty one, so a lookup
// chained onto it finds nothing instead of failing. The result otherwise refers into `d` and lives
// no longer than it: when `d` is a temporary, the caller must copy the result or finish with it in
// the same expression.
const Dictionary& sub(const Dictionary& d, const char* key) {
    static const Dictionary empty;
    auto it = d.find(key);
    if (it == d.end() || !it->second.ifDictionary()) return empty;
    return *it->second.ifDictionary();
}

// Null means the key is absent, which keeps "not written" apart from "written with a wrong value".
// The pointer leads into `d` and is valid as long as `d` is alive and the entry stays in it.
const Value* entry(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

} // namespace

TEST(PhotoMetadata, GpsFromLocationReplacesThePlatformsAndFollowsTheExifRules) {
    // POSIX zone strings count the offset from local time to UTC, hence the minus for a zone ahead
    // of it. The fix at 23:30:15 UTC on 10 March is 12:30:15 on 11 March here, so a GPS stamp made
    // from local time would miss both the hour and the day.
    ScopedTimeZone zone("NZT-13"); // UTC+13: local date differs from the UTC date
    struct Case {
        const char* name;
        double lat, lon, height;
        double verticalAccuracy;
        // An empty heading means the context gets none; -1 is a heading that is there but invalid.
        // Both must end without a direction.
        std::optional<double> trueHeading;
        const char* latRef;
        const char* lonRef;
        std::optional<int> altitudeRef;
        std::optional<float> altitude;
        bool hasDirection;
    };
    // Altitude is split like the coordinates: -12 becomes reference 1 (below sea level) with the
    // magnitude 12. The last row's heading of 0.0 is due north and valid, so it must not be taken
    // for a missing one, and its vertical accuracy of -1 does not hold the altitude back.
    const Case cases[] = {
        {"south east", -33.86, 151.21, 58, 3, std::nullopt, "S", "E", 0, 58.0f, false},
        {"north west below sea level", 31.5, -117.25, -12, 3, 123.5, "N", "W", 1, 12.0f, true},
        {"invalid heading left out", 10, 10, 5, 3, -1, "N", "E", 0, 5.0f, false},
        {"altitude written whatever its accuracy", 10, 10, 5, -1, 0.0, "N", "E", 0, 5.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataContext ctx = baseContext();
        ctx.location = makeLocation(c.lat, c.lon, c.height);
        ctx.location->verticalAccuracy = c.verticalAccuracy;
        if (c.trueHeading) ctx.heading = sensors::Heading{100, *c.trueHeading, 5, kFixTime};
        const Dictionary out = buildPhotoMetadata(platformMetadata(), {}, ctx);
        const Dictionary& gps = sub(out, kCGImagePropertyGPSDictionary);

        EXPECT_EQ(*entry(gps, kCGImagePropertyGPSLatitudeRef), Value(c.latRef));
        // The sign lives in the reference entry, so -33.86 is expected as S and 33.86. The
        // expected number is narrowed to float because 33.86 as a float and as a double are
        // different values.
        EXPECT_EQ(*entry(gps, kCGImagePropertyGPSLatitude), Value(static_cast<float>(std::fabs(c.lat))));
        EXPECT_EQ(*entry(gps, kCGImagePropertyGPSLongitudeRef), Value(c.lonRef));
        EXPECT_EQ(*entry(gps, kCGImagePropertyGPSLongitude), Value(static_cast<float>(std::fabs(c.lon))));
        // Time of day and date in UTC, each in its own entry.
        EXPECT_EQ(*entry(gps, kCGImagePropertyGPSTimeStamp), Value("23:30:15"));
        EXPECT_EQ(*entry(gps, kCGImagePropertyGPSDateStamp), Value("2024:03:10"));
        // The accuracy radius is the positioning error, never a DOP.
        EXPECT_EQ(*entry(gps, kCGImagePropertyGPSHPositioningError), Value(8.0f));
        EXPECT_EQ(entry(gps, kCGImagePropertyGPSDOP), nullptr);
        if (c.altitudeRef) {
            EXPECT_EQ(*entry(gps, kCGImagePropertyGPSAltitudeRef), Value(*c.altitudeRef));
            EXPECT_EQ(*entry(gps, kCGImagePropertyGPSAltitude), Value(*c.altitude));
        } else {
            EXPECT_EQ(entry(gps, kCGImagePropertyGPSAltitudeRef), nullptr);
            EXPECT_EQ(entry(gps, kCGImagePropertyGPSAltitude), nullptr);
        }
        // The angle and its reference stand or fall together: a reference without an angle says
        // nothing, and an angle without one leaves open which north is meant.
        EXPECT_EQ(entry(gps, kCGImagePropertyGPSImgDirection) != nullptr, c.hasDirection);
        EXPECT_EQ(entry(gps, kCGImagePropertyGPSImgDirectionRef) != nullptr, c.hasDirection);
        if (c.hasDirection) {
            EXPECT_EQ(*entry(gps, kCGImagePropertyGPSImgDirectionRef), Value("T"));
        }
        // The platform's GPS entries are gone: the dictionary was replaced.
        EXPECT_EQ(entry(gps, kCGImagePropertyGPSSpeed), nullptr);
    }
}

TEST(PhotoMetadata, ALocationThatIsNoPlaceStillReplacesThePlatformsGps) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double lat, lon;
    };
    // In each row one coordinate is bad and the other is a valid 10. The limits are 90 degrees of
    // latitude and 180 of longitude, so 90.5 and -181 lie just beyond them.
    const Case cases[] = {{"latitude not a number", nan, 10},
                          {"longitude infinite", 10, HUGE_VAL},
                          {"latitude beyond the pole", 90.5, 10},
                          {"longitude beyond the date line", 10, -181}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataContext ctx = baseContext();
        ctx.location = makeLocation(c.lat, c.lon, 5);
        // Copied, not bound by reference: sub() refers into the metadata it is given, and that
        // temporary is gone at the end of this statement.
        const Dictionary gps =
            sub(buildPhotoMetadata(platformMetadata(), {}, ctx), kCGImagePropertyGPSDictionary);
        // The platform's entries are gone; no coordinate is made up.
        EXPECT_EQ(entry(gps, kCGImagePropertyGPSSpeed), nullptr);
        // Both pairs must be absent although one coordinate would be usable: half a position names
        // no place.
        for (const char* key : {kCGImagePropertyGPSLatitude, kCGImagePropertyGPSLatitudeRef,
                                kCGImagePropertyGPSLongitude, kCGImagePropertyGPSLongitudeRef})
            EXPECT_EQ(entry(gps, key), nullptr) << key;
        // The rest of the fix is written.
        EXPECT_EQ(*entry(gps, kCGImagePropertyGPSHPositioningError), Value(8.0f));
        EXPECT_EQ(*entry(gps, kCGImagePropertyGPSAltitude), Value(5.0f));
        EXPECT_NE(entry(gps, kCGImagePropertyGPSTimeStamp), nullptr);
    }
}

TEST(PhotoMetadata, ANegativeHorizontalAccuracyIsNoPositioningError) {
    // The tag is unsigned; a negative accuracy means the fix has none.
    MetadataContext ctx = baseContext();
    ctx.location = makeLocation(10, 10, 5);
    ctx.location->horizontalAccuracy = -1;
    const Dictionary gps =
        sub(buildPhotoMetadata(platformMetadata(), {}, ctx), kCGImagePropertyGPSDictionary);
    EXPECT_EQ(entry(gps, kCGImagePropertyGPSHPositioningError), nullptr);
    // The invalid radius must not turn up under the other accuracy tag either.
    EXPECT_EQ(entry(gps, kCGImagePropertyGPSDOP), nullptr);
    // A negative accuracy costs the fix that one entry; the position is still written.
    EXPECT_EQ(*entry(gps, kCGImagePropertyGPSLatitude), Value(10.0f));
}

TEST(PhotoMetadata, WithoutLocationThePlatformsGpsStaysAndNoDirectionIsWritten) {
    MetadataContext ctx = baseContext();
    ctx.heading = sensors::Heading{100, 90, 5, kFixTime};
    const Dictionary out = buildPhotoMetadata(platformMetadata(), {}, ctx);
    // Comparing the dictionaries whole covers both halves of the test's name: the platform's
    // latitude and speed are unchanged, and the heading of 90 set above has added no entry.
    EXPECT_EQ(sub(out, kCGImagePropertyGPSDictionary),
              sub(platformMetadata(), kCGImagePropertyGPSDictionary));
}

TEST(PhotoMetadata, DatesAreShutterTimeAndProcessingTimeInFixedAsciiForm) {
    ScopedTimeZone zone("NZT-13");
    MetadataContext ctx = baseContext();
    // Added to the processing time alone. The shutter time has no fraction, so a sub-second of 250
    // can come from nowhere but `now`.
    ctx.now += std::chrono::milliseconds(250);
    const Dictionary out = buildPhotoMetadata(platformMetadata(), {}, ctx);
    const Dictionary& exif = sub(out, kCGImagePropertyExifDictionary);
    const Dictionary& tiff = sub(out, kCGImagePropertyTIFFDictionary);
    // Local time, 24-hour, Gregorian: 2024-03-11 12:30:15 in UTC+13.
    EXPECT_EQ(*entry(exif, kCGImagePropertyExifDateTimeOriginal), Value("2024:03:11 12:30:15"));
    // Digitized when the file's metadata is made, like the TIFF date.
    EXPECT_EQ(*entry(exif, kCGImagePropertyExifDateTimeDigitized), Value("2024:03:11 12:31:30"));
    // Its sub-second and offset name that same instant, not the press's.
    EXPECT_EQ(*entry(exif, kCGImagePropertyExifSubsecTimeDigitized), Value("250"));
    EXPECT_EQ(*entry(exif, kCGImagePropertyExifOffsetTimeDigitized), Value("+13:00"));
    EXPECT_EQ(*entry(tiff, kCGImagePropertyTIFFDateTime), Value("2024:03:11 12:31:30"));

    // Made before the loop changes the global locale, which a regex takes up when it is built. The
    // pattern checks the shape and plain ASCII digits; the exact values are checked above.
    const std::regex form("^[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$");
    // Setting the global locale returns the one before it, which is kept here to be put back after
    // the loop.
    std::locale previous = std::locale::global(std::locale::classic());
    for (const char* name : {"de_DE.UTF-8", "ar_EG.UTF-8", "th_TH.UTF-8", "ja_JP.UTF-8"}) {
        try {
            // Throws when the system lacks the locale, before anything has been changed, so the
            // handler can simply go on to the next name. The C library's locale is set as well,
            // since a formatter may follow either one.
            std::locale::global(std::locale(name));
            std::setlocale(LC_ALL, name);
        } catch (const std::runtime_error&) {
            continue; // not installed here
        }
        EXPECT_TRUE(std::regex_match(exifDateString(kFixTime), form)) << name;
    }
    // The locale belongs to the whole process, so later tests would run under the last one tried.
    // The check in the loop is a non-fatal EXPECT, so a failure there still reaches these lines.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(std::regex_match(exifDateString(kFixTime), form));
}

TEST(PhotoMetadata, RenderParametersSetSizeOrientationSubjectAreaAndQuality) {
    MetadataParameters p;
    p.orientation = 1;
    p.outputWidth = 3024;
    p.outputHeight = 3024;
    // Buffer size, then the crop's origin and size, then orientation and mirroring. A centred
    // square in 4032 by 3024 starts at (4032 - 3024) / 2 = 504, so the subject's centre moves from
    // 2016 to 2016 - 504 = 1512. Its 2217 by 1330 extent still fits inside the 3024 square and
    // stays as it is.
    p.subjectArea = SubjectAreaMapping{4032, 3024, 504, 0, 3024, 3024, 1, false};
    MetadataContext ctx = baseContext();
    // The quality travels in the context, unlike the size, orientation and subject area, which
    // come with the render's parameters.
    ctx.quality = 0.99f;
    const Dictionary out = buildPhotoMetadata(platformMetadata(), p, ctx);
    const Dictionary& exif = sub(out, kCGImagePropertyExifDictionary);
    EXPECT_EQ(*entry(exif, kCGImagePropertyExifPixelXDimension), Value(3024));
    EXPECT_EQ(*entry(exif, kCGImagePropertyExifPixelYDimension), Value(3024));
    EXPECT_EQ(*entry(exif, kCGImagePropertyExifSubjectArea), Value(Array{1512, 1512, 2217, 1330}));
    // The render's orientation wins over the platform's 6. Both places must agree, or readers that
    // look at different ones would turn the picture differently.
    EXPECT_EQ(*entry(out, kCGImagePropertyOrientation), Value(1));
    EXPECT_EQ(*entry(sub(out, kCGImagePropertyTIFFDictionary), kCGImagePropertyTIFFOrientation), Value(1));
    EXPECT_EQ(*entry(out, kCGImageDestinationLossyCompressionQuality), Value(0.99f));
}

TEST(PhotoMetadata, CustomizerRoadChangesNoSizeAreaOrQuality) {
    const Dictionary in = platformMetadata();
    // Empty parameters mean that no render result is described, so what the platform said about
    // the pixels has to stand: orientation 6 and the subject area unmoved, with no pixel size made
    // up.
    const Dictionary out = buildPhotoMetadata(in, {}, baseContext());
    const Dictionary& exif = sub(out, kCGImagePropertyExifDictionary);
    EXPECT_EQ(entry(exif, kCGImagePropertyExifPixelXDimension), nullptr);
    EXPECT_EQ(*entry(exif, kCGImagePropertyExifSubjectArea), Value(Array{2016, 1512, 2217, 1330}));
    // Without a quality in the context the entry is absent, not filled with a default.
    EXPECT_EQ(entry(out, kCGImageDestinationLossyCompressionQuality), nullptr);
    // The input carries its orientation at the top level alone, so the 6 checked next in the TIFF
    // dictionary must have been written by the builder.
    EXPECT_EQ(*entry(out, kCGImagePropertyOrientation), Value(6));
    // The TIFF orientation copies the top level one.
    EXPECT_EQ(*entry(sub(out, kCGImagePropertyTIFFDictionary), kCGImagePropertyTIFFOrientation), Value(6));
    // Dates, software and model are written all the same.
    EXPECT_NE(entry(exif, kCGImagePropertyExifDateTimeDigitized), nullptr);
    EXPECT_EQ(*entry(sub(out, kCGImagePropertyTIFFDictionary), kCGImagePropertyTIFFSoftware),
              Value("Vantorelle v1.0"));
}

TEST(PhotoMetadata, SoftwareNamesTheProgramAndItsVersion) {
    EXPECT_EQ(softwareString(), kSoftware);
    struct Case {
        const char* name;
        Dictionary info;
        const char* expected;
    };
    // Name and version count together: if either is missing or is not a string, the whole text is
    // "Unknown" instead of a half such as "Camera v". The number 2 is not converted to text.
    const Case cases[] = {
        {"both", {{"CFBundleDisplayName", "Camera"}, {"CFBundleShortVersionString", "2.3"}}, "Camera v2.3"},
        {"no version", {{"CFBundleDisplayName", "Camera"}}, "Unknown"},
        {"no name", {{"CFBundleShortVersionString", "2.3"}}, "Unknown"},
        {"a version that is no text",
         {{"CFBundleDisplayName", "Camera"}, {"CFBundleShortVersionString", 2}},
         "Unknown"},
        {"no information at all", {}, "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(softwareString(c.info), c.expected) << c.name;
}

TEST(PhotoMetadata, SubjectAreaFollowsThePixels) {
    struct Case {
        const char* name;
        // Follows the Exif forms: two numbers are a point, three a centre and a diameter, four a
        // centre with width and height. An expected nothing means the area cannot be kept.
        Array area;
        SubjectAreaMapping mapping;
        std::optional<Array> expected;
    };
    // A 400 by 300 buffer, cropped 1:1 to (50, 0, 300, 300).
    const SubjectAreaMapping square{400, 300, 50, 0, 300, 300, 1, false};
    // Takes the mapping by value, so `square` and `whole` stay unchanged for the other rows.
    auto with = [](SubjectAreaMapping m, int orientation, bool mirrored) {
        m.orientation = orientation;
        m.mirrored = mirrored;
        return m;
    };
    // The crop is the full buffer, so these rows show the turn alone. For (100, 50) in 400 by 300,
    // orientation 6 gives (300 - 50, 100) = (250, 100), 8 gives (50, 400 - 100) = (50, 300), and 3
    // gives (300, 250). The quarter turns also swap width and height, 40 by 20 becoming 20 by 40;
    // mirroring changes x alone.
    const SubjectAreaMapping whole{400, 300, 0, 0, 400, 300, 1, false};
    // Clamping moves the centre too: 60 becomes 10 after the crop, so a width of 40 spans -10 to
    // 30; cut to 0 to 30 it is 30 wide around 15. A centre at 10 lands at -40, outside the crop,
    // and the area is dropped instead of being pulled to the edge.
    const Case cases[] = {
        {"crop shifts the centre", {200, 150, 40, 20}, square, Array{150, 150, 40, 20}},
        {"orientation 6 turns it", {100, 50, 40, 20}, with(whole, 6, false), Array{250, 100, 20, 40}},
        {"orientation 8 turns it", {100, 50, 40, 20}, with(whole, 8, false), Array{50, 300, 20, 40}},
        {"orientation 3 turns it over", {100, 50}, with(whole, 3, false), Array{300, 250}},
        {"mirrored", {100, 50, 30}, with(whole, 1, true), Array{300, 50, 30}},
        {"clamped at the crop edge", {60, 150, 40, 20}, square, Array{15, 150, 30, 20}},
        {"diameter limited to the image", {200, 150, 900}, square, Array{150, 150, 300}},
        {"centre cropped away", {10, 150, 4, 4}, square, std::nullopt},
        {"malformed", {1, 2, 3, 4, 5}, square, std::nullopt},
        {"texts", {Value("a"), Value("b")}, square, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapSubjectArea(c.area, c.mapping), c.expected);
    }
}

TEST(PhotoMetadata, SubjectAreaOutsideTheImageIsLeftOutAndEmptyStays) {
    MetadataParameters p;
    p.subjectArea = SubjectAreaMapping{4032, 3024, 504, 0, 3024, 3024, 1, false};
    // One copy is edited in place for each step below, since ifDictionary() leads to the stored
    // dictionary itself. The first area, centred on x = 100, lies left of the crop that starts at
    // 504, so nothing of it is in the picture.
    Dictionary in = platformMetadata();
    (*in[kCGImagePropertyExifDictionary].ifDictionary())[kCGImagePropertyExifSubjectArea] =
        Array{100, 100, 50, 50};
    Dictionary out = buildPhotoMetadata(in, p, baseContext());
    EXPECT_EQ(entry(sub(out, kCGImagePropertyExifDictionary), kCGImagePropertyExifSubjectArea), nullptr);

    (*in[kCGImagePropertyExifDictionary].ifDictionary())[kCGImagePropertyExifSubjectArea] = Array{};
    // An empty list has no position to map and passes through as it came, while the area outside
    // the crop lost its entry.
    out = buildPhotoMetadata(in, p, baseContext());
    EXPECT_EQ(*entry(sub(out, kCGImagePropertyExifDictionary), kCGImagePropertyExifSubjectArea),
              Value(Array{}));

    // A subject area that is not a list is not ours to move or drop.
    for (const Value& other : {Value(1512), Value("centre"), Value(Dictionary{{"x", 1}})}) {
        (*in[kCGImagePropertyExifDictionary].ifDictionary())[kCGImagePropertyExifSubjectArea] = other;
        out = buildPhotoMetadata(in, p, baseContext());
        EXPECT_EQ(*entry(sub(out, kCGImagePropertyExifDictionary), kCGImagePropertyExifSubjectArea), other);
    }
}

TEST(PhotoMetadata, ExternalLensCopyrightAndModelRules) {
    struct Case {
        const char* name;
        // A plain number, not the enum, so that a row can hold a value such as 42 that names no
        // lens.
        std::optional<std::int64_t> lens;
        bool platformHasLensModel;
        std::optional<std::string> copyright;
        std::optional<std::string> model;
        std::optional<std::string> expectedLensModel; // nothing: entry absent
        std::string expectedCopyright;
        std::string expectedModel;
    };
    const Case cases[] = {
        {"no lens chosen", std::nullopt, true, std::nullopt, "iPhone 14 Pro", "back camera 4.2mm f/1.8",
         "Platform copyright", "iPhone 14 Pro"},
        {"lens appended", 5, true, "© Ann", "iPhone 14 Pro",
         "back camera 4.2mm f/1.8 + " + lensFullName(ExternalLensType::olloclipMacro10x), "© Ann",
         "iPhone 14 Pro"},
        {"lens alone", 19, false, "", "iPhone 14 Pro", lensFullName(ExternalLensType::momentWide18mm),
         "Platform copyright", "iPhone 14 Pro"},
        {"lens none", 1, false, std::nullopt, std::nullopt, std::nullopt, "Platform copyright",
         "Platform Model"},
        {"lens out of range", 42, false, std::nullopt, std::nullopt, std::nullopt, "Platform copyright",
         "Platform Model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, because the erase below would otherwise carry over to the rows after
        // it.
        Dictionary in = platformMetadata();
        if (!c.platformHasLensModel)
            in[kCGImagePropertyExifDictionary].ifDictionary()->erase(kCGImagePropertyExifLensModel);
        MetadataContext ctx = baseContext();
        ctx.externalLens = c.lens;
        ctx.copyrightText = c.copyright;
        ctx.modelName = c.model;
        const Dictionary out = buildPhotoMetadata(in, {}, ctx);
        const Value* lensModel =
            entry(sub(out, kCGImagePropertyExifDictionary), kCGImagePropertyExifLensModel);
        if (c.expectedLensModel)
            EXPECT_EQ(*lensModel, Value(*c.expectedLensModel));
        else
            EXPECT_EQ(lensModel, nullptr);
        const Dictionary& tiff = sub(out, kCGImagePropertyTIFFDictionary);
        EXPECT_EQ(*entry(tiff, kCGImagePropertyTIFFCopyright), Value(c.expectedCopyright));
        EXPECT_EQ(*entry(tiff, kCGImagePropertyTIFFModel), Value(c.expectedModel));
    }
}

TEST(PhotoMetadata, LongTextsAreBoundedOnCharacterBoundaries) {
    std::string copyright;
    while (copyright.size() < 70000)
        copyright += "Ünïcödé ";
    // A NUL inside the text, where code that treats it as a C string would stop.
    copyright[10] = '\0';
    MetadataContext ctx = baseContext();
    ctx.copyrightText = copyright;
    const Dictionary out = buildPhotoMetadata(platformMetadata(), {}, ctx);
    const std::string written =
        *entry(sub(out, kCGImagePropertyTIFFDictionary), kCGImagePropertyTIFFCopyright)->ifString();
    EXPECT_LE(written.size(), kMaxCopyrightBytes);
    // A UTF-8 character has at most four bytes, so stepping back to a boundary costs at most
    // three. A shorter result would mean that the text was cut too early, for instance at the NUL.
    EXPECT_GT(written.size(), kMaxCopyrightBytes - 4);
    EXPECT_EQ(written.find('\0'), std::string::npos);
    // Valid UTF-8 at the end: the last byte does not start a cut sequence.
    const unsigned char last = static_cast<unsigned char>(written.back());
    EXPECT_TRUE(last < 0x80 || (last & 0xC0) == 0x80);
    // The last character takes bytes three and four. A limit of three would split it, so it goes
    // whole and two bytes remain.
    EXPECT_EQ(boundedMetadataText("ab\xC3\xA9", 3), "ab");
}

TEST(PhotoMetadata, NoExifOrTiffDictionaryIsNotAdded) {
    // The context has dates, software and a model name to write, but these go into dictionaries
    // the input already has. With no location set, no GPS dictionary appears either.
    const Dictionary out =
        buildPhotoMetadata(Dictionary{{kCGImagePropertyOrientation, 3}}, {}, baseContext());
    EXPECT_EQ(out.count(kCGImagePropertyExifDictionary), 0u);
    EXPECT_EQ(out.count(kCGImagePropertyTIFFDictionary), 0u);
    EXPECT_EQ(out.count(kCGImagePropertyGPSDictionary), 0u);
}
