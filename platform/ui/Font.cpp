/*
 * Builds the interface's fonts: a name is looked up in a fixed table that gives families and
 * weight, and makeFont() turns those and a size into a QFont. The named, system and digit fonts
 * all go through makeFont(), so their sizes are set in pixels and pointSize() can read them back
 * from there.
 */
#include "platform/ui/Font.h"

#include <QFontMetricsF>

#include <cmath>

namespace ui {

namespace {
const QStringList sansFamilies = {"Roboto", "DejaVu Sans"};
const QStringList condensedFamilies = {"Roboto Condensed", "DejaVu Sans Condensed", "DejaVu Sans"};

// The size is rounded to whole pixels and kept at 1 or more, because setPixelSize() does not
// accept 0: 12.5 gives 13 and 0.3 gives 1.
QFont makeFont(const QStringList& families, double size, FontWeight weight) {
    QFont font;
    font.setFamilies(families);
    font.setWeight(qtWeight(weight));
    // A point of the interface is one logical pixel, not 1/72 inch.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setStyleHint(QFont::SansSerif);
    return font;
}
} // namespace

QFont::Weight qtWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::ultraLight:
        return QFont::ExtraLight;
    case FontWeight::thin:
        return QFont::Thin;
    case FontWeight::light:
        return QFont::Light;
    case FontWeight::regular:
        return QFont::Normal;
    case FontWeight::medium:
        return QFont::Medium;
    case FontWeight::semibold:
        return QFont::DemiBold;
    case FontWeight::bold:
        return QFont::Bold;
    case FontWeight::heavy:
        return QFont::ExtraBold;
    case FontWeight::black:
        return QFont::Black;
    }
    return QFont::Normal;
}

const std::vector<FontMapping>& fontMappings() {
    static const std::vector<FontMapping> mappings = {
        {"AvenirNext-Medium", sansFamilies, FontWeight::medium},
        {"AvenirNext-Regular", sansFamilies, FontWeight::regular},
        {"AvenirNext-Bold", sansFamilies, FontWeight::bold},
        {"AvenirNextCondensed-Regular", condensedFamilies, FontWeight::regular},
    };
    return mappings;
}

QFont font(const std::string& name, double size) {
    // The name must match exactly, including case. An unknown one also loses any weight it
    // implies, since systemFont() defaults to regular.
    for (const FontMapping& m : fontMappings())
        if (m.name == name) return makeFont(m.families, size, m.weight);
    return systemFont(size);
}

QFont systemFont(double size, FontWeight weight) {
    return makeFont(sansFamilies, size, weight);
}

QFont monospacedDigitSystemFont(double size, FontWeight weight) {
    // Roboto's and DejaVu Sans's default figures are tabular.
    return makeFont(sansFamilies, size, weight);
}

QFont withSmallCaps(QFont font) {
    font.setCapitalization(QFont::SmallCaps);
    return font;
}

double pointSize(const QFont& font) {
    // pixelSize() is -1 for a font sized in points, which then reports its point size instead.
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}

double lineHeight(const QFont& font) {
    // Ascent plus descent; the leading between lines is not included.
    return QFontMetricsF(font).height();
}

} // namespace ui
