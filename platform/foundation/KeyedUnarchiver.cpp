/*
 * Turns archive bytes back into a Value in stages, each relying on the one before.
 * unarchivedObject bounds the size, has checkPlistBytes walk the raw bytes, and lets libplist
 * parse them only after that; it then checks the outer dictionary and hands the object table to
 * ArchiveReader. The reader follows UIDs from the root, recursing between object() and instance()
 * for dictionaries. The first refusal ends the whole read, and its reason reaches the caller's
 * error string.
 */
#include "platform/foundation/KeyedUnarchiver.h"

#include "platform/foundation/KeyedArchiverPlist.h"
#include "platform/foundation/PlistCheck.h"

#include <cstring>
#include <memory>
#include <vector>

namespace foundation {

namespace {

using detail::PlistPtr;

// Returns false so that a check can end in one expression; functions that return an optional
// follow the call with a comma and std::nullopt.
bool fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

// The pointer from libplist still belongs to the node, so the text is copied, by length rather
// than up to the first zero byte.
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

// Rebuilds one value from the object table. It borrows both the table and the allowed set, which
// must outlive it, and serves a single root: the value count, the path flags and the error are not
// reset between calls.
class ArchiveReader {
public:
    using AllowedClass = KeyedUnarchiver::AllowedClass;

    ArchiveReader(plist_t objects, const std::set<AllowedClass>& allowed)
        : objects_(objects), count_(plist_array_get_size(objects)), allowed_(allowed),
          onPath_(count_, false) {}

    std::optional<Value> object(std::uint64_t uid, int depth) {
        // The range check comes first because the UID indexes onPath_ below and is then narrowed
        // to 32 bits.
        if (uid >= count_) return refuse("UID outside $objects");
        if (uid == 0) return refuse("a null object");
        if (depth > KeyedUnarchiver::maxDepth) return refuse("nested deeper than 32");
        if (onPath_[uid]) return refuse("the archive refers to itself");
        // Counts visits, not distinct objects. In a chain of dictionaries that each name the next
        // one twice, the visits double per level, reaching 2^12 = 4,096 at depth 12 from only a
        // few table slots.
        if (++nodes_ > KeyedUnarchiver::maxNodes) return refuse("over 4096 values");
        plist_t node = plist_array_get_item(objects_, static_cast<std::uint32_t>(uid));
        switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            if (!allows(AllowedClass::string, "NSString")) return std::nullopt;
            // The node type is already known to be a string, so the optional holds a value here.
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
            // Undoes the writer's cast: 2^64 - 1 becomes -1 again.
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
    // Keeps only the first reason. The nullopt_t result converts to whichever optional the caller
    // returns.
    std::nullopt_t refuse(std::string reason) {
        if (error_.empty()) error_ = std::move(reason);
        return std::nullopt;
    }

    bool allows(AllowedClass kind, const std::string& name) {
        if (allowed_.count(kind)) return true;
        refuse("class " + name + " not allowed");
        return false;
    }

    // Follows "$class" to its record and takes the name from "$classname" alone; "$classes" is not
    // read. The record is fetched directly, not through object(), so it adds nothing to the value
    // count and needs no allowed class.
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
        // KeyedArchiver stores strings inline; this branch also accepts a string wrapped in an
        // object of its own.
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
        // Marks this dictionary as open while its items are read. If UID 1 holds a value reference
        // to UID 1, object() finds the flag set and refuses; two entries that both name UID 5
        // pass, because the flag is cleared after the first. Error returns leave it set, which
        // does no harm as they end the read.
        onPath_[uid] = true;
        Dictionary dict;
        for (std::uint32_t i = 0; i < n; ++i) {
            auto keyUid = uidOf(plist_array_get_item(keys, i));
            auto valueUid = uidOf(plist_array_get_item(values, i));
            if (!keyUid || !valueUid) return refuse("a malformed dictionary");
            // Keys go through object() too, so each counts as a value, and a dictionary with
            // entries can be read only if strings are allowed as well.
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
    // One flag per table slot, set for the dictionaries between the root and the current object.
    std::vector<bool> onPath_;
    std::size_t nodes_ = 0;
    std::string error_;
};

} // namespace

std::optional<Value> KeyedUnarchiver::unarchivedObject(const Data& archive,
                                                       const std::set<AllowedClass>& allowed,
                                                       std::string* error) {
    if (archive.size() > maxInputSize) return fail(error, "archive over 64 KiB"), std::nullopt;
    // The size test keeps memcmp inside the data. The header test also keeps XML out, which
    // checkPlistBytes would otherwise accept.
    if (archive.size() < 8 || std::memcmp(archive.data(), "bplist00", 8) != 0)
        return fail(error, "not a binary property list"), std::nullopt;
    // Generous for any real archive: the archive itself is held to maxNodes below.
    if (!detail::checkPlistBytes(archive.data(), archive.size(), {maxDepth, 8 * maxNodes}, error))
        return std::nullopt;

    plist_t raw = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(archive.data()), static_cast<std::uint32_t>(archive.size()),
                   &raw);
    // Owned from here on, so each return below frees the parsed tree; a null pointer means the
    // parse failed.
    PlistPtr root(raw);
    if (!root) return fail(error, "not a valid binary property list"), std::nullopt;
    auto* node = static_cast<plist_t>(root.get());
    if (plist_get_node_type(node) != PLIST_DICT)
        return fail(error, "archive root is not a dictionary"), std::nullopt;

    // A missing or non-string "$archiver" gives an empty optional, which also compares unequal and
    // is refused.
    if (stringOf(plist_dict_get_item(node, "$archiver")) != "NSKeyedArchiver")
        return fail(error, "wrong $archiver"), std::nullopt;
    plist_t version = plist_dict_get_item(node, "$version");
    // Stays 0 when "$version" is missing or not an integer, so the comparison below covers those
    // cases too.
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

    // The reader works on nodes that root still owns.
    ArchiveReader reader(objects, allowed);
    auto value = reader.object(*rootUid, 0);
    if (!value) fail(error, reader.error());
    return value;
}

} // namespace foundation
