/*
 * Turns a photo's metadata dictionary into the text of a panel of labels. apply() runs one setter
 * per label; each setter asks a text function that reads its keys and gives a dash when the value
 * is missing or of the wrong kind. Small helpers above the class code do the type checks, so
 * malformed metadata ends as a dash too. Dates and times go through ICU in the interface's locale.
 * Layout is a fixed set of rows, with the model line's font fitted again whenever its text or
 * width may have changed.
 */
#include "MediaBrowser/PreviewControllerInfoView.h"

#include "platform/foundation/Bundle.h"
#include "platform/image/ImageProperties.h"
#include "platform/ui/Font.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/SystemColors.h"

#include <QFontMetricsF>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>

using foundation::Dictionary;
using foundation::Value;

namespace {

constexpr const char* kDash = "-";

// Null both when the key is missing and when its value is not a dictionary, so callers need one
// test for the two cases.
const Dictionary* dictionaryAt(const Dictionary& metadata, const char* key) {
    auto it = metadata.find(key);
    return it == metadata.end() ? nullptr : it->second.ifDictionary();
}

const Value* exifValue(const Dictionary& metadata, const char* key) {
    const Dictionary* exif = dictionaryAt(metadata, image::kCGImagePropertyExifDictionary);
    if (!exif) return nullptr;
    auto it = exif->find(key);
    return it == exif->end() ? nullptr : &it->second;
}

const Value* topValue(const Dictionary& metadata, const char* key) {
    auto it = metadata.find(key);
    return it == metadata.end() ? nullptr : &it->second;
}

std::optional<double> numberOf(const Value* value) {
    // A boolean is turned away so that true is not shown as a number.
    if (!value || !value->isNumber() || value->ifBool()) return std::nullopt;
    return value->asDouble();
}

/// An integer value (a real with no fraction counts), within int64.
std::optional<std::int64_t> integerOf(const Value* value) {
    if (!value || value->ifBool()) return std::nullopt;
    if (const auto* i = value->ifInteger()) return *i;
    if (const auto* d = value->ifReal()) {
        // 9.2e18 lies just under 2^63, about 9.223e18, so the cast stays in range. 4000.0 gives
        // 4000, while 4000.5, NaN and infinity give nothing.
        if (!std::isfinite(*d) || std::trunc(*d) != *d || std::abs(*d) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

/// Truncated toward zero, when finite and within int64.
std::optional<std::int64_t> truncated(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    // The upper literal rounds to 2^63 as a double, one past the largest int64, hence >=; -2^63 is
    // itself a valid int64, hence <. Casting a value outside that range is undefined behaviour.
    if (t >= 9223372036854775807.0 || t < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::string format(const char* pattern, double value) {
    char buffer[64];
    // snprintf cuts the text at 63 characters, so a huge value cannot overrun the buffer.
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string dateTimeText(const Dictionary& metadata, bool time, const char* locale, const char* zone) {
    auto it = metadata.find(PreviewControllerInfoView::lastModifiedKey);
    if (it == metadata.end() || !it->second.ifDate()) return kDash;
    // A null locale means the interface's own, and a null zone leaves the formatter on its default
    // time zone.
    const icu::Locale where = locale ? icu::Locale(locale) : PreviewControllerInfoView::currentLocale();
    std::unique_ptr<icu::DateFormat> formatter(
        time ? icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where)
             : icu::DateFormat::createDateInstance(icu::DateFormat::kLong, where));
    if (!formatter) return kDash;
    // adoptTimeZone takes ownership of the new zone, so it is not deleted here.
    if (zone) formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString text;
    // ICU counts time in milliseconds since 1970, while unixTime() is in seconds.
    formatter->format(it->second.ifDate()->unixTime() * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

icu::Locale PreviewControllerInfoView::currentLocale() {
    // The interface's language (the one the strings come from): the system's
    // own locale when it speaks that language (its region's habits kept),
    // else the language with its own habits.
    const icu::Locale system = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale chosen = icu::Locale::forLanguageTag(foundation::Bundle::main().language(), status);
    if (U_FAILURE(status) || chosen.isBogus()) return system;
    // With a system locale of en_GB, the language en keeps en_GB and its date habits, while fr
    // gives plain fr. The script counts when the chosen language names one: zh-Hant does not match
    // a system locale of zh_CN, which carries no script, so zh-Hant is used.
    if (std::string_view(chosen.getLanguage()) == system.getLanguage() &&
        (!*chosen.getScript() || std::string_view(chosen.getScript()) == system.getScript()))
        return system;
    return chosen;
}

PreviewControllerInfoView::PreviewControllerInfoView(QWidget* parent)
    : ui::View(parent), modelLabel(ui::make<ui::Label>()), dateLabel(ui::make<ui::Label>()),
      timeLabel(ui::make<ui::Label>()), isoLabel(ui::make<ui::Label>()),
      shutterSpeedLabel(ui::make<ui::Label>()), apertureLabel(ui::make<ui::Label>()),
      whiteBalanceLabel(ui::make<ui::Label>()), colorSpaceLabel(ui::make<ui::Label>()),
      flashLabel(ui::make<ui::Label>()), resolutionLabel(ui::make<ui::Label>()),
      mediaSizeLabel(ui::make<ui::Label>()) {
    setupViews();
}

void PreviewControllerInfoView::styleLabel(ui::Label* label, Qt::Alignment alignment) {
    label->setText(kDash);
    label->setFont(ui::font("AvenirNext-Regular", labelFontSize));
    label->setTextColor(ui::SystemColors::lightGray());
    label->setTextAlignment(alignment | Qt::AlignVCenter);
}

void PreviewControllerInfoView::setupViews() {
    setBackgroundColor(Qt::black);
    for (ui::Label* label :
         {modelLabel, timeLabel, dateLabel, isoLabel, shutterSpeedLabel, apertureLabel, whiteBalanceLabel,
          colorSpaceLabel, flashLabel, resolutionLabel, mediaSizeLabel}) {
        addSubview(label);
        styleLabel(label, label == dateLabel || label == mediaSizeLabel ? Qt::AlignRight : Qt::AlignLeft);
    }
    // The model shrinks to fit its line (fitModelFont).
    modelLabel->setNumberOfLines(1);
    // Rows and columns match the left and rightColumn arrays in layoutSubviews(), so a moved label
    // needs its symbol moved too: the stopwatch stands beside the shutter speed, the bolt beside
    // the flash.
    const char* icons[3][2] = {
        {"checkerboard.rectangle", "stopwatch"}, {"camera.aperture", "thermometer"}, {"eyedropper", "bolt"}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column) {
            auto* icon = ui::make<ui::ImageView>();
            icon->setImage(ui::Image::systemNamed(icons[row][column]));
            icon->setContentMode(ui::ContentMode::scaleAspectFit);
            icon->setTintColor(ui::SystemColors::yellow());
            addSubview(icon);
            icons_.push_back(Icon{icon, column == 1, row});
        }
    for (int i = 0; i < 3; ++i) {
        auto* separator = ui::make<ui::View>();
        separator->setBackgroundColor(ui::SystemColors::darkGray());
        addSubview(separator);
        separators_.push_back(separator);
    }
}

void PreviewControllerInfoView::layoutSubviews() {
    const double w = bounds().width();
    const double centre = w / 2;
    const double right = w - padding;
    // The width is held at zero or more, since a view narrower than its margins would give a
    // negative one.
    auto place = [](ui::Label* label, double left, double rightEdge, double top) {
        label->setFrame(QRectF(left, top, std::max(0.0, rightEdge - left), rowHeight));
    };
    place(modelLabel, padding, right, 0);
    // Must follow the placing of modelLabel, whose new width decides the font size.
    fitModelFont();
    place(timeLabel, padding, centre, 30);
    place(dateLabel, centre, right, 30);
    ui::Label* left[3] = {isoLabel, apertureLabel, colorSpaceLabel};
    ui::Label* rightColumn[3] = {shutterSpeedLabel, whiteBalanceLabel, flashLabel};
    for (int row = 0; row < 3; ++row) {
        // The fixed tops go with rows of 30 points: the three rows begin at 60, 90 and 120, and
        // the next line at 150. A different rowHeight needs those numbers changed as well.
        const double top = 60 + row * rowHeight;
        place(left[row], padding + iconColumn, centre, top);
        place(rightColumn[row], centre + iconColumn, right, top);
    }
    place(resolutionLabel, padding, centre, 150);
    place(mediaSizeLabel, centre, right, 150);
    // The symbols are drawn 5 points inside their 30-point square.
    for (const Icon& icon : icons_)
        icon.view->setFrame(
            QRectF((icon.rightColumn ? centre : padding) + 5, 60 + icon.row * rowHeight + 5, 20, 20));
    const double separatorTops[3] = {30, 60, 150};
    for (int i = 0; i < 3; ++i)
        separators_[static_cast<std::size_t>(i)]->setFrame(
            QRectF(padding, separatorTops[i], std::max(0.0, w - 2 * padding), 1));
}

// Each setter writes its label even when its value is missing, then with a dash, so nothing of the
// previous photo stays on the panel.
void PreviewControllerInfoView::apply(const Dictionary& metadata) {
    setModel(metadata);
    setTime(metadata);
    setDate(metadata);
    setIso(metadata);
    setShutterSpeed(metadata);
    setFNumber(metadata);
    setWhiteBalance(metadata);
    setColorSpace(metadata);
    setFlash(metadata);
    setResolution(metadata);
    setMediaSize(metadata);
}

void PreviewControllerInfoView::setModel(const Dictionary& m) {
    modelLabel->setText(modelText(m));
    fitModelFont();
}

void PreviewControllerInfoView::fitModelFont() {
    // A long lens name shrinks to its one line instead of being cut.
    const double width = modelLabel->bounds().width();
    // Starting from the full size each time lets a short name grow back after a long one. While
    // the label has no width yet the font stays at full size, and layoutSubviews() fits it once
    // there is one.
    double size = labelFontSize;
    QFont font = ui::font("AvenirNext-Regular", size);
    while (width > 0 && size > 1 && QFontMetricsF(font).horizontalAdvance(modelLabel->text()) > width)
        font = ui::font("AvenirNext-Regular", --size);
    if (font != modelLabel->font()) modelLabel->setFont(font);
}
void PreviewControllerInfoView::setTime(const Dictionary& m) {
    timeLabel->setText(timeText(m));
}
void PreviewControllerInfoView::setDate(const Dictionary& m) {
    dateLabel->setText(dateText(m));
}
void PreviewControllerInfoView::setIso(const Dictionary& m) {
    isoLabel->setText(isoText(m));
}
void PreviewControllerInfoView::setShutterSpeed(const Dictionary& m) {
    shutterSpeedLabel->setText(shutterSpeedText(m));
}
void PreviewControllerInfoView::setFNumber(const Dictionary& m) {
    apertureLabel->setText(fNumberText(m));
}
void PreviewControllerInfoView::setWhiteBalance(const Dictionary& m) {
    whiteBalanceLabel->setText(whiteBalanceText(m));
}
void PreviewControllerInfoView::setColorSpace(const Dictionary& m) {
    colorSpaceLabel->setText(colorSpaceText(m));
}
void PreviewControllerInfoView::setFlash(const Dictionary& m) {
    flashLabel->setText(flashText(m));
}
void PreviewControllerInfoView::setResolution(const Dictionary& m) {
    resolutionLabel->setText(resolutionText(m));
}
void PreviewControllerInfoView::setMediaSize(const Dictionary& m) {
    mediaSizeLabel->setText(mediaSizeText(m));
}

std::string PreviewControllerInfoView::modelText(const Dictionary& m) {
    // The lens name comes first; the camera model from the TIFF dictionary is used when there is
    // no lens text.
    if (const Value* lens = exifValue(m, image::kCGImagePropertyExifLensModel); lens && lens->ifString())
        return *lens->ifString();
    if (const Dictionary* tiff = dictionaryAt(m, image::kCGImagePropertyTIFFDictionary)) {
        auto it = tiff->find(image::kCGImagePropertyTIFFModel);
        if (it != tiff->end() && it->second.ifString()) return *it->second.ifString();
    }
    return kDash;
}

std::string PreviewControllerInfoView::timeText(const Dictionary& m, const char* locale, const char* zone) {
    return dateTimeText(m, true, locale, zone);
}

std::string PreviewControllerInfoView::dateText(const Dictionary& m, const char* locale, const char* zone) {
    return dateTimeText(m, false, locale, zone);
}

std::string PreviewControllerInfoView::isoText(const Dictionary& m) {
    const Value* value = exifValue(m, image::kCGImagePropertyExifISOSpeedRatings);
    if (!value || !value->ifArray() || value->ifArray()->empty()) return kDash;
    // Exif allows several ISO ratings, so the value is an array and its first entry is shown:
    // [100] gives "ISO 100".
    const auto first = numberOf(&value->ifArray()->front());
    if (!first) return kDash;
    const auto iso = truncated(*first);
    return iso ? "ISO " + std::to_string(*iso) : kDash;
}

std::string PreviewControllerInfoView::shutterSpeedText(const Dictionary& m) {
    const auto t = numberOf(exifValue(m, image::kCGImagePropertyExifExposureTime));
    if (!t) return kDash;
    // The reciprocal picks the form: 0.008 gives 125 and so "1/125 s", while 2 gives 0.5,
    // truncated to 0, and so "2 s". A time of zero gives infinity, which truncated() refuses, and
    // the label shows a dash.
    const auto n = truncated(1.0 / *t);
    if (!n || *n < 0) return kDash;
    if (*n == 1) return "1 s";
    if (*n >= 2) return "1/" + std::to_string(*n) + " s";
    const auto seconds = truncated(*t);
    return seconds ? std::to_string(*seconds) + " s" : kDash;
}

std::string PreviewControllerInfoView::fNumberText(const Dictionary& m) {
    const auto f = numberOf(exifValue(m, image::kCGImagePropertyExifFNumber));
    return f ? format("f / %.1f", *f) : kDash;
}

std::string PreviewControllerInfoView::whiteBalanceText(const Dictionary& m) {
    const auto mode = integerOf(exifValue(m, image::kCGImagePropertyExifWhiteBalance));
    if (!mode) return kDash;
    // Exif defines 0 as automatic white balance; any other value is shown as manual.
    return std::string(*mode == 0 ? "Auto" : "Manual") + " WB";
}

std::string PreviewControllerInfoView::colorSpaceText(const Dictionary& m) {
    const Value* value = topValue(m, image::kCGImagePropertyProfileName);
    return value && value->ifString() ? *value->ifString() : kDash;
}

std::string PreviewControllerInfoView::flashText(const Dictionary& m) {
    const auto flash = integerOf(exifValue(m, image::kCGImagePropertyExifFlash));
    if (!flash) return kDash;
    // The lowest bit of the Exif flash value tells whether the flash fired; higher bits hold
    // details such as its mode. 25 (binary 11001) reads as fired, 16 (binary 10000) as not fired.
    return (*flash & 1) ? "Fired" : "Not fired";
}

std::string PreviewControllerInfoView::resolutionText(const Dictionary& m) {
    auto width = integerOf(exifValue(m, image::kCGImagePropertyExifPixelXDimension));
    auto height = integerOf(exifValue(m, image::kCGImagePropertyExifPixelYDimension));
    // Both sizes are read again when either is missing, so a width from Exif is never paired with
    // a height from the top level.
    if (!width || !height) {
        width = integerOf(topValue(m, image::kCGImagePropertyPixelWidth));
        height = integerOf(topValue(m, image::kCGImagePropertyPixelHeight));
    }
    if (!width || !height) return kDash;
    std::int64_t product = 0;
    // The sizes come from the file and can be absurdly large, and signed overflow is undefined, so
    // the product is checked. 4032 by 3024 gives 12192768 and the text "4032x3024 px : 12.2 MPx".
    if (__builtin_mul_overflow(*width, *height, &product)) return kDash;
    const float megapixels = static_cast<float>(product) / 1000000.0f;
    return std::to_string(*width) + "x" + std::to_string(*height) + " px : " + format("%.1f MPx", megapixels);
}

std::string PreviewControllerInfoView::mediaSizeText(const Dictionary& m) {
    const auto size = integerOf(topValue(m, fileSizeKey));
    const Value* type = topValue(m, fileTypeKey);
    // The sign is checked before the cast to unsigned, which would turn -1 into an enormous size.
    // 2621440 bytes of public.jpeg read "2.5 MB : JPG".
    if (!size || *size < 0 || !type || !type->ifString()) return kDash;
    return formatFileSize(static_cast<std::uint64_t>(*size)) + " : " + fileTypeName(*type->ifString());
}

std::string PreviewControllerInfoView::formatFileSize(std::uint64_t bytes) {
    const float b = static_cast<float>(bytes);
    float value = b;
    const char* unit = "B";
    // Each step needs more than 1024 of the smaller unit: 1024 bytes stay "1024.0 B" and 1536
    // become "1.5 KB". GB is the largest unit, so 2^41 bytes read "2048.0 GB".
    if (bytes > 1024) {
        value = b * 0x1p-10f;
        unit = "KB";
        if (value > 1024) {
            value = b * 0x1p-20f;
            unit = "MB";
            if (value > 1024) {
                value = b * 0x1p-30f;
                unit = "GB";
            }
        }
    }
    return format("%.1f", value) + " " + unit;
}

std::string PreviewControllerInfoView::fileTypeName(const std::string& type) {
    static const std::pair<const char*, const char*> names[] = {
        {"com.adobe.raw-image", "DNG"}, {"public.jpeg", "JPG"},   {"public.heic", "HEIC"},
        {"public.tiff", "TIFF"},        {"public.mpeg-4", "MP4"}, {"com.apple.quicktime-movie", "MOV"},
        {"public.png", "PNG"},
    };
    // Identifiers are compared exactly, and one that is not in the table gives an empty name.
    for (const auto& [identifier, name] : names)
        if (type == identifier) return name;
    return {};
}
