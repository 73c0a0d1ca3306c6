/*
 * Works out what kind of file some bytes are and how large the picture is as shown. Both entry
 * points wrap their input in a ByteSource and hand it to readFrom, which looks at the first 32
 * bytes and passes JPEG, TIFF and ISO media on to a reader of their own, while PNG and property
 * lists are settled on the spot. TiffReader does double duty: it reads whole TIFF and DNG files,
 * and the Exif blocks inside JPEG and HEIF files for their orientation. Damaged input raises no
 * error of its own; a reader stops where the data stops making sense and returns what it has, so a
 * type with a size of 0 x 0 is a normal result.
 */
#include "platform/image/ImageHeader.h"

#include "platform/image/internal/ByteOrder.h"
#include "platform/image/internal/HeifContainer.h"
#include "platform/image/TypeIdentifiers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace image {

namespace {

using internal::be16;
using internal::be32;

// Random access to the bytes being parsed: a buffer or a file read with pread,
// so a JPEG whose frame header sits behind a large metadata segment costs a
// few small reads rather than reading the whole file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    /// Copies n bytes at offset; false when they are not all there.
    virtual bool read(std::uint64_t offset, std::size_t n, std::uint8_t* out) const = 0;

    // Allocates n bytes before it knows that they exist, so callers bound n first: 4096 for an
    // ftyp payload, 12000 for an IFD, kMaxMetaBox for a meta box.
    std::optional<std::vector<std::uint8_t>> bytes(std::uint64_t offset, std::size_t n) const {
        std::vector<std::uint8_t> out(n);
        if (!read(offset, n, out.data())) return std::nullopt;
        return out;
    }
};

