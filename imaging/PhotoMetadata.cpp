/*
 * Rewrites a photo's property dictionary: buildPhotoMetadata takes the platform's dictionary by
 * value, changes the GPS, EXIF and TIFF blocks and a few top-level entries, and returns the
 * result. The EXIF and TIFF blocks are edited in place and only where they already exist, while
 * the GPS block is built whole from a location. Dates go from a wall time through broken-down
 * fields to zero-padded text, local for EXIF and UTC for GPS. The subject area is moved by
 * mapSubjectArea, which repeats the render's crop, turn and mirror in that order. Nothing is kept
 * between calls.
 */
#include "imaging/PhotoMetadata.h"

#include "platform/capture/PhotoMetadata.h"
#include "platform/foundation/Bundle.h"
#include "platform/image/ImageProperties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

// The _r functions fill the caller's own struct, so calls on several threads do not overwrite each
// other's result.
std::tm brokenDown(foundation::WallTime time, bool utc) {
    const std::time_t t = foundation::secondsSince1970(time);
    std::tm tm{};
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    return tm;
}

// Years beyond four digits cannot be written in the EXIF form.
int exifYear(const std::tm& tm) {
    // tm_year counts from 1900: 124 stands for 2024. The clamp holds "%04d" to exactly four
    // characters, so the month and day keep their places in the text.
    return std::clamp(tm.tm_year + 1900, 0, 9999);
}

// The clamp keeps the result at exactly two characters: 7 gives "07", and no sign or third digit
// can widen the fixed date and time forms.
std::string twoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", std::clamp(v, 0, 99));
    return buf;
}

std::string dateText(const std::tm& tm) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d:", exifYear(tm));
    // tm_mon counts from 0, so January needs the + 1, while tm_mday already starts at 1.
    return buf + twoDigits(tm.tm_mon + 1) + ":" + twoDigits(tm.tm_mday);
}

std::string timeText(const std::tm& tm) {
    return twoDigits(tm.tm_hour) + ":" + twoDigits(tm.tm_min) + ":" + twoDigits(tm.tm_sec);
}

// The pointer leads into `metadata`, so writes through it change that dictionary, and it must not
// outlive the entry. Null covers both a missing key and a value that is not a dictionary.
Dictionary* nestedDictionary(Dictionary& metadata, const char* key) {
    auto it = metadata.find(key);
    if (it == metadata.end()) return nullptr;
    return it->second.ifDictionary();
}

bool isFinite(double v) {
    return std::isfinite(v);
}

// Both limits are inclusive, so the poles and the 180 degree meridian still count as places.
bool hasPlace(const sensors::Location& location) {
    const double lat = location.coordinate.latitude, lon = location.coordinate.longitude;
    return isFinite(lat) && isFinite(lon) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}

