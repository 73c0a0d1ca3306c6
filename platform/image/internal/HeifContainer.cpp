/*
 * Reads a HEIF file into a HeifContainer, writes one back, and answers questions about its items
 * such as picture size, crop, orientation and Exif. Parsing runs in layers: readBoxes splits bytes
 * into boxes, parseMeta sends the children of the meta box to one parser per box type, and
 * parseHeif then copies the file extents into the items. Properties and item info entries are kept
 * as raw boxes, so writeHeif can emit them unchanged and the query functions decode them on
 * demand. Property indices start at 1, and 0 means none.
 */
#include "platform/image/internal/HeifContainer.h"

#include "platform/image/internal/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace image::internal {

namespace {

using foundation::Data;

// These limits are checked against counts declared in the input before the loops that rely on
// them, so a few bytes cannot demand huge allocations.
constexpr std::size_t kMaxItems = 10000;
constexpr std::size_t kMaxExtents = 10000;

// Returns false so a parser can report and leave in one expression. A null error is accepted and
// drops the message, which heifItemCount relies on.
bool fail(std::string* error, const std::string& m) {
    if (error) *error = "HEIF: " + m;
    return false;
}

// A bounded cursor over bytes.
struct Cursor {
    // Not owned: the bytes must outlive the cursor.
    const std::uint8_t* p;
    std::size_t size;
    std::size_t pos = 0;
    // Sticky: once set, has() fails and later non-empty reads return 0. Callers can therefore read
    // a run of fields and test this once at the end.
    bool bad = false;

