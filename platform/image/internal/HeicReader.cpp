// Reading HEIC files through libheif, with the container read by our own
// box reader for what libheif does not tell: orientation boxes and the XMP
// items of auxiliary images.

#include "platform/image/AuxiliaryDataInfo.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/internal/AuxiliaryPlane.h"
#include "platform/image/internal/ByteOrder.h"
#include "platform/image/internal/ExifMapping.h"
#include "platform/image/internal/HeifContainer.h"
#include "platform/image/internal/ImageReader.h"
#include "platform/image/internal/LibheifHandles.h"
#include "platform/image/internal/ValueAccess.h"

#include <libheif/heif.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <mutex>

namespace image::internal {

namespace {

// Given to libheif as its own size limit. The caller's pixel limit is a separate check, made in
// withinLimits before a decode.
constexpr int kMaxSide = 32768;
// Items of a file that are read: a grid's tiles (at most 4096 decoded) and
// the few items beside them.
constexpr std::size_t kMaxItems = 5000;

// Gives false so that a bool method can set its message and return in one statement. Methods that
// return an optional call it and then return nullopt themselves. A null `error` drops the message.
bool fail(std::string* error, std::string m) {
    if (error) *error = std::move(m);
    return false;
}

// Owns one libheif options block for the length of a decode. The allocator fills in libheif's
// defaults, so only the settings that differ are written here.
struct DecodingOptions {
    heif_decoding_options* p = heif_decoding_options_alloc();
    DecodingOptions() {
        // Stored pixels: orientation is reported, and applied only on request.
        p->ignore_transformations = 1;
        // decode() wraps the interleaved result as CV_8UC3, so a deeper picture has to be brought
        // to 8 bits by libheif first.
        p->convert_hdr_to_8bit = 1;
    }
    ~DecodingOptions() { heif_decoding_options_free(p); }
};

// Serves one HEIC file held in memory. The index callers pass is a position in ids_, where the
// primary image is 0. Pixels, handles and profiles come from libheif; sizes, crops, orientation
// and auxiliary XMP come from container_, which may be empty: the descriptive methods then fall
// back to what libheif says, while decoding is refused. The methods that use the libheif context
// take mutex_ first, and the private helpers expect it to be held.
class HeicReader final : public ImageReader {
public:
    HeicReader(std::shared_ptr<const foundation::Data> data, const SourceOptions& options)
        : data_(std::move(data)), options_(options), ctx_(heif_context_alloc()) {}
    // The context reads straight from the bytes of data_. This body runs before the members are
    // destroyed, so the context is gone before the bytes can be.
    ~HeicReader() override { heif_context_free(ctx_); }

    // Has to succeed once before any other method is used, since it fills ids_ and container_. It
    // takes no lock: makeHeicReader calls it before anyone else has the reader.
    bool open(std::string* error) {
        if (data_->size() > 0x7fffffff) return fail(error, "HEIC file too large");
        // libheif reads every item first, for seconds when there are thousands.
        if (const std::size_t items = heifItemCount(data_->data(), data_->size()); items > kMaxItems)
            return fail(error, "HEIC file has " + std::to_string(items) + " items; more than " +
                                   std::to_string(kMaxItems) + " are not read");
        heif_context_set_maximum_image_size_limit(ctx_, kMaxSide);
        // Nothing is copied, so the bytes must stay in place and unchanged as long as ctx_ lives;
        // the shared pointer in data_ sees to the former.
        heif_error e =
            heif_context_read_from_memory_without_copy(ctx_, data_->data(), data_->size(), nullptr);
        if (e.code != heif_error_Ok)
            return fail(error, std::string("unreadable HEIC file: ") + (e.message ? e.message : ""));
        heif_item_id primary = 0;
        if (heif_context_get_primary_image_ID(ctx_, &primary).code != heif_error_Ok)
            return fail(error, "HEIC file has no primary image");
        const int n = heif_context_get_number_of_top_level_images(ctx_);
        // The count sizes the vector below, so a zero, negative or absurd one is turned away
        // before the allocation.
        if (n <= 0 || n > 10000) return fail(error, "HEIC file has no images");
        std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
        heif_context_get_list_of_top_level_image_IDs(ctx_, ids.data(), n);
        // The primary goes first and is skipped when the list reaches it, so it appears once. With
        // primary 1 and a list of 3, 1, 5, ids_ becomes 1, 3, 5.
        ids_.push_back(primary);
        for (heif_item_id id : ids)
            if (id != primary) ids_.push_back(id);
        // Our own reading of the boxes only adds information; libheif has the last word on validity.
        container_ = parseHeif(data_->data(), data_->size(), nullptr);
        return true;
    }

