/*
 * Converts between a dictionary keyed by decimal tag numbers and a big-endian IFD behind a fixed
 * 14-byte header. Encoding turns each value into an entry with a type, a count and ready-made
 * bytes, sorts the entries by tag, then writes the directory followed by a data area for values
 * over four bytes. Decoding checks the header and directory bounds first, then reads entry by
 * entry and skips those it cannot use. Offsets on both sides count from the first byte of the
 * note.
 */
#include "platform/image/internal/MakerNote.h"

#include "platform/image/internal/ByteOrder.h"
#include "platform/image/Rational.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace image::internal {

namespace {

// Encoding writes all 14 bytes; decoding compares only the first nine and the two byte-order
// letters at 12 and 13.
constexpr std::uint8_t kHeader[14] = {'A', 'p', 'p', 'l', 'e', ' ', 'i', 'O', 'S', 0, 0, 1, 'M', 'M'};
// Largest directory that decodeMakerNote accepts.
constexpr std::size_t kMaxEntries = 512;

enum : std::uint16_t {
    tByte = 1,
    tAscii = 2,
    tShort = 3,
    tLong = 4,
    tRational = 5,
    tSByte = 6,
    tUndefined = 7,
    tSShort = 8,
    tSLong = 9,
    tSRational = 10
};

// The count is in units of the type, not bytes, and the bytes are already big-endian, so writing
// an entry is a plain copy.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    foundation::Data bytes;
};

bool fitsInt32(double v) {
    return v >= -2147483648.0 && v <= 2147483647.0;
}

// Chooses the stored type from the value's own type. Nothing is returned for values with no form
// in the directory, and the caller turns that into a warning.
std::optional<Entry> makeEntry(std::uint16_t tag, const foundation::Value& v) {
    Entry e{tag, 0, 0, {}};
    // An entry has one type for all its values, so a first pass settles it and a second writes.
    // {1, 2} becomes two 4-byte integers, while {1, 2.5} becomes two 8-byte rationals, the 1
    // included.
    auto putNumbers = [&](const std::vector<const foundation::Value*>& values) -> bool {
        bool allIntegers = true;
        for (const foundation::Value* n : values) {
            if (!n->isNumber()) return false;
            if (n->type() == foundation::Value::Type::real) {
                const double d = *n->ifReal();
                // Infinity and NaN have no fraction, so the whole entry is refused.
                if (!std::isfinite(d)) return false;
                allIntegers = false;
            } else if (!fitsInt32(double(*n->asInteger()))) {
                // An integer outside the signed 32-bit range also switches the entry to rationals.
                allIntegers = false;
            }
        }
        e.type = allIntegers ? tSLong : tSRational;
        e.count = static_cast<std::uint32_t>(values.size());
        for (const foundation::Value* n : values) {
            if (allIntegers) {
                putBE32(e.bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(*n->asInteger())));
            } else {
                auto [num, den] = toRational(*n->asDouble(), true);
                putBE32(e.bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(num)));
                putBE32(e.bytes, static_cast<std::uint32_t>(den));
            }
        }
        return true;
    };
    switch (v.type()) {
    case foundation::Value::Type::boolean:
    case foundation::Value::Type::integer:
    case foundation::Value::Type::real:
        if (!putNumbers({&v})) return std::nullopt;
        return e;
    case foundation::Value::Type::string: {
        const std::string& s = *v.ifString();
        e.type = tAscii;
        e.bytes.assign(s.begin(), s.end());
        // The terminating zero is part of the stored text and its count: "abc" has count 4 and
        // still fits inline.
        e.bytes.push_back(0);
        e.count = static_cast<std::uint32_t>(e.bytes.size());
        return e;
    }
    case foundation::Value::Type::data:
        e.type = tUndefined;
        e.bytes = *v.ifData();
        e.count = static_cast<std::uint32_t>(e.bytes.size());
        return e;
    case foundation::Value::Type::array: {
        std::vector<const foundation::Value*> items;
        for (const auto& item : *v.ifArray())
            items.push_back(&item);
        // An empty array is refused; its count would be 0, which decoding skips.
        if (items.empty() || !putNumbers(items)) return std::nullopt;
        return e;
    }
    default:
        return std::nullopt;
    }
}

// Bytes per value; 0 marks an unknown type, which makes the decoder skip the entry.
std::size_t typeSize(std::uint16_t type) {
    switch (type) {
    case tByte:
    case tAscii:
    case tSByte:
    case tUndefined:
        return 1;
    case tShort:
    case tSShort:
        return 2;
    case tLong:
    case tSLong:
        return 4;
    case tRational:
    case tSRational:
        return 8;
    default:
        return 0;
    }
}

