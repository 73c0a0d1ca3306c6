/*
 * Gathers one picture with its properties, EXIF data and auxiliary maps, and turns them into a
 * file's bytes in finalize. Two pieces of work happen earlier: auxiliary maps are encoded as they
 * are added, and a JPEG whose bitmap reports arriving rows starts coding on another thread in
 * addImage. finalize hands everything to the writer for the type, saves the bytes if there is a
 * path, and keeps them in data_. Once it has begun, finalized_ makes the adding and setting calls
 * and a second finalize fail, even if the first one failed.
 */
#include "platform/image/ImageDestination.h"

#include "platform/image/ImageProperties.h"
#include "platform/image/internal/AuxiliaryPlane.h"
#include "platform/image/internal/ExifMapping.h"
#include "platform/image/internal/FileWriters.h"
#include "platform/image/internal/ValueAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace image {

// A map that is already encoded; its type is kept to refuse a second one of the same sort.
struct ImageDestination::Auxiliary {
    AuxiliaryDataType type;
    internal::AuxiliaryPlane plane;
};

// The future comes from std::async, so destroying it waits for the coder to end. Dropping a
// destination that was never finalized can therefore block for a while.
struct ImageDestination::Coding {
    std::future<internal::CodedPrimary> primary;
};

namespace {

constexpr double kDefaultQuality = 0.9;

bool fail(std::string* error, std::string m) {
    if (error) *error = std::move(m);
    return false;
}

// Temporary name, flushed, renamed into place: a reader never sees half a file.
bool writeFileAtomically(const std::string& path, const foundation::Data& data, std::string* error) {
    // The temporary file lies beside the target because rename cannot cross file systems. The
    // process id keeps two processes writing the same path apart.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(error, "cannot create " + temp + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than asked, so the loop goes on from `done`; a call
        // interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved first, as close and unlink may overwrite it before the message is
            // built.
            const int e = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(error, "cannot write " + temp + ": " + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // The flush must come before the rename: otherwise a crash could leave the final name on a
    // file whose bytes never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fail(error, "cannot flush " + temp + ": " + std::strerror(e));
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fail(error, "cannot rename into " + path + ": " + std::strerror(e));
    }
    return true;
}

} // namespace

std::unique_ptr<ImageDestination> ImageDestination::createWithData(std::string_view type, std::size_t count,
                                                                   std::string* error) {
    if (type != kUTTypeJPEG && type != kUTTypeHEIC) {
        fail(error, "unsupported destination type " + std::string(type));
        return nullptr;
    }
    if (count != 1) {
        fail(error, "a destination holds exactly one image");
        return nullptr;
    }
    std::unique_ptr<ImageDestination> d(new ImageDestination);
    d->type_ = std::string(type);
    return d;
}

std::unique_ptr<ImageDestination> ImageDestination::createWithFile(std::string path, std::string_view type,
                                                                   std::size_t count, std::string* error) {
    if (path.empty()) {
        fail(error, "no file path");
        return nullptr;
    }
    auto d = createWithData(type, count, error);
    // The path is just remembered here, so an unwritable one shows up in finalize.
    if (d) d->path_ = std::move(path);
    return d;
}

// Defined here because the unique_ptr members need Auxiliary and Coding to be complete types when
// they are destroyed.
ImageDestination::~ImageDestination() = default;

bool ImageDestination::addImage(const Bitmap& image, const foundation::Dictionary& properties,
                                const Metadata* metadata, std::string* error) {
    if (finalized_) return fail(error, "destination already finalized");
    if (image_) return fail(error, "the destination already has its image");
    if (image.width() <= 0 || image.height() <= 0) return fail(error, "empty image");
    if (type_ == kUTTypeJPEG && (image.width() > 65500 || image.height() > 65500))
        return fail(error, "image too large for JPEG");
    image_ = image;
    properties_ = properties;
    // Quality is read once, here, since coding may start below. A later setImageProperties leaves
    // it as it is.
    quality_ =
        internal::numberAt(properties_, kCGImageDestinationLossyCompressionQuality).value_or(kDefaultQuality);
    if (metadata) metadata_ = *metadata;
    const RowsArriving* rows = nullptr;
    // The returned view is not used; the call is made for `rows`, which decides whether coding can
    // start now.
    image_->viewAsDrawn(&rows);
    if (type_ == kUTTypeJPEG && rows) {
        // The bitmap copy keeps the pixels (and their drawing) alive for the coder.
        coding_ = std::make_unique<Coding>();
        // The task captures copies and touches no member of the destination, so it needs no lock.
        // It asks its own bitmap for the view and the rows, and passes an error on inside the
        // result, to be met when the future is read.
        coding_->primary = std::async(std::launch::async, [bitmap = *image_, quality = quality_] {
            internal::CodedPrimary coded;
            const RowsArriving* arriving = nullptr;
            const PixelView pixels = bitmap.viewAsDrawn(&arriving);
            coded.stream = internal::encodeJpegStream(pixels, quality, arriving, &coded.error);
            return coded;
        });
    }
    return true;
}

