#pragma once
// Why a request could not be performed.

#include <string>

namespace vision {

enum class VisionErrorCode {
    invalidImage = 1,    ///< no image, or a pixel format the tracker does not read
    invalidArgument = 2, ///< no input observation, or its box is empty or outside the image
    tooManyTrackers = 3, ///< the handler already follows as many objects as it can
    internalError = 4,
};

struct VisionError {
    VisionErrorCode code = VisionErrorCode::internalError;
    std::string description;
};

/// "Error Domain=vision Code=<n> \"<description>\"", for logs.
std::string toString(const VisionError& error);

} // namespace vision