// Borrows the buffer without copying it, so the buffer must outlive the source.
class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::size_t n, std::uint8_t* out) const override {
        // Compares n with what is left instead of forming offset + n, which could wrap. With 100
        // bytes, offset 90 and n 10 pass, while n 11 fails.
        if (offset > size_ || n > size_ - offset) return false;
        // An empty buffer may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(out, bytes_ + offset, n);
        return true;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

// Owns the descriptor for its lifetime. When the open fails or the path is not a regular file,
// size_ stays 0, and readFrom then returns an empty header without a read.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::filesystem::path& path) {
        // Non-blocking, so that a FIFO put where a photo was expected is refused
        // below rather than holding the reader on open.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::size_t n, std::uint8_t* out) const override {
        if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
        std::size_t done = 0;
        // pread may hand over fewer bytes than asked, so the loop goes on from where it stopped. A
        // return of 0 means the file has become shorter than the size taken at open; it ends the
        // read, as the loop would otherwise never finish.
        while (done < n) {
            ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Orientations 5 to 8 include a quarter turn, so width and height trade places: 4032 x 3024 with
// orientation 6 is shown as 3024 x 4032. Values outside 1 to 8 count as no turn.
bool swapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// ---- TIFF (also the Exif block of a JPEG, and DNG) ----

struct TiffInfo {
    // Set once the byte order and the magic number fit, even if the first IFD then proves
    // unreadable; the orientation is 1 and the size 0 x 0 in that case.
    bool valid = false;
    bool isDng = false;
    int orientation = 1;
    int width = 0;
    int height = 0;
};

// Reads one TIFF structure that starts at `base` in the source. Offsets inside a TIFF count from
// its own header, hence base_ is added at each read. An instance serves for a single parse, since
// visited_ is not cleared.
class TiffReader {
public:
    TiffReader(const ByteSource& src, std::uint64_t base) : src_(src), base_(base) {}

    TiffInfo parse() {
        TiffInfo info;
        std::uint8_t head[8];
        if (!src_.read(base_, 8, head)) return info;
        if (head[0] == 'I' && head[1] == 'I')
            little_ = true;
        else if (head[0] == 'M' && head[1] == 'M')
            little_ = false;
        else
            return info;
        // Read in the byte order just found, so this also confirms that order.
        if (u16(head + 2) != 42) return info;
        info.valid = true;

        Ifd ifd0;
        if (!readIfd(u32(head + 4), ifd0)) return info;
        info.orientation = ifd0.orientation;
        info.isDng = ifd0.isDng;

        // A DNG keeps a small preview in IFD0 and the raw image in a sub-IFD
        // marked as the full-resolution image (new-subfile-type 0).
        std::vector<Ifd> candidates{ifd0};
        // Sub-IFDs are followed one level deep; those that a sub-IFD lists itself are not opened.
        // An unreadable one is skipped and the others still count.
        for (std::uint32_t offset : ifd0.subIfds) {
            Ifd sub;
            if (readIfd(offset, sub)) candidates.push_back(sub);
        }
        // Points into candidates, which must not grow from here on.
        const Ifd* main = nullptr;
        for (const Ifd& c : candidates) {
            // An IFD without a subfile type keeps the default 0, so the single image of a plain
            // TIFF qualifies.
            if (c.subfileType != 0 || c.width <= 0 || c.height <= 0) continue;
            // The product is taken in 64 bits: 60000 x 40000 is 2.4 billion, more than an int
            // holds. On equal areas the earlier candidate stays, so IFD0 wins a tie.
            if (!main || std::int64_t(c.width) * c.height > std::int64_t(main->width) * main->height)
                main = &c;
        }
        if (main) {
            info.width = main->cropWidth > 0 ? main->cropWidth : main->width;
            info.height = main->cropHeight > 0 ? main->cropHeight : main->height;
        }
        return info;
    }

private:
    struct Ifd {
        int width = 0;
        int height = 0;
        int cropWidth = 0;
        int cropHeight = 0;
        int orientation = 1;
        std::uint32_t subfileType = 0;
        bool isDng = false;
        std::vector<std::uint32_t> subIfds;
    };

    std::uint16_t u16(const std::uint8_t* p) const { return internal::readU16(p, little_); }
    std::uint32_t u32(const std::uint8_t* p) const { return internal::readU32(p, little_); }

    // One numeric value of an entry: SHORT, LONG or RATIONAL (rounded down).
    std::optional<std::uint32_t> value(const std::uint8_t* entry, std::uint32_t index) const {
        std::uint16_t type = u16(entry + 2);
        std::uint32_t count = u32(entry + 4);
        if (index >= count) return std::nullopt;
        std::size_t unit = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : type == 5 ? 8 : 0;
        if (unit == 0) return std::nullopt;
        std::uint8_t buf[8];
        // Values that take four bytes or less in all sit in the entry itself, otherwise the entry
        // holds their offset. Two SHORTs (4 bytes) are inline, the second at entry + 10; three (6
        // bytes) are elsewhere. The total is formed in 64 bits because a huge count could wrap to
        // a small one and pass as inline.
        if (std::uint64_t(unit) * count <= 4) {
            std::memcpy(buf, entry + 8 + unit * index, unit);
        } else if (!src_.read(base_ + u32(entry + 8) + std::uint64_t(unit) * index, unit, buf)) {
            return std::nullopt;
        }
        if (type == 3) return u16(buf);
        if (type == 5) {
            std::uint32_t den = u32(buf + 4);
            return den == 0 ? std::nullopt : std::optional<std::uint32_t>(u32(buf) / den);
        }
        return u32(buf);
    }

    bool readIfd(std::uint32_t offset, Ifd& ifd) {
        // Offset 0 means no IFD. Remembering the offsets keeps a sub-IFD that points back to IFD0,
        // or is listed twice, from being read again.
        if (offset == 0 || !visited_.insert(offset).second) return false;
        std::uint8_t countBytes[2];
        if (!src_.read(base_ + offset, 2, countBytes)) return false;
        std::uint16_t count = u16(countBytes);
        if (count == 0 || count > 1000) return false;
        // An entry takes 12 bytes: tag (2), type (2), count (4), then the value or its offset (4).
        auto entries = src_.bytes(base_ + offset + 2, std::size_t(count) * 12);
        if (!entries) return false;
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint8_t* e = entries->data() + std::size_t(i) * 12;
            // An absent or unreadable value becomes 0, which drops the IFD as a candidate when it
            // is a side and means no turn when it is the orientation.
            auto first = [&] { return value(e, 0).value_or(0); };
            switch (u16(e)) {
            case 254:
                ifd.subfileType = first();
                break;
            case 256:
                ifd.width = static_cast<int>(first());
                break;
            case 257:
                ifd.height = static_cast<int>(first());
                break;
            case 274:
                ifd.orientation = static_cast<int>(first());
                break;
            case 330: {
                // The count comes from the file, so it is capped before it drives the loop.
                std::uint32_t n = std::min<std::uint32_t>(u32(e + 4), 16);
                for (std::uint32_t k = 0; k < n; ++k)
                    if (auto v = value(e, k)) ifd.subIfds.push_back(*v);
                break;
            }
            case 50706:
                ifd.isDng = true;
                break;
            case 50720:
                // Width and height are two values of the same entry. A missing one stays 0, and
                // parse() then falls back to the full size for that side alone.
                ifd.cropWidth = static_cast<int>(value(e, 0).value_or(0));
                ifd.cropHeight = static_cast<int>(value(e, 1).value_or(0));
                break;
            default:
                break;
            }
        }
        return true;
    }

    const ByteSource& src_;
    std::uint64_t base_;
    bool little_ = true;
    std::set<std::uint32_t> visited_;
};

// ---- JPEG ----

ImageHeader readJpeg(const ByteSource& src) {
    // Walks the segments from marker to marker until the frame header, picking up the Exif
    // orientation on the way. The start marker was checked by readFrom, so the walk begins at byte
    // 2.
    ImageHeader header;
    header.typeIdentifier = std::string(kUTTypeJPEG);
    int orientation = 1;
    std::uint64_t pos = 2;
    for (int segments = 0; segments < 4096; ++segments) {
        std::uint8_t m[2];
        if (!src.read(pos, 2, m) || m[0] != 0xFF) break;
        std::uint8_t marker = m[1];
        pos += 2;
        while (marker == 0xFF) { // fill bytes
            if (!src.read(pos, 1, &marker)) return header;
            ++pos;
        }
        // These markers stand alone with no length field; reading one would take the next marker
        // for a length.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        // After the end of the image or the start of a scan there is no further segment chain to
        // follow, so the size stays 0 x 0 if no frame header came before.
        if (marker == 0xD9 || marker == 0xDA) break;
        std::uint8_t lenBytes[2];
        if (!src.read(pos, 2, lenBytes)) break;
        std::uint16_t length = be16(lenBytes);
        // The length counts its own two bytes, so a smaller value cannot be right.
        if (length < 2) break;
        // 16 is the least that can hold the length (2), the signature (6) and a TIFF header (8).
        // The signature is needed because XMP uses the same marker.
        if (marker == 0xE1 && length >= 16) {
            std::uint8_t sig[6];
            if (src.read(pos + 2, 6, sig) && std::memcmp(sig, "Exif\0\0", 6) == 0) {
                // pos is at the length field, so the TIFF header lies 2 + 6 bytes further on.
                TiffInfo exif = TiffReader(src, pos + 8).parse();
                if (exif.valid) orientation = exif.orientation;
            }
        }
        // C4, C8 and CC lie in the range of the frame markers but do not start a frame.
        bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // The bytes after the length are the sample precision (1), the height (2) and the
            // width (2), with the height first.
            std::uint8_t sof[5];
            if (src.read(pos + 2, 5, sof)) {
                header.pixelHeight = be16(sof + 1);
                header.pixelWidth = be16(sof + 3);
            }
            break;
        }
        // The length field is itself counted, so adding it lands on the next marker: a field at
        // byte 4 holding 16 leads to byte 20.
        pos += length;
    }
    // Held back until the walk is over, when both the orientation and the size are known.
    if (swapsSides(orientation)) std::swap(header.pixelWidth, header.pixelHeight);
    return header;
}

