#pragma once
// Normalised image coordinates of the tracker: 0 to 1 across the image's
// width and height, origin at the bottom left (y grows upwards).

#include "platform/foundation/Geometry.h"

namespace vision {

using NormalizedRect = foundation::Rect;

} // namespace vision
