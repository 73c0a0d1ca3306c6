/*
 * Describes a photo as nested property dictionaries and encodes its pixels as JPEG or HEIC with an
 * EXIF block made from them. makePhotoMetadata fills the groups; exifBlock and exifDirectories
 * pick values out of them by the tag tables, turn them into entries and let layoutIFD lay these
 * out as bytes. encodeProcessed then gives the image writer the pixels and that block. The
 * dictionary keys have to match the tables, and the offsets in the block are counted from the TIFF
 * header.
 */
#include "platform/capture/PhotoMetadata.h"

#include "platform/capture/ColorModel.h"
#include "platform/image/Bitmap.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/Rational.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>

namespace capture {

using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

namespace {

// A time's local date and time to the second, as Exif writes it.
std::string exifDate(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
    return buf;
}

std::string lower(std::string s) {
    for (auto& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string number(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Zeros are stripped only behind a decimal point: 2.80 gives "2.8" and 26.00 gives "26", while
    // a text without a point, such as "100", stays whole.
    while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
        bool dot = s.back() == '.';
        s.pop_back();
        if (dot) break;
    }
    return s;
}

// A profile's figure as it was written (1.78 rather than the float's
// 1.77999997...), so its EXIF fraction is the short one a reader expects.
double asWritten(float v) {
    char buf[32];
    // to_chars gives the shortest text that reads back as the same float, and reading that text as
    // a double gives the double nearest to the short decimal.
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    double d = v;
    std::from_chars(buf, end, d);
    return d;
}

} // namespace

std::string exifSubsecText(foundation::WallTime t) {
    const auto ms =
        std::chrono::floor<std::chrono::milliseconds>(t) - std::chrono::floor<std::chrono::seconds>(t);
    char buf[8];
    // The digits are a decimal fraction of the second, so 7 ms has to be "007"; a bare "7" would
    // read as 0.7 s.
    std::snprintf(buf, sizeof buf, "%03d", int(ms.count()));
    return buf;
}

std::string exifOffsetText(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_gmtoff is seconds east of UTC at time t, so summer time is counted in. -12600 s gives
    // -210 minutes and the text "-03:30"; the sign is written apart, so that -30 minutes comes out
    // as "-00:30".
    long off = tm.tm_gmtoff / 60;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', int(std::labs(off) / 60 % 100),
                  int(std::labs(off) % 60));
    return buf;
}

std::string lensMakeFor(const CameraProfile&) {
    return "Vantorelle Virtual Optics";
}

std::string lensModelFor(const CameraProfile& p) {
    return lower(p.localizedName) + " " + number(p.focalLength, 2) + "mm f/" + number(p.lensAperture, 2);
}

// Without mirroring the result is one of four EXIF codes: 1 as stored, 3 a half turn, 6 and 8 the
// quarter turns. Portrait gives the same code for both camera sides, while the two landscape
// directions trade places on the front camera.
int photoExifOrientation(DevicePosition position, VideoOrientation o, bool mirrored) {
    int v = 1;
    const bool front = position == DevicePosition::front;
    switch (o) {
    case VideoOrientation::portrait:
        v = 6;
        break;
    case VideoOrientation::portraitUpsideDown:
        v = 8;
        break;
    case VideoOrientation::landscapeRight:
        v = front ? 3 : 1;
        break;
    case VideoOrientation::landscapeLeft:
        v = front ? 1 : 3;
        break;
    }
    if (mirrored) {
        static const int mirror[9] = {0, 2, 1, 4, 3, 7, 8, 5, 6};
        v = mirror[v];
    }
    return v;
}

int exifFlash(FlashMode mode, bool hasFlashFunction, bool fired) {
    if (!hasFlashFunction) return 0x20;
    int modeBits = 0;
    switch (mode) {
    case FlashMode::on:
        modeBits = 0x08;
        break;
    case FlashMode::off:
        modeBits = 0x10;
        break;
    case FlashMode::automatic:
        modeBits = 0x18;
        break;
    }
    // Bit 0 is the firing and bits 3 and 4 the mode, so an automatic flash that fired gives 0x18 |
    // 0x01 = 0x19 and one that stayed dark 0x18.
    return modeBits | (fired ? 0x01 : 0x00);
}

// Two times are used: the press for the moments of capture, and the present for the file's own
// DateTime and OffsetTime. The groups are built apart and joined under their braced names at the
// end, where exifBlock looks them up.
Dictionary makePhotoMetadata(const PhotoMetadataInput& in) {
    const std::time_t now = std::time(nullptr);
    const std::time_t press = foundation::secondsSince1970(in.pressTime);
    const auto& p = in.profile;
    const auto& ph = in.photo;
    Dictionary exif;
    exif["ExposureTime"] = ph.exposureSeconds;
    exif["FNumber"] = asWritten(p.lensAperture);
    exif["ExposureProgram"] = in.state.exposureMode == ExposureMode::custom ? 1 : 2;
    exif["ISOSpeedRatings"] = Array{Value(int(std::lround(ph.iso)))};
    exif["ExifVersion"] = Array{Value(2), Value(3), Value(2)};
    // The sensor is read at the press, so it is both taken and digitized then.
    exif["DateTimeOriginal"] = exifDate(press);
    exif["DateTimeDigitized"] = exifDate(press);
    exif["OffsetTime"] = exifOffsetText(now);
    exif["OffsetTimeOriginal"] = exifOffsetText(press);
    exif["OffsetTimeDigitized"] = exifOffsetText(press);
    exif["SubsecTimeOriginal"] = exifSubsecText(in.pressTime);
    exif["SubsecTimeDigitized"] = exifSubsecText(in.pressTime);
    // EXIF wants these two as APEX logarithms: 1/64 s gives 6, and f/2 gives 2 * log2(2) = 2. The
    // exposure time has to be above 0 for the result to be finite.
    exif["ShutterSpeedValue"] = -std::log2(ph.exposureSeconds);
    exif["ApertureValue"] = 2 * std::log2(asWritten(p.lensAperture));
    exif["BrightnessValue"] = ph.brightnessValue;
    exif["ExposureBiasValue"] = asWritten(ph.exposureBias);
    exif["MeteringMode"] = 5;
    exif["Flash"] = exifFlash(in.flashMode, in.hasFlashFunction, in.flashFired);
    exif["FocalLength"] = asWritten(p.focalLength);
    // Only the 35 mm equivalent grows with the zoom: 26 mm at zoom 2 gives 52, while FocalLength
    // stays the lens's own.
    exif["FocalLenIn35mmFilm"] = int(std::lround(p.focalLength35mm * ph.zoomFactor));
    // The focus area, in pixels of the photo: centre x, centre y, width, height.
    {
        auto fp = in.state.focusPoint;
        int w = in.dimensions.width, h = in.dimensions.height;
        exif["SubjectArea"] =
            Array{Value(int(fp.x * w)), Value(int(fp.y * h)), Value(int(w * 0.2)), Value(int(h * 0.15))};
    }
    exif["ColorSpace"] = in.colorSpace == ColorSpace::sRGB ? 1 : 65535;
    exif["PixelXDimension"] = in.dimensions.width;
    exif["PixelYDimension"] = in.dimensions.height;
    exif["SensingMethod"] = 2;
    exif["SceneType"] = 1;
    exif["ExposureMode"] = in.state.exposureMode == ExposureMode::custom ? 1 : 0;
    exif["WhiteBalance"] = in.state.whiteBalanceMode == WhiteBalanceMode::locked ? 1 : 0;
    if (ph.zoomFactor > 1.0001) exif["DigitalZoomRatio"] = ph.zoomFactor;
    // EXIF wants the shortest and longest focal length, then the lowest F-number at each; a lens
    // of fixed focal length repeats both.
    exif["LensSpecification"] = Array{Value(asWritten(p.focalLength)), Value(asWritten(p.focalLength)),
                                      Value(asWritten(p.lensAperture)), Value(asWritten(p.lensAperture))};
    exif["LensMake"] = lensMakeFor(p);
    exif["LensModel"] = lensModelFor(p);
    exif["CompositeImage"] = 2;

    Dictionary tiff;
    tiff["Make"] = "Vantorelle";
    tiff["Model"] = p.localizedName;
    tiff["Software"] = "Vantorelle virtual camera 1.0";
    tiff["DateTime"] = exifDate(now);
    tiff["Orientation"] = in.orientation;
    tiff["XResolution"] = 72;
    tiff["YResolution"] = 72;
    tiff["ResolutionUnit"] = 2;
    tiff["HostComputer"] = "Vantorelle";

    // This group stays in the dictionary: exifBlock reads only the TIFF, Exif and GPS groups.
    Dictionary maker;
    maker["1"] = 14;
    maker["4"] = 1;
    // The acceleration vector: gravity in the device's frame, in g.
    if (const auto& g = ph.gravity) maker["8"] = Array{Value(g->x), Value(g->y), Value(g->z)};
    maker["14"] = 0;
    maker["23"] = 0;
    maker["43"] = "VIRTUAL-" + p.uniqueID;

    Dictionary m;
    m["{Exif}"] = exif;
    m["{TIFF}"] = tiff;
    m["{MakerApple}"] = maker;
    m["Orientation"] = in.orientation;
    m["DPIWidth"] = 72;
    m["DPIHeight"] = 72;
    m["PixelWidth"] = in.dimensions.width;
    m["PixelHeight"] = in.dimensions.height;
    m["ProfileName"] = in.colorSpace == ColorSpace::p3D65 ? "Display P3" : "sRGB IEC61966-2.1";
    if (in.raw) {
        Dictionary dng;
        dng["BlackLevel"] = ph.blackLevel;
        dng["WhiteLevel"] = ph.whiteLevel;
        dng["UniqueCameraModel"] = "Vantorelle " + p.localizedName;
        m["{DNG}"] = dng;
    }
    return m;
}

// ---------------------------------------------------------------------------
// A small TIFF/EXIF writer for the EXIF block of JPEG and HEIC files.

namespace {

enum TiffType : std::uint16_t {
    BYTE = 1,
    ASCII = 2,
    SHORT = 3,
    LONG = 4,
    RATIONAL = 5,
    UNDEFINED = 7,
    SRATIONAL = 10
};

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    // Counts values, not bytes: one RATIONAL has a count of 1 and 8 bytes.
    std::uint32_t count;
    Data bytes; // little endian payload
};

void put16(Data& d, std::uint16_t v) {
    d.push_back(std::uint8_t(v));
    d.push_back(std::uint8_t(v >> 8));
}
void put32(Data& d, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        d.push_back(std::uint8_t(v >> (8 * i)));
}

void rational(Data& d, double v, bool isSigned) {
    const auto [num, den] = image::toRational(v, isSigned);
    put32(d, std::uint32_t(num)); // two's complement for a signed one
    put32(d, std::uint32_t(den));
}

std::vector<double> numbers(const Value& v) {
    std::vector<double> out;
    if (auto* a = v.ifArray()) {
        for (auto& e : *a)
            if (auto d = e.asDouble()) out.push_back(*d);
    } else if (auto d = v.asDouble()) {
        out.push_back(*d);
    }
    return out;
}

std::optional<Entry> entry(std::uint16_t tag, std::uint16_t type, const Value& v, int fixedCount = 0) {
    Entry e{tag, type, 0, {}};
    if (type == ASCII) {
        const std::string* s = v.ifString();
        if (!s) return std::nullopt;
        e.bytes.assign(s->begin(), s->end());
        // The closing NUL is part of an EXIF text and of its count: a text of 19 characters gets a
        // count of 20.
        e.bytes.push_back(0);
        e.count = std::uint32_t(e.bytes.size());
        return e;
    }
    auto n = numbers(v);
    if (n.empty()) return std::nullopt;
    if (fixedCount) n.resize(fixedCount, 0);
    e.count = std::uint32_t(n.size());
    for (double x : n) {
        switch (type) {
        case BYTE:
        case UNDEFINED:
            e.bytes.push_back(std::uint8_t(x));
            break;
        case SHORT:
            put16(e.bytes, std::uint16_t(x));
            break;
        case LONG:
            put32(e.bytes, std::uint32_t(x));
            break;
        case RATIONAL:
            // An unsigned fraction has no place for a sign, so the magnitude is stored; a value
            // that can be negative needs SRATIONAL in its table.
            rational(e.bytes, std::fabs(x), false);
            break;
        case SRATIONAL:
            rational(e.bytes, x, true);
            break;
        }
    }
    return e;
}

// One row ties a dictionary key to its tag number and field type. A fixedCount of 0 writes as many
// values as the dictionary holds; any other pads with zeros or cuts to that number.
struct TagSpec {
    const char* key;
    std::uint16_t tag;
    std::uint16_t type;
    int fixedCount;
};

// The order of rows is free, since layoutIFD sorts by tag; a key that has no row is not written.
const TagSpec kTiffTags[] = {{"Make", 0x010F, ASCII, 0},           {"Model", 0x0110, ASCII, 0},
                             {"Orientation", 0x0112, SHORT, 0},    {"XResolution", 0x011A, RATIONAL, 0},
                             {"YResolution", 0x011B, RATIONAL, 0}, {"ResolutionUnit", 0x0128, SHORT, 0},
                             {"Software", 0x0131, ASCII, 0},       {"DateTime", 0x0132, ASCII, 0},
                             {"Artist", 0x013B, ASCII, 0},         {"HostComputer", 0x013C, ASCII, 0},
                             {"Copyright", 0x8298, ASCII, 0}};
const TagSpec kExifTags[] = {{"ExposureTime", 0x829A, RATIONAL, 0},
                             {"FNumber", 0x829D, RATIONAL, 0},
                             {"ExposureProgram", 0x8822, SHORT, 0},
                             {"ISOSpeedRatings", 0x8827, SHORT, 0},
                             {"DateTimeOriginal", 0x9003, ASCII, 0},
                             {"DateTimeDigitized", 0x9004, ASCII, 0},
                             {"OffsetTime", 0x9010, ASCII, 0},
                             {"OffsetTimeOriginal", 0x9011, ASCII, 0},
                             {"OffsetTimeDigitized", 0x9012, ASCII, 0},
                             {"ShutterSpeedValue", 0x9201, SRATIONAL, 0},
                             {"ApertureValue", 0x9202, RATIONAL, 0},
                             {"BrightnessValue", 0x9203, SRATIONAL, 0},
                             {"ExposureBiasValue", 0x9204, SRATIONAL, 0},
                             {"MeteringMode", 0x9207, SHORT, 0},
                             {"Flash", 0x9209, SHORT, 0},
                             {"FocalLength", 0x920A, RATIONAL, 0},
                             {"SubjectArea", 0x9214, SHORT, 0},
                             {"SubsecTimeOriginal", 0x9291, ASCII, 0},
                             {"SubsecTimeDigitized", 0x9292, ASCII, 0},
                             {"ColorSpace", 0xA001, SHORT, 0},
                             {"PixelXDimension", 0xA002, LONG, 0},
                             {"PixelYDimension", 0xA003, LONG, 0},
                             {"SensingMethod", 0xA217, SHORT, 0},
                             {"SceneType", 0xA301, UNDEFINED, 0},
                             {"ExposureMode", 0xA402, SHORT, 0},
                             {"WhiteBalance", 0xA403, SHORT, 0},
                             {"DigitalZoomRatio", 0xA404, RATIONAL, 0},
                             {"FocalLenIn35mmFilm", 0xA405, SHORT, 0},
                             {"LensSpecification", 0xA432, RATIONAL, 4},
                             {"LensMake", 0xA433, ASCII, 0},
                             {"LensModel", 0xA434, ASCII, 0},
                             {"CompositeImage", 0xA460, SHORT, 0}};
const TagSpec kGpsTags[] = {{"LatitudeRef", 0x0001, ASCII, 0},
                            {"Latitude", 0x0002, RATIONAL, 3},
                            {"LongitudeRef", 0x0003, ASCII, 0},
                            {"Longitude", 0x0004, RATIONAL, 3},
                            {"AltitudeRef", 0x0005, BYTE, 0},
                            {"Altitude", 0x0006, RATIONAL, 0},
                            {"TimeStamp", 0x0007, RATIONAL, 3},
                            {"SpeedRef", 0x000C, ASCII, 0},
                            {"Speed", 0x000D, RATIONAL, 0},
                            {"ImgDirectionRef", 0x0010, ASCII, 0},
                            {"ImgDirection", 0x0011, RATIONAL, 0},
                            {"DateStamp", 0x001D, ASCII, 0},
                            {"HPositioningError", 0x001F, RATIONAL, 0}};

// Degrees (one number) become degrees, minutes, seconds; "HH:mm:ss" text becomes three numbers.
Value gpsValue(const std::string& key, const Value& v) {
    if ((key == "Latitude" || key == "Longitude") && !v.ifArray()) {
        if (auto d = v.asDouble()) {
            // 12.5125 gives 12 degrees; 0.5125 * 60 = 30.75 gives 30 minutes, and 0.75 * 60 gives
            // 45 seconds. The sign is dropped here, so the hemisphere has to come from LatitudeRef
            // or LongitudeRef.
            double a = std::fabs(*d), deg = std::floor(a), min = std::floor((a - deg) * 60);
            double sec = ((a - deg) * 60 - min) * 60;
            return Array{Value(deg), Value(min), Value(sec)};
        }
    }
    if (key == "TimeStamp") {
        if (auto* s = v.ifString(); s && s->size() >= 8) {
            // Only the last eight characters count, so a date in front of the time does no harm. A
            // text in another form is returned as it is, and entry() then drops it for having no
            // numbers.
            std::string t = s->substr(s->size() - 8);
            int h = 0, m = 0, sec = 0;
            if (std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &sec) == 3)
                return Array{Value(h), Value(m), Value(sec)};
        }
    }
    if (key == "AltitudeRef" || key == "SceneType")
        if (auto i = v.asInteger()) return Value(int(*i));
    return v;
}

