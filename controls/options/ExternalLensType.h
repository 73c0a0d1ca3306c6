#pragma once
// Clip-on lens profiles of the three supported lens makers. The raw value is
// the declaration index plus 1, so none is 1 and 0 names no profile; the
// setting "externalLens" holds it.

#include "controls/options/RawValue.h"

#include <array>
#include <string>

enum class ExternalLensType : int {
    none = 1,
    olloclipFisheye = 2,
    olloclipMacro = 3,
    olloclipMacro7x = 4,
    olloclipMacro10x = 5,
    olloclipMacro14x = 6,
    olloclipMacro15x = 7,
    olloclipMacro21x = 8,
    olloclipTelephoto2x = 9,
    olloclipTelephoto2xPro = 10,
    olloclipWideAngle = 11,
    olloclipWideAngleIntro = 12,
    olloclipSuperWide = 13,
    olloclipSuperWidePro = 14,
    olloclipUltraWide = 15,
    loupeSystemMacro3x = 16,
    loupeSystemMacro6x = 17,
    loupeSystemMacro10x = 18,
    momentWide18mm = 19,
    momentTele58mm = 20,
    momentMacro25mm = 21,
    momentFisheye14mm = 22,
    momentFisheye15mm = 23,
    momentAnamorphic = 24,
};

template <> inline std::optional<ExternalLensType> fromRaw<ExternalLensType>(int raw) {
    return options_detail::contiguousFromRaw<ExternalLensType, 1, 24>(raw);
}

/// The lens's own name ("Macro 10x"); "None" for none.
std::string lensShortName(ExternalLensType lens);
/// Maker and lens ("Olloclip Macro 10x"), written as the photo's lens model;
/// empty for none.
std::string lensFullName(ExternalLensType lens);
/// The icon asset; empty for none. Several profiles share an icon.
std::string lensIconName(ExternalLensType lens);

/// Each maker's profiles as the external-lens dialog lists them, none first.
inline constexpr std::array<ExternalLensType, 15> olloclipLenses = {
    ExternalLensType::none,
    ExternalLensType::olloclipFisheye,
    ExternalLensType::olloclipMacro,
    ExternalLensType::olloclipMacro7x,
    ExternalLensType::olloclipMacro10x,
    ExternalLensType::olloclipMacro14x,
    ExternalLensType::olloclipMacro15x,
    ExternalLensType::olloclipMacro21x,
    ExternalLensType::olloclipTelephoto2x,
    ExternalLensType::olloclipTelephoto2xPro,
    ExternalLensType::olloclipWideAngle,
    ExternalLensType::olloclipWideAngleIntro,
    ExternalLensType::olloclipSuperWide,
    ExternalLensType::olloclipSuperWidePro,
    ExternalLensType::olloclipUltraWide,
};

inline constexpr std::array<ExternalLensType, 4> loupeSystemLenses = {
    ExternalLensType::none,
    ExternalLensType::loupeSystemMacro3x,
    ExternalLensType::loupeSystemMacro6x,
    ExternalLensType::loupeSystemMacro10x,
};

inline constexpr std::array<ExternalLensType, 7> momentLenses = {
    ExternalLensType::none,
    ExternalLensType::momentWide18mm,
    ExternalLensType::momentTele58mm,
    ExternalLensType::momentMacro25mm,
    ExternalLensType::momentFisheye14mm,
    ExternalLensType::momentFisheye15mm,
    ExternalLensType::momentAnamorphic,
};