// ---- ISO base media (HEIF images, MPEG-4 movies) ----

struct Box {
    std::uint32_t type = 0;
    std::uint64_t start = 0;   // of the header
    std::uint64_t payload = 0; // first byte after the header
    std::uint64_t end = 0;
};

using internal::boxType;

// The 32-bit size covers the header too; 1 means that a 64-bit size follows, 0 that the box runs
// to the limit. At position 0 a size of 24 gives payload 8 and end 24. A box that is returned ends
// after its start, which callers rely on to move forward.
std::optional<Box> readBox(const ByteSource& src, std::uint64_t pos, std::uint64_t limit) {
    std::uint8_t h[16];
    if (pos > limit || limit - pos < 8 || !src.read(pos, 8, h)) return std::nullopt;
    Box box;
    box.type = be32(h + 4);
    box.start = pos;
    std::uint64_t size = be32(h);
    box.payload = pos + 8;
    if (size == 1) {
        if (!src.read(pos + 8, 8, h + 8)) return std::nullopt;
        size = (std::uint64_t(be32(h + 8)) << 32) | be32(h + 12);
        box.payload = pos + 16;
    } else if (size == 0) {
        size = limit - pos;
    }
    // Compared as lengths: a 64-bit size can wrap a sum round to a position
    // before the box, and the reader would loop back over it for ever.
    if (size < box.payload - pos || size > limit - pos) return std::nullopt;
    box.end = pos + size;
    return box;
}

