/*
 * Reads a device profile from JSON and turns it into checked camera and screen settings. load()
 * reads the file and passes its text to parse(), which calls parseCamera() for each camera and,
 * through it, parseFormat() for each format. Small readers fetch single values, apply defaults and
 * check types and limits. Each carries the path of the value, and the first problem throws a
 * ProfileError that parse() turns into an error text and an empty result, so no half-filled
 * profile gets out.
 */
#include "platform/capture/DeviceProfile.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/SafeFile.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>

namespace capture {

namespace {

using nlohmann::json;

// Used inside this file to leave the nested readers at once. It does not derive from
// std::exception, so parse() needs a handler of its own for it.
struct ProfileError {
    std::string message;
};

// Joins the path and the problem, as in "back[0].iso: expected [minimum, maximum]". An empty path
// leaves out the colon.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ProfileError{where.empty() ? what : where + ": " + what};
}

// The pointer refers into the parsed tree and is valid only as long as that lives. A key whose
// value is JSON null counts as present, so it fails the type checks instead of taking the default.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An empty fallback makes the key mandatory. The fallback itself is returned without a range
// check, so defaults given by callers must already fit. A screen scale of 5 fails with
// "screen.scale: value 5 is out of range 1 ... 4".
double number(const json& object, const char* key, const std::string& where, std::optional<double> fallback,
              double lo = -1e300, double hi = 1e300) {
    const json* v = member(object, key);
    if (!v) {
        if (fallback) return *fallback;
        fail(where, std::string("missing \"") + key + "\"");
    }
    if (!v->is_number()) fail(where + "." + key, "expected a number");
    double d = v->get<double>();
    if (!std::isfinite(d) || d < lo || d > hi) {
        std::ostringstream s;
        s << "value " << d << " is out of range " << lo << " ... " << hi;
        fail(where + "." + key, s.str());
    }
    return d;
}

bool boolean(const json& object, const char* key, const std::string& where, bool fallback) {
    const json* v = member(object, key);
    if (!v) return fallback;
    if (!v->is_boolean()) fail(where + "." + key, "expected true or false");
    return v->get<bool>();
}

std::string text(const json& object, const char* key, const std::string& where,
                 std::optional<std::string> fallback) {
    const json* v = member(object, key);
    if (!v) {
        if (fallback) return *fallback;
        fail(where, std::string("missing \"") + key + "\"");
    }
    if (!v->is_string()) fail(where + "." + key, "expected a text");
    return v->get<std::string>();
}

// Both sides must be even because the video formats offered here are 4:2:0, with chroma at half
// the width and height. [1920, 1080] passes and [1921, 1080] fails.
Dimensions dimensions(const json& v, const std::string& where) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
        fail(where, "expected [width, height] in whole pixels");
    Dimensions d{v[0].get<std::int32_t>(), v[1].get<std::int32_t>()};
    if (d.width <= 0 || d.height <= 0 || d.width > 16384 || d.height > 16384 || d.width % 2 || d.height % 2)
        fail(where, "dimensions must be even and between 2 and 16384");
    return d;
}

// There is no fallback, so the key is mandatory. Equal ends are allowed: [50, 50] describes a
// fixed value.
std::pair<double, double> range(const json& object, const char* key, const std::string& where, double lo,
                                double hi) {
    const json* v = member(object, key);
    if (!v) fail(where, std::string("missing \"") + key + "\"");
    if (!v->is_array() || v->size() != 2 || !(*v)[0].is_number() || !(*v)[1].is_number())
        fail(where + "." + key, "expected [minimum, maximum]");
    double a = (*v)[0].get<double>(), b = (*v)[1].get<double>();
    if (!(a > lo - 1e-12) || !(b < hi + 1e-12) || !(a <= b)) {
        std::ostringstream s;
        s << "expected " << lo << " <= minimum <= maximum <= " << hi;
        fail(where + "." + key, s.str());
    }
    return {a, b};
}

// Translates a list of names into enum values, keeping order and repeats. The fallback applies
// only when the key is missing; an explicit empty list gives an empty result, which the caller
// must check if it needs at least one entry. An unknown name or an entry that is not a string
// fails with its index and the known names.
template <class E>
std::vector<E> modes(const json& object, const char* key, const std::string& where,
                     std::initializer_list<std::pair<const char*, E>> names, std::vector<E> fallback) {
    const json* v = member(object, key);
    if (!v) return fallback;
    if (!v->is_array()) fail(where + "." + key, "expected a list of mode names");
    std::vector<E> out;
    for (std::size_t i = 0; i < v->size(); ++i) {
        const json& n = (*v)[i];
        bool found = false;
        if (n.is_string())
            for (auto& [name, mode] : names)
                if (n.get<std::string>() == name) {
                    out.push_back(mode);
                    found = true;
                }
        if (!found) {
            std::string list;
            for (auto& [name, mode] : names)
                list += std::string(list.empty() ? "" : ", ") + name;
            fail(where + "." + key + "[" + std::to_string(i) + "]", "unknown mode (known: " + list + ")");
        }
    }
    return out;
}

