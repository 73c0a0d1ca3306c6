/*
 * Builds tags whose value is known to suit their kind. The default constructor is private, so
 * create() is where a tag gets its contents, and code that reads a tag can rely on the shape of
 * its value.
 */
#include "platform/image/MetadataTag.h"

namespace image {

namespace {

// Numbers pass along with strings because they are written as text in the end.
bool isSimple(const foundation::Value& v) {
    return v.ifString() || v.isNumber();
}

} // namespace

std::optional<MetadataTag> MetadataTag::create(std::string namespaceURI, std::string prefix, std::string name,
                                               MetadataType type, foundation::Value value) {
    if (namespaceURI.empty() || prefix.empty() || name.empty()) return std::nullopt;
    switch (type) {
    case MetadataType::string:
    case MetadataType::alternateText:
        if (!isSimple(value)) return std::nullopt;
        break;
    case MetadataType::arrayUnordered:
    case MetadataType::arrayOrdered:
    case MetadataType::alternateArray:
        if (!value.ifArray()) return std::nullopt;
        // An empty array passes, since there is no item to refuse.
        for (const auto& item : *value.ifArray())
            if (!isSimple(item)) return std::nullopt;
        break;
    case MetadataType::structure:
        if (!value.ifDictionary()) return std::nullopt;
        // Each key must carry its own prefix: "a:b" is accepted, "b" is refused.
        for (const auto& [field, item] : *value.ifDictionary())
            if (field.find(':') == std::string::npos || !isSimple(item)) return std::nullopt;
        break;
    }
    MetadataTag tag;
    tag.namespaceURI_ = std::move(namespaceURI);
    tag.prefix_ = std::move(prefix);
    tag.name_ = std::move(name);
    tag.type_ = type;
    tag.value_ = std::move(value);
    return tag;
}

} // namespace image
