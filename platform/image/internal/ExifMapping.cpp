/*
 * Translates between property dictionaries and a binary Exif block, with kTable saying which key
 * belongs to which tag and how its value is stored. encodeExif walks the {TIFF}, {Exif} and {GPS}
 * dictionaries, builds values with makeValue, fills in defaults, and adds the texts last so that
 * they can be shortened until the block fits. decodeExif goes the other way through findMapping
 * and readValue and merges its finds into the caller's dictionary. Maker notes bypass the table
 * and have their own encoder and decoder. Both directions initialise Exiv2 first and turn its
 * exceptions into a failed result.
 */
#include "platform/image/internal/ExifMapping.h"

#include "platform/image/ImageProperties.h"
#include "platform/image/internal/Exiv2Support.h"
#include "platform/image/internal/MakerNote.h"
#include "platform/image/internal/ValueAccess.h"
#include "platform/image/Rational.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace image::internal {

namespace {

using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

// The numeric values index the array of three dictionaries in decodeExif, so they must stay 0, 1
// and 2.
enum class Group { tiff, exif, gps };

// The shape of a value on both sides, dictionary and tag. makeValue and readValue each switch over
// it, so a new kind needs a case in both; without one, makeValue returns null and readValue
// returns nothing, and the key is lost in that direction.
enum class Kind {
    text,         // ASCII
    integer,      // one SHORT / LONG / BYTE / SSHORT
    integers,     // SHORT array
    real,         // one RATIONAL
    signedReal,   // one SRATIONAL
    reals,        // RATIONAL array
    version,      // 4 ASCII digits, undefined: [2, 3, 2] <-> "0232"
    bytes,        // BYTE or UNDEFINED array <-> array of integers
    undefinedInt, // one undefined byte <-> integer
    comment,      // UserComment
    coordinate,   // three RATIONALs <-> decimal degrees
    gpsTime,      // three RATIONALs <-> "HH:mm:ss"
};

// Writing finds a row by group and key, reading finds it by group and tag, so both pairs have to
// be unique within the table. With a duplicate, writing would take the first row and reading the
// last.
struct Mapping {
    Group group;
    const char* key;
    std::uint16_t tag;
    Kind kind;
    // makeValue also creates the rational kinds from this type. Reading goes by the type found in
    // the file instead, which may differ from the one given here.
    Exiv2::TypeId type; // for integer kinds
};

// clang-format off
const Mapping kTable[] = {
    {Group::tiff, kCGImagePropertyTIFFImageDescription, 0x010e, Kind::text, Exiv2::asciiString},
    {Group::tiff, kCGImagePropertyTIFFMake, 0x010f, Kind::text, Exiv2::asciiString},
    {Group::tiff, kCGImagePropertyTIFFModel, 0x0110, Kind::text, Exiv2::asciiString},
    {Group::tiff, kCGImagePropertyTIFFOrientation, 0x0112, Kind::integer, Exiv2::unsignedShort},
    {Group::tiff, kCGImagePropertyTIFFXResolution, 0x011a, Kind::real, Exiv2::unsignedRational},
    {Group::tiff, kCGImagePropertyTIFFYResolution, 0x011b, Kind::real, Exiv2::unsignedRational},
    {Group::tiff, kCGImagePropertyTIFFResolutionUnit, 0x0128, Kind::integer, Exiv2::unsignedShort},
    {Group::tiff, kCGImagePropertyTIFFSoftware, 0x0131, Kind::text, Exiv2::asciiString},
    {Group::tiff, kCGImagePropertyTIFFDateTime, 0x0132, Kind::text, Exiv2::asciiString},
    {Group::tiff, kCGImagePropertyTIFFArtist, 0x013b, Kind::text, Exiv2::asciiString},
    {Group::tiff, kCGImagePropertyTIFFHostComputer, 0x013c, Kind::text, Exiv2::asciiString},
    {Group::tiff, kCGImagePropertyTIFFTileWidth, 0x0142, Kind::integer, Exiv2::unsignedLong},
    {Group::tiff, kCGImagePropertyTIFFTileLength, 0x0143, Kind::integer, Exiv2::unsignedLong},
    {Group::tiff, kCGImagePropertyTIFFCopyright, 0x8298, Kind::text, Exiv2::asciiString},

    {Group::exif, kCGImagePropertyExifExposureTime, 0x829a, Kind::real, Exiv2::unsignedRational},
    {Group::exif, kCGImagePropertyExifFNumber, 0x829d, Kind::real, Exiv2::unsignedRational},
    {Group::exif, kCGImagePropertyExifExposureProgram, 0x8822, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifISOSpeedRatings, 0x8827, Kind::integers, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifVersion, 0x9000, Kind::version, Exiv2::undefined},
    {Group::exif, kCGImagePropertyExifDateTimeOriginal, 0x9003, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifDateTimeDigitized, 0x9004, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifOffsetTime, 0x9010, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifOffsetTimeOriginal, 0x9011, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifOffsetTimeDigitized, 0x9012, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifComponentsConfiguration, 0x9101, Kind::bytes, Exiv2::undefined},
    {Group::exif, kCGImagePropertyExifShutterSpeedValue, 0x9201, Kind::signedReal, Exiv2::signedRational},
    {Group::exif, kCGImagePropertyExifApertureValue, 0x9202, Kind::real, Exiv2::unsignedRational},
    {Group::exif, kCGImagePropertyExifBrightnessValue, 0x9203, Kind::signedReal, Exiv2::signedRational},
    {Group::exif, kCGImagePropertyExifExposureBiasValue, 0x9204, Kind::signedReal, Exiv2::signedRational},
    {Group::exif, kCGImagePropertyExifMaxApertureValue, 0x9205, Kind::real, Exiv2::unsignedRational},
    {Group::exif, kCGImagePropertyExifSubjectDistance, 0x9206, Kind::real, Exiv2::unsignedRational},
    {Group::exif, kCGImagePropertyExifMeteringMode, 0x9207, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifLightSource, 0x9208, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifFlash, 0x9209, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifFocalLength, 0x920a, Kind::real, Exiv2::unsignedRational},
    {Group::exif, kCGImagePropertyExifSubjectArea, 0x9214, Kind::integers, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifUserComment, 0x9286, Kind::comment, Exiv2::comment},
    {Group::exif, kCGImagePropertyExifSubsecTime, 0x9290, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifSubsecTimeOriginal, 0x9291, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifSubsecTimeDigitized, 0x9292, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifFlashPixVersion, 0xa000, Kind::version, Exiv2::undefined},
    {Group::exif, kCGImagePropertyExifColorSpace, 0xa001, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifPixelXDimension, 0xa002, Kind::integer, Exiv2::unsignedLong},
    {Group::exif, kCGImagePropertyExifPixelYDimension, 0xa003, Kind::integer, Exiv2::unsignedLong},
    {Group::exif, kCGImagePropertyExifSensingMethod, 0xa217, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifFileSource, 0xa300, Kind::undefinedInt, Exiv2::undefined},
    {Group::exif, kCGImagePropertyExifSceneType, 0xa301, Kind::undefinedInt, Exiv2::undefined},
    {Group::exif, kCGImagePropertyExifCustomRendered, 0xa401, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifExposureMode, 0xa402, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifWhiteBalance, 0xa403, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifDigitalZoomRatio, 0xa404, Kind::real, Exiv2::unsignedRational},
    {Group::exif, kCGImagePropertyExifFocalLenIn35mmFilm, 0xa405, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifSceneCaptureType, 0xa406, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifContrast, 0xa408, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifSaturation, 0xa409, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifSharpness, 0xa40a, Kind::integer, Exiv2::unsignedShort},
    {Group::exif, kCGImagePropertyExifImageUniqueID, 0xa420, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifCameraOwnerName, 0xa430, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifBodySerialNumber, 0xa431, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifLensSpecification, 0xa432, Kind::reals, Exiv2::unsignedRational},
    {Group::exif, kCGImagePropertyExifLensMake, 0xa433, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifLensModel, 0xa434, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifLensSerialNumber, 0xa435, Kind::text, Exiv2::asciiString},
    {Group::exif, kCGImagePropertyExifCompositeImage, 0xa460, Kind::integer, Exiv2::unsignedShort},

    {Group::gps, kCGImagePropertyGPSVersion, 0x0000, Kind::bytes, Exiv2::unsignedByte},
    {Group::gps, kCGImagePropertyGPSLatitudeRef, 0x0001, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSLatitude, 0x0002, Kind::coordinate, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSLongitudeRef, 0x0003, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSLongitude, 0x0004, Kind::coordinate, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSAltitudeRef, 0x0005, Kind::integer, Exiv2::unsignedByte},
    {Group::gps, kCGImagePropertyGPSAltitude, 0x0006, Kind::real, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSTimeStamp, 0x0007, Kind::gpsTime, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSSatellites, 0x0008, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSStatus, 0x0009, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSMeasureMode, 0x000a, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSDOP, 0x000b, Kind::real, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSSpeedRef, 0x000c, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSSpeed, 0x000d, Kind::real, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSTrackRef, 0x000e, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSTrack, 0x000f, Kind::real, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSImgDirectionRef, 0x0010, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSImgDirection, 0x0011, Kind::real, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSMapDatum, 0x0012, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSDestLatitudeRef, 0x0013, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSDestLatitude, 0x0014, Kind::coordinate, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSDestLongitudeRef, 0x0015, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSDestLongitude, 0x0016, Kind::coordinate, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSDestBearingRef, 0x0017, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSDestBearing, 0x0018, Kind::real, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSDestDistanceRef, 0x0019, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSDestDistance, 0x001a, Kind::real, Exiv2::unsignedRational},
    {Group::gps, kCGImagePropertyGPSDateStamp, 0x001d, Kind::text, Exiv2::asciiString},
    {Group::gps, kCGImagePropertyGPSDifferental, 0x001e, Kind::integer, Exiv2::unsignedShort},
    {Group::gps, kCGImagePropertyGPSHPositioningError, 0x001f, Kind::real, Exiv2::unsignedRational},
};
// clang-format on

constexpr std::uint16_t kMakerNoteTag = 0x927c;

// These are Exiv2's own group names. encodeExif builds its keys from them and findMapping compares
// them with what a decoded entry reports, so a changed spelling breaks both directions.
const char* groupName(Group g) {
    return g == Group::tiff ? "Image" : (g == Group::exif ? "Photo" : "GPSInfo");
}
const char* dictionaryKey(Group g) {
    return g == Group::tiff
               ? kCGImagePropertyTIFFDictionary
               : (g == Group::exif ? kCGImagePropertyExifDictionary : kCGImagePropertyGPSDictionary);
}

// The index is built once, on the first call, and points into kTable, which lives as long as the
// program. Tag numbers alone would not do as keys, because the group says which directory a number
// belongs to. A tag without a row gives null, and decodeExif then skips it.
const Mapping* findMapping(const std::string& group, std::uint16_t tag) {
    static const std::map<std::pair<std::string, std::uint16_t>, const Mapping*> index = [] {
        std::map<std::pair<std::string, std::uint16_t>, const Mapping*> m;
        for (const Mapping& row : kTable)
            m[{groupName(row.group), row.tag}] = &row;
        return m;
    }();
    auto it = index.find({group, tag});
    return it == index.end() ? nullptr : it->second;
}

// ---- writing -------------------------------------------------------------

std::string rationalText(double v, bool isSigned) {
    auto [n, d] = toRational(v, isSigned);
    return std::to_string(n) + "/" + std::to_string(d);
}

// Fits a number into the tag's integer type by dropping its fraction and clamping it, rather than
// refusing it: as an unsignedShort, 2.9 becomes "2", -3 becomes "0" and 70000 becomes "65535".
// Types other than unsignedLong and unsignedByte get the 16-bit range. Only a value that is not a
// number, or not a finite one, gives nothing.
std::optional<std::string> integerText(const Value& v, Exiv2::TypeId type) {
    auto n = v.asDouble();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    double lo = 0, hi = 65535;
    if (type == Exiv2::unsignedLong)
        hi = 4294967295.0;
    else if (type == Exiv2::unsignedByte)
        hi = 255;
    const double clamped = std::min(hi, std::max(lo, std::trunc(*n)));
    return std::to_string(static_cast<long long>(clamped));
}

// Splits decimal degrees into degrees, minutes and seconds.
std::string coordinateText(double degrees) {
    // EXIF coordinates are magnitudes, so the sign goes here; the hemisphere is carried by the
    // separate Ref key. 48.8583 leaves 51.498 minutes and then 29.88 seconds, which gives "48/1
    // 51/1 298800/10000".
    degrees = std::fabs(degrees);
    double d = std::floor(degrees);
    double minutes = (degrees - d) * 60.0;
    double m = std::floor(minutes);
    double s = std::round((minutes - m) * 60.0 * 10000.0) / 10000.0;
    // Rounding can lift the seconds to a full 60, for instance from 59.99999, so the carry moves
    // up to the minutes and from there to the degrees. The seconds must be carried first, since
    // they may be what fills the minutes.
    if (s >= 60.0) s -= 60.0, m += 1;
    if (m >= 60.0) m -= 60.0, d += 1;
    return std::to_string(static_cast<long long>(d)) + "/1 " + std::to_string(static_cast<long long>(m)) +
           "/1 " + std::to_string(static_cast<long long>(std::llround(s * 10000))) + "/10000";
}

// "HH:mm:ss[.fff]", optionally after "yyyy:MM:dd " (the date goes to `date`).
std::optional<std::string> gpsTimeText(const std::string& text, std::string* date) {
    std::string timePart = text;
    const auto space = text.find(' ');
    if (space != std::string::npos) {
        if (date) *date = text.substr(0, space);
        timePart = text.substr(space + 1);
    }
    int h = 0, m = 0;
    double s = 0;
    // The three fields must all be present. Seconds may run up to just under 61 to admit a leap
    // second, and the negated comparison also turns away a NaN, which sscanf can produce from
    // text.
    if (std::sscanf(timePart.c_str(), "%d:%d:%lf", &h, &m, &s) != 3 || h < 0 || h > 24 || m < 0 || m > 59 ||
        !(s >= 0 && s < 61))
        return std::nullopt;
    // Seconds are kept to the millisecond: "12:30:15.5" becomes "12/1 30/1 15500/1000".
    return std::to_string(h) + "/1 " + std::to_string(m) + "/1 " + std::to_string(std::llround(s * 1000)) +
           "/1000";
}

// Accepts the version as a string of four characters, taken as it stands, or as an array of one to
// three numbers. [2, 3, 2] becomes "0232", and [2, 3] becomes "0230" because missing places count
// as zero.
std::optional<std::string> versionText(const Value& v) {
    if (const std::string* s = v.ifString())
        return s->size() == 4 ? std::optional<std::string>(*s) : std::nullopt;
    const Array* a = v.ifArray();
    if (!a || a->empty() || a->size() > 3) return std::nullopt;
    int digits[3] = {0, 0, 0};
    for (std::size_t i = 0; i < a->size(); ++i) {
        auto n = (*a)[i].asInteger();
        // The first number fills two characters and the others one each, so larger numbers would
        // push the text past the four bytes that the tag holds.
        if (!n || *n < 0 || *n > (i == 0 ? 99 : 9)) return std::nullopt;
        digits[i] = static_cast<int>(*n);
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d%d%d", digits[0], digits[1], digits[2]);
    return std::string(buf);
}

// Gives the prefix by which Exiv2's CommentValue recognises the character set of a comment. A
// single byte outside ASCII switches the whole comment to Unicode, which Exiv2 stores in two-byte
// units, so mostly ASCII text then takes about twice its length in the block.
std::string asciiOnlyCharset(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return "charset=Unicode ";
    return "charset=Ascii ";
}

// A value for one table row, or nothing when the dictionary value does not suit it.
std::unique_ptr<Exiv2::Value> makeValue(const Mapping& row, const Value& v, std::string* dateOut) {
    // Each case chooses the Exiv2 value class and spells the content out as text; the shared
    // read() at the end parses that text. A null result means that the value does not suit the
    // row, and encodeExif turns it into a warning.
    std::unique_ptr<Exiv2::Value> out;
    std::string text;
    switch (row.kind) {
    case Kind::text:
    case Kind::comment: {
        const std::string* s = v.ifString();
        if (!s) return nullptr;
        if (row.kind == Kind::comment) {
            out.reset(new Exiv2::CommentValue);
            text = asciiOnlyCharset(*s) + *s;
        } else {
            out.reset(new Exiv2::AsciiValue);
            text = *s;
        }
        break;
    }
    case Kind::integer: {
        auto t = integerText(v, row.type);
        if (!t) return nullptr;
        out = Exiv2::Value::create(row.type);
        text = *t;
        break;
    }
    case Kind::integers:
    case Kind::bytes: {
        const Array* a = v.ifArray();
        if (!a || a->empty()) return nullptr;
        // integerText would let an item of type undefined go up to 65535, but such an item is
        // stored in one byte. Treating it as unsignedByte clamps 300 to 255 instead.
        const Exiv2::TypeId itemType =
            row.kind == Kind::bytes && row.type == Exiv2::undefined ? Exiv2::unsignedByte : row.type;
        for (const Value& item : *a) {
            auto t = integerText(item, itemType);
            // One unusable item rejects the whole array, because leaving it out would shift the
            // items after it.
            if (!t) return nullptr;
            text += (text.empty() ? "" : " ") + *t;
        }
        out = Exiv2::Value::create(row.type);
        break;
    }
    case Kind::undefinedInt: {
        auto t = integerText(v, Exiv2::unsignedByte);
        if (!t) return nullptr;
        // An Exiv2 value of type undefined reads its bytes as decimal numbers, so a number from 0
        // to 255 written as text becomes one byte.
        out = Exiv2::Value::create(Exiv2::undefined);
        text = *t;
        break;
    }
    case Kind::real:
    case Kind::signedReal: {
        auto n = v.asDouble();
        if (!n || !std::isfinite(*n)) return nullptr;
        out = Exiv2::Value::create(row.type);
        text = rationalText(*n, row.kind == Kind::signedReal);
        break;
    }
    case Kind::reals: {
        const Array* a = v.ifArray();
        if (!a || a->empty()) return nullptr;
        for (const Value& item : *a) {
            auto n = item.asDouble();
            if (!n || !std::isfinite(*n)) return nullptr;
            text += (text.empty() ? "" : " ") + rationalText(*n, false);
        }
        out = Exiv2::Value::create(row.type);
        break;
    }
    case Kind::version: {
        auto t = versionText(v);
        if (!t) return nullptr;
        out = Exiv2::Value::create(Exiv2::undefined);
        // The tag holds characters, but read() expects the decimal codes of its bytes, so "0232"
        // is passed as "48 50 51 50".
        for (char c : *t)
            text += (text.empty() ? "" : " ") + std::to_string(static_cast<unsigned char>(c));
        break;
    }
    case Kind::coordinate: {
        auto n = v.asDouble();
        // The bound only keeps out values that cannot be an angle in degrees; latitudes and
        // longitudes share this case, so there is no tighter check for either.
        if (!n || !std::isfinite(*n) || std::fabs(*n) > 360) return nullptr;
        out = Exiv2::Value::create(Exiv2::unsignedRational);
        text = coordinateText(*n);
        break;
    }
    case Kind::gpsTime: {
        const std::string* s = v.ifString();
        if (!s) return nullptr;
        // A date in front of the time does not belong in this tag. It is handed out through
        // dateOut, and encodeExif may use it for the date stamp.
        auto t = gpsTimeText(*s, dateOut);
        if (!t) return nullptr;
        out = Exiv2::Value::create(Exiv2::unsignedRational);
        text = *t;
        break;
    }
    }
    // read() returns nonzero when it cannot parse the text, so a value that Exiv2 refuses is
    // treated like one that was refused above.
    if (!out || out->read(text) != 0) return nullptr;
    return out;
}

// A text or comment held back from the Exif data while encodeExif works out the size. These are
// the values that can be shortened and still mean something, so the other entries go in first and
// these are added again in each round. The flag records that the text needs a character set prefix
// and a CommentValue.
struct PendingText {
    Exiv2::ExifKey key;
    std::string text;
    bool isComment;
};

// Cuts a UTF-8 text to at most `bytes`, never inside a character.
std::string cutUtf8(const std::string& s, std::size_t bytes) {
    if (s.size() <= bytes) return s;
    std::size_t n = bytes;
    // s[n] is the first byte to be dropped. If it is a continuation byte (binary 10xxxxxx), the
    // cut falls inside a character, so it moves back to that character's start. A letter "a"
    // followed by a two-byte character, cut to 2 bytes, keeps just the "a". The early return above
    // guarantees that s[n] exists.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80)
        --n;
    return s.substr(0, n);
}

// Predicts the size of the encoded block without encoding it: an 8-byte header, 12 bytes for each
// entry, 6 more for each directory in use, and the values that do not fit inside their entry. A
// single Photo entry with a 20-byte value counts 8 + 20, then 18 for its directory, 18 for the
// Image directory with the pointer to it, and 64 of slack, 128 in total.
std::size_t estimateSize(const Exiv2::ExifData& data) {
    std::size_t ifdEntries[3] = {0, 0, 0};
    std::size_t values = 0;
    for (const auto& d : data) {
        const std::string g = d.groupName();
        // Groups other than Image and Photo are counted as GPS.
        ifdEntries[g == "Image" ? 0 : (g == "Photo" ? 1 : 2)]++;
        const std::size_t s = d.size();
        // Up to 4 bytes sit inside the entry itself. Longer values are stored apart and start at
        // even offsets, hence the padding byte for an odd size.
        if (s > 4) values += s + (s & 1);
    }
    std::size_t total = 8 + values;
    // The pointers to the Photo and GPS directories are entries of the Image directory, so they
    // have to be counted before the loop below sums the directories. They bring in an Image
    // directory even when it has no entries of its own.
    ifdEntries[0] += (ifdEntries[1] ? 1 : 0) + (ifdEntries[2] ? 1 : 0); // the pointer tags
    for (std::size_t n : ifdEntries)
        if (n) total += 2 + 12 * n + 4;
    return total + 64; // alignment and slack
}

} // namespace

// Returns nothing, with `error` filled in, when the block cannot be brought under `limit` or Exiv2
// throws. Smaller losses do not fail the call: an unusable value or a shortened text adds a line
// to `warnings`, while a key without a table row is passed over silently.
std::optional<Data> encodeExif(const Dictionary& properties, int pixelWidth, int pixelHeight,
                               std::size_t limit, std::vector<std::string>& warnings, std::string* error) {
    initializeExiv2();
    try {
        Exiv2::ExifData exif;
        std::vector<PendingText> texts;
        std::string gpsDateFromTime;
        bool hasGPSDate = false;

        for (Group g : {Group::tiff, Group::exif, Group::gps}) {
            const Dictionary* dict = dictionaryAt(properties, dictionaryKey(g));
            if (!dict) continue;
            for (const auto& [key, value] : *dict) {
                const Mapping* row = nullptr;
                for (const Mapping& r : kTable)
                    if (r.group == g && key == r.key) {
                        row = &r;
                        break;
                    }
                if (!row) continue; // a key EXIF has no tag for
                // An explicit date stamp takes precedence over a date written in front of the time
                // stamp. The decision waits until after the loop because the two keys can turn up
                // in either order.
                if (g == Group::gps && key == kCGImagePropertyGPSDateStamp) hasGPSDate = true;
                Exiv2::ExifKey exifKey(row->tag, groupName(g));
                if (row->kind == Kind::text || row->kind == Kind::comment) {
                    if (const std::string* s = value.ifString()) {
                        // Strings wait in `texts` until the sizes of the other entries are
                        // settled. A text key whose value is not a string goes on to makeValue,
                        // which refuses it, and so ends as a warning.
                        texts.push_back({exifKey, *s, row->kind == Kind::comment});
                        continue;
                    }
                }
                std::string date;
                auto v = makeValue(*row, value, &date);
                if (!v) {
                    warnings.push_back(std::string(dictionaryKey(g)) + " " + key +
                                       " left out: unusable value");
                    continue;
                }
                if (row->kind == Kind::gpsTime && !date.empty()) gpsDateFromTime = date;
                exif.add(exifKey, v.get());
            }
        }

        // The top-level orientation wins over {TIFF}'s.
        if (auto o = integerAt(properties, kCGImagePropertyOrientation); o && *o >= 1 && *o <= 8) {
            // Assigning through the key replaces an entry made from {TIFF}, whereas add() would
            // append a second one with the same tag. A value outside 1 to 8 leaves the {TIFF}
            // entry alone.
            exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(*o);
        }
        // What cameras write in every photo and validators ask of a JPEG: the
        // order of the coded components (Y, Cb, Cr), the Flashpix version and
        // where chroma samples sit (centred).
        if (exif.findKey(Exiv2::ExifKey("Exif.Photo.ComponentsConfiguration")) == exif.end()) {
            const Exiv2::byte components[] = {1, 2, 3, 0};
            Exiv2::DataValue v(components, 4, Exiv2::invalidByteOrder, Exiv2::undefined);
            exif.add(Exiv2::ExifKey("Exif.Photo.ComponentsConfiguration"), &v);
        }
        if (exif.findKey(Exiv2::ExifKey("Exif.Photo.FlashpixVersion")) == exif.end()) {
            const Exiv2::byte version[] = {'0', '1', '0', '0'};
            Exiv2::DataValue v(version, 4, Exiv2::invalidByteOrder, Exiv2::undefined);
            exif.add(Exiv2::ExifKey("Exif.Photo.FlashpixVersion"), &v);
        }
        if (exif.findKey(Exiv2::ExifKey("Exif.Image.YCbCrPositioning")) == exif.end())
            exif["Exif.Image.YCbCrPositioning"] = static_cast<std::uint16_t>(1);
        // Pixel dimensions describe the pixels actually stored.
        if (pixelWidth > 0 && pixelHeight > 0) {
            // These replace sizes given in the {Exif} dictionary. If the caller passes a size that
            // is not positive, the dictionary's own values stay.
            exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(pixelWidth);
            exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(pixelHeight);
        }
        // EXIF altitudes are magnitudes with a reference: below sea level is ref 1.
        if (const Dictionary* gps = dictionaryAt(properties, kCGImagePropertyGPSDictionary)) {
            auto alt = numberAt(*gps, kCGImagePropertyGPSAltitude);
            // An altitude of -12.5 is written as the magnitude 12.5 with the reference 1. The loop
            // above has already handled the altitude key with its sign, so the entry is
            // overwritten here.
            if (alt && *alt < 0) {
                exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(0, 1);
                auto v = Exiv2::Value::create(Exiv2::unsignedRational);
                v->read(rationalText(-*alt, false));
                exif["Exif.GPSInfo.GPSAltitude"] = *v;
                // A reference supplied by the caller is kept as it is.
                if (!lookup(*gps, kCGImagePropertyGPSAltitudeRef)) {
                    auto ref = Exiv2::Value::create(Exiv2::unsignedByte);
                    ref->read("1");
                    exif["Exif.GPSInfo.GPSAltitudeRef"] = *ref;
                }
            }
            if (!hasGPSDate && !gpsDateFromTime.empty()) exif["Exif.GPSInfo.GPSDateStamp"] = gpsDateFromTime;
            // A GPS directory names the version of its tags, 2.3 as cameras write.
            const Exiv2::ExifKey version("Exif.GPSInfo.GPSVersionID");
            bool hasGPS = false;
            for (const auto& d : exif)
                hasGPS = hasGPS || d.groupName() == "GPSInfo";
            // The check for existing GPS entries keeps an empty {GPS} dictionary from producing a
            // directory that holds nothing but its version. A version given by the caller stays.
            if (hasGPS && exif.findKey(version) == exif.end()) {
                auto v = Exiv2::Value::create(Exiv2::unsignedByte);
                v->read("2 3 0 0");
                exif.add(version, v.get());
            }
        }
        if (const Dictionary* maker = dictionaryAt(properties, kCGImagePropertyMakerAppleDictionary)) {
            // The note is stored as opaque bytes of type undefined, so Exiv2 needs no byte order
            // for it.
            Data note = encodeMakerNote(*maker, warnings);
            Exiv2::DataValue v(note.data(), static_cast<long>(note.size()), Exiv2::invalidByteOrder,
                               Exiv2::undefined);
            exif.add(Exiv2::ExifKey(kMakerNoteTag, "Photo"), &v);
        }

        // Texts last, cut (longest first) until everything fits.
        auto addTexts = [&](Exiv2::ExifData& target) {
            for (const PendingText& t : texts) {
                if (t.isComment) {
                    Exiv2::CommentValue v;
                    v.read(asciiOnlyCharset(t.text) + t.text);
                    target.add(t.key, &v);
                } else {
                    // read() ends the text with the NUL that EXIF counts; the
                    // constructor taking the text does not.
                    Exiv2::AsciiValue v;
                    v.read(t.text);
                    target.add(t.key, &v);
                }
            }
        };
        // Each round tries the current texts and, if the block does not fit, shortens the longest
        // of them. The round limit ends the loop even if the cuts do not lead to a block that
        // passes the checks.
        for (int round = 0; round < 64; ++round) {
            // Work on a copy: `exif` itself stays without texts, so the next round can add the
            // shortened ones without leaving the longer ones behind.
            Exiv2::ExifData all = exif;
            addTexts(all);
            const std::size_t estimate = estimateSize(all);
            // Encoding is tried only when the estimate fits. The real size is checked again below,
            // since the estimate does not decide alone.
            if (estimate <= limit) {
                Exiv2::Blob blob;
                Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, all);
                // Exiv2 silently drops entries that do not fit; make sure none was.
                Exiv2::ExifData check;
                if (!blob.empty())
                    Exiv2::ExifParser::decode(check, blob.data(), static_cast<std::uint32_t>(blob.size()));
                // The block is decoded again and its entries are counted against those that went
                // in. The directory pointers are left out on both sides, because Exiv2 makes them
                // itself and they say nothing about lost values.
                std::size_t expected = all.count(), got = 0;
                for (const auto& d : check)
                    if (d.tag() != 0x8769 && d.tag() != 0x8825) // the IFD pointers Exiv2 adds
                        ++got;
                for (const auto& d : all)
                    if (d.tag() == 0x8769 || d.tag() == 0x8825) --expected;
                if (blob.size() <= limit && got == expected) return Data(blob.begin(), blob.end());
            }
            // Cut the longest text by what is too much (at least a quarter of it).
            auto longest =
                std::max_element(texts.begin(), texts.end(), [](const PendingText& a, const PendingText& b) {
                    return a.text.size() < b.text.size();
                });
            // With no texts, or none of 16 bytes or more, cutting would gain too little, so the
            // loop gives up and the call fails.
            if (longest == texts.end() || longest->text.size() < 16) break;
            // If the estimate fitted but the encoded block did not pass, the excess is unknown,
            // and a quarter of the longest text is taken as a guess.
            const std::size_t excess = estimate > limit ? estimate - limit : longest->text.size() / 4;
            // The 16 extra bytes leave a little room beyond the excess. A text of 1000 bytes with
            // an excess of 400 is cut to 584. With an excess of 990 the subtraction would leave
            // nothing, so half of it, 500 bytes, is kept and the next round may cut another text.
            const std::size_t keep = longest->text.size() > excess + 16 ? longest->text.size() - excess - 16
                                                                        : longest->text.size() / 2;
            const std::size_t before = longest->text.size();
            // The three-quarter cap makes sure that a round shortens the text noticeably even when
            // the excess is tiny: 1000 bytes with an excess of 10 go to 750, not 974. cutUtf8 may
            // take off a few bytes more to end on a whole character.
            longest->text = cutUtf8(longest->text, std::min(keep, longest->text.size() * 3 / 4));
            // A text that is cut in several rounds leaves one warning for each of them.
            warnings.push_back("EXIF text " + longest->key.key() + " cut from " + std::to_string(before) +
                               " to " + std::to_string(longest->text.size()) +
                               " bytes to fit its 64 KB segment");
        }
        if (error) *error = "EXIF metadata does not fit its 64 KB segment";
        return std::nullopt;
    } catch (const std::exception& e) {
        if (error) *error = std::string("EXIF encoding failed: ") + e.what();
        return std::nullopt;
    }
}