// Goes through the table, not the dictionary, so a missing group, a missing key or a value of the
// wrong kind just leaves out that tag.
std::vector<Entry> entriesFor(const Dictionary* dict, const TagSpec* specs, std::size_t n, bool gps = false) {
    std::vector<Entry> out;
    if (!dict) return out;
    for (std::size_t i = 0; i < n; ++i) {
        auto it = dict->find(specs[i].key);
        if (it == dict->end()) continue;
        Value v = gps ? gpsValue(specs[i].key, it->second) : it->second;
        if (auto e = entry(specs[i].tag, specs[i].type, v, specs[i].fixedCount)) out.push_back(std::move(*e));
    }
    return out;
}

// Lays out one IFD at `offset` (from the TIFF header); returns its bytes.
Data layoutIFD(std::vector<Entry> entries, std::uint32_t offset, std::uint32_t nextIFD = 0) {
    // TIFF wants the tags of a directory in ascending order. The list is a copy, so the caller's
    // order stays as it was.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Data ifd, extra;
    // The directory is a 2-byte count, 12 bytes for each entry and a 4-byte link, and longer
    // values follow it: at offset 8 with 3 entries they begin at 8 + 2 + 36 + 4 = 50.
    const std::uint32_t dataStart = offset + 2 + std::uint32_t(entries.size()) * 12 + 4;
    put16(ifd, std::uint16_t(entries.size()));
    for (auto& e : entries) {
        put16(ifd, e.tag);
        put16(ifd, e.type);
        put32(ifd, e.count);
        // A value of up to 4 bytes sits in the entry itself, filled up with zeros; a longer one
        // goes to `extra` and the entry holds its offset.
        if (e.bytes.size() <= 4) {
            Data v = e.bytes;
            v.resize(4, 0);
            ifd.insert(ifd.end(), v.begin(), v.end());
        } else {
            put32(ifd, dataStart + std::uint32_t(extra.size()));
            extra.insert(extra.end(), e.bytes.begin(), e.bytes.end());
            if (extra.size() % 2) extra.push_back(0);
        }
    }
    put32(ifd, nextIFD);
    ifd.insert(ifd.end(), extra.begin(), extra.end());
    return ifd;
}

