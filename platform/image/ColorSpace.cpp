/*
 * Makes the built-in colour spaces, turns ICC profiles into colour spaces and converts BGRA pixels
 * between them, with Little CMS handling the profiles. The sRGB and Display P3 profiles are
 * generated once, on first use, and their bytes are shared by the spaces made from them.
 * fromICCProfile() compares incoming bytes with those two before it settles for a plain ICC space.
 */
#include "platform/image/ColorSpace.h"

#include "platform/image/internal/ColorConversion.h"
#include "platform/image/PixelView.h"

#include <lcms2.h>

#include <cstring>
#include <mutex>

namespace image {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kSRGBName = "sRGB IEC61966-2.1";
constexpr const char* kDisplayP3Name = "Display P3";
// Also keeps sizes well within cmsUInt32Number, so the casts below lose nothing.
constexpr std::size_t kMaxProfileSize = 4 * 1024 * 1024;

// cmsWriteTag stores its own copy of the text, so mlu is freed here.
void setText(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
}

// Takes over the profile and closes it on success and failure alike, so callers must not use the
// handle afterwards. The first save has no buffer and only learns the size, the second fills it;
// if either fails, the result is empty.
Bytes save(cmsHPROFILE profile) {
    // The ID is part of the header, so it has to be set before the profile is saved.
    cmsMD5computeID(profile);
    cmsUInt32Number size = 0;
    Bytes out;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
    }
    cmsCloseProfile(profile);
    return out;
}

Bytes makeSRGB() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    setText(profile, cmsSigProfileDescriptionTag, kSRGBName);
    setText(profile, cmsSigCopyrightTag, "No copyright, use freely");
    return save(profile);
}

Bytes makeDisplayP3() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // The sRGB tone curve: Y = ((a·X + b)^g for X >= d, else c·X.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    // The two branches meet at d: 0.04045 / 12.92 and ((0.04045 + 0.055) / 1.055)^2.4 both give
    // about 0.0031.
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // One curve serves all three channels, so it is freed once.
    cmsFreeToneCurve(curve);
    setText(profile, cmsSigProfileDescriptionTag, kDisplayP3Name);
    setText(profile, cmsSigCopyrightTag, "No copyright, use freely");
    return save(profile);
}

void silenceLittleCMS() {
    static std::once_flag once;
    // The handler is global to the library, hence once per process; null selects its default,
    // which prints nothing.
    std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
}

const std::shared_ptr<const Bytes>& srgbProfile() {
    static const std::shared_ptr<const Bytes> p = std::make_shared<const Bytes>(makeSRGB());
    return p;
}

const std::shared_ptr<const Bytes>& p3Profile() {
    static const std::shared_ptr<const Bytes> p = std::make_shared<const Bytes>(makeDisplayP3());
    return p;
}

} // namespace

ColorSpace ColorSpace::sRGB() {
    return ColorSpace(Kind::sRGB, kSRGBName, srgbProfile());
}

ColorSpace ColorSpace::displayP3() {
    return ColorSpace(Kind::displayP3, kDisplayP3Name, p3Profile());
}

ColorSpace ColorSpace::deviceRGB() {
    // Shares the name and profile of sRGB() but not its kind, so the two compare unequal.
    return ColorSpace(Kind::deviceRGB, kSRGBName, srgbProfile());
}

std::optional<ColorSpace> ColorSpace::fromICCProfile(const std::vector<std::uint8_t>& profile) {
    silenceLittleCMS();
    // An ICC header alone takes 128 bytes, so anything shorter cannot be a profile.
    if (profile.size() < 128 || profile.size() > kMaxProfileSize) return std::nullopt;
    cmsHPROFILE h = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!h) return std::nullopt;
    const bool rgb = cmsGetColorSpace(h) == cmsSigRgbData;
    cmsCloseProfile(h);
    if (!rgb) return std::nullopt;
    // A profile without a readable description is still accepted, under an empty name.
    std::string name = iccProfileDescription(profile).value_or("");
    // Our own profiles come back as the spaces they were written from.
    if (profile == *p3Profile()) return displayP3();
    if (profile == *srgbProfile()) return sRGB();
    return ColorSpace(Kind::icc, std::move(name), std::make_shared<const Bytes>(profile));
}

const std::vector<std::uint8_t>& ColorSpace::iccProfile() const {
    return *icc_;
}

bool ColorSpace::operator==(const ColorSpace& other) const {
    if (kind_ != other.kind_) return false;
    // Built-in kinds are settled by kind alone; ICC spaces compare their profile bytes, not their
    // names.
    return kind_ != Kind::icc || *icc_ == *other.icc_;
}

std::optional<std::string> iccProfileDescription(const std::vector<std::uint8_t>& profile) {
    silenceLittleCMS();
    if (profile.size() < 128 || profile.size() > kMaxProfileSize) return std::nullopt;
    cmsHPROFILE h = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!h) return std::nullopt;
    std::optional<std::string> result;
    // Without a buffer this returns the length needed, closing zero included.
    const cmsUInt32Number n = cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", nullptr, 0);
    if (n > 0 && n < 4096) {
        std::string text(n, '\0');
        cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text.data(), n);
        // Cuts the closing zero off the string: for "sRGB" n is 5 and the text ends up 4 long.
        text.resize(std::strlen(text.c_str()));
        result = text;
    }
    cmsCloseProfile(h);
    return result;
}

bool convertPixels(const MutablePixelView& pixels, const ColorSpace& from, const ColorSpace& to) {
    if (!pixels.isValid() || pixels.format != PixelFormat::bgra8) return false;
    if (!internal::needsConversion(from, to)) return true;
    // The Mat is only a header over the caller's memory, stride included; no pixels are copied
    // here.
    cv::Mat mat(pixels.height, pixels.width, CV_8UC4, pixels.data, pixels.bytesPerRow);
    return internal::convertBGRA(mat, from, to);
}

} // namespace image