// The caller must have checked that p has count values of this type and that count is not 0. A
// single number comes back as a plain value and several as an array, so a one-element array does
// not survive a round trip as an array.
std::optional<foundation::Value> readValue(std::uint16_t type, std::uint32_t count, const std::uint8_t* p) {
    auto integerAt = [&](std::uint32_t i) -> std::int64_t {
        switch (type) {
        case tByte:
            return p[i];
        case tSByte:
            return std::int8_t(p[i]);
        case tShort:
            return be16(p + 2 * i);
        case tSShort:
            return std::int16_t(be16(p + 2 * i));
        case tLong:
            return be32(p + 4 * i);
        default:
            return std::int32_t(be32(p + 4 * i));
        }
    };
    auto realAt = [&](std::uint32_t i) -> std::optional<double> {
        const std::uint32_t n = be32(p + 8 * i), d = be32(p + 8 * i + 4);
        // A zero denominator has no value. A lone rational then yields nothing, and in an array
        // the element is dropped, which shortens it.
        if (d == 0) return std::nullopt;
        if (type == tSRational) return double(std::int32_t(n)) / double(std::int32_t(d));
        return double(n) / double(d);
    };
    switch (type) {
    case tAscii: {
        std::string s(reinterpret_cast<const char*>(p), count);
        // Cuts at the first zero. The copy is made first because the stored text may lack a
        // terminator, which std::string supplies.
        s.resize(std::strlen(s.c_str()));
        return foundation::Value(std::move(s));
    }
    case tUndefined:
        return foundation::Value(foundation::Data(p, p + count));
    case tRational:
    case tSRational: {
        if (count == 1) {
            auto r = realAt(0);
            return r ? std::optional<foundation::Value>(foundation::Value(*r)) : std::nullopt;
        }
        foundation::Array a;
        for (std::uint32_t i = 0; i < count; ++i)
            if (auto r = realAt(i)) a.emplace_back(*r);
        return foundation::Value(std::move(a));
    }
    case tByte:
    case tSByte:
    case tShort:
    case tSShort:
    case tLong:
    case tSLong: {
        if (count == 1) return foundation::Value(static_cast<long long>(integerAt(0)));
        foundation::Array a;
        for (std::uint32_t i = 0; i < count; ++i)
            a.emplace_back(static_cast<long long>(integerAt(i)));
        return foundation::Value(std::move(a));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

foundation::Data encodeMakerNote(const foundation::Dictionary& entries, std::vector<std::string>& warnings) {
    std::vector<Entry> list;
    for (const auto& [key, value] : entries) { // std::map: keys in text order; sorted by tag below
        char* end = nullptr;
        const long tag = std::strtol(key.c_str(), &end, 10);
        // The end pointer rejects keys with trailing characters such as "12a". The empty key needs
        // its own test, because strtol stops at its terminator and would pass it as 0.
        if (key.empty() || *end != '\0' || tag < 0 || tag > 0xffff) {
            warnings.push_back("maker note entry \"" + key + "\" left out: its key is no tag number");
            continue;
        }
        auto e = makeEntry(static_cast<std::uint16_t>(tag), value);
        if (!e) {
            warnings.push_back("maker note entry " + key + " left out: its value cannot be stored");
            continue;
        }
        list.push_back(std::move(*e));
    }
    // Text order puts "10" before "9", while an IFD lists its tags in ascending numeric order.
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    foundation::Data out(kHeader, kHeader + sizeof kHeader);
    putBE16(out, static_cast<std::uint16_t>(list.size()));
    // Header, entry count, 12 bytes per entry and the 4-byte next-IFD link come before the data
    // area. With two entries it starts at 14 + 2 + 24 + 4 = 44.
    std::uint32_t dataOffset = static_cast<std::uint32_t>(sizeof kHeader + 2 + 12 * list.size() + 4);
    foundation::Data area;
    for (const Entry& e : list) {
        putBE16(out, e.tag);
        putBE16(out, e.type);
        putBE32(out, e.count);
        // Up to four bytes sit in the entry itself, left-aligned and padded with zeros; anything
        // longer is replaced by its offset.
        if (e.bytes.size() <= 4) {
            foundation::Data inl = e.bytes;
            inl.resize(4, 0);
            out.insert(out.end(), inl.begin(), inl.end());
        } else {
            putBE32(out, dataOffset + static_cast<std::uint32_t>(area.size()));
            area.insert(area.end(), e.bytes.begin(), e.bytes.end());
            // Padding keeps each value at an even offset: after a 5-byte value at 44 the next one
            // starts at 50. The entry's count leaves the pad byte out.
            if (area.size() & 1) area.push_back(0);
        }
    }
    // Zero link: no further IFD follows.
    putBE32(out, 0);
    out.insert(out.end(), area.begin(), area.end());
    return out;
}

std::optional<foundation::Dictionary> decodeMakerNote(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof kHeader + 2 || std::memcmp(data, kHeader, 9) != 0 || data[12] != 'M' || data[13] != 'M')
        return std::nullopt;
    const std::size_t count = be16(data + sizeof kHeader);
    // Proves the whole directory lies inside the note, so the loop can read each 12-byte entry
    // unchecked.
    if (count > kMaxEntries || sizeof kHeader + 2 + 12 * count > size) return std::nullopt;
    foundation::Dictionary result;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = data + sizeof kHeader + 2 + 12 * i;
        const std::uint16_t tag = be16(e), type = be16(e + 2);
        const std::uint32_t n = be32(e + 4);
        const std::size_t unit = typeSize(type);
        // Capping n by the note's size also keeps the product below small, at most eight times
        // that size.
        if (unit == 0 || n == 0 || n > size) continue;
        const std::size_t bytes = unit * n;
        const std::uint8_t* p = e + 8;
        if (bytes > 4) {
            const std::uint32_t offset = be32(e + 8);
            // The offset is tested first, so the subtraction cannot wrap.
            if (offset > size || bytes > size - offset) continue;
            p = data + offset;
        }
        // If a tag occurs twice, the later readable entry replaces the earlier one.
        if (auto v = readValue(type, n, p)) result[std::to_string(tag)] = std::move(*v);
    }
    return result;
}

} // namespace image::internal