const Dictionary* sub(const Dictionary& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : it->second.ifDictionary();
}

} // namespace

// Builds the Exif directory and, when there are GPS values, the GPS directory right behind it.
// `offset` is where these bytes will stand, counted from the TIFF header; the offsets inside are
// worked out from it, so the bytes cannot be moved afterwards.
ExifDirectories exifDirectories(const Dictionary& metadata, std::uint32_t offset, bool compressed) {
    std::vector<Entry> exif = entriesFor(sub(metadata, "{Exif}"), kExifTags, std::size(kExifTags));
    exif.push_back(Entry{0x9000, UNDEFINED, 4, Data{'0', '2', '3', '2'}});
    if (compressed) {
        exif.push_back(Entry{0x9101, UNDEFINED, 4, Data{1, 2, 3, 0}}); // Y, Cb, Cr
        exif.push_back(Entry{0xA000, UNDEFINED, 4, Data{'0', '1', '0', '0'}});
    }
    std::vector<Entry> gps = entriesFor(sub(metadata, "{GPS}"), kGpsTags, std::size(kGpsTags), true);
    ExifDirectories out;
    out.exifOffset = offset;
    out.bytes = layoutIFD(exif, offset);
    if (!gps.empty()) {
        gps.push_back(Entry{0x0000, BYTE, 4, Data{2, 3, 0, 0}});
        out.gpsOffset = offset + std::uint32_t(out.bytes.size());
        Data g = layoutIFD(gps, out.gpsOffset);
        out.bytes.insert(out.bytes.end(), g.begin(), g.end());
    }
    return out;
}

