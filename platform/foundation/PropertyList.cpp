/*
 * Turns property-list bytes into Value trees and back through libplist. Reading tests the raw size
 * and bounds first, lets the library build its own tree, then copies that tree recursively into a
 * Value and frees it, so nothing returned points into library memory. Writing builds a library
 * tree from the Value, serialises it and copies the output into a vector. The unique_ptr wrappers
 * free the root tree on every exit.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/PlistCheck.h"

#include <plist/plist.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace foundation {

namespace {

// 2001-01-01T00:00:00Z in Unix time.
constexpr double referenceDateUnixTime = 978307200.0;

// Shared with the byte check in parsePlist, so changing plistBounds moves both limits together.
// The root is depth 0, so a value at depth 512 is still accepted and one at 513 is refused.
constexpr int maxDepth = detail::plistBounds.maxDepth;

// Freeing the root frees all the nodes below it, so only a root may be held this way; a child node
// would be freed twice.
struct PlistDeleter {
    void operator()(void* node) const {
        if (node) plist_free(static_cast<plist_t>(node));
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct MallocDeleter {
    void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, MallocDeleter>;

// Copies one node and everything below it. A failure anywhere gives up the whole tree, since each
// container returns as soon as one child fails. The node stays owned by the caller.
std::optional<Value> fromNode(plist_t node, int depth, std::string* error) {
    if (!node) {
        if (error) *error = "missing value";
        return std::nullopt;
    }
    if (depth > maxDepth) {
        if (error) *error = "nested too deeply";
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        // The library keeps every integer as 64 raw bits; signed values come
        // back as their two's complement.
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // The bits are reinterpreted, not range-checked: 0xFFFFFFFFFFFFFFFF becomes -1.
        return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        std::uint64_t length = 0;
        const char* p = plist_get_string_ptr(node, &length);
        // The explicit length keeps any NUL bytes inside the text; a null pointer gives an empty
        // string.
        return Value(std::string(p ? p : "", p ? length : 0));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
        return Value(Data(bytes, bytes + (p ? length : 0)));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Both sides count from 2001, so no epoch shift is needed. Seconds -2 with 750000
        // microseconds give -1.25.
        return Value(Date{static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
    }
    case PLIST_UID: {
        // Archive references read as their dictionary form.
        std::uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return Value(Dictionary{{"CF$UID", Value(static_cast<unsigned long>(uid))}});
    }
    case PLIST_ARRAY: {
        Array array;
        const std::uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), depth + 1, error);
            if (!item) return std::nullopt;
            array.push_back(std::move(*item));
        }
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // The iterator is allocated by the library and must be released with free on both ways out
        // of the loop below.
        if (!it) return Value(std::move(dict));
        for (;;) {
            char* rawKey = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &rawKey, &item);
            // The key is a copy this code must free, while the item still belongs to the tree. A
            // null key marks the end of the dictionary.
            CString key(rawKey);
            if (!key) break;
            auto v = fromNode(item, depth + 1, error);
            if (!v) {
                std::free(it);
                // Only the innermost key is named. If key "b" inside key "a" fails, the inner call
                // adds " under key "b"", and the outer one finds " under " and leaves the text
                // alone.
                if (error && error->find(" under ") == std::string::npos)
                    *error += std::string(" under key \"") + key.get() + "\"";
                return std::nullopt;
            }
            // A repeated key replaces the earlier value.
            dict[key.get()] = std::move(*v);
        }
        std::free(it);
        return Value(std::move(dict));
    }
    case PLIST_NONE:
    default:
        if (error) *error = "value of an unknown type";
        return std::nullopt;
    }
}

// Nulls have no plist form: inside containers they are left out.
plist_t toNode(const Value& value) {
    switch (value.type()) {
    case Value::Type::null:
        return nullptr;
    case Value::Type::boolean:
        return plist_new_bool(*value.ifBool() ? 1 : 0);
    case Value::Type::integer:
        return plist_new_uint(static_cast<std::uint64_t>(*value.ifInteger()));
    case Value::Type::real:
        return plist_new_real(*value.ifReal());
    case Value::Type::string:
        return plist_new_string(value.ifString()->c_str());
    case Value::Type::data: {
        const Data& d = *value.ifData();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::date: {
        double s = value.ifDate()->secondsSinceReferenceDate;
        // Infinities and NaN have no date form and are written as the reference date itself.
        if (!std::isfinite(s)) s = 0;
        // Rounding down keeps the microseconds non-negative for dates before 2001: -1.25 splits
        // into -2 and 750000.
        double whole = std::floor(s);
        auto usec = static_cast<std::int32_t>(std::lround((s - whole) * 1e6));
        // Rounding can reach a full second: 1.9999999 gives 1 and 1000000, which must carry over
        // to 2 and 0.
        if (usec >= 1000000) {
            whole += 1;
            usec -= 1000000;
        }
        // The library takes 32-bit seconds, and casting a double outside that range is undefined,
        // so the value is clamped first.
        constexpr double lo = std::numeric_limits<std::int32_t>::min();
        constexpr double hi = std::numeric_limits<std::int32_t>::max();
        if (whole < lo) whole = lo, usec = 0;
        if (whole > hi) whole = hi, usec = 0;
        return plist_new_date(static_cast<std::int32_t>(whole), usec);
    }
    case Value::Type::array: {
        // Appending hands the child to its parent, so the root alone needs freeing. Leaving out
        // nulls shifts later items: [1, null, 2] is written as [1, 2].
        plist_t node = plist_new_array();
        for (const Value& item : *value.ifArray())
            if (plist_t child = toNode(item)) plist_array_append_item(node, child);
        return node;
    }
    case Value::Type::dictionary: {
        plist_t node = plist_new_dict();
        for (const auto& [key, item] : *value.ifDictionary())
            if (plist_t child = toNode(item)) plist_dict_set_item(node, key.c_str(), child);
        return node;
    }
    }
    return nullptr;
}

} // namespace

Date Date::now() {
    using namespace std::chrono;
    const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnixTime(unix);
}

Date Date::fromUnixTime(double secondsSince1970) {
    // Unix time 978307200 becomes 0, and Unix time 0 becomes -978307200.
    return Date{secondsSince1970 - referenceDateUnixTime};
}

double Date::unixTime() const {
    return secondsSinceReferenceDate + referenceDateUnixTime;
}

std::optional<double> Value::asDouble() const {
    if (auto b = ifBool()) return *b ? 1.0 : 0.0;
    // Integers beyond 2^53 in magnitude may be rounded, as a double cannot hold them all.
    if (auto i = ifInteger()) return static_cast<double>(*i);
    if (auto d = ifReal()) return *d;
    return std::nullopt;
}

std::optional<std::int64_t> Value::asInteger() const {
    if (auto b = ifBool()) return *b ? 1 : 0;
    if (auto i = ifInteger()) return *i;
    if (auto d = ifReal()) {
        // NaN and out-of-range reals are dealt with before the cast, which would be undefined for
        // them. Exactly -2^63 fits, hence the strict comparison on the low side.
        if (std::isnan(*d)) return 0;
        // 2^63 is exactly representable; anything at or beyond it saturates.
        constexpr double limit = 9223372036854775808.0;
        if (*d >= limit) return std::numeric_limits<std::int64_t>::max();
        if (*d < -limit) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    return std::nullopt;
}

std::optional<bool> Value::asBool() const {
    if (auto b = ifBool()) return *b;
    if (auto i = ifInteger()) return *i != 0;
    if (auto d = ifReal()) return *d != 0.0;
    return std::nullopt;
}

const Value* Value::find(const std::string& key) const {
    const Dictionary* dict = ifDictionary();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    // The pointer refers to this value's own map and lasts only until that entry or the value is
    // replaced or destroyed.
    return it == dict->end() ? nullptr : &it->second;
}

std::optional<Value> parsePlist(const std::uint8_t* bytes, std::size_t size, std::string* error) {
    if (!bytes || size == 0) {
        if (error) *error = "empty file";
        return std::nullopt;
    }
    // The library takes a 32-bit length, so a larger size would be cut short by the casts below.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        if (error) *error = "too large";
        return std::nullopt;
    }
    // Refused before the library builds a tree it could not free again.
    std::string reason;
    if (!detail::checkPlistBytes(bytes, size, detail::plistBounds, &reason)) {
        if (error) *error = "refused property list: " + reason;
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes), static_cast<std::uint32_t>(size), &raw);
    PlistPtr root(raw);
    if (!root) {
        if (error) {
            const bool binary =
                plist_is_binary(reinterpret_cast<const char*>(bytes), static_cast<std::uint32_t>(size)) != 0;
            *error = binary ? "not a valid binary property list" : "not a valid XML property list";
        }
        return std::nullopt;
    }
    // The walk writes to the local reason, so the text can be prefixed before it reaches the
    // caller.
    auto value = fromNode(static_cast<plist_t>(root.get()), 0, &reason);
    if (!value && error) *error = "malformed property list: " + reason;
    return value;
}

std::optional<Value> parsePlist(const Data& bytes, std::string* error) {
    return parsePlist(bytes.data(), bytes.size(), error);
}

Data writePlist(const Value& value, PlistFormat format) {
    // toNode gives null for a null value, so an empty dictionary stands in as the root.
    PlistPtr root(value.isNull() ? plist_new_dict() : toNode(value));
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PlistFormat::xml)
        plist_to_xml(static_cast<plist_t>(root.get()), &out, &length);
    else
        plist_to_bin(static_cast<plist_t>(root.get()), &out, &length);
    Data bytes;
    // Without an output buffer the result is an empty vector, which is the only sign of failure a
    // caller gets.
    if (out) {
        bytes.assign(reinterpret_cast<const std::uint8_t*>(out),
                     reinterpret_cast<const std::uint8_t*>(out) + length);
        if (format == PlistFormat::xml)
            plist_to_xml_free(out);
        else
            plist_to_bin_free(out);
    }
    return bytes;
}

} // namespace foundation
