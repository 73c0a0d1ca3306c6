#pragma once
// The moment a photo was taken, as its metadata records it: EXIF
// DateTimeOriginal with SubsecTimeOriginal and OffsetTimeOriginal. The photo
// library dates a photo by it. Pure functions; callable from any thread.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/WallClock.h"

#include <optional>
#include <string>

namespace image {

/// The capture time of image properties (ImageSource::propertiesAtIndex):
/// DateTimeOriginal ("yyyy:MM:dd HH:mm:ss") plus the fraction of a second
/// the digits of SubsecTimeOriginal give, at the offset of OffsetTimeOriginal
/// ("+hh:mm"); without a usable offset, in the local time zone (where the
/// camera wrote it). Nothing when DateTimeOriginal is missing, blank or no
/// date of the calendar.
std::optional<foundation::WallTime> captureDate(const foundation::Dictionary& properties);

/// The same of a file's first image; nothing when the file cannot be read.
std::optional<foundation::WallTime> captureDateOfFile(const std::string& path);

} // namespace image
