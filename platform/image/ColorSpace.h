#pragma once
// RGB colour spaces of images, bitmaps and files, each with the ICC profile
// that files embed. Profiles are made by Little CMS; their description is the
// space's name, which the photo review shows as the photo's colour profile.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace image {

class ColorSpace {
public:
    enum class Kind { sRGB, displayP3, deviceRGB, icc };

    /// "sRGB IEC61966-2.1".
    static ColorSpace sRGB();
    /// "Display P3": P3 primaries, D65 white, the sRGB tone curve.
    static ColorSpace displayP3();
    /// The device's RGB: treated as sRGB (its profile says "sRGB IEC61966-2.1"),
    /// and never converted to or from when rendering.
    static ColorSpace deviceRGB();
    /// Any RGB profile read from a file; nothing when the bytes are no usable
    /// RGB ICC profile.
    static std::optional<ColorSpace> fromICCProfile(const std::vector<std::uint8_t>& profile);

    Kind kind() const { return kind_; }
    /// The profile's description ("Display P3", "sRGB IEC61966-2.1", ...).
    const std::string& name() const { return name_; }
    /// The ICC profile embedded in files.
    const std::vector<std::uint8_t>& iccProfile() const;

    /// Same kind, and for read profiles the same bytes.
    bool operator==(const ColorSpace& other) const;

private:
    ColorSpace(Kind kind, std::string name, std::shared_ptr<const std::vector<std::uint8_t>> icc)
        : kind_(kind), name_(std::move(name)), icc_(std::move(icc)) {}
    Kind kind_;
    std::string name_;
    std::shared_ptr<const std::vector<std::uint8_t>> icc_;
};

struct MutablePixelView;

/// Converts 8-bit BGRA pixels in place from one space to another; device RGB
/// on either side, or the same space, leaves them as they are. False when the
/// view is no BGRA view or no transform can be made.
bool convertPixels(const MutablePixelView& pixels, const ColorSpace& from, const ColorSpace& to);

/// Description of an ICC profile, or nothing when it cannot be parsed.
std::optional<std::string> iccProfileDescription(const std::vector<std::uint8_t>& profile);

} // namespace image
