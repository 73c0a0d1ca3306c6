// The photo settings of one capture by format: one table over everything the
// output offers, then the fallbacks and the quality tables.

#include "core/PhotoSettingsRecipe.h"
#include "platform/capture/PhotoOutput.h"

#include <gtest/gtest.h>

using capture::CodecType;
using capture::ProcessedFormat;
using capture::QualityPrioritization;
using media::PixelFormat;

namespace {

// Holds each format that SettingsByFormat walks through, so no row there falls back for want of an
// offer. FormatFallbacks swaps in shorter or empty lists.
const std::vector<MediaType> kAllOffered = {MediaType::jpg,       MediaType::heic,    MediaType::dng,
                                            MediaType::dng_heic,  MediaType::dng_jpg, MediaType::ldng,
                                            MediaType::ldng_heic, MediaType::ldng_jpg};

// Builds inputs with everything supported and switched on, so a test can take one thing away and
// see only that effect. hasSettingsStore keeps its default here; the expected 0.95 codec quality
// needs that default to mean a store is present, and QualityTables turns it off for the other
// case.
PhotoSettingsInputs fullOffer(MediaType format) {
    PhotoSettingsInputs in;
    in.format = format;
    in.flashType = FlashType::flashOn;
    in.imageQuality = 3;
    in.offeredFormats = kAllOffered;
    // The linear format stands first on purpose for the table below: DNG rows expect bayer16GRBG,
    // the first Bayer entry, so code that simply took the front of the list would fail them. With
    // two Bayer entries, the order between them is checked too.
    in.rawPixelFormats = {PixelFormat::linearRGBA16, PixelFormat::bayer16GRBG, PixelFormat::bayer16RGGB};
    in.supportedFlashModes = {capture::FlashMode::off, capture::FlashMode::on, capture::FlashMode::automatic};
    in.isHighResolutionCaptureEnabled = true;
    in.isDepthDataDeliverySupported = true;
    in.isDepthDataDeliveryEnabled = true;
    in.isPortraitEffectsMatteDeliverySupported = true;
    in.isPortraitEffectsMatteDeliveryEnabled = true;
    in.maxPhotoDimensions = capture::Dimensions{4032, 3024};
    in.maxQualityPrioritization = QualityPrioritization::quality;
    return in;
}

} // namespace

