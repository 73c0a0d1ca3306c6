/*
 * Turns an aperture and a mask choice into a keyed archive and reads them back. Writing wraps a
 * record in an archive and the archive in AdjustmentData. Reading peels the layers off again: the
 * file's bytes, the wrapper with its identifier and version, then the archive and its root
 * dictionary. A layer that fails ends the read with a reason, while a missing or odd value inside
 * a good dictionary falls back to a default.
 */
#include "MediaBrowser/PortraitAdjustment.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/SafeFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace MediaBrowser {

namespace {
constexpr const char* apertureKey = "SimulatedAperture";
constexpr const char* apertureValueKey = "SimulatedApertureValue";
constexpr const char* apertureMatteKey = "SimulatedApertureMatte";

// Lets a failing step set the reason and return nothing in one statement; the caller may have
// passed no string.
std::optional<PortraitSettings> refuse(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return std::nullopt;
}
} // namespace

// The trip through float stores what 32 bits can hold: 4.5 stays 4.5, while 2.8 becomes about
// 2.79999995.
foundation::Dictionary PortraitAdjustment::record(double aperture, bool useMatte) {
    return {{apertureKey, true},
            {apertureValueKey, static_cast<double>(static_cast<float>(aperture))},
            {apertureMatteKey, useMatte}};
}

std::optional<photos::AdjustmentData> PortraitAdjustment::adjustmentData(double aperture, bool useMatte,
                                                                         const std::string& formatIdentifier,
                                                                         std::string* error) {
    auto archive = foundation::KeyedArchiver::archivedData(record(aperture, useMatte), error);
    if (!archive) return std::nullopt;
    return photos::AdjustmentData{formatIdentifier, formatVersion, std::move(*archive)};
}

bool PortraitAdjustment::canHandleAdjustmentData(const photos::AdjustmentData& data,
                                                 const std::string& formatIdentifier) {
    return data.formatIdentifier == formatIdentifier && data.formatVersion == formatVersion;
}

std::optional<PortraitSettings> PortraitAdjustment::readSettings(const std::filesystem::path& file,
                                                                 const std::string& formatIdentifier,
                                                                 std::string* error) {
    // The library's file itself: never a link in its place, nor a FIFO.
    std::vector<std::uint8_t> bytes;
    std::string why;
    switch (foundation::readRegularFile(file, maxFileSize, bytes, &why)) {
    case foundation::SafeReadResult::ok:
        break;
    case foundation::SafeReadResult::refused:
        // A prefix test on the reader's own wording. If that wording changes, an oversized file
        // falls through to the general message below.
        if (why.rfind("larger than", 0) == 0) return refuse(error, "adjustment file over 64 KiB");
        return refuse(error, file.filename().string() + " is not read: " + why);
    case foundation::SafeReadResult::missing:
    case foundation::SafeReadResult::failed:
        return refuse(error, "cannot read " + file.filename().string());
    }

    std::string reason;
    auto stored = photos::AdjustmentData::decode(bytes, &reason);
    if (!stored) return refuse(error, reason);
    // Identifier and version are compared before the archive is opened, so another app's data is
    // not unarchived. The identifier comes first because a version only means something within its
    // own format.
    if (stored->formatIdentifier != formatIdentifier) return refuse(error, "an edit of another app");
    if (stored->formatVersion != formatVersion)
        return refuse(error, "format version " + stored->formatVersion);

    using Allowed = foundation::KeyedUnarchiver::AllowedClass;
    // A value of another class added to record() needs its class listed here too.
    auto root = foundation::KeyedUnarchiver::unarchivedObject(
        stored->data, {Allowed::dictionary, Allowed::string, Allowed::number}, &reason);
    if (!root) return refuse(error, "archive refused: " + reason);
    if (!root->ifDictionary()) return refuse(error, "archive root is not a dictionary");

    PortraitSettings settings;
    settings.aperture = defaultAperture;
    // Without the type test a stored true could be read as aperture 1.
    if (const foundation::Value* v = root->find(apertureValueKey))
        if (auto d = v->asDouble(); d && v->type() != foundation::Value::Type::boolean) {
            // Narrowed to float before the finite test: 1e300 becomes infinite and gives 4.5,
            // while 30 is clamped to 22 and 0.1 to 0.5.
            const double value = static_cast<double>(static_cast<float>(*d));
            settings.aperture =
                std::isfinite(value) ? std::clamp(value, minimumAperture, maximumAperture) : defaultAperture;
        }
    const foundation::Value* matte = root->find(apertureMatteKey);
    settings.useMatte = matte && matte->asBool().value_or(false);
    return settings;
}

PortraitSettings PortraitAdjustment::load(const photos::Asset& asset, bool hasDepth,
                                          const std::string& formatIdentifier) {
    const photos::AssetResource* resource = asset.resource(photos::AssetResourceType::adjustmentData);
    // No adjustment data means no edit, which is normal and not logged.
    if (!resource) return defaults(hasDepth);
    std::string reason;
    if (auto settings = readSettings(resource->filePath(), formatIdentifier, &reason)) return *settings;
    std::fprintf(stderr, "Portrait edit not read, defaults used: %s\n", reason.c_str());
    return defaults(hasDepth);
}

} // namespace MediaBrowser