// ---- reading -------------------------------------------------------------

namespace {

// A zero denominator, which some files use for an unknown or infinite value, gives nothing instead
// of a division by zero.
std::optional<double> rationalAt(const Exiv2::Value& v, long i) {
    const Exiv2::Rational r = v.toRational(i);
    if (r.second == 0) return std::nullopt;
    return double(r.first) / double(r.second);
}

// Turns one decoded entry into a dictionary value of the shape its row asks for. The type stored
// in the file is not taken for granted: where numbers are expected, both rationals and integers
// are handled. An empty entry or one that does not suit its kind gives nothing, and decodeExif
// leaves the key out.
std::optional<Value> readValue(const Mapping& row, const Exiv2::Exifdatum& d) {
    const Exiv2::Value& v = d.value();
    const long n = d.count();
    if (n <= 0) return std::nullopt;
    const bool rational = d.typeId() == Exiv2::unsignedRational || d.typeId() == Exiv2::signedRational;
    switch (row.kind) {
    case Kind::text: {
        std::string s = v.toString();
        // The stored text may include its closing NUL and whatever follows it, so the string ends
        // at the first one.
        s.resize(std::strlen(s.c_str()));
        // Trailing spaces are treated as padding of a fixed-width field. For comments, below, they
        // are kept.
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return Value(std::move(s));
    }
    case Kind::comment: {
        // The file may store the comment with a type for which Exiv2 makes another value class, so
        // the cast can fail and the plain text is used instead.
        const auto* c = dynamic_cast<const Exiv2::CommentValue*>(&v);
        std::string s = c ? c->comment() : v.toString();
        s.resize(std::strlen(s.c_str()));
        return Value(std::move(s));
    }
    case Kind::integer:
    case Kind::undefinedInt:
        if (rational) {
            auto r = rationalAt(v, 0);
            // A rational in an integer tag loses its fraction: 7/2 is read as 3.
            return r ? std::optional<Value>(Value(static_cast<long long>(*r))) : std::nullopt;
        }
        return Value(static_cast<long long>(v.toLong(0)));
    case Kind::integers:
    case Kind::bytes: {
        Array a;
        // The cap bounds the array for a file that declares a huge count; items beyond it are
        // dropped.
        for (long i = 0; i < n && i < 4096; ++i)
            a.emplace_back(static_cast<long long>(v.toLong(i)));
        return Value(std::move(a));
    }
    case Kind::real:
    case Kind::signedReal: {
        if (!rational) return Value(static_cast<double>(v.toLong(0)));
        auto r = rationalAt(v, 0);
        return r ? std::optional<Value>(Value(*r)) : std::nullopt;
    }
    case Kind::reals: {
        Array a;
        for (long i = 0; i < n && i < 64; ++i)
            if (auto r = rational ? rationalAt(v, i) : std::optional<double>(double(v.toLong(i))))
                a.emplace_back(*r);
        return Value(std::move(a));
    }
    case Kind::version: {
        // The reverse of versionText: "0232" becomes [2, 3, 2], and "0230" becomes [2, 3], since a
        // last digit of zero is left out and versionText would put it back. Characters other than
        // digits give no version at all.
        if (n != 4) return std::nullopt;
        int digits[4];
        for (long i = 0; i < 4; ++i) {
            digits[i] = static_cast<int>(v.toLong(i)) - '0';
            if (digits[i] < 0 || digits[i] > 9) return std::nullopt;
        }
        Array a{Value(digits[0] * 10 + digits[1]), Value(digits[2])};
        if (digits[3] != 0) a.emplace_back(digits[3]);
        return Value(std::move(a));
    }
    case Kind::coordinate: {
        if (n < 1 || !rational) return std::nullopt;
        double deg = 0;
        const double scale[3] = {1, 60, 3600};
        // Adds up degrees, minutes and seconds, of which the last ones may be missing: 48/1 51/1
        // 2988/100 gives 48 + 0.85 + 0.0083 = 48.8583. A zero denominator in one of them rejects
        // the coordinate, as a partial sum would be a wrong place. The hemisphere stays in its Ref
        // key.
        for (long i = 0; i < std::min(n, 3L); ++i) {
            auto r = rationalAt(v, i);
            if (!r) return std::nullopt;
            deg += *r / scale[i];
        }
        return Value(deg);
    }
    case Kind::gpsTime: {
        if (n < 3 || !rational) return std::nullopt;
        auto h = rationalAt(v, 0), m = rationalAt(v, 1), s = rationalAt(v, 2);
        // The same ranges that gpsTimeText accepts, with seconds below 61 for a leap second.
        if (!h || !m || !s || *h < 0 || *h > 24 || *m < 0 || *m >= 60 || *s < 0 || *s >= 61)
            return std::nullopt;
        char buf[32];
        // Whole seconds are written without a fraction, so 5 gives "05". Others get two decimals,
        // padded to the same two leading digits: 5.25 gives "05.25". The tolerance absorbs the
        // rounding error of the division.
        if (std::fabs(*s - std::round(*s)) < 1e-6)
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(*h), int(*m), int(std::round(*s)));
        else
            std::snprintf(buf, sizeof buf, "%02d:%02d:%05.2f", int(*h), int(*m), *s);
        return Value(std::string(buf));
    }
    }
    return std::nullopt;
}

} // namespace