TEST(PhotoSettingsRecipe, SettingsByFormat) {
    // What one format should lead to. An empty processed or raw means the settings must not ask
    // for that half, so dng has only raw, jpg only processed, and dng_jpg both.
    struct Row {
        MediaType format;
        std::optional<ProcessedFormat> processed;
        std::optional<PixelFormat> raw;
        // One flag stands for three embed settings: depth data, portrait matte and semantic
        // segmentation mattes. It is true only in the two rows without RAW.
        bool embedsDepthAndMatte;
        bool rawThumbnail;
        QualityPrioritization quality;
    };
    const auto bgra = ProcessedFormat::withPixelFormat(PixelFormat::bgra32);
    // The input allows quality prioritization up to quality, yet Bayer rows expect balanced;
    // linear RAW and purely processed rows reach the maximum. The 0.95 in the two codec rows
    // follows from imageQuality 3 in fullOffer.
    const Row table[] = {
        {MediaType::heic, bgra, std::nullopt, true, false, QualityPrioritization::quality},
        {MediaType::jpg, bgra, std::nullopt, true, false, QualityPrioritization::quality},
        {MediaType::dng, std::nullopt, PixelFormat::bayer16GRBG, false, true,
         QualityPrioritization::balanced},
        {MediaType::dng_heic, bgra, PixelFormat::bayer16GRBG, false, true, QualityPrioritization::balanced},
        {MediaType::dng_jpg, bgra, PixelFormat::bayer16GRBG, false, true, QualityPrioritization::balanced},
        {MediaType::ldng, std::nullopt, PixelFormat::linearRGBA16, false, true,
         QualityPrioritization::quality},
        {MediaType::ldng_heic, ProcessedFormat::withCodec(CodecType::hevc, 0.95f), PixelFormat::linearRGBA16,
         false, true, QualityPrioritization::quality},
        {MediaType::ldng_jpg, ProcessedFormat::withCodec(CodecType::jpeg, 0.95f), PixelFormat::linearRGBA16,
         false, true, QualityPrioritization::quality},
    };
    for (const Row& row : table) {
        SCOPED_TRACE("format " + std::to_string(static_cast<int>(row.format)));
        const PhotoSettingsRecipe r = makePhotoSettingsRecipe(fullOffer(row.format));
        const capture::PhotoSettings& s = r.settings;
        EXPECT_EQ(r.format, row.format);
        EXPECT_EQ(s.format(), row.processed);
        EXPECT_EQ(s.rawPhotoPixelFormatType(), row.raw);
        EXPECT_EQ(s.flashMode(), capture::FlashMode::on);
        EXPECT_TRUE(s.isHighResolutionPhotoEnabled());
        // Delivery stays on for every format; only embedding changes.
        EXPECT_TRUE(s.isDepthDataDeliveryEnabled());
        EXPECT_TRUE(s.isDepthDataFiltered());
        EXPECT_TRUE(s.isPortraitEffectsMatteDeliveryEnabled());
        EXPECT_EQ(s.embedsDepthDataInPhoto(), row.embedsDepthAndMatte);
        EXPECT_EQ(s.embedsPortraitEffectsMatteInPhoto(), row.embedsDepthAndMatte);
        EXPECT_EQ(s.embedsSemanticSegmentationMattesInPhoto(), row.embedsDepthAndMatte);
        // ASSERT rather than EXPECT, because the next lines dereference the optional. A failure
        // leaves the whole test, so later rows are not run.
        ASSERT_TRUE(s.previewPhotoFormat());
        EXPECT_EQ(s.previewPhotoFormat()->width, 200);
        EXPECT_EQ(s.previewPhotoFormat()->height, 200);
        // The preview must use the first type that the settings object itself lists, not a fixed
        // pixel format.
        EXPECT_EQ(s.previewPhotoFormat()->pixelFormat, s.availablePreviewPhotoPixelFormatTypes().front());
        EXPECT_EQ(s.rawEmbeddedThumbnailPhotoFormat().has_value(), row.rawThumbnail);
        if (row.rawThumbnail) {
            // The long side of the photo, read after the maximum was set from the output's.
            EXPECT_EQ(s.rawEmbeddedThumbnailPhotoFormat()->width, 4032);
            // The thumbnail is asked for as a square box: 4032x3024 gives 4032 for the height as
            // well, not 3024.
            EXPECT_EQ(s.rawEmbeddedThumbnailPhotoFormat()->height, 4032);
        }
        EXPECT_EQ(s.photoQualityPrioritization(), row.quality);
        EXPECT_EQ(s.maxPhotoDimensions(), (capture::Dimensions{4032, 3024}));
        // Image quality 3 maps to 0.99 for data the app encodes but to 0.95 for the codec. This
        // value does not depend on the format, so it has no column in the table.
        EXPECT_FLOAT_EQ(r.captureQuality, 0.99f);
    }
}