std::optional<media::PixelFormat> depthTypeFromName(const std::string& s) {
    if (s == "hdis") return media::PixelFormat::disparityFloat16;
    if (s == "fdis") return media::PixelFormat::disparityFloat32;
    if (s == "hdep") return media::PixelFormat::depthFloat16;
    if (s == "fdep") return media::PixelFormat::depthFloat32;
    return std::nullopt;
}

// Reads one format of a camera. The camera must already have its depth and portrait matte settings
// filled in, because they decide whether depth sizes are allowed and which type they get. The two
// flags report the presets that the format claims; parseCamera() settles which format wins.
CaptureDeviceFormat::Description parseFormat(const json& f, const std::string& where,
                                             const CameraProfile& camera, bool& isPhoto, bool& isHigh) {
    if (!f.is_object()) fail(where, "expected an object");
    CaptureDeviceFormat::Description d;
    const json* video = member(f, "video");
    if (!video) fail(where, "missing \"video\"");
    d.videoDimensions = dimensions(*video, where + ".video");
    if (const json* photo = member(f, "photo")) {
        if (!photo->is_array()) fail(where + ".photo", "expected a list of [width, height]");
        for (std::size_t i = 0; i < photo->size(); ++i)
            d.supportedMaxPhotoDimensions.push_back(
                dimensions((*photo)[i], where + ".photo[" + std::to_string(i) + "]"));
        // Compares neighbours by pixel count, which must strictly grow. 4032 x 3024 (12,192,768
        // pixels) followed by 8064 x 6048 passes; the reverse order, or two sizes of equal area,
        // fails.
        for (std::size_t i = 1; i < d.supportedMaxPhotoDimensions.size(); ++i) {
            auto a = d.supportedMaxPhotoDimensions[i - 1], b = d.supportedMaxPhotoDimensions[i];
            if (std::int64_t(a.width) * a.height >= std::int64_t(b.width) * b.height)
                fail(where + ".photo", "photo sizes must be listed from small to large");
        }
    }
    auto iso = range(f, "iso", where, 1, 1e6);
    d.minISO = float(iso.first);
    d.maxISO = float(iso.second);
    auto exposure = range(f, "exposureDuration", where, 1e-7, 60);
    d.minExposureDuration = media::MediaTime::makeWithSeconds(exposure.first, 1000000000);
    d.maxExposureDuration = media::MediaTime::makeWithSeconds(exposure.second, 1000000000);
    d.videoMaxZoomFactor = number(f, "maxZoom", where, 16.0, 1, 1000);
    d.videoFieldOfView = float(number(f, "fieldOfView", where, 69.4, 1, 179));
    d.maxFrameRate = number(f, "maxFrameRate", where, 30.0, 1, 240);
    d.supportedColorSpaces = modes<ColorSpace>(
        f, "colorSpaces", where,
        {{"sRGB", ColorSpace::sRGB}, {"P3", ColorSpace::p3D65}, {"HLG", ColorSpace::hlgBT2020}},
        {ColorSpace::sRGB});
    // Reached when the profile gives an empty list, since a missing key has already become sRGB.
    if (d.supportedColorSpaces.empty()) fail(where + ".colorSpaces", "needs at least one colour space");
    std::string pf = text(f, "pixelFormat", where, std::string("420f"));
    if (pf == "420f")
        d.mediaSubType = media::PixelFormat::yuv420BiPlanarFullRange;
    else if (pf == "420v")
        d.mediaSubType = media::PixelFormat::yuv420BiPlanarVideoRange;
    else
        fail(where + ".pixelFormat", "expected \"420f\" or \"420v\"");
    if (const json* depth = member(f, "depth")) {
        if (!camera.supportsDepth) fail(where + ".depth", "the camera does not say \"depth\": true");
        if (!depth->is_array()) fail(where + ".depth", "expected a list of [width, height]");
        for (std::size_t i = 0; i < depth->size(); ++i) {
            // Each depth size becomes a format of its own that copies the ISO, exposure and field
            // of view of the video format, so those must be read before this loop.
            CaptureDeviceFormat::Description dd;
            dd.mediaSubType = camera.depthDataType;
            dd.videoDimensions = dimensions((*depth)[i], where + ".depth[" + std::to_string(i) + "]");
            dd.minISO = d.minISO;
            dd.maxISO = d.maxISO;
            dd.minExposureDuration = d.minExposureDuration;
            dd.maxExposureDuration = d.maxExposureDuration;
            dd.videoFieldOfView = d.videoFieldOfView;
            d.supportedDepthDataFormats.push_back(CaptureDeviceFormat::make(dd));
        }
    }
    // The matte needs depth in this very format. A camera that supports it can still have formats
    // that do not.
    d.isPortraitEffectsMatteStillImageDeliverySupported =
        camera.supportsPortraitMatte && !d.supportedDepthDataFormats.empty();
    isPhoto = isHigh = false;
    if (const json* presets = member(f, "presets")) {
        if (!presets->is_array()) fail(where + ".presets", "expected a list of \"photo\" / \"high\"");
        for (auto& p : *presets) {
            // An entry that is not a string equals neither name and ends up in the error branch.
            if (p == "photo")
                isPhoto = true;
            else if (p == "high")
                isHigh = true;
            else
                fail(where + ".presets", "unknown preset (known: photo, high)");
        }
    }
    return d;
}