Dictionary makeGPS(const sensors::Location& location, const std::optional<sensors::Heading>& heading) {
    using namespace image;
    // Starts empty, so a value that fails its check below is absent from the result instead of
    // surviving from the platform's block.
    Dictionary gps;
    // Time and date are made from the same instant, floored the same way, so they agree on the day
    // even next to midnight UTC.
    gps[kCGImagePropertyGPSTimeStamp] =
        gpsTimeStampString(std::chrono::floor<std::chrono::microseconds>(location.timestamp));
    gps[kCGImagePropertyGPSDateStamp] =
        gpsDateStampString(std::chrono::floor<std::chrono::microseconds>(location.timestamp));
    const double lat = location.coordinate.latitude;
    const double lon = location.coordinate.longitude;
    // A coordinate that is no place on earth cannot be written as one; the
    // rest of the fix still replaces what the platform had.
    if (hasPlace(location)) {
        // The values are written unsigned and the letter carries the sign: latitude -33.5 becomes
        // 33.5 with "S". Zero counts as north and east.
        gps[kCGImagePropertyGPSLatitudeRef] = lat < 0 ? "S" : "N";
        gps[kCGImagePropertyGPSLatitude] = static_cast<float>(std::fabs(lat));
        gps[kCGImagePropertyGPSLongitudeRef] = lon < 0 ? "W" : "E";
        gps[kCGImagePropertyGPSLongitude] = static_cast<float>(std::fabs(lon));
    }
    // The horizontal accuracy is a radius in metres: the positioning error,
    // not a dilution of precision. The tag is unsigned: a negative accuracy
    // (no valid fix) has no value it could be written as.
    if (location.horizontalAccuracy >= 0 && isFinite(location.horizontalAccuracy))
        gps[kCGImagePropertyGPSHPositioningError] = static_cast<float>(location.horizontalAccuracy);
    // EXIF altitudes are unsigned with a reference: 1 below sea level.
    if (isFinite(location.altitude)) {
        gps[kCGImagePropertyGPSAltitudeRef] = location.altitude < 0 ? 1 : 0;
        gps[kCGImagePropertyGPSAltitude] = static_cast<float>(std::fabs(location.altitude));
    }
    // The direction and its reference are written together or not at all; "T" marks the angle as
    // measured from true north.
    if (heading && heading->trueHeading >= 0 && isFinite(heading->trueHeading)) {
        gps[kCGImagePropertyGPSImgDirection] = heading->trueHeading;
        gps[kCGImagePropertyGPSImgDirectionRef] = "T";
    }
    return gps;
}

// Stored pixel position (continuous, top-left origin) to the upright image
// of an EXIF orientation; w and h are the stored size.
void orientPoint(int orientation, double w, double h, double& x, double& y) {
    // The inputs are copied first because x and y are also the outputs. Positions are continuous,
    // so a flip is w - x, not the w - 1 - x of pixel indexes. With a stored size of 400 x 300,
    // orientation 6 takes (100, 50) to (300 - 50, 100) = (250, 100), inside the upright 300 x 400.
    const double sx = x, sy = y;
    switch (orientation) {
    case 2:
        x = w - sx, y = sy;
        break;
    case 3:
        x = w - sx, y = h - sy;
        break;
    case 4:
        x = sx, y = h - sy;
        break;
    case 5:
        x = sy, y = sx;
        break;
    case 6:
        x = h - sy, y = sx;
        break;
    case 7:
        x = h - sy, y = w - sx;
        break;
    case 8:
        x = sy, y = w - sx;
        break;
    // Orientation 1 and any value outside 1 to 8 leave the point where it is.
    default:
        break;
    }
}

} // namespace

// Date and time come from one broken-down value, so they cannot fall on different sides of
// midnight.
std::string exifDateString(foundation::WallTime time) {
    const std::tm tm = brokenDown(time, false);
    return dateText(tm) + " " + timeText(tm);
}

std::string gpsTimeStampString(foundation::WallTime time) {
    return timeText(brokenDown(time, true));
}

std::string gpsDateStampString(foundation::WallTime time) {
    return dateText(brokenDown(time, true));
}

std::string boundedMetadataText(const std::string& text, std::size_t maxBytes) {
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    // Zero characters go before the length is measured, so they do not use up the limit.
    for (char c : text)
        if (c != '\0') out.push_back(c);
    if (out.size() <= maxBytes) return out;
    // out[cut] is the first byte to be dropped. If it is a UTF-8 continuation byte, the cut lies
    // inside a character and moves back to its lead byte, which is then dropped too. With a limit
    // of 4, "abcé" has its fifth byte as a continuation, so the cut moves to 3 and "abc" remains.
    std::size_t cut = maxBytes;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
        --cut;
    out.resize(cut);
    return out;
}