Data exifBlock(const Dictionary& metadata) {
    std::vector<Entry> ifd0 = entriesFor(sub(metadata, "{TIFF}"), kTiffTags, std::size(kTiffTags));
    // The top-level orientation is the one that counts.
    if (auto it = metadata.find("Orientation"); it != metadata.end())
        if (auto o = it->second.asInteger()) {
            // Replacing instead of adding keeps the tag from standing twice in the directory.
            std::erase_if(ifd0, [](const Entry& e) { return e.tag == 0x0112; });
            ifd0.push_back(*entry(0x0112, SHORT, Value(int(*o))));
        }
    // Offsets: header 8, then IFD0, then the Exif and GPS directories.
    const bool hasGps = !entriesFor(sub(metadata, "{GPS}"), kGpsTags, std::size(kGpsTags), true).empty();
    // The two offsets are not known yet, so four zero bytes hold the place of each. That is their
    // final length, so the size measured by the first layoutIFD call below is already right.
    ifd0.push_back(Entry{0x8769, LONG, 1, Data(4, 0)});
    if (hasGps) ifd0.push_back(Entry{0x8825, LONG, 1, Data(4, 0)});
    ifd0.push_back(*entry(0x0213, SHORT, Value(1))); // chroma sited at the centre
    const auto directories = exifDirectories(metadata, 8 + std::uint32_t(layoutIFD(ifd0, 8).size()), true);
    for (auto& e : ifd0) {
        if (e.tag == 0x8769) e.bytes.clear(), put32(e.bytes, directories.exifOffset);
        if (e.tag == 0x8825) e.bytes.clear(), put32(e.bytes, directories.gpsOffset);
    }
    const Data first = layoutIFD(ifd0, 8);
    // The six bytes of "Exif" and two zeros come before the TIFF header and are not counted in the
    // offsets, so the first directory stands at 8.
    Data out = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), directories.bytes.begin(), directories.bytes.end());
    return out;
}

