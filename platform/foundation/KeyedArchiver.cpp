/*
 * Flattens a value tree into a table of plist nodes and writes it as a binary plist. archivedData
 * creates the outer dictionary and the table inside it; Writer appends a node for each key and
 * value it reaches and returns the node's index as its UID, and the root's UID goes into "$top".
 * The outer dictionary owns the table, so dropping it also frees a half-built archive when a value
 * is refused midway.
 */
#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/KeyedUnarchiver.h"

#include "platform/foundation/KeyedArchiverPlist.h"

#include <memory>

namespace foundation {

namespace {

using detail::PlistPtr;

class Writer {
public:
    explicit Writer(plist_t objects) : objects_(objects) {}

    // The UID of the archived value, or nothing with a reason.
    std::optional<std::uint64_t> add(const Value& value, int depth, std::string* error) {
        // The root is depth 0, so depth 32 still passes and 33 is refused, the same limit
        // ArchiveReader applies.
        if (depth > KeyedUnarchiver::maxDepth) {
            if (error) *error = "nested too deeply";
            return std::nullopt;
        }
        switch (value.type()) {
        case Value::Type::boolean:
            return append(plist_new_bool(*value.ifBool() ? 1 : 0));
        case Value::Type::integer:
            // A negative integer goes in as its 64-bit two's complement: -1 is stored as 2^64 - 1,
            // and the reader's cast to a signed type restores -1.
            return append(plist_new_uint(static_cast<std::uint64_t>(*value.ifInteger())));
        case Value::Type::real:
            return append(plist_new_real(*value.ifReal()));
        case Value::Type::string:
            return append(plist_new_string(value.ifString()->c_str()));
        case Value::Type::dictionary:
            return addDictionary(*value.ifDictionary(), depth, error);
        default:
            if (error) *error = "only dictionaries, strings, numbers and Booleans can be archived";
            return std::nullopt;
        }
    }

private:
    std::uint64_t append(plist_t node) {
        const std::uint64_t uid = plist_array_get_size(objects_);
        plist_array_append_item(objects_, node);
        return uid;
    }

    std::optional<std::uint64_t> addDictionary(const Dictionary& dict, int depth, std::string* error) {
        // The array owns the node from here; it is filled in place.
        plist_t node = plist_new_dict();
        // Taking the slot before the items fixes the numbering: for {"a": true} the dictionary is
        // UID 1, its key 2, the value 3 and the class record 4.
        const std::uint64_t uid = append(node);
        plist_t keys = plist_new_array();
        plist_t values = plist_new_array();
        plist_dict_set_item(node, "NS.keys", keys);
        plist_dict_set_item(node, "NS.objects", values);
        for (const auto& [key, item] : dict) {
            const std::uint64_t keyUid = append(plist_new_string(key.c_str()));
            auto itemUid = add(item, depth + 1, error);
            if (!itemUid) return std::nullopt;
            plist_array_append_item(keys, plist_new_uid(keyUid));
            plist_array_append_item(values, plist_new_uid(*itemUid));
        }
        // The first dictionary to finish its items appends the class record; later ones, enclosing
        // ones included, refer to the same UID.
        if (!dictionaryClass_) {
            plist_t record = plist_new_dict();
            plist_dict_set_item(record, "$classname", plist_new_string("NSDictionary"));
            plist_t classes = plist_new_array();
            plist_array_append_item(classes, plist_new_string("NSDictionary"));
            plist_array_append_item(classes, plist_new_string("NSObject"));
            plist_dict_set_item(record, "$classes", classes);
            dictionaryClass_ = append(record);
        }
        plist_dict_set_item(node, "$class", plist_new_uid(*dictionaryClass_));
        return uid;
    }

    plist_t objects_;
    std::optional<std::uint64_t> dictionaryClass_;
};

} // namespace

std::optional<Data> KeyedArchiver::archivedData(const Value& root, std::string* error) {
    PlistPtr archive(plist_new_dict());
    auto* node = static_cast<plist_t>(archive.get());
    plist_t objects = plist_new_array();
    // Slot 0 is filled up front so no real value gets UID 0, which the reader refuses as a null
    // object.
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_dict_set_item(node, "$objects", objects);

    Writer writer(objects);
    auto rootUid = writer.add(root, 0, error);
    if (!rootUid) return std::nullopt;
    // The count includes "$null", the keys and the class record, so a flat dictionary of n scalars
    // takes 2n + 3 slots: 510 entries fit in 1,024, 511 do not.
    if (plist_array_get_size(objects) > KeyedUnarchiver::maxObjects) {
        if (error) *error = "too many objects";
        return std::nullopt;
    }

    plist_dict_set_item(node, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(node, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(*rootUid));
    plist_dict_set_item(node, "$top", top);

    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &out, &length);
    if (!out) {
        if (error) *error = "cannot write the property list";
        return std::nullopt;
    }
    // The buffer belongs to libplist, so the bytes are copied out before it is freed.
    Data bytes(reinterpret_cast<const std::uint8_t*>(out),
               reinterpret_cast<const std::uint8_t*>(out) + length);
    plist_to_bin_free(out);
    return bytes;
}

} // namespace foundation