// The order of the tests decides when a file lists several brands. A specific HEIC brand wins over
// the general mif1 wherever it stands, so mif1 followed by heic is HEIC. The QuickTime brand
// counts just in first place, as the major brand; listed further on, it does not stop an MPEG-4
// match.
std::string brandType(const std::vector<std::uint32_t>& brands) {
    auto has = [&](std::uint32_t b) { return std::find(brands.begin(), brands.end(), b) != brands.end(); };
    for (auto b : {boxType("heic"), boxType("heix"), boxType("heim"), boxType("heis"), boxType("hevc"),
                   boxType("hevx")})
        if (has(b)) return std::string(kUTTypeHEIC);
    if (has(boxType("mif1")) || has(boxType("msf1"))) return std::string(kUTTypeHEIF);
    // A QuickTime movie is not one the library names by itself.
    if (!brands.empty() && brands.front() == boxType("qt  ")) return {};
    for (auto b : {boxType("isom"), boxType("iso2"), boxType("iso4"), boxType("iso5"), boxType("iso6"),
                   boxType("mp41"), boxType("mp42"), boxType("M4V "), boxType("avc1"), boxType("3gp4"),
                   boxType("3gp5"), boxType("MSNV")})
        if (has(b)) return std::string(kUTTypeMPEG4);
    return {};
}

// A meta box of thousands of items takes a few hundred kilobytes; an Exif
// item larger than this is not read by the full reader either.
constexpr std::uint64_t kMaxMetaBox = 16u << 20;
constexpr std::uint64_t kMaxExifItem = 16u << 20;

// An item's bytes: from the file where its extents say, or from the meta box's idat.
std::optional<std::vector<std::uint8_t>> itemData(const ByteSource& src, const internal::HeifContainer& c,
                                                  const internal::HeifItem& item, std::uint64_t limit) {
    // Joins the extents in their order. The limit holds for the sum, not for a single extent, and
    // a failure in one extent discards the whole item.
    std::vector<std::uint8_t> out;
    const bool inFile = item.constructionMethod == 0;
    for (auto [offset, length] : inFile ? item.fileExtents : item.idatExtents) {
        const std::uint64_t end = inFile ? src.size() : c.idat.size();
        // Must come before the subtractions below, which would wrap for an offset past the end.
        if (offset > end) return std::nullopt;
        // A zero length in a file extent means up to the end of the file; in idat it adds nothing.
        if (inFile && length == 0) length = end - offset;
        if (length > end - offset || length > limit - out.size()) return std::nullopt;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(length));
        if (inFile && !src.read(offset, static_cast<std::size_t>(length), out.data() + at))
            return std::nullopt;
        if (!inFile) std::memcpy(out.data() + at, c.idat.data() + offset, static_cast<std::size_t>(length));
    }
    return out;
}

// The orientation in an Exif item: the offset of its TIFF header, then the header.
std::optional<int> exifItemOrientation(const std::vector<std::uint8_t>& exif) {
    if (exif.size() < 4) return std::nullopt;
    // The offset counts from behind its own four bytes, so 6 leads to byte 10. The sum is 64-bit
    // since the offset may be as large as 32 bits allow.
    std::uint64_t at = 4 + std::uint64_t(be32(exif.data()));
    if (at > exif.size()) return std::nullopt;
    // With an offset of 0 the signature may still stand in front of the TIFF header; it is stepped
    // over here.
    if (exif.size() - at >= 6 && std::memcmp(exif.data() + at, "Exif\0\0", 6) == 0) at += 6;
    const MemorySource tiff(exif.data() + at, exif.size() - static_cast<std::size_t>(at));
    const TiffInfo info = TiffReader(tiff, 0).parse();
    // Nothing is returned instead of 1, so that the caller can tell a missing orientation from an
    // upright one.
    return info.valid ? std::optional<int>(info.orientation) : std::nullopt;
}

// The primary item's size as shown, by the rules the full reader follows.
void readHeifSize(const ByteSource& src, const Box& meta, ImageHeader& header) {
    // Checked before the box is loaded, as its size comes from the file.
    if (meta.end - meta.start > kMaxMetaBox) return;
    auto bytes = src.bytes(meta.start, static_cast<std::size_t>(meta.end - meta.start));
    if (!bytes) return;
    auto container = internal::parseHeifMeta(bytes->data(), bytes->size(), nullptr);
    if (!container) return;
    const std::uint32_t primary = container->primaryID;
    // A grid's output size is in its own data, which may lie outside the meta box.
    for (internal::HeifItem& item : container->items)
        if (item.id == primary && item.type == boxType("grid") && item.constructionMethod == 0)
            if (auto data = itemData(src, *container, item, 64)) item.data = std::move(*data);
    const auto size = internal::itemPictureSize(*container, primary);
    if (!size) return;
    std::optional<int> exifOrientation;
    if (const internal::HeifItem* exif = internal::itemExif(*container, primary))
        if (auto data = itemData(src, *container, *exif, kMaxExifItem))
            exifOrientation = exifItemOrientation(*data);
    header.pixelWidth = size->width;
    header.pixelHeight = size->height;
    // The Exif orientation is handed over as one input; what itemDisplayOrientation returns
    // decides about the swap.
    const auto shown = internal::itemDisplayOrientation(*container, primary, exifOrientation);
    if (shown && swapsSides(*shown)) std::swap(header.pixelWidth, header.pixelHeight);
}

