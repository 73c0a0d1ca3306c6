#include "platform/image/CaptureDate.h"

#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/internal/Exiv2Support.h"
#include "platform/image/TypeIdentifiers.h"

#include <exiv2/exiv2.hpp>

#include <cctype>

namespace image {

namespace {

using namespace std::chrono;

/// The number the `count` digits at `at` give, or -1 when one is no digit.
int digitsAt(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

const std::string* textOf(const foundation::Dictionary& exif, const char* key) {
    auto it = exif.find(key);
    return it == exif.end() ? nullptr : it->second.ifString();
}

/// "+hh:mm" or "-hh:mm" as seconds east of UTC.
std::optional<seconds> offsetOf(const std::string* text) {
    if (!text || text->size() < 6 || ((*text)[0] != '+' && (*text)[0] != '-') || (*text)[3] != ':')
        return std::nullopt;
    const int h = digitsAt(*text, 1, 2), m = digitsAt(*text, 4, 2);
    if (h < 0 || m < 0 || h > 23 || m > 59) return std::nullopt;
    const seconds offset = hours(h) + minutes(m);
    return (*text)[0] == '-' ? -offset : offset;
}

/// The local zone's offset at a wall-clock time given as if it were UTC;
/// twice, so that a time just across a change of offset gets the right one.
seconds localOffsetAt(sys_seconds wall) {
    auto offsetAt = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        return seconds(tm.tm_gmtoff);
    };
    const std::time_t asUtc = wall.time_since_epoch().count();
    const seconds first = offsetAt(asUtc);
    return offsetAt(asUtc - first.count());
}

} // namespace

std::optional<foundation::WallTime> captureDate(const foundation::Dictionary& properties) {
    auto exifIt = properties.find(kCGImagePropertyExifDictionary);
    const foundation::Dictionary* exif = exifIt == properties.end() ? nullptr : exifIt->second.ifDictionary();
    if (!exif) return std::nullopt;
    const std::string* original = textOf(*exif, kCGImagePropertyExifDateTimeOriginal);
    if (!original || original->size() < 19) return std::nullopt;
    const std::string& t = *original;
    if (t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return std::nullopt;
    const int y = digitsAt(t, 0, 4), mo = digitsAt(t, 5, 2), d = digitsAt(t, 8, 2);
    const int h = digitsAt(t, 11, 2), mi = digitsAt(t, 14, 2), s = digitsAt(t, 17, 2);
    if (y < 1 || mo < 1 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return std::nullopt;
    const year_month_day day{year(y), month(static_cast<unsigned>(mo)),
                             std::chrono::day(static_cast<unsigned>(d))};
    if (!day.ok()) return std::nullopt;
    // A leap second is the last second of its minute here.
    const sys_seconds wall = sys_days(day) + hours(h) + minutes(mi) + seconds(std::min(s, 59));

    microseconds fraction{0};
    if (const std::string* subsec = textOf(*exif, kCGImagePropertyExifSubsecTimeOriginal)) {
        // Digits of a decimal fraction; trailing blanks pad the field.
        long long value = 0, scale = 1'000'000;
        bool ok = !subsec->empty() && std::isdigit(static_cast<unsigned char>((*subsec)[0]));
        for (char c : *subsec) {
            if (c == ' ') break;
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                ok = false;
                break;
            }
            if (scale > 1) {
                scale /= 10;
                value += (c - '0') * scale;
            }
        }
        if (ok) fraction = microseconds(value);
    }

    const seconds offset =
        offsetOf(textOf(*exif, kCGImagePropertyExifOffsetTimeOriginal)).value_or(localOffsetAt(wall));
    return foundation::WallTime(wall - offset) + fraction;
}

namespace {

/// The three tags as Exiv2 reads them from the file; nothing for a type it
/// does not know.
std::optional<foundation::Dictionary> exifTimesByExiv2(const std::string& path) {
    internal::initializeExiv2();
    try {
        auto file = Exiv2::ImageFactory::open(path);
        if (!file.get()) return std::nullopt;
        file->readMetadata();
        const Exiv2::ExifData& data = file->exifData();
        foundation::Dictionary exif;
        const std::pair<const char*, const char*> tags[] = {
            {"Exif.Photo.DateTimeOriginal", kCGImagePropertyExifDateTimeOriginal},
            {"Exif.Photo.SubSecTimeOriginal", kCGImagePropertyExifSubsecTimeOriginal},
            {"Exif.Photo.OffsetTimeOriginal", kCGImagePropertyExifOffsetTimeOriginal}};
        for (const auto& [tag, key] : tags) {
            auto it = data.findKey(Exiv2::ExifKey(tag));
            if (it != data.end()) exif[key] = it->toString();
        }
        return foundation::Dictionary{{kCGImagePropertyExifDictionary, exif}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<foundation::WallTime> captureDateOfFile(const std::string& path) {
    // Exiv2 reads only the metadata of the types it knows (a JPEG's segments,
    // a DNG's directories); the image readers take the rest (HEIC).
    if (auto times = exifTimesByExiv2(path))
        if (auto date = captureDate(*times)) return date;
    auto source = ImageSource::createWithFile(path);
    if (!source || source->count() == 0 || source->type() != kUTTypeHEIC) return std::nullopt;
    auto properties = source->propertiesAtIndex(0);
    return properties ? captureDate(*properties) : std::nullopt;
}

} // namespace image