    const std::string& type() const override { return type_; }
    std::size_t count() const override { return ids_.size(); }
    std::size_t fileSize() const override { return data_->size(); }

    // Fails only for a bad index or a handle libheif will not give. Past that point whatever
    // cannot be read is replaced by a default or left out, so a damaged Exif or profile does not
    // hide the size of the picture.
    std::optional<foundation::Dictionary> properties(std::size_t index, std::string* error) const override {
        std::lock_guard lock(mutex_);
        HandlePtr h;
        if (!handle(index, h, error)) return std::nullopt;
        foundation::Dictionary p;
        // The size of what decodes, which is the stream's whatever the ispe
        // claims; the ispe only when the boxes cannot be read (nor decoded).
        const auto size = container_ ? itemPictureSize(*container_, ids_[index]) : std::nullopt;
        p[kCGImagePropertyPixelWidth] =
            foundation::Value(size ? size->width : heif_image_handle_get_ispe_width(h.p));
        p[kCGImagePropertyPixelHeight] =
            foundation::Value(size ? size->height : heif_image_handle_get_ispe_height(h.p));
        // libheif gives a negative number when it does not know the depth; 8 is reported then.
        const int bits = heif_image_handle_get_luma_bits_per_pixel(h.p);
        p[kCGImagePropertyDepth] = foundation::Value(bits > 0 ? bits : 8);
        p[kCGImagePropertyHasAlpha] = foundation::Value(heif_image_handle_has_alpha_channel(h.p) != 0);
        // Without container_ the answer is "RGB", as isMonochrome then says false.
        p[kCGImagePropertyColorModel] = foundation::Value(isMonochrome(ids_[index]) ? "Gray" : "RGB");
        // An EXIF item starts with the offset of its TIFF header. One that
        // cannot be read is left out; the rest still describes the picture.
        if (auto exif = metadataBlock(h.p, "Exif", nullptr); exif && exif->size() >= 4) {
            // The offset counts from the end of its own four bytes. In a 100-byte item that starts
            // with 6, the TIFF header is at byte 10 and 90 bytes are left. Comparing with size() -
            // 4, which the test above keeps from wrapping, ensures that the remaining length
            // cannot go below zero.
            const std::uint32_t skip = be32(exif->data());
            if (skip <= exif->size() - 4) decodeExif(exif->data() + 4 + skip, exif->size() - 4 - skip, p);
        }
        // Must come after decodeExif: the orientation the Exif gave is passed in, and the result
        // replaces it. When nothing comes back, the Exif value stays as it is.
        if (container_)
            if (auto o = itemDisplayOrientation(*container_, ids_[index],
                                                integerAt(p, kCGImagePropertyOrientation)))
                p[kCGImagePropertyOrientation] = foundation::Value(*o);
        if (auto name = profileName(h.p)) p[kCGImagePropertyProfileName] = foundation::Value(*name);
        return p;
    }

    // Returns the XMP of the picture itself; that of a depth map or matte is found by
    // auxiliaryXMP. A missing packet is reported here, a packet that does not parse by
    // fromXMPData.
    std::optional<Metadata> metadata(std::size_t index, std::string* error) const override {
        std::lock_guard lock(mutex_);
        HandlePtr h;
        if (!handle(index, h, error)) return std::nullopt;
        auto xmp = metadataBlock(h.p, "mime", "application/rdf+xml");
        if (!xmp) {
            fail(error, "the image has no XMP metadata");
            return std::nullopt;
        }
        return Metadata::fromXMPData(*xmp, error);
    }