ImageHeader readIsoMedia(const ByteSource& src) {
    ImageHeader header;
    auto ftyp = readBox(src, 0, src.size());
    // The payload holds at least the major brand and the minor version (8 bytes); the upper bound
    // keeps the read small.
    if (!ftyp || ftyp->type != boxType("ftyp") || ftyp->end - ftyp->payload < 8 ||
        ftyp->end - ftyp->payload > 4096)
        return header;
    auto data = src.bytes(ftyp->payload, ftyp->end - ftyp->payload);
    if (!data) return header;
    // The major brand goes first, where brandType expects it. Bytes 4 to 7 are the minor version
    // and are left out; a payload of 16 bytes thus yields three brands.
    std::vector<std::uint32_t> brands{be32(data->data())};
    for (std::size_t at = 8; at + 4 <= data->size(); at += 4)
        brands.push_back(be32(data->data() + at));
    header.typeIdentifier = brandType(brands);
    // Movies and unknown brands leave here without a size.
    if (header.typeIdentifier != kUTTypeHEIC && header.typeIdentifier != kUTTypeHEIF) return header;
    // Goes from box to box by their headers, so large picture data ahead of the meta box is passed
    // over unread. The first meta box ends the search.
    for (std::uint64_t pos = ftyp->end; pos < src.size();) {
        auto box = readBox(src, pos, src.size());
        if (!box) break;
        if (box->type == boxType("meta")) {
            readHeifSize(src, *box, header);
            break;
        }
        pos = box->end;
    }
    return header;
}

ImageHeader readFrom(const ByteSource& src) {
    ImageHeader header;
    // Zero-filled, so tests on bytes past the end of a short file compare with zeros.
    std::uint8_t head[32] = {};
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(src.size(), sizeof head));
    if (n < 4 || !src.read(0, n, head)) return header;
    std::string_view text(reinterpret_cast<const char*>(head), n);

    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return readJpeg(src);
    // 24 bytes reach just to the end of the height: signature (8), chunk length (4), chunk type
    // (4), width (4), height (4).
    if (n >= 24 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
        header.typeIdentifier = std::string(kUTTypePNG);
        if (std::memcmp(head + 12, "IHDR", 4) == 0) {
            header.pixelWidth = static_cast<int>(be32(head + 16));
            header.pixelHeight = static_cast<int>(be32(head + 20));
        }
        return header;
    }
    if ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
        (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)) {
        TiffInfo tiff = TiffReader(src, 0).parse();
        header.typeIdentifier = std::string(tiff.isDng ? kUTTypeRawImage : kUTTypeTIFF);
        header.pixelWidth = tiff.width;
        header.pixelHeight = tiff.height;
        if (swapsSides(tiff.orientation)) std::swap(header.pixelWidth, header.pixelHeight);
        return header;
    }
    if (n >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0) return readIsoMedia(src);
    if (text.substr(0, 8) == "bplist00") {
        header.typeIdentifier = std::string(kUTTypePropertyList);
        return header;
    }
    // An XML property list: its declaration, then the plist element or its
    // document type within the first few hundred bytes.
    std::size_t probe = static_cast<std::size_t>(std::min<std::uint64_t>(src.size(), 512));
    if (auto start = src.bytes(0, probe)) {
        std::string_view s(reinterpret_cast<const char*>(start->data()), start->size());
        if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
        // An XML declaration alone could open any XML document, so a mention of plist is required
        // as well.
        if ((s.substr(0, 5) == "<?xml" || s.substr(0, 6) == "<plist") &&
            (s.find("<plist") != std::string_view::npos ||
             s.find("DOCTYPE plist") != std::string_view::npos)) {
            header.typeIdentifier = std::string(kUTTypePropertyList);
        }
    }
    return header;
}

} // namespace

// The buffer is needed only during the call; the header returned holds no pointer into it.
ImageHeader ImageHeader::read(const std::uint8_t* bytes, std::size_t size) {
    return readFrom(MemorySource(bytes, size));
}

// A file that cannot be opened gives the same empty header as one of unknown type, so callers
// cannot tell the two apart.
ImageHeader ImageHeader::readFile(const std::filesystem::path& path) {
    return readFrom(FileSource(path));
}

} // namespace image
