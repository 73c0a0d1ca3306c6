/*
 * Bounds the depth and size of a property list from its raw bytes, before a parser builds
 * anything. checkPlistBytes picks the format by the header: BinaryCheck validates the trailer and
 * offset table, then follows object references recursively from the top object, while checkXml
 * scans the tags in one pass. Both stop at the first failure and share the limits in PlistBounds.
 */
#include "platform/foundation/PlistCheck.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace foundation::detail {

namespace {

bool fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

std::string tooDeep(const PlistBounds& bounds) {
    return "nested deeper than " + std::to_string(bounds.maxDepth);
}

std::string tooMany() {
    return "property list expands too far";
}

// Walks the object graph of a binary plist as the parser would, each shared
// object once per reference, without building anything.
class BinaryCheck {
public:
    BinaryCheck(const std::uint8_t* bytes, std::size_t size, PlistBounds bounds)
        : p_(bytes), size_(size), bounds_(bounds) {}

    bool run(std::string* error) {
        constexpr std::size_t headerSize = 8, trailerSize = 32;
        // The smallest input accepted is 8 + 1 + 32 = 41 bytes, so the trailer reads below stay
        // inside the buffer.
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
        // The first two tests keep the subtraction from wrapping. In a 100-byte input the trailer
        // starts at 68; a table at 60 with one-byte offsets has room for 8 objects.
        if (tableOffset_ < headerSize || tableOffset_ > size_ - trailerSize ||
            count_ * offsetSize_ > size_ - trailerSize - tableOffset_)
            return fail(error, "offset table outside the property list");
        offsets_.resize(count_);
        for (std::uint64_t i = 0; i < count_; ++i) {
            offsets_[i] = readBE(p_ + tableOffset_ + i * offsetSize_, offsetSize_);
            // Objects must lie between the header and the offset table, so visit() can read a
            // marker at any of these offsets.
            if (offsets_[i] < headerSize || offsets_[i] >= tableOffset_)
                return fail(error, "object offset outside the property list");
        }
        onPath_.assign(count_, false);
        return visit(top, 0, error);
    }

private:
    // Reads n big-endian bytes, at most 8 to fit the result: 01 02 gives 258. The caller makes
    // sure the bytes exist.
    static std::uint64_t readBE(const std::uint8_t* p, unsigned n) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // Length of an object's payload from its marker's low nibble, or the
    // integer that follows it; the position after it in `pos`.
    bool length(std::uint8_t info, std::uint64_t& pos, std::uint64_t& n, std::string* error) {
        // A nibble below 15 is the length itself. Otherwise an integer object follows: after
        // marker 5f, the bytes 10 14 mean one length byte with value 20, and pos moves on by two.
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

    // Divides instead of multiplying so that a huge n cannot overflow. With 10 bytes left and a
    // unit of 2, n = 5 fits and 6 does not. Needs pos no greater than tableOffset_.
    bool fits(std::uint64_t pos, std::uint64_t n, std::uint64_t unit, std::string* error) {
        if (n > (tableOffset_ - pos) / unit) return fail(error, "object outside the property list");
        return true;
    }

    // Checks one object and, for containers, what it refers to. The depth limit bounds the
    // recursion, onPath_ catches cycles, and the visit count bounds objects reached over and over
    // through shared references.
    bool visit(std::uint64_t index, int depth, std::string* error) {
        if (depth > bounds_.maxDepth) return fail(error, tooDeep(bounds_));
        if (onPath_[index]) return fail(error, "the property list refers to itself");
        if (++nodes_ > bounds_.maxNodes) return fail(error, tooMany());
        std::uint64_t pos = offsets_[index];
        const std::uint8_t marker = p_[pos++];
        const std::uint8_t type = marker >> 4, info = marker & 0x0f;
        std::uint64_t n = 0;
        switch (type) {
        case 0x0:
            return true;
        case 0x1:
        case 0x2:
            // The low nibble is a power of two: marker 13 (hex) is an integer of 2^3 = 8 bytes.
            // Wider numbers are refused.
            return info <= 3 ? fits(pos, 1u << info, 1, error) : fail(error, "bad number");
        case 0x3:
            return fits(pos, 8, 1, error);
        case 0x4:
        case 0x5:
            return length(info, pos, n, error) && fits(pos, n, 1, error);
        case 0x6:
            // UTF-16 text: the length counts two-byte units.
            return length(info, pos, n, error) && fits(pos, n, 2, error);
        case 0x8:
            // A UID's low nibble is its byte count less one, so marker 80 (hex) is followed by one
            // byte.
            return fits(pos, info + 1u, 1, error);
        case 0xa:
        case 0xc:
        case 0xd: {
            if (!length(info, pos, n, error)) return false;
            // A dictionary stores n key references and then n value references. The test on n
            // below matters because 2 * n can wrap: n = 2^63 would give 0 and pass fits().
            const std::uint64_t refs = type == 0xd ? 2 * n : n;
            if (type == 0xd && n > tableOffset_) return fail(error, "object outside the property list");
            if (!fits(pos, refs, refSize_, error)) return false;
            // Set only while the children are visited, so an object may be shared by siblings but
            // may not contain itself.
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
    PlistBounds bounds_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    std::uint64_t count_ = 0, tableOffset_ = 0;
    std::vector<std::uint64_t> offsets_;
    std::vector<bool> onPath_;
    std::size_t nodes_ = 0;
};

// Counts elements and their nesting in an XML plist the way the parser
// splits tags: a tag runs to the first '<' or '>', one ending in "/>" is
// empty; processing instructions, comments, CDATA and declarations hold no
// elements. Elements it cannot see never exceed what the parser sees.
bool checkXml(std::string_view xml, PlistBounds bounds, std::string* error) {
    // The root value sits inside <plist>, and a leaf or key one level below
    // the deepest container.
    const long maxElementDepth = bounds.maxDepth + 2L;
    const std::size_t maxElements = bounds.maxNodes + 1; // with <plist>
    // Counts the elements now open, <plist> included. A maxDepth of 32 allows 34: <plist>, the
    // root value and 32 levels below it.
    long depth = 0;
    std::size_t nodes = 0;
    std::size_t pos = 0;
    // Without a terminator this moves to the end of the text, which ends the scan.
    auto skipPast = [&](std::string_view end) {
        const std::size_t at = xml.find(end, pos);
        pos = at == std::string_view::npos ? xml.size() : at + end.size();
    };
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(pos);
        if (rest.substr(0, 2) == "<?") {
            skipPast("?>");
        } else if (rest.substr(0, 4) == "<!--") {
            // Steps over the opening first, so that the dashes in "<!-->" are not also taken as
            // the end of the comment.
            pos += 4;
            skipPast("-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            skipPast("]]>");
        } else if (rest.substr(0, 2) == "<!") {
            ++pos;
            skipPast(">");
        } else if (rest.substr(0, 2) == "</") {
            // Stops at zero so that stray closing tags cannot earn extra depth for later elements.
            if (depth > 0) --depth;
            ++pos;
            skipPast(">");
        } else {
            const std::size_t end = xml.find_first_of("<>", pos + 1);
            if (end == std::string_view::npos) break;
            // An element such as <true/> counts as a node but opens no level. A tag cut off by '<'
            // is treated as open, and the scan resumes at that '<'.
            const bool empty = xml[end] == '>' && xml[end - 1] == '/';
            if (++nodes > maxElements) return fail(error, tooMany());
            if (!empty && ++depth > maxElementDepth) return fail(error, tooDeep(bounds));
            pos = end;
        }
    }
    return true;
}

} // namespace

// Input without the binary header, even if empty, goes to the XML scan. That scan only enforces
// the bounds, so true does not mean the text is well-formed XML.
bool checkPlistBytes(const std::uint8_t* bytes, std::size_t size, PlistBounds bounds, std::string* error) {
    if (size >= 8 && std::memcmp(bytes, "bplist00", 8) == 0)
        return BinaryCheck(bytes, size, bounds).run(error);
    return checkXml(std::string_view(reinterpret_cast<const char*>(bytes), size), bounds, error);
}

} // namespace foundation::detail
