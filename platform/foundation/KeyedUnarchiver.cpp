#include "platform/foundation/KeyedUnarchiver.h"

#include "platform/foundation/KeyedArchiverPlist.h"

#include <cstring>
#include <memory>
#include <vector>

namespace foundation {

namespace {

using detail::PlistPtr;

bool fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

// The plist parser copies a shared object each time it is referenced, so the
// object graph is walked here first, with the same limits, before it parses.
class BinaryCheck {
public:
    BinaryCheck(const std::uint8_t* bytes, std::size_t size) : p_(bytes), size_(size) {}

    bool run(std::string* error) {
        constexpr std::size_t headerSize = 8, trailerSize = 32;
        if (size_ < headerSize + 1 + trailerSize || std::memcmp(p_, "bplist00", headerSize) != 0)
            return fail(error, "not a binary property list");
        const std::uint8_t* trailer = p_ + size_ - trailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        count_ = readBE(trailer + 8, 8);
        const std::uint64_t top = readBE(trailer + 16, 8);
        tableOffset_ = readBE(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return fail(error, "bad property list trailer");
        // Every object takes a byte and an offset entry, so the count is bounded by the size.
        if (count_ == 0 || count_ > size_ || top >= count_) return fail(error, "bad property list trailer");
        if (tableOffset_ < headerSize || tableOffset_ > size_ - trailerSize ||
            count_ * offsetSize_ > size_ - trailerSize - tableOffset_)
            return fail(error, "offset table outside the property list");
        offsets_.resize(count_);
        for (std::uint64_t i = 0; i < count_; ++i) {
            offsets_[i] = readBE(p_ + tableOffset_ + i * offsetSize_, offsetSize_);
            if (offsets_[i] < headerSize || offsets_[i] >= tableOffset_)
                return fail(error, "object offset outside the property list");
        }
        onPath_.assign(count_, false);
        return visit(top, 0, error);
    }

private:
    // Values the parser would make at most; generous for any real archive
    // (the archive itself is held to maxNodes later).
    static constexpr std::size_t maxParsedNodes = 8 * KeyedUnarchiver::maxNodes;

    static std::uint64_t readBE(const std::uint8_t* p, unsigned n) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // Length of an object's payload from its marker's low nibble, or the
    // integer that follows it; the position after it in `pos`.
    bool length(std::uint8_t info, std::uint64_t& pos, std::uint64_t& n, std::string* error) {
        if (info != 0x0f) {
            n = info;
            return true;
        }
        if (pos >= tableOffset_) return fail(error, "object outside the property list");
        const std::uint8_t marker = p_[pos++];
        if ((marker & 0xf0) != 0x10 || (marker & 0x0f) > 3) return fail(error, "bad object length");
        const unsigned bytes = 1u << (marker & 0x0f);
        if (bytes > tableOffset_ - pos) return fail(error, "object outside the property list");
        n = readBE(p_ + pos, bytes);
        pos += bytes;
        return true;
    }

    bool fits(std::uint64_t pos, std::uint64_t n, std::uint64_t unit, std::string* error) {
        if (n > (tableOffset_ - pos) / unit) return fail(error, "object outside the property list");
        return true;
    }

    bool visit(std::uint64_t index, int depth, std::string* error) {
        if (depth > KeyedUnarchiver::maxDepth) return fail(error, "nested deeper than 32");
        if (onPath_[index]) return fail(error, "the property list refers to itself");
        if (++nodes_ > maxParsedNodes) return fail(error, "property list expands too far");
        std::uint64_t pos = offsets_[index];
        const std::uint8_t marker = p_[pos++];
        const std::uint8_t type = marker >> 4, info = marker & 0x0f;
        std::uint64_t n = 0;
        switch (type) {
        case 0x0:
            return true;
        case 0x1:
        case 0x2:
            return info <= 3 ? fits(pos, 1u << info, 1, error) : fail(error, "bad number");
        case 0x3:
            return fits(pos, 8, 1, error);
        case 0x4:
        case 0x5:
            return length(info, pos, n, error) && fits(pos, n, 1, error);
        case 0x6:
            return length(info, pos, n, error) && fits(pos, n, 2, error);
        case 0x8:
            return fits(pos, info + 1u, 1, error);
        case 0xa:
        case 0xc:
        case 0xd: {
            if (!length(info, pos, n, error)) return false;
            const std::uint64_t refs = type == 0xd ? 2 * n : n;
            if (type == 0xd && n > tableOffset_) return fail(error, "object outside the property list");
            if (!fits(pos, refs, refSize_, error)) return false;
            onPath_[index] = true;
            for (std::uint64_t i = 0; i < refs; ++i) {
                const std::uint64_t ref = readBE(p_ + pos + i * refSize_, refSize_);
                if (ref >= count_) return fail(error, "object reference outside the property list");
                if (!visit(ref, depth + 1, error)) return false;
            }
            onPath_[index] = false;
            return true;
        }
        default:
            return fail(error, "unknown object type in the property list");
        }
    }

    const std::uint8_t* p_;
    std::size_t size_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    std::uint64_t count_ = 0, tableOffset_ = 0;
    std::vector<std::uint64_t> offsets_;
    std::vector<bool> onPath_;
    std::size_t nodes_ = 0;
};

std::optional<std::string> stringOf(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* s = plist_get_string_ptr(node, &length);
    return std::string(s ? s : "", s ? length : 0);
}

std::optional<std::uint64_t> uidOf(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_UID) return std::nullopt;
    std::uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

class ArchiveReader {
public:
    using AllowedClass = KeyedUnarchiver::AllowedClass;