    // Goes through the picture's auxiliary images and returns the first of the wanted kind. Those
    // that cannot be opened or named are passed over, but once the kind matches a failed decode
    // ends the search with its error, and no later image is tried.
    std::optional<AuxiliaryDataInfo> auxiliary(std::size_t index, AuxiliaryDataType type,
                                               std::string* error) const override {
        std::lock_guard lock(mutex_);
        HandlePtr h;
        if (!handle(index, h, error)) return std::nullopt;
        const int n =
            heif_image_handle_get_number_of_auxiliary_images(h.p, LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA);
        // At most 64 auxiliary images are looked at. A negative count becomes an empty list, and
        // the loop below then does nothing.
        std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(0, std::min(n, 64))));
        heif_image_handle_get_list_of_auxiliary_image_IDs(h.p, LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA,
                                                          ids.data(), static_cast<int>(ids.size()));
        for (heif_item_id id : ids) {
            HandlePtr aux;
            if (heif_image_handle_get_auxiliary_image_handle(h.p, id, &aux.p).code != heif_error_Ok) continue;
            const char* urn = nullptr;
            if (heif_image_handle_get_auxiliary_type(aux.p, &urn).code != heif_error_Ok || !urn) continue;
            // Copied because the next call gives the string back to libheif; `urn` must not be
            // read after that.
            const std::string auxType = urn;
            heif_image_handle_free_auxiliary_types(aux.p, &urn);
            std::optional<Metadata> xmp = auxiliaryXMP(id);
            std::optional<AuxiliaryDataType> kind;
            // The matte has a URN of its own. A depth URN does not settle the kind, so the image's
            // XMP is asked, and plain depth is assumed when there is no XMP or it does not say.
            if (auxType == kAuxiliaryTypeURNPortraitEffectsMatte)
                kind = AuxiliaryDataType::portraitEffectsMatte;
            else if (auxType == kAuxiliaryTypeURNDepth ||
                     auxType == "urn:mpeg:mpegB:cicp:systems:auxiliary:depth")
                kind = (xmp ? auxiliaryTypeFromXMP(*xmp) : std::nullopt).value_or(AuxiliaryDataType::depth);
            // An unknown URN leaves `kind` empty, and an empty optional is unequal to any type, so
            // such an image is skipped here.
            if (kind != type) continue;
            int bits = 8;
            // Passing `bits` asks for the full depth. A plane deeper than 8 bits then comes back
            // as CV_16UC1 with its real depth in `bits`, which decodeAuxiliaryPlane needs to make
            // sense of the samples.
            auto plane = decodeMonochrome(aux.p, id, error, &bits);
            if (!plane) return std::nullopt;
            return decodeAuxiliaryPlane(*plane, std::move(xmp), bits);
        }
        fail(error, std::string("the image has no ") + auxiliaryName(type));
        return std::nullopt;
    }