// The centre is moved first and decides whether the area survives; sizes are only swapped and
// trimmed afterwards. One unusable number rejects the whole list.
std::optional<Array> mapSubjectArea(const Array& area, const SubjectAreaMapping& m) {
    if (area.size() < 2 || area.size() > 4) return std::nullopt;
    double v[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < area.size(); ++i) {
        const auto d = area[i].asDouble();
        // A Boolean is refused even if it can be read as a number.
        if (!d || !isFinite(*d) || area[i].ifBool()) return std::nullopt;
        v[i] = *d;
    }
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (!(m.cropWidth > 0) || !(m.cropHeight > 0)) return std::nullopt;

    double x = v[0] - m.cropX, y = v[1] - m.cropY;
    orientPoint(m.orientation, m.cropWidth, m.cropHeight, x, y);
    // Orientations 5 to 8 include a quarter turn, so the output is as wide as the crop is high.
    const bool swaps = m.orientation >= 5 && m.orientation <= 8;
    const double outW = swaps ? m.cropHeight : m.cropWidth;
    const double outH = swaps ? m.cropWidth : m.cropHeight;
    // The mirror acts on the upright image, so it uses outW and has to follow orientPoint.
    if (m.mirrored) x = outW - x;
    // The subject was cropped away.
    if (x < 0 || y < 0 || x > outW || y > outH) return std::nullopt;

    auto whole = [](double d) { return static_cast<std::int64_t>(std::llround(d)); };
    const auto maxX = whole(outW) - 1, maxY = whole(outH) - 1;
    auto clampX = [&](double d) {
        // A centre on the right edge, x = outW, is let through above and lands on the last column
        // here. The inner max covers a size that rounds to 0, where maxX is -1 and std::clamp
        // would get an upper limit below its lower one.
        return std::clamp<std::int64_t>(whole(d), 0, std::max<std::int64_t>(maxX, 0));
    };
    auto clampY = [&](double d) {
        return std::clamp<std::int64_t>(whole(d), 0, std::max<std::int64_t>(maxY, 0));
    };

    Array out;
    if (area.size() == 4) {
        double rw = std::fabs(swaps ? v[3] : v[2]);
        double rh = std::fabs(swaps ? v[2] : v[3]);
        // The rectangle is trimmed to the image and its centre recomputed from what is left. With
        // outW 300, x 280 and width 100 it spans 230 to 330, is cut at 300, and comes out with
        // centre 265 and width 70.
        const double x0 = std::max(0.0, x - rw / 2), x1 = std::min(outW, x + rw / 2);
        const double y0 = std::max(0.0, y - rh / 2), y1 = std::min(outH, y + rh / 2);
        out = {Value(clampX((x0 + x1) / 2)), Value(clampY((y0 + y1) / 2)), Value(whole(x1 - x0)),
               Value(whole(y1 - y0))};
    } else {
        out = {Value(clampX(x)), Value(clampY(y))};
        // A diameter is the same along both axes, so it needs no swap; it is held to the image's
        // shorter side.
        if (area.size() == 3) out.push_back(Value(whole(std::min(std::fabs(v[2]), std::min(outW, outH)))));
    }
    return out;
}

std::string softwareString() {
    return softwareString(foundation::Bundle::main().infoDictionary());
}

std::string softwareString(const Dictionary& info) {
    // Gives a pointer into `info`, without a copy, and null for a missing key as well as for a
    // value that is not a text.
    auto text = [&](const char* key) -> const std::string* {
        auto it = info.find(key);
        return it == info.end() ? nullptr : it->second.ifString();
    };
    const std::string* name = text("CFBundleDisplayName");
    const std::string* version = text("CFBundleShortVersionString");
    if (!name || !version) return "Unknown";
    return *name + " v" + *version;
}

