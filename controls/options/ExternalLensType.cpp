/*
 * Answers name and icon queries from one table, with profile() turning a lens into its row and
 * makerPrefix() finding the maker by range of raw values. The full name joins the two results.
 * Enumerator values, row order and the prefix ranges depend on each other, so a lens inserted in
 * the middle shifts all three.
 */
#include "controls/options/ExternalLensType.h"

#include <array>
#include <string_view>

namespace {

struct LensProfile {
    // The views point at string literals, which live as long as the program; the public functions
    // copy them into strings.
    std::string_view shortName;
    std::string_view iconName;
};

// Indexed by raw value - 1.
constexpr std::array<LensProfile, 24> profiles = {{
    {"None", ""},
    {"Fisheye", "ext-lens-fisheye"},
    {"Macro", "ext-lens-macro"},
    {"Macro 7x", "ext-lens-macro7x"},
    {"Macro 10x", "ext-lens-macro10x"},
    {"Macro 14x", "ext-lens-macro14x"},
    {"Macro 15x", "ext-lens-macro15x"},
    {"Macro 21x", "ext-lens-macro21x"},
    {"Telephoto 2x", "ext-lens-telephoto2x"},
    {"Telephoto 2x Pro", "ext-lens-telephoto2xPro"},
    {"Wide-Angle", "ext-lens-wideangle"},
    {"Wide-Angle Intro", "ext-lens-wideangleintro"},
    {"Super-Wide", "ext-lens-superwide"},
    {"Super-Wide Pro", "ext-lens-superwidePro"},
    {"Ultra-Wide", "ext-lens-ultrawide"},
    {"Macro 3x", "ext-lens-macro3x"},
    {"Macro 6x", "ext-lens-macro6x"},
    {"Macro 10x", "ext-lens-macro10x"},
    {"Wide 18 mm", "ext-lens-wideangle"},
    {"Tele 58 mm", "ext-lens-telephoto"},
    {"Macro 25 mm", "ext-lens-macro10x"},
    {"Fisheye 14 mm", "ext-lens-fisheye14"},
    {"Fisheye 15 mm", "ext-lens-fisheye15"},
    {"Anamorphic", "ext-lens-anamorphic"},
}};

// A value cast from an unchecked integer must not index past the table.
const LensProfile& profile(ExternalLensType lens) {
    const int raw = rawValue(lens);
    // Raw values such as 0 or 25 fall back to the first row, which reads "None" and has no icon.
    if (raw < 1 || raw > static_cast<int>(profiles.size())) return profiles[0];
    // Raw value 5 reads row 4, "Macro 10x".
    return profiles[static_cast<std::size_t>(raw - 1)];
}

// Each prefix ends in a space so that the short name can follow directly. Raw value 1 and values
// above 24 get an empty view.
std::string_view makerPrefix(ExternalLensType lens) {
    const int raw = rawValue(lens);
    if (raw >= 2 && raw <= 15) return "Olloclip ";
    if (raw >= 16 && raw <= 18) return "Loupe System ";
    if (raw >= 19 && raw <= 24) return "Moment ";
    return {};
}

} // namespace

std::string lensShortName(ExternalLensType lens) {
    return std::string(profile(lens).shortName);
}

std::string lensFullName(ExternalLensType lens) {
    const auto prefix = makerPrefix(lens);
    // Without this test the name would be "None" rather than empty.
    if (prefix.empty()) return {};
    // Raw values 5 and 18 share the short name "Macro 10x"; only the prefix tells them apart.
    return std::string(prefix) + std::string(profile(lens).shortName);
}

std::string lensIconName(ExternalLensType lens) {
    return std::string(profile(lens).iconName);
}