    // Returns BGRA pixels as stored, cropped but not turned. With a positive minSide the cheaper
    // decodeScaled is tried first. When it yields nothing, for whatever reason, the full decode
    // below runs and reports any error itself.
    std::optional<cv::Mat> decode(std::size_t index, int minSide, cv::MatAllocator* allocator,
                                  std::string* error) const override {
        std::lock_guard lock(mutex_);
        HandlePtr h;
        // The order matters: handle() checks the index, and only then may ids_[index] be read. The
        // limits are checked before any decode because the decoder allocates by the sizes in the
        // file.
        if (!handle(index, h, error) || !withinLimits(ids_[index], error)) return std::nullopt;
        if (minSide > 0)
            if (auto scaled = decodeScaled(h.p, ids_[index], minSide, allocator)) return scaled;
        ImagePtr img;
        DecodingOptions options;
        // Alpha is never handed on (the pixels are opaque), so it is not decoded.
        heif_error e =
            heif_decode_image(h.p, &img.p, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.p);
        if (e.code != heif_error_Ok) {
            fail(error, std::string("HEIC image cannot be decoded: ") + (e.message ? e.message : ""));
            return std::nullopt;
        }
        const int w = heif_image_get_width(img.p, heif_channel_interleaved);
        const int hgt = heif_image_get_height(img.p, heif_channel_interleaved);
        int stride = 0;
        const std::uint8_t* p = heif_image_get_plane_readonly(img.p, heif_channel_interleaved, &stride);
        if (!p || w <= 0 || hgt <= 0) {
            fail(error, "HEIC image decoded to nothing");
            return std::nullopt;
        }
        // This only wraps libheif's buffer, and the crop below is a view into the same memory.
        // `img` must therefore live until the resize or the colour conversion has written pixels
        // of its own. The const_cast is there for the Mat constructor; nothing writes through it.
        cv::Mat rgb(hgt, w, CV_8UC3, const_cast<std::uint8_t*>(p), static_cast<std::size_t>(stride));
        cv::Mat stored = cropToCleanAperture(rgb, ids_[index]);
        // A smaller picture is scaled from libheif's own buffer, and only the
        // small one is turned into our channel order: no second full-size copy.
        const cv::Size size = thumbnailSize(stored.size(), minSide);
        // INTER_AREA averages the source pixels under each result pixel, so fine detail does not
        // turn into moiré when the picture shrinks a lot.
        if (size != stored.size()) {
            cv::Mat small;
            small.allocator = allocator;
            cv::resize(stored, small, size, 0, 0, cv::INTER_AREA);
            stored = small;
        }
        cv::Mat out;
        out.allocator = allocator;
        // The conversion adds the fourth channel and fills it with 255, which makes the picture
        // opaque.
        cv::cvtColor(stored, out, cv::COLOR_RGB2BGRA);
        return out;
    }

    // An embedded ICC profile wins, then the nclx primaries, then sRGB. A profile that does not
    // parse falls through to the next step, and even a bad index gives sRGB, so a caller of this
    // reader gets a colour space in each case.
    std::optional<ColorSpace> colorSpace(std::size_t index) const override {
        std::lock_guard lock(mutex_);
        HandlePtr h;
        if (!handle(index, h, nullptr)) return ColorSpace::sRGB();
        if (auto icc = rawProfile(h.p))
            if (auto cs = ColorSpace::fromICCProfile(*icc)) return cs;
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(h.p, &nclx).code == heif_error_Ok && nclx) {
            // Read before the profile is freed on the next line. Only primaries 12 (P3 with a D65
            // white) are told apart; the others end as sRGB.
            const bool p3 = nclx->color_primaries == 12;
            heif_nclx_color_profile_free(nclx);
            if (p3) return ColorSpace::displayP3();
        }
        return ColorSpace::sRGB();
    }

    // Takes no lock itself: ids_ and container_ do not change after open(), and properties() locks
    // for its own work. A bad index, a missing value or one outside the enumeration gives `up`.
    Orientation orientation(std::size_t index) const override {
        if (index >= ids_.size()) return Orientation::up;
        // The boxes come first: the Exif is read only when they say nothing.
        if (auto o = container_ ? itemOrientation(*container_, ids_[index]) : std::nullopt)
            return fromRaw<Orientation>(*o).value_or(Orientation::up);
        auto p = properties(index, nullptr);
        auto o = p ? integerAt(*p, kCGImagePropertyOrientation) : std::nullopt;
        return o ? fromRaw<Orientation>(*o).value_or(Orientation::up) : Orientation::up;
    }

