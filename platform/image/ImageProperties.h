/*
 * Names the entries of image properties dictionaries as text constants; there is no logic here. A
 * lookup takes two steps for nested values: first the braced key at the top level, then the plain
 * key in the dictionary found there. A text is unique just within its own dictionary, so a key
 * used at the wrong level can hit another entry or none. The texts are what dictionaries hold, so
 * changing one loses the entries already stored under it.
 */
#pragma once
// Keys of image properties dictionaries (foundation::Dictionary), the names
// the photo code and the photo review use. Nested dictionaries hold EXIF,
// TIFF, GPS and maker-note entries; ImageSource reads and ImageDestination
// writes every key listed here.

namespace image {

// Top level.
inline constexpr const char* kCGImagePropertyExifDictionary = "{Exif}";
inline constexpr const char* kCGImagePropertyTIFFDictionary = "{TIFF}";
inline constexpr const char* kCGImagePropertyGPSDictionary = "{GPS}";
/// Maker-note entries keyed by their tag number in decimal ("31").
inline constexpr const char* kCGImagePropertyMakerAppleDictionary = "{MakerApple}";
// Has the same text as the {TIFF} key further down. ImageDestination takes this one first and
// turns to {TIFF} when it is absent, so a change of orientation must be made here if both are
// present.
inline constexpr const char* kCGImagePropertyOrientation = "Orientation";
inline constexpr const char* kCGImagePropertyPixelWidth = "PixelWidth";
inline constexpr const char* kCGImagePropertyPixelHeight = "PixelHeight";
inline constexpr const char* kCGImagePropertyProfileName = "ProfileName";
inline constexpr const char* kCGImagePropertyColorModel = "ColorModel"; ///< "RGB" or "Gray"
inline constexpr const char* kCGImagePropertyDepth = "Depth";           ///< bits per component
inline constexpr const char* kCGImagePropertyHasAlpha = "HasAlpha";
inline constexpr const char* kCGImagePropertyDPIWidth = "DPIWidth";
inline constexpr const char* kCGImagePropertyDPIHeight = "DPIHeight";
/// Container properties.
inline constexpr const char* kCGImagePropertyFileSize = "FileSize";
/// Lossy compression quality 0...1 (a destination option carried in the properties).
inline constexpr const char* kCGImageDestinationLossyCompressionQuality =
    "kCGImageDestinationLossyCompressionQuality";

// {Exif}
inline constexpr const char* kCGImagePropertyExifExposureTime = "ExposureTime";
inline constexpr const char* kCGImagePropertyExifFNumber = "FNumber";
inline constexpr const char* kCGImagePropertyExifExposureProgram = "ExposureProgram";
inline constexpr const char* kCGImagePropertyExifISOSpeedRatings = "ISOSpeedRatings"; ///< array of integers
// One number per digit, with the leading zero dropped: the EXIF text 0232 becomes [2, 3, 2].
inline constexpr const char* kCGImagePropertyExifVersion = "ExifVersion"; ///< array, e.g. [2, 3, 2]
// Local time without a zone. It names a definite moment only together with OffsetTimeOriginal, and
// its fraction of a second is in SubsecTimeOriginal.
inline constexpr const char* kCGImagePropertyExifDateTimeOriginal = "DateTimeOriginal";
inline constexpr const char* kCGImagePropertyExifDateTimeDigitized = "DateTimeDigitized";
// Belongs to DateTime in {TIFF}, not to a time in this dictionary; the two offsets below go with
// the original and the digitized time.
inline constexpr const char* kCGImagePropertyExifOffsetTime = "OffsetTime";
inline constexpr const char* kCGImagePropertyExifOffsetTimeOriginal = "OffsetTimeOriginal";
inline constexpr const char* kCGImagePropertyExifOffsetTimeDigitized = "OffsetTimeDigitized";
// The fraction for DateTime in {TIFF}. The digits are those behind the decimal point, so "05" is
// 0.05 s and differs from "5", which is 0.5 s; they must stay text.
inline constexpr const char* kCGImagePropertyExifSubsecTime = "SubsecTime";
inline constexpr const char* kCGImagePropertyExifSubsecTimeOriginal = "SubsecTimeOriginal";
inline constexpr const char* kCGImagePropertyExifSubsecTimeDigitized = "SubsecTimeDigitized";
inline constexpr const char* kCGImagePropertyExifComponentsConfiguration = "ComponentsConfiguration";
// A logarithmic value in EXIF, unlike ExposureTime, which is in seconds: 1/128 s is 7 here.
inline constexpr const char* kCGImagePropertyExifShutterSpeedValue = "ShutterSpeedValue";
// Logarithmic as well, twice the base-2 logarithm of the f-number: FNumber 4 corresponds to 4,
// FNumber 8 to 6.
inline constexpr const char* kCGImagePropertyExifApertureValue = "ApertureValue";
inline constexpr const char* kCGImagePropertyExifBrightnessValue = "BrightnessValue";
inline constexpr const char* kCGImagePropertyExifExposureBiasValue = "ExposureBiasValue";
inline constexpr const char* kCGImagePropertyExifMaxApertureValue = "MaxApertureValue";
inline constexpr const char* kCGImagePropertyExifSubjectDistance = "SubjectDistance";
inline constexpr const char* kCGImagePropertyExifMeteringMode = "MeteringMode";
inline constexpr const char* kCGImagePropertyExifLightSource = "LightSource";
// A set of bits in EXIF, with the lowest one telling whether the flash fired. Test that bit, not
// for a nonzero value: 16 and 24 both stand for a flash that did not fire.
inline constexpr const char* kCGImagePropertyExifFlash = "Flash";
// The real focal length in millimetres; the one comparable between cameras is FocalLenIn35mmFilm.
inline constexpr const char* kCGImagePropertyExifFocalLength = "FocalLength";
// The number of elements gives the shape: two are a point, three a circle with its diameter, four
// a rectangle with its width and height, each beginning with the centre.
inline constexpr const char* kCGImagePropertyExifSubjectArea = "SubjectArea"; ///< array of integers
inline constexpr const char* kCGImagePropertyExifUserComment = "UserComment";
inline constexpr const char* kCGImagePropertyExifFlashPixVersion = "FlashPixVersion";
inline constexpr const char* kCGImagePropertyExifColorSpace = "ColorSpace";
// ImageDestination writes the bitmap's own size here and in PixelYDimension, so values set by a
// caller do not reach the file through the properties.
inline constexpr const char* kCGImagePropertyExifPixelXDimension = "PixelXDimension";
inline constexpr const char* kCGImagePropertyExifPixelYDimension = "PixelYDimension";
inline constexpr const char* kCGImagePropertyExifSensingMethod = "SensingMethod";
inline constexpr const char* kCGImagePropertyExifFileSource = "FileSource";
inline constexpr const char* kCGImagePropertyExifSceneType = "SceneType";
inline constexpr const char* kCGImagePropertyExifCustomRendered = "CustomRendered";
inline constexpr const char* kCGImagePropertyExifExposureMode = "ExposureMode";
inline constexpr const char* kCGImagePropertyExifWhiteBalance = "WhiteBalance";
inline constexpr const char* kCGImagePropertyExifDigitalZoomRatio = "DigitalZoomRatio";
inline constexpr const char* kCGImagePropertyExifFocalLenIn35mmFilm = "FocalLenIn35mmFilm";
inline constexpr const char* kCGImagePropertyExifSceneCaptureType = "SceneCaptureType";
inline constexpr const char* kCGImagePropertyExifContrast = "Contrast";
inline constexpr const char* kCGImagePropertyExifSaturation = "Saturation";
inline constexpr const char* kCGImagePropertyExifSharpness = "Sharpness";
inline constexpr const char* kCGImagePropertyExifImageUniqueID = "ImageUniqueID";
inline constexpr const char* kCGImagePropertyExifCameraOwnerName = "CameraOwnerName";
inline constexpr const char* kCGImagePropertyExifBodySerialNumber = "BodySerialNumber";
// Shortest and longest focal length, then the smallest f-number at each of them. A fixed lens
// repeats its values.
inline constexpr const char* kCGImagePropertyExifLensSpecification = "LensSpecification"; ///< 4 reals
inline constexpr const char* kCGImagePropertyExifLensMake = "LensMake";
inline constexpr const char* kCGImagePropertyExifLensModel = "LensModel";
inline constexpr const char* kCGImagePropertyExifLensSerialNumber = "LensSerialNumber";
inline constexpr const char* kCGImagePropertyExifCompositeImage = "CompositeImage";

// {TIFF}
inline constexpr const char* kCGImagePropertyTIFFImageDescription = "ImageDescription";
inline constexpr const char* kCGImagePropertyTIFFMake = "Make";
inline constexpr const char* kCGImagePropertyTIFFModel = "Model";
// The fallback for the top-level key of the same text.
inline constexpr const char* kCGImagePropertyTIFFOrientation = "Orientation";
// Has no meaning without ResolutionUnit: 72 is 72 dots per inch with unit 2, but about 183 with
// unit 3, the centimetre.
inline constexpr const char* kCGImagePropertyTIFFXResolution = "XResolution";
inline constexpr const char* kCGImagePropertyTIFFYResolution = "YResolution";
inline constexpr const char* kCGImagePropertyTIFFResolutionUnit = "ResolutionUnit";
inline constexpr const char* kCGImagePropertyTIFFSoftware = "Software";
// Its offset and fraction of a second are kept in {Exif}, so a change of this time has to look
// after both dictionaries.
inline constexpr const char* kCGImagePropertyTIFFDateTime = "DateTime";
inline constexpr const char* kCGImagePropertyTIFFArtist = "Artist";
inline constexpr const char* kCGImagePropertyTIFFHostComputer = "HostComputer";
inline constexpr const char* kCGImagePropertyTIFFCopyright = "Copyright";
inline constexpr const char* kCGImagePropertyTIFFTileWidth = "TileWidth";
inline constexpr const char* kCGImagePropertyTIFFTileLength = "TileLength";

// {GPS}
inline constexpr const char* kCGImagePropertyGPSVersion = "GPSVersion"; ///< array, e.g. [2, 2, 0, 0]
// Carries the sign that Latitude lacks: -33.9 degrees is stored as 33.9 with "S". Writing one
// without the other can move the place to the other hemisphere.
inline constexpr const char* kCGImagePropertyGPSLatitudeRef = "LatitudeRef";
inline constexpr const char* kCGImagePropertyGPSLatitude = "Latitude"; ///< degrees, not negative
// Plays the same part for Longitude, with "E" and "W": -70.5 degrees is 70.5 with "W".
inline constexpr const char* kCGImagePropertyGPSLongitudeRef = "LongitudeRef";
inline constexpr const char* kCGImagePropertyGPSLongitude = "Longitude";
inline constexpr const char* kCGImagePropertyGPSAltitudeRef = "AltitudeRef"; ///< 0 above, 1 below sea level
// Metres, with the sign in AltitudeRef: 12 m below sea level is 12 with a reference of 1.
inline constexpr const char* kCGImagePropertyGPSAltitude = "Altitude";
/// "HH:mm:ss" (fractions allowed) in UTC. A "yyyy:MM:dd HH:mm:ss" text is
/// accepted too: its time goes here and its date into DateStamp when that is absent.
inline constexpr const char* kCGImagePropertyGPSTimeStamp = "TimeStamp";
inline constexpr const char* kCGImagePropertyGPSSatellites = "Satellites";
inline constexpr const char* kCGImagePropertyGPSStatus = "Status";
inline constexpr const char* kCGImagePropertyGPSMeasureMode = "MeasureMode";
// Which precision this is depends on MeasureMode: horizontal for a two-dimensional fix, positional
// for a three-dimensional one.
inline constexpr const char* kCGImagePropertyGPSDOP = "DOP";
// Gives the unit of Speed: "K" for kilometres per hour, "M" for miles per hour, "N" for knots.
inline constexpr const char* kCGImagePropertyGPSSpeedRef = "SpeedRef";
inline constexpr const char* kCGImagePropertyGPSSpeed = "Speed";
inline constexpr const char* kCGImagePropertyGPSTrackRef = "TrackRef";
// The direction of movement, whereas ImgDirection is where the camera pointed; each has its own
// reference, true or magnetic north.
inline constexpr const char* kCGImagePropertyGPSTrack = "Track";
inline constexpr const char* kCGImagePropertyGPSImgDirectionRef = "ImgDirectionRef";
inline constexpr const char* kCGImagePropertyGPSImgDirection = "ImgDirection";
inline constexpr const char* kCGImagePropertyGPSMapDatum = "MapDatum";
inline constexpr const char* kCGImagePropertyGPSDestLatitudeRef = "DestLatitudeRef";
inline constexpr const char* kCGImagePropertyGPSDestLatitude = "DestLatitude";
inline constexpr const char* kCGImagePropertyGPSDestLongitudeRef = "DestLongitudeRef";
inline constexpr const char* kCGImagePropertyGPSDestLongitude = "DestLongitude";
inline constexpr const char* kCGImagePropertyGPSDestBearingRef = "DestBearingRef";
inline constexpr const char* kCGImagePropertyGPSDestBearing = "DestBearing";
inline constexpr const char* kCGImagePropertyGPSDestDistanceRef = "DestDistanceRef";
inline constexpr const char* kCGImagePropertyGPSDestDistance = "DestDistance";
// The UTC date that goes with TimeStamp, which can differ from the local date in {Exif}: a photo
// taken at 01:30 on the 2nd at +02:00 has 23:30:00 and the 1st here.
inline constexpr const char* kCGImagePropertyGPSDateStamp = "DateStamp"; ///< "yyyy:MM:dd"
inline constexpr const char* kCGImagePropertyGPSDifferental = "Differental";
inline constexpr const char* kCGImagePropertyGPSHPositioningError = "HPositioningError";

} // namespace image