// Builds one camera from its JSON object. Settings for the whole camera are read before the
// formats, as parseFormat() relies on them. Groups left out of the JSON keep the values that
// CameraProfile starts with.
CameraProfile parseCamera(const json& c, DevicePosition position, const std::string& where) {
    if (!c.is_object()) fail(where, "expected an object");
    CameraProfile p;
    p.position = position;
    std::string typeName = text(c, "type", where, std::nullopt);
    auto type = deviceTypeFromName(typeName);
    if (!type) fail(where + ".type", "unknown camera type \"" + typeName + "\"");
    p.type = *type;
    std::string side = position == DevicePosition::front ? "front" : "back";
    // The default id is the side, a hyphen and the type name. Two cameras of one type on the same
    // side therefore need explicit ids, or the duplicate check in parse() rejects the profile.
    p.uniqueID = text(c, "id", where, side + "-" + typeName);
    p.localizedName =
        text(c, "name", where, position == DevicePosition::front ? "Front Camera" : "Back Camera");
    p.isInputCreationRefused = boolean(c, "refusesInput", where, false);
    p.focalLength35mm = float(number(c, "focalLength35mm", where, 26.0, 5, 1000));
    p.focalLength = float(number(c, "focalLength", where, 5.7, 0.5, 100));
    p.lensAperture = float(number(c, "aperture", where, 1.8, 0.7, 32));
    p.minimumFocusDistance = float(number(c, "minimumFocusDistance", where, 0.12, 0.01, 10));
    p.pixelPitch = float(number(c, "pixelPitch", where, 0.0019, 0.0002, 0.02));
    p.maxWhiteBalanceGain = float(number(c, "maxWhiteBalanceGain", where, 4.0, 1, 64));
    p.hasFlash = boolean(c, "flash", where, false);
    p.hasTorch = boolean(c, "torch", where, false);
    p.supportsFaceMetadata = boolean(c, "faces", where, true);
    p.supportsBayerRAW = boolean(c, "raw", where, false);
    p.supportsLinearRAW = boolean(c, "linearRaw", where, false);
    p.supportsHEVC = boolean(c, "hevc", where, true);
    p.supportsDepth = boolean(c, "depth", where, false);
    p.supportsPortraitMatte = boolean(c, "portraitMatte", where, false);
    // Checked here, after both flags are known, so the order of the keys in the JSON does not
    // matter.
    if (p.supportsPortraitMatte && !p.supportsDepth) fail(where + ".portraitMatte", "needs \"depth\": true");
    std::string depthType = text(c, "depthType", where, std::string("hdis"));
    auto dt = depthTypeFromName(depthType);
    if (!dt) fail(where + ".depthType", "expected \"hdis\", \"fdis\", \"hdep\" or \"fdep\"");
    p.depthDataType = *dt;
    if (const json* r = member(c, "sensorResponse")) {
        if (!r->is_array() || r->size() != 3) fail(where + ".sensorResponse", "expected [red, green, blue]");
        // All three channels must be given and pass the check; a missing key leaves the starting
        // values of the profile in place.
        for (int i = 0; i < 3; ++i) {
            if (!(*r)[i].is_number() || (*r)[i].get<double>() <= 0.05 || (*r)[i].get<double>() > 4)
                fail(where + ".sensorResponse", "each response must be a number in 0.05 ... 4");
            p.sensorResponse[i] = (*r)[i].get<float>();
        }
    }
    static const std::initializer_list<std::pair<const char*, FocusMode>> focusNames = {
        {"locked", FocusMode::locked},
        {"auto", FocusMode::autoFocus},
        {"continuous", FocusMode::continuousAutoFocus}};
    static const std::initializer_list<std::pair<const char*, ExposureMode>> exposureNames = {
        {"locked", ExposureMode::locked},
        {"auto", ExposureMode::autoExpose},
        {"continuous", ExposureMode::continuousAutoExposure},
        {"custom", ExposureMode::custom}};
    static const std::initializer_list<std::pair<const char*, WhiteBalanceMode>> wbNames = {
        {"locked", WhiteBalanceMode::locked},
        {"auto", WhiteBalanceMode::autoWhiteBalance},
        {"continuous", WhiteBalanceMode::continuousAutoWhiteBalance}};
    // Leaving out the object differs from giving an empty one: without it the camera keeps its
    // starting values, while an empty object keeps the modes but turns on the point of interest
    // and the custom lens position. The exposure and white balance objects work the same way for
    // their own switches.
    if (const json* focus = member(c, "focus")) {
        if (!focus->is_object()) fail(where + ".focus", "expected an object");
        p.focusModes = modes<FocusMode>(*focus, "modes", where + ".focus", focusNames, p.focusModes);
        p.isFocusPointOfInterestSupported = boolean(*focus, "pointOfInterest", where + ".focus", true);
        p.isLockingFocusWithCustomLensPositionSupported =
            boolean(*focus, "customLensPosition", where + ".focus", true);
    }
    if (const json* exposure = member(c, "exposure")) {
        if (!exposure->is_object()) fail(where + ".exposure", "expected an object");
        p.exposureModes =
            modes<ExposureMode>(*exposure, "modes", where + ".exposure", exposureNames, p.exposureModes);
        p.isExposurePointOfInterestSupported =
            boolean(*exposure, "pointOfInterest", where + ".exposure", true);
        // The lower limit lies in -16 ... 0 and the upper in 0 ... 16, so a bias of 0 is within
        // the limits whatever the profile says.
        p.minExposureTargetBias = float(number(*exposure, "minBias", where + ".exposure", -8.0, -16, 0));
        p.maxExposureTargetBias = float(number(*exposure, "maxBias", where + ".exposure", 8.0, 0, 16));
    }
    if (const json* wb = member(c, "whiteBalance")) {
        if (!wb->is_object()) fail(where + ".whiteBalance", "expected an object");
        p.whiteBalanceModes =
            modes<WhiteBalanceMode>(*wb, "modes", where + ".whiteBalance", wbNames, p.whiteBalanceModes);
        p.isLockingWhiteBalanceWithCustomDeviceGainsSupported =
            boolean(*wb, "customGains", where + ".whiteBalance", true);
    }
    const json* formats = member(c, "formats");
    if (!formats || !formats->is_array() || formats->empty())
        fail(where, "needs a non-empty list \"formats\"");
    // These remember whether a preset has been claimed, which the index cannot show, as 0 is a
    // valid position. The first claim wins: if formats 1 and 2 both list "photo", photoFormat
    // becomes 1.
    bool photoSet = false, highSet = false;
    for (std::size_t i = 0; i < formats->size(); ++i) {
        bool isPhoto = false, isHigh = false;
        p.formats.push_back(
            parseFormat((*formats)[i], where + ".formats[" + std::to_string(i) + "]", p, isPhoto, isHigh));
        if (isPhoto && !photoSet) {
            p.photoFormat = i;
            photoSet = true;
        }
        if (isHigh && !highSet) {
            p.highFormat = i;
            highSet = true;
        }
    }
    // Has to wait for the end of the loop, when the photo format is settled. If no format claims
    // the preset, the index still has its starting value and that format is the one checked.
    if (p.formats[p.photoFormat].supportedMaxPhotoDimensions.empty())
        fail(where + ".formats[" + std::to_string(p.photoFormat) + "]",
             "the photo format lists no \"photo\" sizes");
    return p;
}

} // namespace