    ArchiveReader(plist_t objects, const std::set<AllowedClass>& allowed)
        : objects_(objects), count_(plist_array_get_size(objects)), allowed_(allowed),
          onPath_(count_, false) {}

    std::optional<Value> object(std::uint64_t uid, int depth) {
        if (uid >= count_) return refuse("UID outside $objects");
        if (uid == 0) return refuse("a null object");
        if (depth > KeyedUnarchiver::maxDepth) return refuse("nested deeper than 32");
        if (onPath_[uid]) return refuse("the archive refers to itself");
        if (++nodes_ > KeyedUnarchiver::maxNodes) return refuse("over 4096 values");
        plist_t node = plist_array_get_item(objects_, static_cast<std::uint32_t>(uid));
        switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            if (!allows(AllowedClass::string, "NSString")) return std::nullopt;
            return Value(*stringOf(node));
        case PLIST_BOOLEAN: {
            if (!allows(AllowedClass::number, "NSNumber")) return std::nullopt;
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            if (!allows(AllowedClass::number, "NSNumber")) return std::nullopt;
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
        }
        case PLIST_REAL: {
            if (!allows(AllowedClass::number, "NSNumber")) return std::nullopt;
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_DICT:
            return instance(uid, node, depth);
        default:
            return refuse("a value of a type archives do not hold");
        }
    }

    const std::string& error() const { return error_; }

private:
    std::nullopt_t refuse(std::string reason) {
        if (error_.empty()) error_ = std::move(reason);
        return std::nullopt;
    }

    bool allows(AllowedClass kind, const std::string& name) {
        if (allowed_.count(kind)) return true;
        refuse("class " + name + " not allowed");
        return false;
    }

    std::optional<std::string> className(plist_t instance) {
        auto classUid = uidOf(plist_dict_get_item(instance, "$class"));
        if (!classUid) return refuse("an object without a class"), std::nullopt;
        if (*classUid >= count_) return refuse("UID outside $objects"), std::nullopt;
        plist_t record = plist_array_get_item(objects_, static_cast<std::uint32_t>(*classUid));
        auto name = plist_get_node_type(record) == PLIST_DICT
                        ? stringOf(plist_dict_get_item(record, "$classname"))
                        : std::nullopt;
        if (!name) return refuse("a malformed class record"), std::nullopt;
        return name;
    }

