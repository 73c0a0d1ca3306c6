#pragma once
// Reads keyed archives (see KeyedArchiver.h) that may come from anywhere: the
// input is checked before and while it is read, so a hostile archive gives a
// one-line reason, never a crash, a hang or a large allocation.
//
// Refused: input over 64 KiB; anything but a binary plist, or one whose
// trailer, offset table or object references point outside it; over 1,024
// objects; a UID outside "$objects"; a cycle; nesting deeper than 32; over
// 4,096 values produced (a shared reference counts each time it is reached);
// a class not allowed; a non-string key; key and value counts that differ;
// a wrong "$archiver", "$version" or "$top".
//
// Pure functions; callable from any thread.

#include "platform/foundation/PropertyList.h"

#include <optional>
#include <set>
#include <string>

namespace foundation {

class KeyedUnarchiver {
public:
    /// What an archive may hold. Booleans and reals arrive as numbers.
    enum class AllowedClass { dictionary, string, number };

    static constexpr std::size_t maxInputSize = 64 * 1024;
    static constexpr std::size_t maxObjects = 1024;
    static constexpr int maxDepth = 32;
    static constexpr std::size_t maxNodes = 4096;

    /// The root object; nothing, with a one-line reason in `error`, when the
    /// archive is refused.
    static std::optional<Value> unarchivedObject(const Data& archive, const std::set<AllowedClass>& allowed,
                                                 std::string* error = nullptr);
};

} // namespace foundation