// Turns JSON text into a profile. The source path is stored and used to prefix errors but not
// opened here. On failure the result is empty and the reason goes to error, which may be null.
std::optional<DeviceProfile> DeviceProfile::parse(const std::string& jsonText,
                                                  const std::filesystem::path& source, std::string* error) {
    const std::string file = source.empty() ? std::string("device profile") : source.string();
    try {
        json root;
        try {
            root = json::parse(jsonText);
        } catch (const json::parse_error& e) {
            // The library puts an exception tag in front of its message. Cutting at "parse error"
            // keeps the position and the cause, and the whole text is used if that phrase is
            // absent.
            std::string what = e.what();
            auto pos = what.find("parse error");
            throw ProfileError{"not valid JSON (" + (pos == std::string::npos ? what : what.substr(pos)) +
                               ")"};
        }
        if (!root.is_object()) fail("", "expected a JSON object at the top");
        DeviceProfile p;
        p.source = source;
        p.name = text(root, "name", "", std::string());
        // Uses the name as its default, so the name must be read first.
        p.displayName = text(root, "displayName", "", p.name);
        p.modelIdentifier = text(root, "modelIdentifier", "", std::nullopt);
        if (p.modelIdentifier.empty()) fail("modelIdentifier", "must not be empty");
        p.idiom = text(root, "idiom", "", std::string("phone"));
        if (p.idiom != "phone" && p.idiom != "pad") fail("idiom", "expected \"phone\" or \"pad\"");
        const json* screen = member(root, "screen");
        if (!screen || !screen->is_object()) fail("", "missing \"screen\" object");
        p.screenSize.width = number(*screen, "width", "screen", std::nullopt, 100, 4000);
        p.screenSize.height = number(*screen, "height", "screen", std::nullopt, 100, 4000);
        p.scale = number(*screen, "scale", "screen", 2.0, 1, 4);
        if (const json* insets = member(*screen, "safeArea")) {
            if (!insets->is_object()) fail("screen.safeArea", "expected an object");
            p.safeAreaInsets.top = number(*insets, "top", "screen.safeArea", 0.0, 0, 500);
            p.safeAreaInsets.left = number(*insets, "left", "screen.safeArea", 0.0, 0, 500);
            p.safeAreaInsets.bottom = number(*insets, "bottom", "screen.safeArea", 0.0, 0, 500);
            p.safeAreaInsets.right = number(*insets, "right", "screen.safeArea", 0.0, 0, 500);
        }
        // Back cameras are added before front ones, whatever the order of the keys in the JSON. A
        // missing side is skipped, so a profile with no cameras at all is accepted.
        for (auto [key, position] :
             {std::pair{"back", DevicePosition::back}, std::pair{"front", DevicePosition::front}}) {
            const json* side = member(root, key);
            if (!side) continue;
            if (!side->is_array()) fail(key, "expected a list of cameras");
            for (std::size_t i = 0; i < side->size(); ++i)
                p.cameras.push_back(
                    parseCamera((*side)[i], position, std::string(key) + "[" + std::to_string(i) + "]"));
        }
        // Compares each pair once, across both sides, so an id is unique within the whole device
        // and not just within its list.
        for (std::size_t i = 0; i < p.cameras.size(); ++i)
            for (std::size_t j = i + 1; j < p.cameras.size(); ++j)
                if (p.cameras[i].uniqueID == p.cameras[j].uniqueID)
                    fail("", "two cameras share the id \"" + p.cameras[i].uniqueID + "\"");
        return p;
    } catch (const ProfileError& e) {
        if (error) *error = file + ": " + e.message;
        return std::nullopt;
    } catch (const std::exception& e) {
        // Covers what the library and the standard containers throw, so these failures also come
        // back as an error text.
        if (error) *error = file + ": " + e.what();
        return std::nullopt;
    }
}

