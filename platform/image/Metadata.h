#pragma once
// XMP metadata through Exiv2: namespaces, tags and paths such as
// "depthData:IntrinsicMatrixReferenceWidth". A value type: copies are
// independent (a "mutable copy" is a plain copy).

#include "platform/foundation/PropertyList.h"
#include "platform/image/MetadataTag.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace image {

struct MetadataStorage;

class Metadata {
public:
    Metadata();
    Metadata(const Metadata& other);
    Metadata(Metadata&& other) noexcept;
    Metadata& operator=(const Metadata& other);
    Metadata& operator=(Metadata&& other) noexcept;
    ~Metadata();

    /// Parses an XMP packet (with or without the packet wrapper). Namespaces
    /// found in the packet are registered.
    static std::optional<Metadata> fromXMPData(const foundation::Data& xmp, std::string* error = nullptr);
    /// The serialised packet; empty when there are no tags.
    foundation::Data xmpData() const;

    /// Makes `prefix` stand for `uri`. Prefixes are shared by the whole process:
    /// registering a prefix already bound to another namespace fails.
    bool registerNamespace(const std::string& uri, const std::string& prefix, std::string* error = nullptr);
    std::optional<std::string> namespaceForPrefix(const std::string& prefix) const;

    /// Paths are "prefix:name", optionally followed by "[n]" (1-based array
    /// item) or "/prefix:field" (structure field), as in XMP itself.
    /// Sets a simple value (string, number, Boolean) at `path`.
    bool setValueWithPath(const std::string& path, const foundation::Value& value,
                          std::string* error = nullptr);
    /// The simple value at `path` as text.
    std::optional<std::string> stringValueWithPath(const std::string& path) const;
    bool setTagWithPath(const std::string& path, const MetadataTag& tag, std::string* error = nullptr);
    std::optional<MetadataTag> tagWithPath(const std::string& path) const;
    bool removeTagWithPath(const std::string& path);
    /// The top-level tags, in their stored order.
    std::vector<MetadataTag> tags() const;
    bool isEmpty() const;

private:
    std::unique_ptr<MetadataStorage> storage_;
    friend struct MetadataAccess;
};

} // namespace image
