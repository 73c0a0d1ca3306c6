#pragma once
// The metadata every saved photo carries, rewritten from the platform's
// dictionary: place and direction, dates, the app and the device, the clip-on
// lens, the copyright text, the orientation and, for the app's own renders,
// the pixel size, the subject area and the compression quality.
//
// A pure function of its inputs: the photo's context, the settings and the
// clock readings are handed in, so the whole table of rules is tested without
// a camera.

#include "controls/options/ExternalLensType.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/WallClock.h"
#include "platform/sensors/Heading.h"
#include "platform/sensors/Location.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

/// How the app's render moved the pixels, so the subject area can follow them.
struct SubjectAreaMapping {
    /// Size of the platform's pixel buffer (the subject area's space).
    double sourceWidth = 0;
    double sourceHeight = 0;
    /// The crop, in the buffer's pixels from the top-left corner.
    double cropX = 0;
    double cropY = 0;
    double cropWidth = 0;
    double cropHeight = 0;
    /// The EXIF orientation the render applied (1 when it applied none).
    int orientation = 1;
    /// Mirrored left to right after orienting.
    bool mirrored = false;
};

struct MetadataParameters {
    /// Written as the top-level orientation (and copied into {TIFF}).
    std::optional<int> orientation;
    /// The written bitmap's size: PixelXDimension and PixelYDimension.
    std::optional<int> outputWidth;
    std::optional<int> outputHeight;
    /// Moves the subject area like the pixels (own render path only).
    std::optional<SubjectAreaMapping> subjectArea;
};

struct MetadataContext {
    /// Present only when location tagging was on at the shutter press.
    std::optional<sensors::Location> location;
    std::optional<sensors::Heading> heading;
    /// The lossy compression quality, written when given (own render path).
    std::optional<float> quality;
    /// The moment of the shutter press: DateTimeOriginal.
    foundation::WallTime shutterTime;
    /// The moment the metadata is made: DateTimeDigitized and the TIFF DateTime.
    foundation::WallTime now;
    /// The stored "externalLens", when it is an integer.
    std::optional<std::int64_t> externalLens;
    /// The stored "copyrightText", when it is a text.
    std::optional<std::string> copyrightText;
    /// "<name> v<version>", or "Unknown".
    std::string software = "Unknown";
    /// The device model's display name; nothing keeps the platform's TIFF Model.
    std::optional<std::string> modelName;
};

/// Longest texts from the settings that go into the EXIF block, in bytes, so
/// the block always fits its 64 KB.
inline constexpr std::size_t kMaxCopyrightBytes = 2000;
inline constexpr std::size_t kMaxLensModelBytes = 255;

/// The rewritten copy of `metadata`. Never fails: whatever is missing skips
/// exactly the entries that depend on it.
foundation::Dictionary buildPhotoMetadata(foundation::Dictionary metadata,
                                          const MetadataParameters& parameters,
                                          const MetadataContext& context);

/// "yyyy:MM:dd HH:mm:ss" in the local time zone, Gregorian calendar, ASCII
/// digits, 24-hour clock, whatever the locale.
std::string exifDateString(foundation::WallTime time);
/// The GPS time of day "HH:mm:ss" and date "yyyy:MM:dd", both in UTC.
std::string gpsTimeStampString(foundation::WallTime time);
std::string gpsDateStampString(foundation::WallTime time);

/// The text cut to at most `maxBytes` bytes on a character boundary, without
/// zero characters (which would end an EXIF text early).
std::string boundedMetadataText(const std::string& text, std::size_t maxBytes);

/// The subject area (2, 3 or 4 numbers: centre, diameter or width and height)
/// moved like the pixels into the written image and clamped into it; nothing
/// when it cannot be placed there (malformed, or its centre was cropped away).
std::optional<foundation::Array> mapSubjectArea(const foundation::Array& area,
                                                const SubjectAreaMapping& mapping);

/// "<CFBundleDisplayName> v<CFBundleShortVersionString>" of an info
/// dictionary, or "Unknown" when either is missing or not a text.
std::string softwareString(const foundation::Dictionary& info);
/// The same of the main bundle.
std::string softwareString();