    // Compares against the bytes left instead of adding n to pos, which could wrap for a large n.
    // It needs pos <= size, so code that moves pos by hand must call has() first.
    bool has(std::size_t n) const { return !bad && n <= size - pos; }
    // Reads a big-endian number of the given byte count, so 01 02 gives 0x0102. Zero bytes yield 0
    // without touching the cursor, which lets parseIloc read fields whose declared width is 0.
    // Beyond 8 bytes the top ones are shifted out, which suits calls that only skip.
    std::uint64_t read(int bytes) {
        if (bytes == 0) return 0;
        if (!has(static_cast<std::size_t>(bytes))) {
            bad = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | p[pos++];
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(read(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(read(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    // Stops at the terminating zero and steps over it. If the data ends first, bad is set but the
    // characters read so far are still returned.
    std::string cstring() {
        std::string s;
        while (has(1) && p[pos] != 0)
            s.push_back(static_cast<char>(p[pos++]));
        if (has(1))
            ++pos;
        else
            bad = true;
        return s;
    }
};

// A view into the buffer given to readBoxes, valid only while that buffer lives. bytes() makes an
// owned copy, header included.
struct Box {
    std::uint32_t type = 0;
    const std::uint8_t* start = nullptr; ///< of the header
    std::size_t size = 0;                ///< whole box
    std::size_t header = 0;
    const std::uint8_t* payload() const { return start + header; }
    std::size_t payloadSize() const { return size - header; }
    Data bytes() const { return Data(start, start + size); }
};

// Splits a range into sibling boxes without descending into them. The boxes must fill the range
// exactly: leftover bytes too short for a header are an error. On failure, out may already hold
// the boxes before the bad one.
bool readBoxes(const std::uint8_t* data, std::size_t size, std::vector<Box>& out, std::string* error) {
    std::size_t pos = 0;
    while (pos < size) {
        if (size - pos < 8) return fail(error, "truncated box header");
        Cursor c{data + pos, size - pos};
        std::uint64_t boxSize = c.u32();
        const std::uint32_t type = c.u32();
        std::size_t header = 8;
        // A 32-bit size of 1 means the real size follows as 64 bits, making the header 16 bytes. A
        // size of 0 means the box runs to the end of its container.
        if (boxSize == 1) {
            if (!c.has(8)) return fail(error, "truncated box header");
            boxSize = c.read(8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - pos;
        }
        // A uuid box carries a 16-byte extended type after the normal header, so it is counted as
        // header and kept out of the payload.
        if (type == boxType("uuid")) header += 16;
        // The lower bound keeps payloadSize() from wrapping and guarantees that pos advances, so
        // the loop ends. The upper bound keeps the box inside its container and makes the later
        // cast to size_t lossless.
        if (boxSize < header || boxSize > size - pos) return fail(error, "a box runs past its container");
        out.push_back({type, data + pos, static_cast<std::size_t>(boxSize), header});
        pos += static_cast<std::size_t>(boxSize);
        if (out.size() > 100000) return fail(error, "too many boxes");
    }
    return true;
}

void put8(Data& d, std::uint8_t v) {
    d.push_back(v);
}

// Wraps a payload as a box (or full box when version/flags are given).
Data box(std::uint32_t type, const Data& payload) {
    Data d;
    putBE32(d, static_cast<std::uint32_t>(payload.size() + 8));
    putBE32(d, type);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}
// Version takes the top byte and flags the low three: version 2 with flags 1 becomes 0x02000001.
Data fullBox(std::uint32_t type, std::uint8_t version, std::uint32_t flags, const Data& payload) {
    Data p;
    putBE32(p, (std::uint32_t(version) << 24) | (flags & 0xffffff));
    p.insert(p.end(), payload.begin(), payload.end());
    return box(type, p);
}

// Where one item's data lies, as iloc states it. Extents are pairs of offset and length, with
// offsets relative to baseOffset. Method 0 counts from the start of the file, method 1 from the
// start of the idat payload.
struct Location {
    int method = 0;
    std::uint64_t baseOffset = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
};

// Fills a map from item ID to location, without checking the ranges, because the idat box may not
// have been read yet. If an ID appears twice, the later entry replaces the earlier one.
bool parseIloc(const Box& b, std::map<std::uint32_t, Location>& out, std::string* error) {
    Cursor c{b.payload(), b.payloadSize()};
    const std::uint8_t version = c.u8();
    c.read(3);
    const std::uint8_t sizes = c.u8(), sizes2 = c.u8();
    // Each width is a nibble: 0x44 gives 4-byte offsets and 4-byte lengths. The index width exists
    // only in versions 1 and 2; in version 0 those bits are ignored.
    const int offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = sizes2 >> 4;
    const int indexSize = (version == 1 || version == 2) ? (sizes2 & 15) : 0;
    for (int s : {offsetSize, lengthSize, baseSize, indexSize})
        if (s != 0 && s != 4 && s != 8) return fail(error, "iloc field size not 0, 4 or 8");
    if (version > 2) return fail(error, "unknown iloc version");
    const std::uint32_t count = version < 2 ? c.u16() : c.u32();
    if (count > kMaxItems) return fail(error, "too many items");
    // Testing bad here stops a truncated box from spinning through its declared count. The partial
    // entry stored on the way out does no harm, since the check after the loop fails the parse.
    for (std::uint32_t i = 0; i < count && !c.bad; ++i) {
        Location loc;
        const std::uint32_t id = version < 2 ? c.u16() : c.u32();
        if (version >= 1) loc.method = c.u16() & 15;
        // A non-zero data reference index points to a source other than this file, which this
        // parser does not follow.
        if (c.u16() != 0) return fail(error, "item data in another file");
        loc.baseOffset = c.read(baseSize);
        const std::uint16_t extents = c.u16();
        if (extents > kMaxExtents) return fail(error, "too many extents");
        for (std::uint16_t e = 0; e < extents && !c.bad; ++e) {
            // The extent index must be consumed to stay aligned, though its value is not used.
            c.read(indexSize);
            // Separate declarators run left to right, so the offset is read before the length.
            // Passing both reads as arguments of one call would leave their order open.
            const std::uint64_t off = c.read(offsetSize), len = c.read(lengthSize);
            loc.extents.emplace_back(off, len);
        }
        out[id] = std::move(loc);
    }
    if (c.bad) return fail(error, "truncated iloc");
    return true;
}

// Reads an item info entry. Versions below 2 yield just an ID and the hidden flag, leaving type,
// contentType and infe alone. Version 2 has a 16-bit ID and later versions a 32-bit one.
bool parseInfe(const Box& b, HeifItem& item) {
    Cursor c{b.payload(), b.payloadSize()};
    const std::uint8_t version = c.u8();
    const std::uint32_t flags = static_cast<std::uint32_t>(c.read(3));
    item.hidden = (flags & 1) != 0;
    if (version < 2) {
        item.id = c.u16();
        c.u16();
        return !c.bad;
    }
    item.id = version == 2 ? c.u16() : c.u32();
    c.u16(); // protection index
    item.type = c.u32();
    c.cstring(); // name
    if (item.type == boxType("mime") && c.has(1)) item.contentType = c.cstring();
    item.infe = b.bytes();
    // Once a non-zero type has been read, a missing name or content type terminator is tolerated.
    // A box cut off before its type is rejected.
    return !c.bad || item.type != 0;
}

bool parseIinf(const Box& b, std::vector<HeifItem>& items, std::string* error) {
    if (b.payloadSize() < 4) return fail(error, "truncated iinf");
    const std::uint8_t version = b.payload()[0];
    // Skips version and flags plus an entry count of 2 bytes in version 0, 4 otherwise. The count
    // itself is not used: the child boxes are walked to the end of the payload.
    const std::size_t skip = 4 + (version == 0 ? 2 : 4);
    if (b.payloadSize() < skip) return fail(error, "truncated iinf");
    std::vector<Box> children;
    if (!readBoxes(b.payload() + skip, b.payloadSize() - skip, children, error)) return false;
    for (const Box& child : children) {
        if (child.type != boxType("infe")) continue;
        HeifItem item;
        // Set before parsing because parseInfe returns early for versions below 2 without storing
        // the raw box, which writeHeif needs.
        item.infe = child.bytes();
        if (!parseInfe(child, item)) return fail(error, "unreadable item info entry");
        if (items.size() >= kMaxItems) return fail(error, "too many items");
        items.push_back(std::move(item));
    }
    return true;
}

// Each child box is one reference whose box type is the reference type, linking one item to a list
// of items. The version of the enclosing iref sets the ID width: 16 bits for 0, 32 bits otherwise.
bool parseIref(const Box& b, std::vector<HeifReference>& refs, std::string* error) {
    if (b.payloadSize() < 4) return fail(error, "truncated iref");
    const std::uint8_t version = b.payload()[0];
    std::vector<Box> children;
    if (!readBoxes(b.payload() + 4, b.payloadSize() - 4, children, error)) return false;
    for (const Box& child : children) {
        Cursor c{child.payload(), child.payloadSize()};
        HeifReference r;
        r.type = child.type;
        r.from = version == 0 ? c.u16() : c.u32();
        const std::uint16_t n = c.u16();
        for (std::uint16_t i = 0; i < n && !c.bad; ++i)
            r.to.push_back(version == 0 ? c.u16() : c.u32());
        if (c.bad) return fail(error, "truncated item reference");
        refs.push_back(std::move(r));
        if (refs.size() > kMaxItems) return fail(error, "too many item references");
    }
    return true;
}

// Gathers the property boxes from ipco and the links from items to properties from ipma. Link
// indices are not checked against the property list here; propertyType returns 0 for one that is
// out of range.
bool parseIprp(const Box& b, HeifContainer& out, std::string* error) {
    std::vector<Box> children;
    if (!readBoxes(b.payload(), b.payloadSize(), children, error)) return false;
    for (const Box& child : children) {
        if (child.type == boxType("ipco")) {
            std::vector<Box> props;
            if (!readBoxes(child.payload(), child.payloadSize(), props, error)) return false;
            // An association has at most 15 bits for the index, so properties beyond 32767 could
            // not be referred to.
            if (props.size() > 32767) return fail(error, "too many properties");
            for (const Box& p : props)
                out.properties.push_back(p.bytes());
        } else if (child.type == boxType("ipma")) {
            Cursor c{child.payload(), child.payloadSize()};
            const std::uint8_t version = c.u8();
            const std::uint32_t flags = static_cast<std::uint32_t>(c.read(3));
            const std::uint32_t entries = c.u32();
            if (entries > kMaxItems) return fail(error, "too many property associations");
            for (std::uint32_t i = 0; i < entries && !c.bad; ++i) {
                const std::uint32_t id = version < 1 ? c.u16() : c.u32();
                const std::uint8_t n = c.u8();
                // The list keeps file order, which itemOrientation depends on. Repeated entries
                // for one ID append to the same list.
                auto& list = out.associations[id];
                for (std::uint8_t k = 0; k < n && !c.bad; ++k) {
                    // Flag bit 0 selects two-byte associations. The top bit marks the property
                    // essential and the rest is its index: 0x8003 in the wide form and 0x83 in the
                    // narrow form both mean essential, property 3.
                    if (flags & 1) {
                        const std::uint16_t v = c.u16();
                        list.push_back({static_cast<std::uint16_t>(v & 0x7fff), (v & 0x8000) != 0});
                    } else {
                        const std::uint8_t v = c.u8();
                        list.push_back({static_cast<std::uint16_t>(v & 0x7f), (v & 0x80) != 0});
                    }
                }
            }
            if (c.bad) return fail(error, "truncated ipma");
        }
    }
    return true;
}

} // namespace

// A linear search in which the first item wins if IDs repeat. The pointer goes into items, so
// adding or removing items may invalidate it.
const HeifItem* HeifContainer::item(std::uint32_t id) const {
    for (const HeifItem& i : items)
        if (i.id == id) return &i;
    return nullptr;
}

std::uint32_t HeifContainer::maxItemID() const {
    std::uint32_t m = 0;
    for (const HeifItem& i : items)
        m = std::max(m, i.id);
    return m;
}

// Reads the type from bytes 4 to 7 of the stored box. A zero index, an index past the end or a box
// under 8 bytes gives 0. A matching non-zero type thus proves the box holds its 8-byte header, and
// callers subtract 8 from its size on that ground.
std::uint32_t HeifContainer::propertyType(std::uint16_t index) const {
    if (index == 0 || index > properties.size() || properties[index - 1].size() < 8) return 0;
    const Data& p = properties[index - 1];
    return be32(p.data() + 4);
}

// Returns the count that iinf declares, without parsing the entries, so it can differ from the
// number of items a full parse finds. Malformed boxes or a missing meta or iinf give 0.
std::size_t heifItemCount(const std::uint8_t* data, std::size_t size) {
    std::vector<Box> top;
    if (!readBoxes(data, size, top, nullptr)) return 0;
    for (const Box& meta : top) {
        if (meta.type != boxType("meta") || meta.payloadSize() < 4) continue;
        std::vector<Box> children;
        if (!readBoxes(meta.payload() + 4, meta.payloadSize() - 4, children, nullptr)) return 0;
        for (const Box& b : children) {
            if (b.type != boxType("iinf") || b.payloadSize() < 6) continue;
            Cursor c{b.payload(), b.payloadSize()};
            const std::uint8_t version = c.u8();
            c.read(3);
            const std::uint32_t count = version == 0 ? c.u16() : c.u32();
            return c.bad ? 0 : count;
        }
        return 0;
    }
    return 0;
}

namespace {

// The children of a meta box into `out`: items with where their data lies
// (file extents or idat extents, checked against the idat box), but no data.
bool parseMeta(const Box& meta, HeifContainer& out, std::string* error) {
    // The first 4 payload bytes are the version and flags of the meta box; its children start
    // after them.
    if (meta.payloadSize() < 4) return fail(error, "no ftyp or meta box");
    std::vector<Box> children;
    if (!readBoxes(meta.payload() + 4, meta.payloadSize() - 4, children, error)) return false;
    std::map<std::uint32_t, Location> locations;
    bool hasPrimary = false;
    for (const Box& b : children) {
        if (b.type == boxType("hdlr")) {
            out.hdlr = b.bytes();
        } else if (b.type == boxType("pitm")) {
            Cursor c{b.payload(), b.payloadSize()};
            const std::uint8_t version = c.u8();
            c.read(3);
            out.primaryID = version == 0 ? c.u16() : c.u32();
            // An ID cut short reads as 0, so the cursor state, not the value, decides whether a
            // primary item was given.
            hasPrimary = !c.bad;
        } else if (b.type == boxType("iloc")) {
            if (!parseIloc(b, locations, error)) return false;
        } else if (b.type == boxType("iinf")) {
            if (!parseIinf(b, out.items, error)) return false;
        } else if (b.type == boxType("iref")) {
            if (!parseIref(b, out.references, error)) return false;
        } else if (b.type == boxType("iprp")) {
            if (!parseIprp(b, out, error)) return false;
        } else if (b.type == boxType("idat")) {
            out.idat.assign(b.payload(), b.payload() + b.payloadSize());
        } else {
            out.otherMeta.push_back(b.bytes());
        }
    }
    if (out.hdlr.empty() || !hasPrimary || !out.item(out.primaryID))
        return fail(error, "no handler or primary item");
    // Locations are resolved after the loop over the children because iloc, iinf and idat may come
    // in any order, and the idat checks need its final size.
    for (HeifItem& item : out.items) {
        auto it = locations.find(item.id);
        if (it == locations.end()) continue; // an item without data (e.g. a derived image with none)
        const Location& loc = it->second;
        item.constructionMethod = loc.method;
        if (loc.method == 1) {
            for (const auto& [off, len] : loc.extents) {
                // Subtracting step by step avoids the overflow that baseOffset + off could cause.
                // A length of 0 means up to the end of idat: with 100 bytes, base 20 and offset
                // 30, the extent becomes offset 50, length 50.
                if (loc.baseOffset > out.idat.size() || off > out.idat.size() - loc.baseOffset)
                    return fail(error, "item data outside the idat box");
                const std::uint64_t o = loc.baseOffset + off;
                const std::uint64_t l = len == 0 ? out.idat.size() - o : len;
                if (l > out.idat.size() - o) return fail(error, "item data outside the idat box");
                item.idatExtents.emplace_back(o, l);
            }
        } else if (loc.method == 0) {
            for (const auto& [off, len] : loc.extents) {
                // Only overflow can be checked here, as the file size is unknown to this function.
                // A length of 0 is stored as it is and resolved by parseHeif.
                if (off > std::numeric_limits<std::uint64_t>::max() - loc.baseOffset)
                    return fail(error, "item data outside the file");
                item.fileExtents.emplace_back(loc.baseOffset + off, len);
            }
        } else {
            return fail(error, "unsupported item construction method");
        }
    }
    return true;
}

} // namespace

std::optional<HeifContainer> parseHeif(const std::uint8_t* data, std::size_t size, std::string* error) {
    std::vector<Box> top;
    if (!readBoxes(data, size, top, error)) return std::nullopt;
    HeifContainer out;
    // Points into top, which must not change while it is in use. The first ftyp and the first meta
    // count; later ones and other top-level boxes are passed over.
    const Box* meta = nullptr;
    for (const Box& b : top) {
        if (b.type == boxType("ftyp") && out.ftyp.empty())
            out.ftyp = b.bytes();
        else if (b.type == boxType("meta") && !meta)
            meta = &b;
    }
    if (out.ftyp.empty() || !meta) {
        fail(error, "no ftyp or meta box");
        return std::nullopt;
    }
    if (!parseMeta(*meta, out, error)) return std::nullopt;
    // Items may share bytes, but all of them together are held to a few
    // times the file: thousands of items each naming the whole file would
    // otherwise copy it thousands of times.
    const std::uint64_t mostCopied = 4 * std::uint64_t(size);
    std::uint64_t copied = 0;
    for (HeifItem& item : out.items) {
        for (const auto& [o, len] : item.fileExtents) {
            // Must come before size - o below, which would wrap for an offset past the end.
            if (o > size) {
                fail(error, "item data outside the file");
                return std::nullopt;
            }
            const std::uint64_t l = len == 0 ? size - o : len;
            // Besides bounding the extent, this holds each item's total data to the file size,
            // even when its extents overlap.
            if (l > size - o || item.data.size() + l > size) {
                fail(error, "item data outside the file");
                return std::nullopt;
            }
            // Counted before the copy, so the budget is enforced before memory is spent. For a
            // 1000-byte file, the items together may copy up to 4000 bytes.
            copied += l;
            if (copied > mostCopied) {
                fail(error, "the items' data add up to more than four times the file");
                return std::nullopt;
            }
            item.data.insert(item.data.end(), data + o, data + o + l);
        }
    }
    return out;
}

// Takes a lone meta box with nothing before or after it. Items keep their fileExtents but their
// data stays empty, since the file bytes are not at hand; fetching them is up to the caller.
std::optional<HeifContainer> parseHeifMeta(const std::uint8_t* meta, std::size_t size, std::string* error) {
    std::vector<Box> boxes;
    if (!readBoxes(meta, size, boxes, error)) return std::nullopt;
    if (boxes.size() != 1 || boxes.front().type != boxType("meta")) {
        fail(error, "not a meta box");
        return std::nullopt;
    }
    HeifContainer out;
    if (!parseMeta(boxes.front(), out, error)) return std::nullopt;
    return out;
}

// Lays the file out as ftyp, meta, then one mdat holding the data of the method 0 items in item
// order. Offsets in iloc are rebuilt from that order, and the items' fileExtents are not
// consulted.
std::optional<Data> writeHeif(const HeifContainer& c, std::string* error) {
    // The boxes built below use versions with 16-bit item IDs, so a larger ID would be cut and
    // could name another item.
    if (c.maxItemID() > 0xffff) {
        fail(error, "item IDs beyond 16 bits are not supported");
        return std::nullopt;
    }
    // Builds the whole meta box for a given start of the mdat payload. It returns nullopt when an
    // offset or length does not fit the 4-byte iloc fields.
    auto buildMeta = [&](std::uint64_t mdatDataStart) -> std::optional<Data> {
        Data pitm;
        putBE16(pitm, static_cast<std::uint16_t>(c.primaryID));

        Data iloc;
        put8(iloc, 0x44); // offset and length: 4 bytes
        put8(iloc, 0x00); // no base offset, no extent index
        std::uint16_t located = 0;
        Data entries;
        std::uint64_t next = mdatDataStart;
        for (const HeifItem& item : c.items) {
            // An item stored in the file but without bytes gets no iloc entry; parseMeta accepts
            // such items. The entries go to a separate buffer because the count that precedes them
            // is known only after this loop.
            if (item.constructionMethod == 0 && item.data.empty()) continue;
            ++located;
            putBE16(entries, static_cast<std::uint16_t>(item.id));
            putBE16(entries, static_cast<std::uint16_t>(item.constructionMethod));
            putBE16(entries, 0);
            if (item.constructionMethod == 1) {
                putBE16(entries, static_cast<std::uint16_t>(item.idatExtents.size()));
                for (const auto& [off, len] : item.idatExtents) {
                    if (off > 0xffffffffu || len > 0xffffffffu) return std::nullopt;
                    putBE32(entries, static_cast<std::uint32_t>(off));
                    putBE32(entries, static_cast<std::uint32_t>(len));
                }
            } else {
                if (next + item.data.size() > 0xffffffffu) return std::nullopt;
                putBE16(entries, 1);
                putBE32(entries, static_cast<std::uint32_t>(next));
                putBE32(entries, static_cast<std::uint32_t>(item.data.size()));
                // This running offset must follow the same items in the same order as the loop
                // that writes mdat at the end, or the locations would point at the wrong bytes.
                next += item.data.size();
            }
        }
        putBE16(iloc, located);
        iloc.insert(iloc.end(), entries.begin(), entries.end());

        Data iinf;
        putBE16(iinf, static_cast<std::uint16_t>(c.items.size()));
        for (const HeifItem& item : c.items)
            iinf.insert(iinf.end(), item.infe.begin(), item.infe.end());

        Data iref;
        for (const HeifReference& r : c.references) {
            Data p;
            putBE16(p, static_cast<std::uint16_t>(r.from));
            putBE16(p, static_cast<std::uint16_t>(r.to.size()));
            for (std::uint32_t to : r.to)
                putBE16(p, static_cast<std::uint16_t>(to));
            Data b = box(r.type, p);
            iref.insert(iref.end(), b.begin(), b.end());
        }

        Data ipco;
        for (const Data& p : c.properties)
            ipco.insert(ipco.end(), p.begin(), p.end());
        // Narrow associations have 7 bits for the index, so more than 127 properties call for the
        // two-byte form. The choice applies to the whole box and is recorded in flag bit 0 of
        // ipma.
        const bool wide = c.properties.size() > 127;
        Data ipma;
        putBE32(ipma, static_cast<std::uint32_t>(c.associations.size()));
        for (const auto& [id, list] : c.associations) {
            putBE16(ipma, static_cast<std::uint16_t>(id));
            // The count is a single byte, and the loop below stops at the same limit of 255 so
            // that the count and the entries agree.
            put8(ipma, static_cast<std::uint8_t>(std::min<std::size_t>(list.size(), 255)));
            for (std::size_t i = 0; i < list.size() && i < 255; ++i) {
                if (wide)
                    putBE16(ipma,
                            static_cast<std::uint16_t>((list[i].essential ? 0x8000 : 0) | list[i].property));
                else
                    put8(ipma, static_cast<std::uint8_t>((list[i].essential ? 0x80 : 0) | list[i].property));
            }
        }
        Data iprp = box(boxType("ipco"), ipco);
        Data ipmaBox = fullBox(boxType("ipma"), 0, wide ? 1 : 0, ipma);
        iprp.insert(iprp.end(), ipmaBox.begin(), ipmaBox.end());

        Data metaPayload;
        auto add = [&](const Data& b) { metaPayload.insert(metaPayload.end(), b.begin(), b.end()); };
        add(c.hdlr);
        add(fullBox(boxType("pitm"), 0, 0, pitm));
        // Version 1 is needed because version 0 has no field for the construction method.
        add(fullBox(boxType("iloc"), 1, 0, iloc));
        add(fullBox(boxType("iinf"), 0, 0, iinf));
        if (!c.references.empty()) add(fullBox(boxType("iref"), 0, 0, iref));
        add(box(boxType("iprp"), iprp));
        if (!c.idat.empty()) add(box(boxType("idat"), c.idat));
        for (const Data& b : c.otherMeta)
            add(b);
        return fullBox(boxType("meta"), 0, 0, metaPayload);
    };

    // The offsets depend on the size of meta, which contains them. As they have a fixed width, a
    // draft with start 0 already has the final size: with a 24-byte ftyp and a 400-byte draft,
    // data starts at 24 + 400 + 8 = 432, and the second pass writes that.
    auto draft = buildMeta(0);
    if (!draft) {
        fail(error, "file too large");
        return std::nullopt;
    }
    const std::uint64_t dataStart = c.ftyp.size() + draft->size() + 8;
    auto meta = buildMeta(dataStart);
    if (!meta || meta->size() != draft->size()) {
        fail(error, "file too large");
        return std::nullopt;
    }
    std::uint64_t mdatSize = 8;
    for (const HeifItem& item : c.items)
        if (item.constructionMethod == 0) mdatSize += item.data.size();
    if (dataStart + mdatSize > 0xffffffffu) {
        fail(error, "file too large");
        return std::nullopt;
    }
    Data out;
    out.reserve(static_cast<std::size_t>(dataStart + mdatSize));
    out.insert(out.end(), c.ftyp.begin(), c.ftyp.end());
    out.insert(out.end(), meta->begin(), meta->end());
    putBE32(out, static_cast<std::uint32_t>(mdatSize));
    putBE32(out, boxType("mdat"));
    for (const HeifItem& item : c.items)
        if (item.constructionMethod == 0) out.insert(out.end(), item.data.begin(), item.data.end());
    return out;
}

// Builds a version 2 entry, the form parseInfe reads back, so the ID is reduced to 16 bits. The
// content type is written for mime items and ignored for others.
Data makeItemInfoEntry(std::uint32_t id, std::uint32_t type, bool hidden, const std::string& contentType) {
    Data p;
    putBE16(p, static_cast<std::uint16_t>(id));
    putBE16(p, 0); // no protection
    putBE32(p, type);
    p.push_back(0); // no name
    if (type == boxType("mime")) {
        p.insert(p.end(), contentType.begin(), contentType.end());
        p.push_back(0);
    }
    return fullBox(boxType("infe"), 2, hidden ? 1 : 0, p);
}

Data makeAuxiliaryTypeProperty(const std::string& urn) {
    Data p(urn.begin(), urn.end());
    p.push_back(0);
    return fullBox(boxType("auxC"), 0, 0, p);
}

// Gives the 1-based index of the item's first property of that type, or 0 if there is none, so
// callers subtract 1 before indexing properties.
std::uint16_t itemProperty(const HeifContainer& c, std::uint32_t itemID, std::uint32_t type) {
    auto it = c.associations.find(itemID);
    if (it == c.associations.end()) return 0;
    for (const HeifAssociation& a : it->second)
        if (c.propertyType(a.property) == type) return a.property;
    return 0;
}

Data makeImageSpatialExtentProperty(std::uint32_t width, std::uint32_t height) {
    Data p;
    putBE32(p, width);
    putBE32(p, height);
    return fullBox(boxType("ispe"), 0, 0, p);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> imageSpatialExtent(const Data& property) {
    // 8 bytes of box header, 4 of version and flags, and two 4-byte numbers make 20.
    if (property.size() < 20) return std::nullopt;
    Cursor c{property.data() + 12, property.size() - 12};
    const std::uint32_t w = c.u32(), h = c.u32();
    if (c.bad) return std::nullopt;
    return std::make_pair(w, h);
}

namespace {

/// The bits of a NAL unit's payload, its emulation-prevention bytes dropped.
struct BitReader {
    std::vector<std::uint8_t> bytes;
    std::size_t bit = 0;
    bool bad = false;

    // Drops a 3 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01. The zero count
    // restarts after the dropped byte. This must happen before any bits are read, or the fields
    // behind it would shift.
    BitReader(const std::uint8_t* p, std::size_t n) {
        int zeros = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (zeros >= 2 && p[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = p[i] == 0 ? zeros + 1 : 0;
            bytes.push_back(p[i]);
        }
    }
    // Takes bits from the most significant end of each byte. Running out sets bad and returns 0,
    // discarding the bits gathered in that call.
    std::uint32_t u(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (bit >= bytes.size() * 8) {
                bad = true;
                return 0;
            }
            v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
            ++bit;
        }
        return v;
    }
    void skip(int n) {
        for (int i = 0; i < n; ++i)
            u(1);
    }
    /// An unsigned Exp-Golomb number; at most 32 bits of it.
    std::uint64_t ue() {
        int leading = 0;
        while (!bad && u(1) == 0)
            if (++leading > 32) bad = true;
        if (bad) return 0;
        return (std::uint64_t(1) << leading) - 1 + u(leading);
    }
};

/// The picture a sequence parameter set's payload (after its two-byte
/// header) describes.
std::optional<HevcPicture> spsPicture(BitReader& r) {
    r.skip(4); // sps_video_parameter_set_id
    const int subLayers = int(r.u(3));
    r.skip(1);
    r.skip(96); // general profile, tier and level
    std::vector<std::pair<bool, bool>> present(static_cast<std::size_t>(subLayers));
    for (auto& [profile, level] : present) {
        profile = r.u(1) != 0;
        level = r.u(1) != 0;
    }
    // The presence flags take two bits per sub-layer and are padded to 16 bits in total, so with 2
    // sub-layers 12 bits remain. With none, there is no padding at all.
    if (subLayers > 0) r.skip(2 * (8 - subLayers));
    for (const auto& [profile, level] : present) {
        if (profile) r.skip(88);
        if (level) r.skip(8);
    }
    r.ue(); // sps_seq_parameter_set_id
    const std::uint64_t chroma = r.ue();
    // The plane flag exists only when chroma is 3, and the short-circuit keeps its bit unread
    // otherwise.
    const bool separatePlanes = chroma == 3 && r.u(1) != 0;
    HevcPicture picture;
    picture.codedWidth = r.ue();
    picture.codedHeight = r.ue();
    // The conformance window's offsets count chroma samples.
    const std::uint64_t unitX = !separatePlanes && (chroma == 1 || chroma == 2) ? 2 : 1;
    const std::uint64_t unitY = !separatePlanes && chroma == 1 ? 2 : 1;
    std::uint64_t cutX = 0, cutY = 0;
    if (r.u(1)) {
        cutX = r.ue();
        cutX += r.ue();
        cutY = r.ue();
        cutY += r.ue();
    }
    if (r.bad) return std::nullopt;
    cutX *= unitX;
    cutY *= unitY;
    // A window that cuts away everything gives 0 instead of wrapping; itemDecodedSize then rejects
    // the size.
    picture.width = cutX < picture.codedWidth ? picture.codedWidth - cutX : 0;
    picture.height = cutY < picture.codedHeight ? picture.codedHeight - cutY : 0;
    return picture;
}

// An item's bytes, wherever the container keeps them.
std::optional<Data> itemBytes(const HeifContainer& c, const HeifItem& item) {
    if (item.constructionMethod == 0) return item.data;
    Data d;
    for (const auto& [off, len] : item.idatExtents) {
        // Checked again although parseMeta did so, because a container can also be filled or
        // changed by other code before it gets here.
        if (off > c.idat.size() || len > c.idat.size() - off) return std::nullopt;
        d.insert(d.end(), c.idat.begin() + static_cast<std::ptrdiff_t>(off),
                 c.idat.begin() + static_cast<std::ptrdiff_t>(off + len));
    }
    return d;
}

} // namespace

// Finds the first sequence parameter set in the item's hvcC property and decodes the picture size
// from it. The result is nullopt if there is no such property, no such unit or the data is cut
// short.
std::optional<HevcPicture> hevcPicture(const HeifContainer& c, std::uint32_t itemID) {
    const std::uint16_t index = itemProperty(c, itemID, boxType("hvcC"));
    if (index == 0) return std::nullopt;
    const Data& p = c.properties[index - 1];
    Cursor r{p.data() + 8, p.size() - 8};
    r.read(22); // the configuration up to the arrays
    const int arrays = r.u8();
    for (int a = 0; a < arrays && !r.bad; ++a) {
        const int type = r.u8() & 0x3f;
        const int units = r.u16();
        for (int n = 0; n < units && !r.bad; ++n) {
            const std::size_t length = r.u16();
            // has() must pass before pos is moved by hand, since the cursor's own arithmetic
            // assumes pos never exceeds size.
            if (!r.has(length)) return std::nullopt;
            const std::uint8_t* unit = r.p + r.pos;
            r.pos += length;
            // The unit's two header bytes are skipped, so it must be longer than that to have a
            // payload.
            if (type == 33 && length > 2) {
                BitReader bits(unit + 2, length - 2);
                return spsPicture(bits);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> gridOutputSize(const HeifContainer& c,
                                                                      std::uint32_t itemID) {
    const HeifItem* item = c.item(itemID);
    if (!item || item->type != boxType("grid")) return std::nullopt;
    const auto d = itemBytes(c, *item);
    if (!d || d->size() < 8) return std::nullopt;
    // Bit 0 of the second byte selects 4-byte dimensions over 2-byte ones. They start at offset 4,
    // hence the minimum sizes of 8 and 12.
    const bool wide = ((*d)[1] & 1) != 0;
    if (wide && d->size() < 12) return std::nullopt;
    Cursor r{d->data() + 4, d->size() - 4};
    const std::uint64_t w = r.read(wide ? 4 : 2), h = r.read(wide ? 4 : 2);
    if (r.bad) return std::nullopt;
    return std::make_pair(w, h);
}

// Prefers what the coded data itself states: the parameter set for hvc1, the grid description for
// grid. The declared ispe size is the fallback for other types or when those cannot be read. A
// size that was read but is zero or exceeds an int gives nullopt, without trying ispe.
std::optional<PictureSize> itemDecodedSize(const HeifContainer& c, std::uint32_t itemID) {
    const HeifItem* item = c.item(itemID);
    if (!item) return std::nullopt;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> decoded;
    if (item->type == boxType("hvc1")) {
        if (auto picture = hevcPicture(c, itemID)) decoded = std::make_pair(picture->width, picture->height);
    } else if (item->type == boxType("grid")) {
        decoded = gridOutputSize(c, itemID);
    }
    if (!decoded)
        if (const std::uint16_t p = itemProperty(c, itemID, boxType("ispe")))
            decoded = imageSpatialExtent(c.properties[p - 1]);
    constexpr std::uint64_t kMost = std::numeric_limits<int>::max();
    if (!decoded || decoded->first == 0 || decoded->second == 0 || decoded->first > kMost ||
        decoded->second > kMost)
        return std::nullopt;
    return PictureSize{static_cast<int>(decoded->first), static_cast<int>(decoded->second)};
}

// The decoded size after the clean aperture crop. An unusable aperture is ignored and the full
// size returned. Rotation is not applied, so a quarter turn still leaves width and height to be
// swapped.
std::optional<PictureSize> itemPictureSize(const HeifContainer& c, std::uint32_t itemID) {
    const auto decoded = itemDecodedSize(c, itemID);
    if (!decoded) return std::nullopt;
    if (auto clap = itemCleanAperture(c, itemID, decoded->width, decoded->height))
        return PictureSize{clap->width, clap->height};
    return decoded;
}

const HeifItem* itemExif(const HeifContainer& c, std::uint32_t itemID) {
    for (const HeifReference& r : c.references) {
        // A cdsc reference runs from the describing item to the picture, so the picture is sought
        // in the target list and the Exif item is the source.
        if (r.type != boxType("cdsc") || std::find(r.to.begin(), r.to.end(), itemID) == r.to.end()) continue;
        const HeifItem* item = c.item(r.from);
        if (item && item->type == boxType("Exif")) return item;
    }
    return nullptr;
}

std::optional<int> itemDisplayOrientation(const HeifContainer& c, std::uint32_t itemID,
                                          std::optional<int> exifOrientation) {
    // The container's own transforms take precedence. Even when they cancel out to orientation 1,
    // the Exif value is not used, so a picture is not turned twice.
    if (auto boxes = itemOrientation(c, itemID)) return boxes;
    if (exifOrientation && *exifOrientation >= 1 && *exifOrientation <= 8) return exifOrientation;
    return std::nullopt;
}

std::optional<CleanAperture> itemCleanAperture(const HeifContainer& c, std::uint32_t itemID, int codedWidth,
                                               int codedHeight) {
    const std::uint16_t index = itemProperty(c, itemID, boxType("clap"));
    if (index == 0) return std::nullopt;
    const Data& p = c.properties[index - 1];
    Cursor r{p.data() + 8, p.size() - 8};
    std::uint32_t v[8];
    // Four fractions, numerator before denominator: width, height, horizontal offset, vertical
    // offset. The offsets' numerators are signed, hence the casts below.
    for (std::uint32_t& x : v)
        x = r.u32();
    if (r.bad || v[1] == 0 || v[3] == 0 || v[5] == 0 || v[7] == 0) return std::nullopt;
    const double w = double(v[0]) / v[1], h = double(v[2]) / v[3];
    const double offX = double(static_cast<std::int32_t>(v[4])) / v[5];
    const double offY = double(static_cast<std::int32_t>(v[6])) / v[7];
    // The aperture is centred on the picture's centre moved by the offsets.
    const double left = offX + (codedWidth - 1) / 2.0 - (w - 1) / 2.0;
    const double top = offY + (codedHeight - 1) / 2.0 - (h - 1) / 2.0;
    // Checked before it becomes integers: the box's numbers reach far past
    // what an int holds.
    const double x = std::round(left), y = std::round(top), width = std::round(w), height = std::round(h);
    if (!(width >= 1 && height >= 1 && x >= 0 && y >= 0 && x + width <= codedWidth &&
          y + height <= codedHeight))
        return std::nullopt;
    return CleanAperture{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                         static_cast<int>(height)};
}

// Multiplies the item's irot and imir transforms into one matrix and looks it up among the eight
// Exif orientations. Returns nullopt if the item has no usable transform, which differs from 1,
// where transforms exist but cancel out.
std::optional<int> itemOrientation(const HeifContainer& c, std::uint32_t itemID) {
    // 2×2 integer maps in pixel coordinates with y down, applied in order.
    using M = std::array<int, 4>; // (a b; c d)
    // The later transform goes on the left. Turns and mirrors do not commute, so swapping the
    // arguments would change the result.
    auto mul = [](const M& second, const M& first) {
        return M{second[0] * first[0] + second[1] * first[2], second[0] * first[1] + second[1] * first[3],
                 second[2] * first[0] + second[3] * first[2], second[2] * first[1] + second[3] * first[3]};
    };
    M total{1, 0, 0, 1};
    bool any = false;
    auto it = c.associations.find(itemID);
    if (it == c.associations.end()) return std::nullopt;
    for (const HeifAssociation& a : it->second) {
        const std::uint32_t type = c.propertyType(a.property);
        if (type != boxType("irot") && type != boxType("imir")) continue;
        const Data& p = c.properties[a.property - 1];
        // The single parameter byte follows the 8-byte header; a box without it is ignored.
        if (p.size() < 9) continue;
        any = true;
        if (type == boxType("irot")) {
            const int quarterTurns = p[8] & 3; // anti-clockwise
            for (int i = 0; i < quarterTurns; ++i)
                total = mul(M{0, 1, -1, 0}, total); // (x, y) -> (y, -x)
        } else {
            total = mul((p[8] & 1) ? M{-1, 0, 0, 1} : M{1, 0, 0, -1}, total);
        }
    }
    if (!any) return std::nullopt;
    // Entry i is the map for orientation i + 1, and together they cover all combinations of
    // quarter turns and mirrors. One quarter turn gives (0 1; -1 0), orientation 8; mirroring x
    // after it gives (0 -1; -1 0), orientation 7.
    const M exif[8] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {-1, 0, 0, -1}, {1, 0, 0, -1},
                       {0, 1, 1, 0}, {0, -1, 1, 0}, {0, -1, -1, 0}, {0, 1, -1, 0}};
    for (int o = 0; o < 8; ++o)
        if (exif[o] == total) return o + 1;
    return std::nullopt;
}

} // namespace image::internal
