#pragma once
// The metadata dictionary of a captured photo and its file encodings
// (internal to the capture layer).

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CapturePhoto.h"
#include "platform/capture/VirtualSensor.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/WallClock.h"
#include "platform/image/Bitmap.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace capture {

struct PhotoMetadataInput {
    const CameraProfile& profile;
    CaptureDevice::State state;
    const VirtualSensor::Photo& photo;
    Dimensions dimensions;
    int orientation;
    FlashMode flashMode;
    /// A flash of its own, or a screen that lights the subject.
    bool hasFlashFunction;
    bool flashFired;
    bool raw;
    ColorSpace colorSpace;
    /// The shutter press: the original and digitized dates, to the millisecond.
    foundation::WallTime pressTime;
};

foundation::Dictionary makePhotoMetadata(const PhotoMetadataInput& in);
/// The Exif Flash value: whether it fired, and the mode (compulsory firing,
/// compulsory suppression or auto); "no flash function" for a camera that
/// has no way to light its subject.
int exifFlash(FlashMode mode, bool hasFlashFunction, bool fired);
// The milliseconds of a time as Exif's sub-second text ("042"), and the local
// offset from UTC at a time ("+05:30").
std::string exifSubsecText(foundation::WallTime t);
std::string exifOffsetText(std::time_t t);
std::string lensMakeFor(const CameraProfile& profile);
std::string lensModelFor(const CameraProfile& profile);
/// EXIF orientation of a photo taken with the connection in `orientation`.
int photoExifOrientation(DevicePosition position, VideoOrientation orientation, bool mirrored);

/// An EXIF block (TIFF structure, "Exif\0\0" header included) from the
/// metadata dictionary, for JPEG APP1 and HEIF.
foundation::Data exifBlock(const foundation::Dictionary& metadata);
/// The Exif directory (and the GPS one, when the metadata has GPS entries) of
/// the metadata, laid out to start at `offset` of a little-endian TIFF file.
/// Every file the platform writes carries its Exif numbers this way, so a
/// shot's DNG, JPEG and HEIC hold the same fractions (1/30 s, f/1.78).
struct ExifDirectories {
    foundation::Data bytes;
    std::uint32_t exifOffset = 0;
    std::uint32_t gpsOffset = 0; ///< 0 without GPS entries
};
/// `compressed`: for a JPEG or HEIC picture, with the component order and
/// Flashpix version cameras write there.
ExifDirectories exifDirectories(const foundation::Dictionary& metadata, std::uint32_t offset,
                                bool compressed = false);
/// A processed photo's BGRA pixels as a bitmap in `colorSpace`, without a
/// copy; nothing for other pixels. Lock the buffer while the bitmap is read.
/// `owner` keeps the pixels alive; the buffer itself when null.
std::optional<image::Bitmap> bitmapOfBGRA(const media::PixelBufferPtr& bgra, ColorSpace colorSpace,
                                          std::shared_ptr<const void> owner = nullptr);
/// Encoders for the file data of processed photos (BGRA pixels in
/// `colorSpace`, whose profile the file carries); nothing on failure. The
/// encoder lets its reference to the pixels go as soon as it has coded them
/// (a HEIC's once its encoder's planes hold them): a caller that moves in
/// the last one has them given back before the file is done.
std::optional<foundation::Data> encodeJPEG(media::PixelBufferPtr bgra, float quality,
                                           const foundation::Dictionary& metadata, ColorSpace colorSpace);
std::optional<foundation::Data> encodeHEIC(media::PixelBufferPtr bgra, float quality,
                                           const foundation::Dictionary& metadata, ColorSpace colorSpace);
/// The preview a DNG embeds, from sRGB BGRA pixels; nothing on failure.
std::shared_ptr<const DngPreview> encodeDngPreview(const media::PixelBuffer& bgra);
/// A DNG of a RAW photo (CFA or linear), with the metadata's TIFF, Exif and
/// GPS entries and the embedded thumbnail when there is one.
std::optional<foundation::Data> encodeDNG(const CapturePhoto::Contents& photo,
                                          const foundation::Dictionary& metadata);
/// The same DNG written to `descriptor`, a new, empty file open for reading
/// and writing, as it is made; false when it could not be made or written.
bool writeDNG(const CapturePhoto::Contents& photo, const foundation::Dictionary& metadata, int descriptor);

} // namespace capture