    std::optional<Value> instance(std::uint64_t uid, plist_t node, int depth) {
        auto name = className(node);
        if (!name) return std::nullopt;
        if (*name == "NSString" || *name == "NSMutableString") {
            if (!allows(AllowedClass::string, *name)) return std::nullopt;
            auto s = stringOf(plist_dict_get_item(node, "NS.string"));
            if (!s) return refuse("a malformed string");
            return Value(*s);
        }
        if (*name != "NSDictionary" && *name != "NSMutableDictionary")
            return refuse("class " + *name + " not allowed");
        if (!allows(AllowedClass::dictionary, *name)) return std::nullopt;
        plist_t keys = plist_dict_get_item(node, "NS.keys");
        plist_t values = plist_dict_get_item(node, "NS.objects");
        if (!keys || !values || plist_get_node_type(keys) != PLIST_ARRAY ||
            plist_get_node_type(values) != PLIST_ARRAY)
            return refuse("a malformed dictionary");
        const std::uint32_t n = plist_array_get_size(keys);
        if (plist_array_get_size(values) != n) return refuse("key and value counts differ");
        onPath_[uid] = true;
        Dictionary dict;
        for (std::uint32_t i = 0; i < n; ++i) {
            auto keyUid = uidOf(plist_array_get_item(keys, i));
            auto valueUid = uidOf(plist_array_get_item(values, i));
            if (!keyUid || !valueUid) return refuse("a malformed dictionary");
            auto key = object(*keyUid, depth + 1);
            if (!key) return std::nullopt;
            if (!key->ifString()) return refuse("a non-string key");
            auto value = object(*valueUid, depth + 1);
            if (!value) return std::nullopt;
            dict[*key->ifString()] = std::move(*value);
        }
        onPath_[uid] = false;
        return Value(std::move(dict));
    }

    plist_t objects_;
    std::uint64_t count_;
    const std::set<AllowedClass>& allowed_;
    std::vector<bool> onPath_;
    std::size_t nodes_ = 0;
    std::string error_;
};

} // namespace

std::optional<Value> KeyedUnarchiver::unarchivedObject(const Data& archive,
                                                       const std::set<AllowedClass>& allowed,
                                                       std::string* error) {
    if (archive.size() > maxInputSize) return fail(error, "archive over 64 KiB"), std::nullopt;
    if (!BinaryCheck(archive.data(), archive.size()).run(error)) return std::nullopt;

    plist_t raw = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(archive.data()), static_cast<std::uint32_t>(archive.size()),
                   &raw);
    PlistPtr root(raw);
    if (!root) return fail(error, "not a valid binary property list"), std::nullopt;
    auto* node = static_cast<plist_t>(root.get());
    if (plist_get_node_type(node) != PLIST_DICT)
        return fail(error, "archive root is not a dictionary"), std::nullopt;

    if (stringOf(plist_dict_get_item(node, "$archiver")) != "NSKeyedArchiver")
        return fail(error, "wrong $archiver"), std::nullopt;
    plist_t version = plist_dict_get_item(node, "$version");
    std::uint64_t v = 0;
    if (version && plist_get_node_type(version) == PLIST_UINT) plist_get_uint_val(version, &v);
    if (v != 100000) return fail(error, "wrong $version"), std::nullopt;
    plist_t top = plist_dict_get_item(node, "$top");
    auto rootUid = top && plist_get_node_type(top) == PLIST_DICT ? uidOf(plist_dict_get_item(top, "root"))
                                                                 : std::nullopt;
    if (!rootUid) return fail(error, "wrong $top"), std::nullopt;
    plist_t objects = plist_dict_get_item(node, "$objects");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || plist_array_get_size(objects) == 0)
        return fail(error, "no $objects"), std::nullopt;
    if (plist_array_get_size(objects) > maxObjects) return fail(error, "over 1024 objects"), std::nullopt;

    ArchiveReader reader(objects, allowed);
    auto value = reader.object(*rootUid, 0);
    if (!value) fail(error, reader.error());
    return value;
}

} // namespace foundation
