/*
 * Holds an image's XMP properties as a copyable value on top of Exiv2. Callers name a property by
 * a path such as "tiff:Make", which is turned into an Exiv2 key and compared with the stored
 * entries one by one. A prefix must be registered before a path can use it, and that registry
 * belongs to Exiv2 and is shared by all Metadata values. Structures are stored flat, as a parent
 * entry plus one entry per field, so writing, removing and listing treat parent and children
 * together. Parsing, serialising and registering hold the toolkit mutex, and exceptions caught
 * there become an error or an empty result.
 */
#include "platform/image/Metadata.h"

#include "platform/image/internal/Exiv2Support.h"

#include <exiv2/exiv2.hpp>

#include <charconv>
#include <map>

namespace image {

// Held by pointer: copying a Metadata copies this whole, while moving hands it over.
struct MetadataStorage {
    Exiv2::XmpData xmp;
};

namespace {

// 16 MiB; a packet of exactly this size is still accepted.
constexpr std::size_t kMaxPacketSize = 16 * 1024 * 1024;

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Exiv2 throws for a prefix it does not know, so both an exception and an empty answer mean
// unregistered. No lock is taken here, which lets registerNamespace call this while it holds the
// toolkit mutex.
std::optional<std::string> registeredNamespace(const std::string& prefix) {
    try {
        std::string ns = Exiv2::XmpProperties::ns(prefix);
        if (ns.empty()) return std::nullopt;
        return ns;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "prefix:Name..." to Exiv2's "Xmp.prefix.Name...".
std::optional<std::string> keyForPath(const std::string& path, std::string* prefixOut = nullptr) {
    // Only the first colon separates the prefix. "tiff:Make" becomes "Xmp.tiff.Make", and
    // "exif:Flash/exif:Fired" becomes "Xmp.exif.Flash/exif:Fired", its second colon kept as part
    // of the field name.
    const auto colon = path.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= path.size()) return std::nullopt;
    const std::string prefix = path.substr(0, colon);
    // A dot separates the parts of an Exiv2 key, and slashes and brackets mark fields and array
    // items, so none of them may appear in a prefix.
    if (prefix.find_first_of("./[] ") != std::string::npos || !registeredNamespace(prefix))
        return std::nullopt;
    if (prefixOut) *prefixOut = prefix;
    return "Xmp." + prefix + "." + path.substr(colon + 1);
}

// Arrays, dictionaries and other kinds without a simple text form give an empty string.
std::string textOf(const foundation::Value& v) {
    if (const std::string* s = v.ifString()) return *s;
    if (const bool* b = v.ifBool()) return *b ? "True" : "False";
    if (const std::int64_t* i = v.ifInteger()) return std::to_string(*i);
    if (const double* d = v.ifReal()) {
        // std::to_chars writes the shortest text that reads back as the same number, whatever the
        // locale: 0.1 gives "0.1". That never comes near 64 characters for a double.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, r.ptr);
    }
    return {};
}

Exiv2::XmpData::iterator findKey(Exiv2::XmpData& xmp, const std::string& key) {
    for (auto it = xmp.begin(); it != xmp.end(); ++it)
        if (it->key() == key) return it;
    return xmp.end();
}

// Children are recognised by the "/" or "[" that follows the key. A bare prefix test would also
// erase unrelated names: removing "Xmp.tiff.Make" would take "Xmp.tiff.MakeX" with it.
void eraseKeyAndChildren(Exiv2::XmpData& xmp, const std::string& key) {
    for (auto it = xmp.begin(); it != xmp.end();) {
        const std::string k = it->key();
        if (k == key || k.rfind(key + "/", 0) == 0 || k.rfind(key + "[", 0) == 0)
            it = xmp.erase(it);
        else
            ++it;
    }
}

// Alternate text is told apart by its type id before the array kinds are looked at, because its
// class is an XmpValue as well. A value that matches no other kind counts as a string.
MetadataType typeOf(const Exiv2::Xmpdatum& d) {
    const Exiv2::Value& v = d.value();
    if (v.typeId() == Exiv2::langAlt) return MetadataType::alternateText;
    if (const auto* a = dynamic_cast<const Exiv2::XmpValue*>(&v)) {
        switch (a->xmpArrayType()) {
        case Exiv2::XmpValue::xaSeq:
            return MetadataType::arrayOrdered;
        case Exiv2::XmpValue::xaBag:
            return MetadataType::arrayUnordered;
        case Exiv2::XmpValue::xaAlt:
            return MetadataType::alternateArray;
        default:
            break;
        }
        if (a->xmpStruct() == Exiv2::XmpValue::xsStruct) return MetadataType::structure;
    }
    return MetadataType::string;
}

std::optional<MetadataTag> tagFromDatum(const Exiv2::XmpData& xmp, const Exiv2::Xmpdatum& d) {
    const std::string prefix = d.groupName();
    const std::string name = d.tagName();
    const std::string ns = registeredNamespace(prefix).value_or("");
    const MetadataType type = typeOf(d);
    foundation::Value value;
    switch (type) {
    case MetadataType::string:
        value = foundation::Value(d.value().toString());
        break;
    case MetadataType::alternateText: {
        const auto* lang = dynamic_cast<const Exiv2::LangAltValue*>(&d.value());
        std::string text;
        if (lang) {
            // The default language is preferred; without it the first entry in the map's order is
            // used, and an empty map gives empty text.
            auto it = lang->value_.find("x-default");
            text = it != lang->value_.end() ? it->second
                                            : (lang->value_.empty() ? "" : lang->value_.begin()->second);
        }
        value = foundation::Value(text);
        break;
    }
    case MetadataType::arrayOrdered:
    case MetadataType::arrayUnordered:
    case MetadataType::alternateArray: {
        foundation::Array items;
        for (long i = 0; i < d.count(); ++i)
            items.emplace_back(d.value().toString(i));
        value = foundation::Value(std::move(items));
        break;
    }
    case MetadataType::structure: {
        foundation::Dictionary fields;
        // Fields are found by scanning all entries for keys below this one. For "Xmp.exif.Flash"
        // the entry "Xmp.exif.Flash/exif:Fired" gives the field "exif:Fired"; a key with another
        // slash after that belongs to a deeper level and is skipped.
        const std::string base = d.key() + "/";
        for (const auto& f : xmp) {
            const std::string k = f.key();
            if (k.rfind(base, 0) == 0 && k.find('/', base.size()) == std::string::npos)
                fields[k.substr(base.size())] = foundation::Value(f.value().toString());
        }
        value = foundation::Value(std::move(fields));
        break;
    }
    }
    // When the prefix is not registered, the prefix itself stands in for the namespace URI.
    return MetadataTag::create(ns.empty() ? prefix : ns, prefix, name, type, std::move(value));
}

} // namespace

Metadata::Metadata() : storage_(std::make_unique<MetadataStorage>()) {
    internal::initializeExiv2();
}
Metadata::Metadata(const Metadata& other) : storage_(std::make_unique<MetadataStorage>(*other.storage_)) {}
// A moved-from value is left empty, never without storage.
Metadata::Metadata(Metadata&& other) noexcept : storage_(std::move(other.storage_)) {
    other.storage_.reset(new (std::nothrow) MetadataStorage);
}
Metadata& Metadata::operator=(const Metadata& other) {
    // The copy is complete before the old storage is released, so if it throws, this value is
    // unchanged.
    if (this != &other) storage_ = std::make_unique<MetadataStorage>(*other.storage_);
    return *this;
}
Metadata& Metadata::operator=(Metadata&& other) noexcept {
    // Without this check, moving a value into itself would leave it with the fresh empty storage.
    if (this != &other) {
        storage_ = std::move(other.storage_);
        other.storage_.reset(new (std::nothrow) MetadataStorage);
    }
    return *this;
}
Metadata::~Metadata() = default;

// The size is checked before the packet is copied into a string. An exception or a non-zero result
// from the parser gives no Metadata at all, even if some properties had been read.
std::optional<Metadata> Metadata::fromXMPData(const foundation::Data& xmp, std::string* error) {
    internal::initializeExiv2();
    if (xmp.empty() || xmp.size() > kMaxPacketSize) {
        fail(error, "empty or oversized XMP packet");
        return std::nullopt;
    }
    Metadata m;
    std::lock_guard lock(internal::xmpToolkitMutex());
    try {
        std::string packet(xmp.begin(), xmp.end());
        // Some writers end the packet with a terminating zero byte.
        while (!packet.empty() && packet.back() == '\0')
            packet.pop_back();
        if (Exiv2::XmpParser::decode(m.storage_->xmp, packet) != 0) {
            fail(error, "unreadable XMP packet");
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        fail(error, std::string("unreadable XMP packet: ") + e.what());
        return std::nullopt;
    }
    return m;
}

// An empty result stands both for no properties and for a failed serialisation; the caller is not
// told which.
foundation::Data Metadata::xmpData() const {
    if (storage_->xmp.empty()) return {};
    std::string packet;
    std::lock_guard lock(internal::xmpToolkitMutex());
    try {
        if (Exiv2::XmpParser::encode(packet, storage_->xmp, Exiv2::XmpParser::useCompactFormat) != 0)
            return {};
    } catch (const std::exception&) {
        return {};
    }
    return foundation::Data(packet.begin(), packet.end());
}

bool Metadata::registerNamespace(const std::string& uri, const std::string& prefix, std::string* error) {
    // A colon is refused because keyForPath splits a path at its first one.
    if (uri.empty() || prefix.empty() || prefix.find_first_of(".:/[] ") != std::string::npos)
        return fail(error, "invalid namespace or prefix");
    // Held over both the lookups and the registration, so that two threads here cannot both find
    // the same prefix free.
    std::lock_guard lock(internal::xmpToolkitMutex());
    // Registering the same pair again succeeds and changes nothing. A prefix is never moved to
    // another URI, nor a URI given a second prefix.
    if (auto existing = registeredNamespace(prefix)) {
        if (*existing == uri) return true;
        return fail(error, "prefix \"" + prefix + "\" already stands for " + *existing);
    }
    try {
        const std::string otherPrefix = Exiv2::XmpProperties::prefix(uri);
        if (!otherPrefix.empty())
            return fail(error, "namespace " + uri + " already has the prefix \"" + otherPrefix + "\"");
        Exiv2::XmpProperties::registerNs(uri, prefix);
    } catch (const std::exception& e) {
        return fail(error, std::string("cannot register namespace: ") + e.what());
    }
    return true;
}

// Answers from Exiv2's registry, not from the properties held here, so an empty value can answer
// too.
std::optional<std::string> Metadata::namespaceForPrefix(const std::string& prefix) const {
    return registeredNamespace(prefix);
}

bool Metadata::setValueWithPath(const std::string& path, const foundation::Value& value, std::string* error) {
    auto key = keyForPath(path);
    if (!key) return fail(error, "invalid path or unregistered prefix: " + path);
    // Arrays and dictionaries are turned away because textOf would make them empty text;
    // setTagWithPath takes those.
    if (!(value.ifString() || value.isNumber()))
        return fail(error, "only simple values can be set at a path");
    try {
        // Exiv2 clones the value it is handed, so a local one is enough both for replacing and for
        // adding.
        Exiv2::XmpTextValue v(textOf(value));
        auto it = findKey(storage_->xmp, *key);
        if (it != storage_->xmp.end())
            it->setValue(&v);
        else
            storage_->xmp.add(Exiv2::XmpKey(*key), &v);
    } catch (const std::exception& e) {
        return fail(error, std::string("cannot set ") + path + ": " + e.what());
    }
    return true;
}

// Returns Exiv2's own text form. For alternate text that includes the language marker, which
// tagWithPath leaves out.
std::optional<std::string> Metadata::stringValueWithPath(const std::string& path) const {
    auto key = keyForPath(path);
    if (!key) return std::nullopt;
    for (const auto& d : storage_->xmp)
        if (d.key() == *key) return d.value().toString();
    return std::nullopt;
}

bool Metadata::setTagWithPath(const std::string& path, const MetadataTag& tag, std::string* error) {
    // Must come before keyForPath, which rejects a prefix that is not registered yet. The
    // registration remains even if a later step fails.
    if (!registerNamespace(tag.namespaceURI(), tag.prefix(), error)) return false;
    auto key = keyForPath(path);
    if (!key) return fail(error, "invalid path or unregistered prefix: " + path);
    try {
        // Adding to XmpData does not replace an existing entry, and fields of an earlier structure
        // would otherwise remain beside the new value.
        eraseKeyAndChildren(storage_->xmp, *key);
        const foundation::Value& value = tag.value();
        switch (tag.type()) {
        case MetadataType::string: {
            Exiv2::XmpTextValue v(textOf(value));
            storage_->xmp.add(Exiv2::XmpKey(*key), &v);
            break;
        }
        case MetadataType::alternateText: {
            Exiv2::LangAltValue v;
            // Exiv2 reads the language up to the first space and takes the rest as text, so a text
            // that itself begins with "lang=" is kept as text.
            v.read("lang=x-default " + textOf(value));
            storage_->xmp.add(Exiv2::XmpKey(*key), &v);
            break;
        }
        case MetadataType::arrayOrdered:
        case MetadataType::arrayUnordered:
        case MetadataType::alternateArray: {
            const Exiv2::TypeId t =
                tag.type() == MetadataType::arrayOrdered
                    ? Exiv2::xmpSeq
                    : (tag.type() == MetadataType::arrayUnordered ? Exiv2::xmpBag : Exiv2::xmpAlt);
            Exiv2::XmpArrayValue v(t);
            // Each read appends one item, so the array keeps the order of the value. The tag's
            // type and value must agree here, as they must for the structure below.
            for (const auto& item : *value.ifArray())
                v.read(textOf(item));
            storage_->xmp.add(Exiv2::XmpKey(*key), &v);
            break;
        }
        case MetadataType::structure: {
            Exiv2::XmpTextValue parent;
            // The parent carries no text, only the mark that it is a structure; its fields follow
            // under keys such as "Xmp.exif.Flash/exif:Fired". Field names therefore need their own
            // prefix, the form in which tagFromDatum returns them.
            parent.setXmpStruct();
            storage_->xmp.add(Exiv2::XmpKey(*key), &parent);
            for (const auto& [field, item] : *value.ifDictionary()) {
                Exiv2::XmpTextValue v(textOf(item));
                storage_->xmp.add(Exiv2::XmpKey(*key + "/" + field), &v);
            }
            break;
        }
        }
    } catch (const std::exception& e) {
        return fail(error, std::string("cannot set ") + path + ": " + e.what());
    }
    return true;
}

std::optional<MetadataTag> Metadata::tagWithPath(const std::string& path) const {
    auto key = keyForPath(path);
    if (!key) return std::nullopt;
    try {
        for (const auto& d : storage_->xmp)
            if (d.key() == *key) return tagFromDatum(storage_->xmp, d);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool Metadata::removeTagWithPath(const std::string& path) {
    auto key = keyForPath(path);
    // The lookup decides the result, since the erasing step does not tell whether it found
    // anything.
    if (!key || findKey(storage_->xmp, *key) == storage_->xmp.end()) return false;
    eraseKeyAndChildren(storage_->xmp, *key);
    return true;
}

std::vector<MetadataTag> Metadata::tags() const {
    std::vector<MetadataTag> result;
    try {
        for (const auto& d : storage_->xmp) {
            const std::string name = d.tagName();
            // Fields and array items have entries of their own but are not tags of their own;
            // tagFromDatum gathers a structure's direct fields into the parent's value.
            if (name.find('/') != std::string::npos || name.find('[') != std::string::npos) continue;
            if (auto t = tagFromDatum(storage_->xmp, d)) result.push_back(std::move(*t));
        }
    } catch (const std::exception&) {
    }
    // If an exception ends the loop early, the tags collected up to then are still returned.
    return result;
}

bool Metadata::isEmpty() const {
    return storage_->xmp.empty();
}

} // namespace image
