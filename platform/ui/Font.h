#pragma once
// The interface's font names mapped onto fonts installed from Debian. The
// screens ask for Avenir Next faces and the system's monospaced-digit font;
// here they are Roboto and Roboto Condensed (fonts-roboto-unhinted), whose figures are
// tabular, with DejaVu Sans as the fallback. Sizes are in points, which are
// the interface's logical pixels.

#include <QFont>
#include <QStringList>

#include <string>
#include <vector>

namespace ui {

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

struct FontMapping {
    std::string name;
    QStringList families; // in order of preference
    FontWeight weight;
};

/// The table of the interface's font names ("AvenirNext-Medium", "AvenirNext-Regular",
/// "AvenirNext-Bold", "AvenirNextCondensed-Regular").
const std::vector<FontMapping>& fontMappings();

/// The font the screens call `name`, at `size` points; an unknown name gives
/// the system font at that size.
QFont font(const std::string& name, double size);
QFont systemFont(double size, FontWeight weight = FontWeight::regular);
/// A system font whose digits all have the same advance.
QFont monospacedDigitSystemFont(double size, FontWeight weight = FontWeight::regular);
/// The font with lower-case letters drawn as small capitals.
QFont withSmallCaps(QFont font);

/// The font's size in points as the controls set it.
double pointSize(const QFont& font);
/// The height of one line of text.
double lineHeight(const QFont& font);

QFont::Weight qtWeight(FontWeight weight);

} // namespace ui