// Wraps the buffer's pixels without copying them here. The bitmap is given `owner` to hold, or the
// buffer itself when there is none; no lock is taken, so a caller that needs one passes it in
// through `owner`. The colour space only labels the pixels, and the fourth byte is not treated as
// alpha.
std::optional<image::Bitmap> bitmapOfBGRA(const media::PixelBufferPtr& bgra, ColorSpace colorSpace,
                                          std::shared_ptr<const void> owner) {
    if (!bgra || bgra->pixelFormat() != media::PixelFormat::bgra32) return std::nullopt;
    const image::ColorSpace space =
        colorSpace == ColorSpace::p3D65 ? image::ColorSpace::displayP3() : image::ColorSpace::sRGB();
    const image::PixelView view{bgra->width(),
                                bgra->height(),
                                bgra->bytesPerRow(),
                                static_cast<const std::uint8_t*>(bgra->baseAddress()),
                                image::PixelFormat::bgra8,
                                nullptr,
                                0};
    return image::Bitmap::adopting(view, owner ? std::move(owner) : bgra, image::BitmapLayout::bgrx8, space);
}

namespace {

// Pixels locked for reading for as long as anything holds them: the lock
// ends just before they go.
struct LockedPixels {
    explicit LockedPixels(media::PixelBufferPtr pixels)
        : buffer(std::move(pixels)), lock(*buffer, media::LockFlags::readOnly) {}
    // The order of the members matters: the lock is made from the buffer and, being declared last,
    // is released before it.
    media::PixelBufferPtr buffer;
    media::PixelBufferLock lock;
};

// A processed photo the platform encodes itself goes through the same image
// writer as every other processed photo: the same HEVC settings, the colour
// profile of its pixels and, in a HEIC, the orientation boxes. Only the EXIF
// is the platform's own, so a shot's files hold the same numbers.
std::optional<Data> encodeProcessed(std::string_view type, media::PixelBufferPtr bgra, float quality,
                                    const Dictionary& metadata, ColorSpace colorSpace) {
    if (!bgra || bgra->pixelFormat() != media::PixelFormat::bgra32) return std::nullopt;
    // The destination's bitmap holds the pixels, and nothing here does once
    // it has them.
    std::optional<image::Bitmap> bitmap;
    {
        // The lock travels as the bitmap's owner, and the shared pointer in this scope ends at
        // once, so the pixels stay locked just as long as a bitmap refers to them.
        const auto locked = std::make_shared<const LockedPixels>(std::move(bgra));
        bitmap = bitmapOfBGRA(locked->buffer, colorSpace, locked);
    }
    auto destination = image::ImageDestination::createWithData(type, 1);
    if (!bitmap || !destination) return std::nullopt;
    Data exif = exifBlock(metadata);
    // An EXIF too large for a JPEG's segment (a long copyright text) is made
    // by the writer from the metadata instead, its texts cut to fit.
    constexpr std::size_t kJpegSegmentPayload = 65533;
    const bool ownExif = type != image::kUTTypeJPEG || exif.size() <= kJpegSegmentPayload;
    Dictionary properties;
    // The writer gets the full metadata only when it has to make the EXIF; otherwise just quality
    // and orientation are passed.
    if (!ownExif) properties = metadata;
    properties[image::kCGImageDestinationLossyCompressionQuality] = double(std::clamp(quality, 0.01f, 1.0f));
    if (auto orientation = metadata.find("Orientation"); orientation != metadata.end())
        properties["Orientation"] = orientation->second;
    const bool added = destination->addImage(*bitmap, properties);
    // The local reference goes before the encoding, which leaves the destination as the holder of
    // the pixels.
    bitmap.reset();
    // The order is fixed: the picture, then its EXIF, then finalize; the first step that fails
    // ends the chain and gives no data.
    if (!added || (ownExif && !destination->setExifData(std::move(exif))) || !destination->finalize())
        return std::nullopt;
    return destination->takeData();
}

} // namespace

std::optional<Data> encodeJPEG(media::PixelBufferPtr bgra, float quality, const Dictionary& metadata,
                               ColorSpace colorSpace) {
    return encodeProcessed(image::kUTTypeJPEG, std::move(bgra), quality, metadata, colorSpace);
}

// Differs from encodeJPEG only in the type, which also lifts the limit on the EXIF size.
std::optional<Data> encodeHEIC(media::PixelBufferPtr bgra, float quality, const Dictionary& metadata,
                               ColorSpace colorSpace) {
    return encodeProcessed(image::kUTTypeHEIC, std::move(bgra), quality, metadata, colorSpace);
}

} // namespace capture
