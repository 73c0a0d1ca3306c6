/*
 * Builds a complete JPEG file in memory from a primary picture and optional grey auxiliary planes.
 * The auxiliaries are encoded on their own threads while the calling thread gathers the metadata
 * and codes the primary. An MPF index with blank entries is assembled into the primary first,
 * because its sizes and offsets are known only once every image is coded. It is then overwritten
 * in place and the secondaries are appended in the order of the request.
 */
#include "platform/image/internal/FileWriters.h"

#include "platform/image/internal/JpegCodec.h"
#include "platform/image/internal/JpegSegments.h"
#include "platform/image/internal/Mpf.h"

#include <cstring>
#include <future>

namespace image::internal {

namespace {

constexpr char kExifSignature[] = "Exif\0";                      // "Exif\0\0" with the implicit zero
constexpr char kXMPSignature[] = "http://ns.adobe.com/xap/1.0/"; // followed by a zero byte
constexpr double kAuxiliaryQuality = 0.95;

bool fail(std::string* error, const std::string& m) {
    if (error) *error = m;
    return false;
}

// The signature and its zero byte count towards the limit, so the packet itself must be 29 bytes
// shorter than kMaxSegmentPayload.
std::optional<foundation::Data> xmpSegment(const foundation::Data& packet, std::string* error) {
    foundation::Data p(kXMPSignature, kXMPSignature + sizeof kXMPSignature); // includes the zero
    p.insert(p.end(), packet.begin(), packet.end());
    if (p.size() > kMaxSegmentPayload) {
        fail(error, "XMP metadata larger than one JPEG segment (64 KB)");
        return std::nullopt;
    }
    return p;
}

} // namespace

std::optional<foundation::Data> writeJpegFile(const WriteRequest& request, std::string* error) {
    // The secondary images are encoded beside the primary; their sizes go into its MPF index.
    struct Encoded {
        std::optional<foundation::Data> jpeg;
        std::string error;
    };
    std::vector<std::future<Encoded>> pending;
    // Each task holds a reference into `request.auxiliaries`, so the request must outlive them.
    // The early returns below keep to this, as destroying a future from std::async waits for its
    // task.
    for (const AuxiliaryPlane& aux : request.auxiliaries) {
        // XMP is serialised here: Exiv2's XMP toolkit is not for several threads at once.
        pending.push_back(std::async(std::launch::async, [&aux, packet = aux.xmp.xmpData()] {
            Encoded e;
            JpegEncodeOptions o;
            o.quality = kAuxiliaryQuality;
            if (!packet.empty()) {
                auto seg = xmpSegment(packet, &e.error);
                if (!seg) return e;
                o.segments.emplace_back(0xE1, std::move(*seg));
            }
            const PixelView v{aux.plane.cols,
                              aux.plane.rows,
                              aux.plane.step[0],
                              aux.plane.data,
                              PixelFormat::oneComponent8,
                              nullptr,
                              0};
            e.jpeg = encodeJpeg(v, o, &e.error);
            return e;
        }));
    }
    // Takes every result even after a failure, but reports only the first failing secondary's
    // error. Results keep the order of `request.auxiliaries`.
    auto collectSecondaries = [&](std::vector<foundation::Data>& out) {
        bool ok = true;
        for (auto& f : pending) {
            Encoded e = f.get();
            if (!e.jpeg && ok) {
                ok = false;
                fail(error, e.error);
            }
            if (e.jpeg) out.push_back(std::move(*e.jpeg));
        }
        pending.clear();
        return ok;
    };

    JpegEncodeOptions o;
    o.quality = request.quality;
    if (!request.exif.empty()) {
        foundation::Data p(kExifSignature, kExifSignature + sizeof kExifSignature); // "Exif\0\0"
        p.insert(p.end(), request.exif.begin(), request.exif.end());
        if (p.size() > kMaxSegmentPayload) {
            fail(error, "EXIF metadata larger than its 64 KB segment");
            return std::nullopt;
        }
        o.segments.emplace_back(0xE1, std::move(p));
    }
    if (!request.xmp.empty()) {
        auto seg = xmpSegment(request.xmp, error);
        if (!seg) return std::nullopt;
        o.segments.emplace_back(0xE1, std::move(*seg));
    }
    if (request.image->colorSpace()) o.iccProfile = &request.image->colorSpace()->iccProfile();
    // Reserves the index at its final length: one entry for the primary and one per auxiliary, so
    // two auxiliaries give three blank entries.
    if (!request.auxiliaries.empty())
        o.trailingSegments.emplace_back(0xE2,
                                        mpfPayload(std::vector<MpEntry>(request.auxiliaries.size() + 1)));

    // Room for the worst case of each secondary: its coded grey picture plus one full XMP segment
    // with its 2 marker and 2 length bytes.
    for (const AuxiliaryPlane& aux : request.auxiliaries)
        o.appendCapacity += jpegSizeBound(aux.plane.cols, aux.plane.rows, true) + kMaxSegmentPayload + 4;

    std::optional<JpegStream> stream;
    if (request.codedPrimary) {
        // Here the pixels were coded beforehand, so `o.quality` has no effect; assembleJpeg uses
        // only the segments, profile and capacity.
        CodedPrimary coded = request.codedPrimary->get();
        stream = std::move(coded.stream);
        if (!stream) fail(error, coded.error);
    } else {
        // A picture still being drawn is encoded band by band as it comes.
        const RowsArriving* rows = nullptr;
        const PixelView pixels = request.image->viewAsDrawn(&rows);
        stream = encodeJpegStream(pixels, o.quality, rows, error);
    }
    auto primary = stream ? assembleJpeg(*stream, o, error) : std::nullopt;
    std::vector<foundation::Data> secondaries;
    if (!collectSecondaries(secondaries) || !primary) return std::nullopt;
    if (secondaries.empty()) return primary;

    // Fill in the index now that every size is known.
    std::vector<JpegSegment> segments;
    if (!parseJpegSegments(primary->data(), primary->size(), segments, error)) return std::nullopt;
    const JpegSegment* mpf = nullptr;
    // The ICC profile's chunks use marker 0xE2 as well, so the signature has to tell them apart.
    for (const JpegSegment& s : segments)
        if (s.marker == 0xE2 && hasSignature(s, "MPF\0", 4)) mpf = &s;
    if (!mpf) {
        fail(error, "MPF index missing from the encoded primary image");
        return std::nullopt;
    }
    // Skips the segment's marker and length, 2 bytes each.
    const std::size_t payloadStart = mpf->offset + 4;
    const std::size_t header = payloadStart + kMpfHeaderOffset;
    std::vector<MpEntry> entries;
    entries.push_back({kMpPrimaryAttribute, static_cast<std::uint32_t>(primary->size()), 0});
    std::size_t position = primary->size();
    // Offsets count from the header inside the MPF payload, not from the start of the file. With a
    // primary of 1000 bytes, the header at 200 and secondaries of 300 and 150 bytes, they are 800
    // and 1100.
    for (const foundation::Data& s : secondaries) {
        entries.push_back({kMpSecondaryAttribute, static_cast<std::uint32_t>(s.size()),
                           static_cast<std::uint32_t>(position - header)});
        position += s.size();
    }
    const foundation::Data filled = mpfPayload(entries);
    // Must have the length of the blank payload, or it would run into the bytes after it; both are
    // built from the same number of entries.
    std::memcpy(primary->data() + payloadStart, filled.data(), filled.size());

    foundation::Data out = std::move(*primary);
    // Appended back to back in entry order, as the offsets above assume; padding or reordering
    // would break the index.
    for (const foundation::Data& s : secondaries)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

} // namespace image::internal
