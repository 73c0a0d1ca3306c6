#pragma once
// The result of an edit, handed to AssetChangeRequest::setContentEditingOutput.
// The app writes the rendered JPEG to renderedContentPath (a fresh name in the
// library's editing area) and sets the adjustment data; the change that
// commits it moves the file into the library. Committing without the rendered
// file, or without adjustment data, is refused.

#include "platform/photos/AdjustmentData.h"
#include "platform/photos/ContentEditingInput.h"

#include <filesystem>
#include <optional>
#include <string>

namespace photos {

class ContentEditingOutput {
public:
    explicit ContentEditingOutput(const ContentEditingInput& input);

    const std::string& assetLocalIdentifier() const { return assetLocalIdentifier_; }
    const std::filesystem::path& renderedContentPath() const { return renderedContentPath_; }

    const std::optional<AdjustmentData>& adjustmentData() const { return adjustmentData_; }
    void setAdjustmentData(AdjustmentData data) { adjustmentData_ = std::move(data); }

private:
    std::string assetLocalIdentifier_;
    std::filesystem::path renderedContentPath_;
    std::optional<AdjustmentData> adjustmentData_;
};

} // namespace photos