Dictionary buildPhotoMetadata(Dictionary metadata, const MetadataParameters& parameters,
                              const MetadataContext& context) {
    using namespace image;

    // Without a location the platform's GPS block stays as it came, and a heading alone is not
    // written.
    if (context.location)
        metadata[kCGImagePropertyGPSDictionary] = makeGPS(*context.location, context.heading);

    const std::string original = exifDateString(context.shutterTime);
    // Formatted once, so the EXIF digitized date and the TIFF date carry the same text.
    const std::string now = exifDateString(context.now);

    // Has to come before the TIFF block, which reads this entry back.
    if (parameters.orientation) metadata[kCGImagePropertyOrientation] = *parameters.orientation;

    if (Dictionary* exif = nestedDictionary(metadata, kCGImagePropertyExifDictionary)) {
        (*exif)[kCGImagePropertyExifDateTimeOriginal] = original;
        (*exif)[kCGImagePropertyExifDateTimeDigitized] = now;
        // The platform wrote the press's sub-second and offset; they go with the new time.
        (*exif)[kCGImagePropertyExifSubsecTimeDigitized] = capture::exifSubsecText(context.now);
        (*exif)[kCGImagePropertyExifOffsetTimeDigitized] =
            capture::exifOffsetText(foundation::secondsSince1970(context.now));
        if (parameters.outputWidth && parameters.outputHeight) {
            (*exif)[kCGImagePropertyExifPixelXDimension] = *parameters.outputWidth;
            (*exif)[kCGImagePropertyExifPixelYDimension] = *parameters.outputHeight;
        }
        if (parameters.subjectArea) {
            auto it = exif->find(kCGImagePropertyExifSubjectArea);
            // Only a list is the platform's subject area; anything else stays.
            if (it != exif->end() && it->second.ifArray()) {
                const Array* area = it->second.ifArray();
                std::optional<Array> mapped;
                // An empty list has no centre to move and is kept. mapSubjectArea would refuse it,
                // and the entry would then be erased.
                if (area->empty())
                    mapped = *area;
                else
                    mapped = mapSubjectArea(*area, *parameters.subjectArea);
                if (mapped)
                    it->second = std::move(*mapped);
                else
                    exif->erase(it);
            }
        }
        // The range is checked on the 64-bit value before the cast to int, so a huge stored number
        // cannot wrap round to a valid lens.
        if (context.externalLens && *context.externalLens >= 2 && *context.externalLens <= 24) {
            const auto lens = fromRaw<ExternalLensType>(static_cast<int>(*context.externalLens));
            const std::string name = lens ? lensFullName(*lens) : std::string();
            if (!name.empty()) {
                // The clip-on lens is added to the platform's text: "A" and "B" give "A + B", and
                // "B" stands alone if there was none. The limit applies to the joined text, so a
                // long one loses its end.
                std::string model;
                auto it = exif->find(kCGImagePropertyExifLensModel);
                if (it != exif->end() && it->second.ifString()) model = *it->second.ifString();
                if (!model.empty()) model += " + ";
                model += name;
                (*exif)[kCGImagePropertyExifLensModel] = boundedMetadataText(model, kMaxLensModelBytes);
            }
        }
    }

    if (Dictionary* tiff = nestedDictionary(metadata, kCGImagePropertyTIFFDictionary)) {
        (*tiff)[kCGImagePropertyTIFFDateTime] = now;
        (*tiff)[kCGImagePropertyTIFFSoftware] = context.software;
        if (context.modelName) (*tiff)[kCGImagePropertyTIFFModel] = *context.modelName;
        // Read from the dictionary, not from the parameters, so an orientation the platform
        // supplied is copied as well when none was given.
        auto top = metadata.find(kCGImagePropertyOrientation);
        if (top != metadata.end() && top->second.ifInteger())
            (*tiff)[kCGImagePropertyTIFFOrientation] = *top->second.ifInteger();
        if (context.copyrightText && !context.copyrightText->empty()) {
            // A text made only of zero characters is not empty until it has been bounded, hence
            // the second test.
            const std::string text = boundedMetadataText(*context.copyrightText, kMaxCopyrightBytes);
            if (!text.empty()) (*tiff)[kCGImagePropertyTIFFCopyright] = text;
        }
    }

    // Set outside the blocks, so it is written even when the dictionary has neither EXIF nor TIFF.
    if (context.quality) metadata[kCGImageDestinationLossyCompressionQuality] = *context.quality;
    return metadata;
}