private:
    // A picture wanted smaller than stored: libheif's RGB planes are scaled
    // first and only the small result is interleaved into our order, sparing
    // libheif's full-size interleaving, which costs about as much as a fifth
    // of the decode. Nothing when the picture is deeper than 8 bits or comes
    // out otherwise; the caller then takes the interleaved way.
    std::optional<cv::Mat> decodeScaled(heif_image_handle* h, std::uint32_t id, int minSide,
                                        cv::MatAllocator* allocator) const {
        // The planes are wrapped as 8-bit Mats below, and the crop and target size must be known
        // before decoding, which takes the boxes.
        if (heif_image_handle_get_luma_bits_per_pixel(h) != 8 || !container_) return std::nullopt;
        const auto decoded = itemDecodedSize(*container_, id);
        if (!decoded) return std::nullopt;
        // The thumbnail is measured from the clean aperture, not from the coded picture, so that
        // the padding around it does not count towards minSide. Without a crop the aperture is the
        // whole picture.
        cv::Rect aperture(0, 0, decoded->width, decoded->height);
        if (auto clap = itemCleanAperture(*container_, id, decoded->width, decoded->height))
            aperture = cv::Rect(clap->x, clap->y, clap->width, clap->height);
        const cv::Size size = thumbnailSize(aperture.size(), minSide);
        // Nothing is to be made smaller, so separate planes would save nothing; the interleaved
        // way takes over.
        if (size == aperture.size()) return std::nullopt;

        ImagePtr img;
        DecodingOptions options;
        if (heif_decode_image(h, &img.p, heif_colorspace_RGB, heif_chroma_444, options.p).code !=
            heif_error_Ok)
            return std::nullopt;
        std::vector<cv::Mat> planes; // B, G, R, then an opaque alpha
        // This is the order in which merge lays out the channels, so it must stay B, G, R for the
        // result to match the BGRA of decode().
        for (heif_channel channel : {heif_channel_B, heif_channel_G, heif_channel_R}) {
            int stride = 0;
            const std::uint8_t* p = heif_image_get_plane_readonly(img.p, channel, &stride);
            const int w = heif_image_get_width(img.p, channel), hh = heif_image_get_height(img.p, channel);
            // The aperture was worked out from the boxes, the plane is what really decoded. br()
            // is one past the last pixel: a crop 4000 wide starting at x = 8 needs 4008 columns.
            // Taking it from a narrower plane would make OpenCV throw, so the attempt is given up
            // instead.
            if (!p || w < aperture.br().x || hh < aperture.br().y ||
                heif_image_get_bits_per_pixel_range(img.p, channel) != 8)
                return std::nullopt;
            const cv::Mat plane(hh, w, CV_8UC1, const_cast<std::uint8_t*>(p),
                                static_cast<std::size_t>(stride));
            cv::Mat small;
            cv::resize(plane(aperture), small, size, 0, 0, cv::INTER_AREA);
            planes.push_back(small);
        }
        planes.emplace_back(size, CV_8UC1, cv::Scalar(255));
        cv::Mat out;
        out.allocator = allocator;
        cv::merge(planes, out);
        return out;
    }

    // Looks up the libheif handle for a public index. `h` should come in empty, because its
    // pointer is overwritten. The bounds check here is what lets callers use ids_[index]
    // afterwards.
    bool handle(std::size_t index, HandlePtr& h, std::string* error) const {
        if (index >= ids_.size()) return fail(error, "image index out of range");
        heif_error e = heif_context_get_image_handle(ctx_, ids_[index], &h.p);
        if (e.code != heif_error_Ok)
            return fail(error, std::string("HEIC image not readable: ") + (e.message ? e.message : ""));
        return true;
    }

    // For the picture itself, with the limit from the source options. decodeMonochrome uses the
    // other overload, with the limit that auxiliaryPixelLimit derives from it.
    bool withinLimits(std::uint32_t id, std::string* error) const {
        return withinLimits(id, options_.maxPixelCount, error);
    }
    // By the size that decodes, the one the properties report.
    bool withinLimits(std::uint32_t id, std::uint64_t maxPixels, std::string* error) const {
        // Without the boxes no size can be checked ahead of the decoder, so nothing is decoded.
        // The properties of such a file can still be read.
        if (!container_) return fail(error, "HEIC file structure not understood; not decoded");
        const auto size = itemDecodedSize(*container_, id);
        if (!size) return fail(error, "HEIC image has no size");
        // What the decoder allocates first: a coded picture is larger than the one it hands out.
        if (!decodableItem(id, 0, maxPixels, error)) return false;
        // Widened before multiplying: 65536 × 32768 is already 2147483648, one more than an int
        // holds.
        const std::uint64_t w = static_cast<std::uint64_t>(size->width),
                            hh = static_cast<std::uint64_t>(size->height);
        if (w * hh > maxPixels)
            return fail(error,
                        "image too large to decode (" + std::to_string(w) + " × " + std::to_string(hh) + ")");
        return true;
    }

    // libheif sizes what it allocates by the item's own data (a grid's output
    // size, an overlay's canvas), not by its spatial extent: check those first.
    bool decodableItem(std::uint32_t id, int depth, std::uint64_t maxPixels, std::string* error) const {
        if (!container_) return fail(error, "HEIC file structure not understood; not decoded");
        const HeifItem* item = container_->item(id);
        if (!item) return fail(error, "HEIC image item missing");
        // Gives the pixel count the ispe claims. An item without a readable one gets the largest
        // 64-bit value, so that an unknown size counts as too large rather than as zero.
        auto extent = [&](std::uint32_t itemID) -> std::uint64_t {
            const std::uint16_t p = itemProperty(*container_, itemID, boxType("ispe"));
            auto e = p ? imageSpatialExtent(container_->properties[p - 1]) : std::nullopt;
            return e ? std::uint64_t(e->first) * e->second : ~std::uint64_t(0);
        };
        if (item->type == boxType("hvc1")) {
            // The decoder makes the picture its stream gives, whatever the
            // ispe claims; the ispe counts only when the stream cannot be read.
            const auto picture = hevcPicture(*container_, id);
            if (!picture && extent(id) > maxPixels) return fail(error, "HEIC image too large to decode");
            // With a limit of 100000000 pixels, a stream of 16384 × 16384 comes to 268435456 and
            // is refused even if the ispe says 100 × 100. A side of zero is refused as well.
            if (picture &&
                (picture->codedWidth == 0 || picture->codedHeight == 0 || picture->codedWidth > maxPixels ||
                 picture->codedHeight > maxPixels || picture->codedWidth * picture->codedHeight > maxPixels))
                return fail(error, "HEIC image too large to decode (its stream is " +
                                       std::to_string(picture->codedWidth) + " × " +
                                       std::to_string(picture->codedHeight) + ")");
            return true;
        }
        // A grid is accepted only at the top. Its tiles are checked with depth 1, where another
        // grid, or the same one named as its own tile, falls through to the refusal at the end, so
        // the recursion goes one level deep.
        if (item->type == boxType("grid") && depth == 0) {
            const auto output = gridOutputSize(*container_, id);
            if (!output) return fail(error, "corrupt HEIC image grid");
            const auto [ow, oh] = *output;
            if (ow * oh > maxPixels || ow == 0 || oh == 0)
                return fail(error, "HEIC image grid too large to decode");
            // The tiles are the targets of the grid's dimg reference. Each has to pass on its own,
            // since the decoder makes a picture for a tile by the tile's own stream, whatever the
            // grid's output size is.
            for (const HeifReference& r : container_->references)
                if (r.type == boxType("dimg") && r.from == id) {
                    if (r.to.size() > 4096) return fail(error, "HEIC image grid has too many tiles");
                    for (std::uint32_t tile : r.to)
                        if (!decodableItem(tile, depth + 1, maxPixels, error)) return false;
                }
            return true;
        }
        // Reached by kinds whose allocations are not worked out above. Supporting another kind
        // means adding its size check before this line.
        return fail(error, "unsupported kind of HEIC image; not decoded");
    }

    // Decoding without transformations leaves out the clean-aperture crop too;
    // the crop belongs to the stored picture, so it is applied here.
    cv::Mat cropToCleanAperture(const cv::Mat& m, std::uint32_t id) const {
        // Returns `m` itself or a view into it, never a copy, so the result is valid only as long
        // as the memory behind `m`. The aperture is computed for the size actually decoded.
        if (!container_) return m;
        if (auto a = itemCleanAperture(*container_, id, m.cols, m.rows))
            return m(cv::Rect(a->x, a->y, a->width, a->height));
        return m;
    }

    // 8 bits, or all of a deeper plane (CV_16UC1) when `bitDepth` asks for them.
    std::optional<cv::Mat> decodeMonochrome(heif_image_handle* h, std::uint32_t id, std::string* error,
                                            int* bitDepth = nullptr) const {
        // Auxiliary images get a limit of their own, derived from the picture's. It is checked
        // before the decode, as in decode().
        if (!withinLimits(id, auxiliaryPixelLimit(options_.maxPixelCount), error)) return std::nullopt;
        ImagePtr img;
        DecodingOptions options;
        heif_error e =
            heif_decode_image(h, &img.p, heif_colorspace_monochrome, heif_chroma_monochrome, options.p);
        if (e.code != heif_error_Ok) {
            fail(error, std::string("auxiliary image cannot be decoded: ") + (e.message ? e.message : ""));
            return std::nullopt;
        }
        const int w = heif_image_get_width(img.p, heif_channel_Y),
                  hgt = heif_image_get_height(img.p, heif_channel_Y);
        const int bits = heif_image_get_bits_per_pixel_range(img.p, heif_channel_Y);
        int stride = 0;
        const std::uint8_t* p = heif_image_get_plane_readonly(img.p, heif_channel_Y, &stride);
        if (!p || w <= 0 || hgt <= 0) {
            fail(error, "auxiliary image decoded to nothing");
            return std::nullopt;
        }
        // Taken only when the caller asked for the depth. The samples are copied unscaled: a
        // 10-bit plane keeps values from 0 to 1023, and *bitDepth says 10.
        if (bitDepth && bits > 8 && bits <= 16) {
            *bitDepth = bits;
            cv::Mat deep(hgt, w, CV_16UC1);
            // Copied row by row because libheif's rows may be padded: `stride` counts bytes and
            // can be more than the two bytes a sample that are copied.
            for (int r = 0; r < hgt; ++r)
                std::memcpy(deep.ptr(r), p + static_cast<std::size_t>(r) * stride,
                            static_cast<std::size_t>(w) * 2);
            // The crop is a view into the full plane; the clone gives the caller a compact one and
            // lets the rest be freed.
            return cropToCleanAperture(deep, id).clone();
        }
        if (bitDepth) *bitDepth = 8;
        cv::Mat out(hgt, w, CV_8UC1);
        for (int r = 0; r < hgt; ++r) {
            const std::uint8_t* row = p + static_cast<std::size_t>(r) * stride;
            std::uint8_t* o = out.ptr<std::uint8_t>(r);
            if (bits <= 8) {
                std::memcpy(o, row, static_cast<std::size_t>(w));
            } else { // deeper maps of other writers: keep the top eight bits
                // The shift keeps the most significant bits: for 10-bit samples it is 2, so 1023
                // becomes 255 and 512 becomes 128.
                const auto* row16 = reinterpret_cast<const std::uint16_t*>(row);
                for (int x = 0; x < w; ++x)
                    o[x] = static_cast<std::uint8_t>(row16[x] >> (bits - 8));
            }
        }
        return cropToCleanAperture(out, id).clone();
    }

    // Returns the first of up to 64 metadata items that fits and can be read. `type` is the item
    // type; a null `contentType` accepts any, which suits Exif, while XMP shares "mime" with other
    // content and must be told apart by it.
    std::optional<foundation::Data> metadataBlock(heif_image_handle* h, const char* type,
                                                  const char* contentType) const {
        const int n = heif_image_handle_get_number_of_metadata_blocks(h, type);
        if (n <= 0) return std::nullopt;
        std::vector<heif_item_id> ids(static_cast<std::size_t>(std::min(n, 64)));
        heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids.data(), static_cast<int>(ids.size()));
        for (heif_item_id id : ids) {
            if (contentType) {
                const char* ct = heif_image_handle_get_metadata_content_type(h, id);
                if (!ct || std::strcmp(ct, contentType) != 0) continue;
            }
            const std::size_t size = heif_image_handle_get_metadata_size(h, id);
            // The size is what the file claims and decides the allocation below, so an empty item
            // or one larger than the whole file is passed over.
            if (size == 0 || size > data_->size()) continue;
            foundation::Data out(size);
            if (heif_image_handle_get_metadata(h, id, out.data()).code == heif_error_Ok) return out;
        }
        return std::nullopt;
    }

    // Gives the embedded ICC bytes, or nothing when there are none, when they exceed 4 MiB
    // (4194304 bytes) or when reading fails. Callers then go on to the nclx values.
    std::optional<std::vector<std::uint8_t>> rawProfile(heif_image_handle* h) const {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(h);
        if (size == 0 || size > 4 * 1024 * 1024) return std::nullopt;
        std::vector<std::uint8_t> icc(size);
        if (heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok) return std::nullopt;
        return icc;
    }

    // Prefers the ICC profile's own description. Unlike colorSpace(), it does not assume sRGB:
    // with no description and primaries other than 12 or 1 there is no name, and properties()
    // leaves the key out.
    std::optional<std::string> profileName(heif_image_handle* h) const {
        if (auto icc = rawProfile(h))
            if (auto name = iccProfileDescription(*icc)) return name;
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok && nclx) {
            const int primaries = nclx->color_primaries;
            heif_nclx_color_profile_free(nclx);
            if (primaries == 12) return ColorSpace::displayP3().name();
            if (primaries == 1) return ColorSpace::sRGB().name();
        }
        return std::nullopt;
    }

    bool isMonochrome(std::uint32_t id) const {
        if (!container_) return false;
        // A grid has no coding parameters of its own: ask its first tile.
        if (!itemProperty(*container_, id, boxType("hvcC")))
            for (const HeifReference& r : container_->references)
                if (r.type == boxType("dimg") && r.from == id && !r.to.empty()) {
                    // `id` is the local copy, so the lookups below now concern the tile. One tile
                    // is enough, as the tiles of a grid share their coding format.
                    id = r.to.front();
                    break;
                }
        auto it = container_->associations.find(id);
        if (it == container_->associations.end()) return false;
        for (const HeifAssociation& a : it->second)
            if (container_->propertyType(a.property) == boxType("hvcC")) {
                // Property indices start at 1, hence the - 1. The stored property includes its
                // 8-byte box header, so payload byte 16 is byte 24 here, and the size test makes
                // sure it exists. A value of 0xFC gives 0, monochrome; 0xFD gives 1, which is
                // 4:2:0 colour.
                const foundation::Data& p = container_->properties[a.property - 1];
                // hvcC: chroma_format_idc sits in the low two bits of byte 16 of the payload.
                if (p.size() > 8 + 16) return (p[8 + 16] & 3) == 0;
            }
        return false;
    }

    // A cdsc reference runs from the describing item to the ones it describes, so the search is
    // for references that point at the auxiliary image, and the XMP is their source. A packet that
    // is empty or does not parse is passed over for the next.
    std::optional<Metadata> auxiliaryXMP(std::uint32_t auxID) const {
        if (!container_) return std::nullopt;
        for (const HeifReference& r : container_->references) {
            if (r.type != boxType("cdsc") || std::find(r.to.begin(), r.to.end(), auxID) == r.to.end())
                continue;
            const HeifItem* item = container_->item(r.from);
            if (item && item->type == boxType("mime") && item->contentType == "application/rdf+xml" &&
                !item->data.empty())
                if (auto m = Metadata::fromXMPData(item->data, nullptr)) return m;
        }
        return std::nullopt;
    }

    std::shared_ptr<const foundation::Data> data_;
    SourceOptions options_;
    // Owned: allocated in the constructor and freed in the destructor.
    heif_context* ctx_;
    std::string type_ = kUTTypeHEIC;
    // Maps the public index to a libheif item ID; filled by open() and not changed afterwards.
    std::vector<heif_item_id> ids_;
    // Empty when our own box reader could not make sense of a file that libheif accepted, so each
    // use has to test it first.
    std::optional<HeifContainer> container_;
    // Guards the one libheif context that the const methods share; mutable so that they can lock
    // it.
    mutable std::recursive_mutex mutex_;
};

} // namespace

// Hands out a reader only after open() has succeeded. On failure the result is null, the reason is
// in `error`, and the half-opened reader frees its context as it goes.
std::unique_ptr<ImageReader> makeHeicReader(std::shared_ptr<const foundation::Data> data,
                                            const SourceOptions& options, std::string* error) {
    auto reader = std::make_unique<HeicReader>(std::move(data), options);
    if (!reader->open(error)) return nullptr;
    return reader;
}

} // namespace image::internal