bool ImageDestination::setImageProperties(const foundation::Dictionary& properties, std::string* error) {
    if (finalized_) return fail(error, "destination already finalized");
    // The image has to come first because addImage stores its own properties and would overwrite
    // these.
    if (!image_) return fail(error, "no image was added");
    properties_ = properties;
    return true;
}

bool ImageDestination::setExifData(foundation::Data exif, std::string* error) {
    if (finalized_) return fail(error, "destination already finalized");
    // The optional six-byte "Exif" prefix is cut off, so exif_ has the same form whether or not
    // the caller included it. The size test keeps memcmp within short input.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
        exif.erase(exif.begin(), exif.begin() + 6);
    exif_ = std::move(exif);
    return true;
}

bool ImageDestination::addAuxiliaryDataInfo(AuxiliaryDataType type, const AuxiliaryDataInfo& info,
                                            std::string* error) {
    if (finalized_) return fail(error, "destination already finalized");
    for (const auto& entry : auxiliaries_) {
        const Auxiliary& a = *entry;
        const bool depthLike = type != AuxiliaryDataType::portraitEffectsMatte;
        const bool otherDepthLike = a.type != AuxiliaryDataType::portraitEffectsMatte;
        // Disparity and depth count as the same thing: a file with a disparity map refuses a depth
        // map, but still takes a portrait matte.
        if (a.type == type || (depthLike && otherDepthLike))
            return fail(error, std::string("the destination already has a ") +
                                   (depthLike ? "disparity or depth map" : "portrait matte"));
    }
    // Checked now, so the caller learns at once what will not be written.
    // HEVC keeps 12 bits of a float map, the most this encoder writes and
    // the decoder reads back; JPEG keeps 8.
    const int floatBits = type_ == kUTTypeHEIC ? internal::kHeicAuxiliaryFloatBitDepth : 8;
    auto plane = internal::encodeAuxiliaryPlane(type, info, error, floatBits);
    // A map that cannot be encoded leaves the destination as it was, so the caller may go on
    // without it.
    if (!plane) return false;
    auxiliaries_.push_back(std::make_unique<Auxiliary>(Auxiliary{type, std::move(*plane)}));
    return true;
}

bool ImageDestination::finalize(std::string* error) {
    if (finalized_) return fail(error, "destination already finalized");
    if (!image_) return fail(error, "no image was added");
    // Set before the work starts because the steps below move the image and the maps out; a failed
    // finalize cannot be repeated.
    finalized_ = true;

    internal::WriteRequest request;
    // Nothing reads the image after this: the writer holds it alone, so that
    // pixels given to the destination alone go once they are coded.
    request.image = std::move(image_);
    // An optional that was moved from still counts as filled, so it has to be emptied explicitly.
    image_.reset();
    request.quality = quality_;
    // Just a pointer to the future: coding_ keeps owning it and must stay in place until the
    // writer returns.
    if (coding_) request.codedPrimary = &coding_->primary;
    // The top-level orientation wins if it lies in 1...8; otherwise the TIFF dictionary's is
    // tried. A top-level 9 with a TIFF value of 6 gives 6, and with neither usable the request
    // keeps its default.
    if (auto o = internal::integerAt(properties_, kCGImagePropertyOrientation); o && *o >= 1 && *o <= 8)
        request.orientation = static_cast<int>(*o);
    else if (const foundation::Dictionary* tiff =
                 internal::dictionaryAt(properties_, kCGImagePropertyTIFFDictionary))
        if (auto t = internal::integerAt(*tiff, kCGImagePropertyTIFFOrientation); t && *t >= 1 && *t <= 8)
            request.orientation = static_cast<int>(*t);

    // EXIF bytes set by the caller take the place of those that would be built from the
    // properties.
    if (exif_) {
        request.exif = std::move(*exif_);
    } else {
        foundation::Dictionary exifProperties = properties_;
        // The orientation chosen above is written back, so the EXIF data agrees with the request
        // even when the value came from the TIFF dictionary.
        exifProperties[kCGImagePropertyOrientation] = foundation::Value(request.orientation);
        auto exif = internal::encodeExif(exifProperties, request.image->width(), request.image->height(),
                                         internal::kMaxExifSize, warnings_, error);
        if (!exif) return false;
        request.exif = std::move(*exif);
    }
    if (metadata_) request.xmp = metadata_->xmpData();
    for (auto& a : auxiliaries_)
        request.auxiliaries.push_back(std::move(a->plane));
    auxiliaries_.clear();

    // The HEIC writer takes the request over, so nothing may read `request` after this call.
    auto bytes = type_ == kUTTypeJPEG
                     ? internal::writeJpegFile(request, error)
                     : internal::writeHeicFile(std::move(request), HeicEncoderSettings::chosen(), error);
    if (!bytes) return false;
    // data_ is filled after the file is in place, so a failed write leaves it without the new
    // bytes.
    if (path_ && !writeFileAtomically(*path_, *bytes, error)) return false;
    data_ = std::move(*bytes);
    return true;
}

} // namespace image
