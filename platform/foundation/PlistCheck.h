#pragma once
// Bounds on what a property list may make, checked on its bytes before the
// plist library builds (or frees) a tree: the library copies a shared object
// at every reference and recurses once per level, so a small hostile file
// could otherwise take gigabytes or the whole stack. Callable from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace foundation::detail {

struct PlistBounds {
    int maxDepth;
    std::size_t maxNodes; // values the parse would make, shared references counted each time
};

/// Bounds for every property list read outside keyed archives.
inline constexpr PlistBounds plistBounds{512, 32768};

/// Checks an XML or binary plist's nesting and size of tree against
/// `bounds`; false with a one-line reason when it goes past them. Bytes that
/// are malformed in other ways are left for the parser to refuse.
bool checkPlistBytes(const std::uint8_t* bytes, std::size_t size, PlistBounds bounds, std::string* error);

} // namespace foundation::detail
