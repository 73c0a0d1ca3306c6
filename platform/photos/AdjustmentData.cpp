/*
 * Turns adjustment data into an XML property list and back. Both directions share the three keys
 * below, so renaming one would make edits stored earlier unreadable. Decoding checks the container
 * first, then each entry, and stops at the first failure.
 */
#include "platform/photos/AdjustmentData.h"

#include "platform/foundation/PropertyList.h"

namespace photos {

namespace {
constexpr const char* identifierKey = "adjustmentFormatIdentifier";
constexpr const char* versionKey = "adjustmentFormatVersion";
constexpr const char* dataKey = "adjustmentData";
} // namespace

std::vector<std::uint8_t> AdjustmentData::encoded() const {
    foundation::Dictionary root;
    root[identifierKey] = foundation::Value(formatIdentifier);
    root[versionKey] = foundation::Value(formatVersion);
    root[dataKey] = foundation::Value(foundation::Data(data));
    return foundation::writePlist(foundation::Value(std::move(root)), foundation::PlistFormat::xml);
}

std::optional<AdjustmentData> AdjustmentData::decode(const std::vector<std::uint8_t>& bytes,
                                                     std::string* error) {
    // Writes the reason only if the caller asked for one; on success the caller's string is left
    // untouched.
    auto fail = [&](const char* why) -> std::optional<AdjustmentData> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::string parseError;
    auto root = foundation::parsePlist(bytes, &parseError);
    if (!root) {
        if (error) *error = "not a property list: " + parseError;
        return std::nullopt;
    }
    // These point into root, so root must outlive them; the result takes copies of the values.
    const foundation::Value* identifier = root->find(identifierKey);
    const foundation::Value* version = root->find(versionKey);
    const foundation::Value* payload = root->find(dataKey);
    if (!root->ifDictionary()) return fail("the property list is not a dictionary");
    // The null test comes first because a missing key has no value to ask for its type. An entry
    // of the wrong type is refused with the same message as a missing one.
    if (!identifier || !identifier->ifString()) return fail("no adjustmentFormatIdentifier string");
    if (!version || !version->ifString()) return fail("no adjustmentFormatVersion string");
    if (!payload || !payload->ifData()) return fail("no adjustmentData data");
    return AdjustmentData{*identifier->ifString(), *version->ifString(), *payload->ifData()};
}

} // namespace photos
