#pragma once
// One-time set-up of Exiv2: quiet logging and a thread-safe XMP toolkit.

#include <mutex>

namespace image::internal {

void initializeExiv2();

/// Held around every use of Exiv2's XMP toolkit (parsing, serialising,
/// namespace registration), which keeps process-wide state.
std::recursive_mutex& xmpToolkitMutex();

} // namespace image::internal
