#pragma once
// One XMP property: namespace, prefix, name, kind and value.

#include "platform/foundation/PropertyList.h"

#include <optional>
#include <string>

namespace image {

enum class MetadataType {
    string = 1,         ///< a simple text (numbers and Booleans are written as text)
    arrayUnordered = 2, ///< rdf:Bag of texts
    arrayOrdered = 3,   ///< rdf:Seq of texts
    alternateArray = 4, ///< rdf:Alt of texts
    alternateText = 5,  ///< language alternatives; the value is the default-language text
    structure = 6,      ///< fields "prefix:name" to texts
};

class MetadataTag {
public:
    /// A string, number or Boolean for `string` and `alternateText`; an array for
    /// the array kinds; a dictionary of "prefix:field" to simple values for
    /// `structure`. Nothing when the value does not suit the kind or a name is empty.
    static std::optional<MetadataTag> create(std::string namespaceURI, std::string prefix, std::string name,
                                             MetadataType type, foundation::Value value);

    const std::string& namespaceURI() const { return namespaceURI_; }
    const std::string& prefix() const { return prefix_; }
    const std::string& name() const { return name_; }
    MetadataType type() const { return type_; }
    const foundation::Value& value() const { return value_; }
    /// "prefix:name".
    std::string path() const { return prefix_ + ":" + name_; }

    bool operator==(const MetadataTag&) const = default;

private:
    MetadataTag() = default;
    std::string namespaceURI_;
    std::string prefix_;
    std::string name_;
    MetadataType type_ = MetadataType::string;
    foundation::Value value_;
};

} // namespace image