TEST(PhotoSettingsRecipe, FormatFallbacks) {
    // One fallback: chosen is what the user picked, captured is what the recipe must report after
    // looking at offered and raw, and hasRaw tells whether a RAW half survives.
    struct Case {
        const char* name;
        MediaType chosen;
        std::vector<MediaType> offered;
        std::vector<PixelFormat> raw;
        MediaType captured;
        bool hasRaw;
    };
    // Has no linear format, so it can serve the dng choices but not the ldng ones.
    const std::vector<PixelFormat> bayerOnly = {PixelFormat::bayer16RGGB};
    // Two checks follow each other. A choice missing from a non-empty offer becomes heic if that
    // is offered, else jpg, and loses RAW even though a Bayer format is there. An empty offer
    // rejects nothing, so the last row passes this check with ldng, then finds no RAW format and
    // no heic in the offer, and ends at jpg.
    const Case cases[] = {
        {"not offered, heic there",
         MediaType::dng,
         {MediaType::jpg, MediaType::heic},
         bayerOnly,
         MediaType::heic,
         false},
        {"not offered, jpg only", MediaType::ldng_heic, {MediaType::jpg}, bayerOnly, MediaType::jpg, false},
        {"empty offer keeps the choice", MediaType::dng_jpg, {}, bayerOnly, MediaType::dng_jpg, true},
        {"ProRAW without a linear format keeps its processed half", MediaType::ldng_jpg, kAllOffered,
         bayerOnly, MediaType::jpg, false},
        {"DNG without any RAW format becomes heic", MediaType::dng, kAllOffered, {}, MediaType::heic, false},
        {"DNG+HEIC without RAW becomes heic", MediaType::dng_heic, kAllOffered, {}, MediaType::heic, false},
        {"RAW alone without RAW and without heic becomes jpg",
         MediaType::ldng,
         {},
         {},
         MediaType::jpg,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoSettingsInputs in = fullOffer(c.chosen);
        in.offeredFormats = c.offered;
        in.rawPixelFormats = c.raw;
        const PhotoSettingsRecipe r = makePhotoSettingsRecipe(in);
        EXPECT_EQ(r.format, c.captured);
        EXPECT_EQ(r.settings.rawPhotoPixelFormatType().has_value(), c.hasRaw);
        // Whatever was chosen, something is captured that the app can write.
        if (!c.hasRaw) {
            // A fallback is a plain processed capture in bgra32. ldng_jpg that drops to jpg
            // therefore loses the jpeg codec format it would have had beside linear RAW.
            EXPECT_EQ(r.settings.format(), ProcessedFormat::withPixelFormat(PixelFormat::bgra32));
        }
    }
}

// Starts from the full offer and takes support away, checking that the recipe drops exactly those
// requests and leaves the rest on.
TEST(PhotoSettingsRecipe, OnlyWhatIsOfferedIsAskedFor) {
    PhotoSettingsInputs in = fullOffer(MediaType::heic);
    // flashType is still flashOn, so the expected off comes from the supported modes alone.
    in.supportedFlashModes = {capture::FlashMode::off};
    in.isHighResolutionCaptureEnabled = false;
    in.isPortraitEffectsMatteDeliveryEnabled = false;
    // Without a maximum from the output, the settings must keep theirs unset, and thumbnailSide is
    // expected to be 800.
    in.maxPhotoDimensions.reset();
    PhotoSettingsRecipe r = makePhotoSettingsRecipe(in);
    EXPECT_EQ(r.settings.flashMode(), capture::FlashMode::off);
    EXPECT_FALSE(r.settings.isHighResolutionPhotoEnabled());
    EXPECT_TRUE(r.settings.isDepthDataDeliveryEnabled());
    EXPECT_FALSE(r.settings.isPortraitEffectsMatteDeliveryEnabled());
    EXPECT_FALSE(r.settings.hasExplicitMaxPhotoDimensions());
    EXPECT_EQ(r.thumbnailSide, 800);

    // The same inputs are reused, so the earlier removals still hold. The matte is enabled again
    // but must stay off, as it is only delivered along with depth; the first half showed that
    // depth does not need the matte.
    in.isDepthDataDeliveryEnabled = false;
    in.isPortraitEffectsMatteDeliveryEnabled = true;
    r = makePhotoSettingsRecipe(in);
    EXPECT_FALSE(r.settings.isDepthDataDeliveryEnabled());
    EXPECT_FALSE(r.settings.isPortraitEffectsMatteDeliveryEnabled());
}

// Only flashAuto and flashOn ask for a flash. The torch values and unknown must give off even
// though fullOffer supports all three modes.
TEST(PhotoSettingsRecipe, FlashChoices) {
    const std::pair<FlashType, capture::FlashMode> table[] = {
        {FlashType::flashAuto, capture::FlashMode::automatic}, {FlashType::flashOn, capture::FlashMode::on},
        {FlashType::flashOff, capture::FlashMode::off},        {FlashType::torchOn, capture::FlashMode::off},
        {FlashType::torchOff, capture::FlashMode::off},        {FlashType::unknown, capture::FlashMode::off}};
    for (const auto& [type, mode] : table) {
        PhotoSettingsInputs in = fullOffer(MediaType::jpg);
        in.flashType = type;
        // The streamed number identifies the failing row, as this loop sets no trace.
        EXPECT_EQ(makePhotoSettingsRecipe(in).settings.flashMode(), mode) << static_cast<int>(type);
    }
}

// Each row pairs a stored value with the codec quality and the capture data quality, which differ
// only at 3. Values outside 0 to 4 act like the nearest end, so -3 gives 0.7 and 17 gives 1.0,
// while a missing value counts as the best quality.
TEST(PhotoSettingsRecipe, QualityTables) {
    const std::pair<std::optional<std::int64_t>, std::pair<float, float>> table[] = {
        {-3, {0.7f, 0.7f}},  {0, {0.7f, 0.7f}}, {1, {0.8f, 0.8f}},  {2, {0.9f, 0.9f}},
        {3, {0.95f, 0.99f}}, {4, {1.0f, 1.0f}}, {17, {1.0f, 1.0f}}, {std::nullopt, {1.0f, 1.0f}}};
    for (const auto& [stored, qualities] : table) {
        const int index = imageQualityIndex(stored);
        EXPECT_FLOAT_EQ(codecQuality(index), qualities.first);
        EXPECT_FLOAT_EQ(captureDataQuality(index), qualities.second);
        // ldng_jpg is used because its processed half is a codec format that carries a quality, so
        // the stored value can be followed through to the settings.
        PhotoSettingsInputs in = fullOffer(MediaType::ldng_jpg);
        in.imageQuality = stored;
        const PhotoSettingsRecipe r = makePhotoSettingsRecipe(in);
        EXPECT_EQ(r.settings.format()->quality, qualities.first);
        EXPECT_FLOAT_EQ(r.captureQuality, qualities.second);
    }
    // Without a settings store: no codec quality is asked for, the app encodes at 1.0.
    PhotoSettingsInputs in = fullOffer(MediaType::ldng_heic);
    // imageQuality is still 3 from fullOffer but must be ignored: the capture quality becomes 1.0,
    // not 0.99.
    in.hasSettingsStore = false;
    const PhotoSettingsRecipe r = makePhotoSettingsRecipe(in);
    EXPECT_EQ(r.settings.format(), ProcessedFormat::withCodec(CodecType::hevc));
    EXPECT_FLOAT_EQ(r.captureQuality, 1.0f);
}

TEST(PhotoSettingsRecipe, ProcessedFormatSettings) {
    // The arguments are the format, whether a settings store exists, and the quality index. Beside
    // Bayer RAW the processed half is bgra32, which takes no quality from index 0.
    EXPECT_EQ(processedFormatSettings(MediaType::dng_jpg, true, 0),
              ProcessedFormat::withPixelFormat(PixelFormat::bgra32));
    EXPECT_EQ(processedFormatSettings(MediaType::ldng_jpg, true, 2),
              ProcessedFormat::withCodec(CodecType::jpeg, 0.9f));
    // Index 2 would give 0.9, but without a store no quality may be set.
    EXPECT_EQ(processedFormatSettings(MediaType::ldng_heic, false, 2),
              ProcessedFormat::withCodec(CodecType::hevc));
    // RAW alone has no processed half, and png is not a format this function serves, so these
    // three give nothing.
    EXPECT_EQ(processedFormatSettings(MediaType::dng, true, 2), std::nullopt);
    EXPECT_EQ(processedFormatSettings(MediaType::ldng, true, 2), std::nullopt);
    EXPECT_EQ(processedFormatSettings(MediaType::png, true, 2), std::nullopt);
}