// Adds the capture data to `properties`, which may already hold entries. The results are gathered
// in local dictionaries first and merged after the last step that can return false, so a failed
// call leaves `properties` unchanged.
bool decodeExif(const std::uint8_t* data, std::size_t size, Dictionary& properties) {
    // In a JPEG segment the TIFF structure follows this six-byte marker; other callers may pass
    // the structure alone, so both forms are accepted.
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) data += 6, size -= 6;
    // A TIFF header alone takes 8 bytes. The upper bound also keeps the size within the 32-bit
    // length that the parser takes.
    if (size < 8 || size > 16 * 1024 * 1024) return false;
    initializeExiv2();
    Exiv2::ExifData exif;
    try {
        Exiv2::ExifParser::decode(exif, data, static_cast<std::uint32_t>(size));
    } catch (const std::exception&) {
        return false;
    }
    Dictionary groups[3];
    std::optional<Dictionary> maker;
    try {
        for (const auto& d : exif) {
            const std::string g = d.groupName();
            if (g == "Photo" && d.tag() == kMakerNoteTag) {
                const Exiv2::Value& v = d.value();
                std::vector<Exiv2::byte> bytes(static_cast<std::size_t>(v.size()));
                if (!bytes.empty()) {
                    // The note is taken out as raw bytes for decodeMakerNote, since the table has
                    // no row that could describe its contents.
                    v.copy(bytes.data(), Exiv2::bigEndian);
                    maker = decodeMakerNote(bytes.data(), bytes.size());
                }
                continue;
            }
            const Mapping* row = findMapping(g, d.tag());
            if (!row) continue;
            // If a tag occurs twice, the later usable value replaces the earlier one.
            if (auto value = readValue(*row, d))
                groups[static_cast<int>(row->group)][row->key] = std::move(*value);
        }
    } catch (const std::exception&) {
        return false;
    }
    for (Group g : {Group::tiff, Group::exif, Group::gps}) {
        Dictionary& found = groups[static_cast<int>(g)];
        // Without this check, the lookup below would create a dictionary entry for a group that
        // has nothing in it.
        if (found.empty()) continue;
        Value& slot = properties[dictionaryKey(g)];
        // Inserting a range keeps the values of keys that are already present, so what the caller
        // put there takes precedence over the block. A slot that does not hold a dictionary is
        // replaced.
        if (Dictionary* existing = slot.ifDictionary())
            existing->insert(found.begin(), found.end());
        else
            slot = Value(std::move(found));
    }
    if (maker && !maker->empty()) properties[kCGImagePropertyMakerAppleDictionary] = Value(std::move(*maker));
    // The orientation is repeated at the top level, where encodeExif looks for it first. It is
    // read from the merged dictionary, so an orientation that was there before the call is the one
    // copied, and a value outside 1 to 8 is not passed on.
    if (const Dictionary* tiff = dictionaryAt(properties, kCGImagePropertyTIFFDictionary))
        if (auto o = integerAt(*tiff, kCGImagePropertyTIFFOrientation); o && *o >= 1 && *o <= 8)
            properties[kCGImagePropertyOrientation] = Value(static_cast<long long>(*o));
    return true;
}

} // namespace image::internal