std::optional<DeviceProfile> DeviceProfile::load(const std::filesystem::path& file, std::string* error) {
    // Only a regular file of a profile's size: a FIFO or a device would block
    // the start or never end. A link named by the user is followed.
    constexpr std::size_t maxProfileBytes = 16 << 20;
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(file, ec);
    std::vector<std::uint8_t> bytes;
    std::string why;
    // If the path cannot be resolved, the original is tried instead, so the reader supplies the
    // reason for the message.
    if (foundation::readRegularFile(ec ? file : resolved, maxProfileBytes, bytes, &why) !=
        foundation::SafeReadResult::ok) {
        if (error) *error = file.string() + ": cannot be opened (" + why + ")";
        return std::nullopt;
    }
    // Passes the path as it was given, not the resolved one, so errors and the stored source show
    // what the caller asked for.
    auto p = parse(std::string(bytes.begin(), bytes.end()), file, error);
    // A profile without a name takes it from the file: "tablet.json" becomes "tablet".
    if (p && p->name.empty()) p->name = file.stem().string();
    return p;
}

const char* DeviceProfile::defaultName() {
    return "three-lens-phone";
}

// Only composes the path below the main bundle's resources; whether the directory exists is not
// checked here.
std::filesystem::path DeviceProfile::directory() {
    return foundation::Bundle::main().resourceDirectory() / "devices";
}

} // namespace capture
