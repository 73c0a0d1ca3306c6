#pragma once
// The portrait edit's adjustment data: the record of the simulated aperture
// and the mask, its keyed archive wrapped for the photo library, and the
// reading back of an earlier edit's settings (defaults whenever the edit is
// not ours or not readable, with one log line saying why).
//
// Pure functions and file reads; callable from any thread (the review reads
// on the main queue).

#include "platform/foundation/PropertyList.h"
#include "platform/photos/AdjustmentData.h"
#include "platform/photos/Asset.h"

#include <filesystem>
#include <optional>
#include <string>

namespace MediaBrowser {

/// What the depth panel edits.
struct PortraitSettings {
    double aperture = 4.5;
    bool useMatte = false;
    bool operator==(const PortraitSettings&) const = default;
};

class PortraitAdjustment {
public:
    static constexpr double defaultAperture = 4.5;
    static constexpr double minimumAperture = 0.5;
    static constexpr double maximumAperture = 22.0;
    static constexpr const char* formatVersion = "1.0";
    /// Larger adjustment files are not read.
    static constexpr std::uintmax_t maxFileSize = 64 * 1024;

    /// "SimulatedAperture" true, "SimulatedApertureValue" the aperture as a
    /// 32-bit float, "SimulatedApertureMatte".
    static foundation::Dictionary record(double aperture, bool useMatte);
    /// The archived record with the format identifier and "1.0"; nothing,
    /// with a reason, when archiving fails.
    static std::optional<photos::AdjustmentData> adjustmentData(double aperture, bool useMatte,
                                                                const std::string& formatIdentifier,
                                                                std::string* error = nullptr);
    /// True exactly for our identifier and version "1.0".
    static bool canHandleAdjustmentData(const photos::AdjustmentData& data,
                                        const std::string& formatIdentifier);

    /// The settings of the edit stored in an adjustment-data file; nothing,
    /// with a one-line reason, when it is not a readable edit of ours. An
    /// aperture that is not finite reads as 4.5, one outside 0.5...22 is
    /// clamped; a missing matte key reads as the disparity mask.
    static std::optional<PortraitSettings> readSettings(const std::filesystem::path& file,
                                                        const std::string& formatIdentifier,
                                                        std::string* error = nullptr);
    /// The settings the panel opens with for the asset: its edit's, else the
    /// defaults (4.5; the matte exactly when the photo has no depth), logging
    /// one line when an edit exists but cannot be read.
    static PortraitSettings load(const photos::Asset& asset, bool hasDepth,
                                 const std::string& formatIdentifier);
    static PortraitSettings defaults(bool hasDepth) { return {defaultAperture, !hasDepth}; }
};

} // namespace MediaBrowser
