// XMP metadata, EXIF written from properties, and the destination's refusals.

#include "ImageTestSupport.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/Metadata.h"

#include <gtest/gtest.h>

namespace image {
namespace {

using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

// Bound to the prefix mdTest in the tests below; paths name a tag as prefix:name.
constexpr const char* kNS = "http://example.com/ns/metadataTest/1.0/";

// Writes five tags of different kinds to an XMP packet and reads them back. XMP holds text, so
// numbers return as strings, while lists and structures must keep their type and contents.
TEST(Metadata, TagsSurviveSerialisation) {
    Metadata m;
    // Has to come before the first path that uses the prefix; an unknown prefix is refused.
    ASSERT_TRUE(m.registerNamespace(kNS, "mdTest"));
    ASSERT_TRUE(m.setValueWithPath("mdTest:Width", 4032));
    ASSERT_TRUE(m.setValueWithPath("mdTest:Ratio", 4.5));
    // A string that looks like a number must keep its trailing zeros: "4.500000" may not come back
    // as "4.5", unlike the Ratio set from a double.
    auto aperture = MetadataTag::create(kNS, "mdTest", "SimulatedAperture", MetadataType::string, "4.500000");
    ASSERT_TRUE(aperture);
    ASSERT_TRUE(m.setTagWithPath("mdTest:SimulatedAperture", *aperture));
    auto list = MetadataTag::create(kNS, "mdTest", "Steps", MetadataType::arrayOrdered,
                                    Array{Value("a"), Value("b")});
    ASSERT_TRUE(m.setTagWithPath("mdTest:Steps", *list));
    // The field names inside a structure carry the prefix too, and come back with it.
    auto point = MetadataTag::create(kNS, "mdTest", "Point", MetadataType::structure,
                                     Dictionary{{"mdTest:x", 1}, {"mdTest:y", 2}});
    ASSERT_TRUE(m.setTagWithPath("mdTest:Point", *point));

    const Data packet = m.xmpData();
    ASSERT_FALSE(packet.empty());
    std::string error;
    auto back = Metadata::fromXMPData(packet, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->stringValueWithPath("mdTest:Width"), "4032");
    EXPECT_EQ(back->stringValueWithPath("mdTest:Ratio"), "4.5");
    EXPECT_EQ(back->stringValueWithPath("mdTest:SimulatedAperture"), "4.500000");
    auto steps = back->tagWithPath("mdTest:Steps");
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->type(), MetadataType::arrayOrdered);
    EXPECT_EQ(steps->value(), Value(Array{Value("a"), Value("b")}));
    auto p = back->tagWithPath("mdTest:Point");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type(), MetadataType::structure);
    // The fields went in as the integers 1 and 2 and come back as text, so the comparison is with
    // strings.
    EXPECT_EQ(p->value(), Value(Dictionary{{"mdTest:x", "1"}, {"mdTest:y", "2"}}));
    // Width, Ratio, SimulatedAperture, Steps and Point: list items and structure fields do not
    // count as tags of their own.
    EXPECT_EQ(back->tags().size(), 5u);
    // Nothing was registered on this object, so the binding has to come from the packet.
    EXPECT_EQ(back->namespaceForPrefix("mdTest"), kNS);
}

TEST(Metadata, CopiesAreIndependent) {
    Metadata a;
    ASSERT_TRUE(a.registerNamespace(kNS, "mdTest"));
    ASSERT_TRUE(a.setValueWithPath("mdTest:Value", "one"));
    Metadata b = a;
    // Needs no new registration, because the prefix binding came along with the copy.
    ASSERT_TRUE(b.setValueWithPath("mdTest:Value", "two"));
    EXPECT_EQ(a.stringValueWithPath("mdTest:Value"), "one");
    EXPECT_EQ(b.stringValueWithPath("mdTest:Value"), "two");
    EXPECT_TRUE(b.removeTagWithPath("mdTest:Value"));
    // A registered prefix alone does not make the metadata count as filled.
    EXPECT_TRUE(b.isEmpty());
}

TEST(Metadata, BadPathsAndPrefixesAreRefused) {
    Metadata m;
    std::string error;
    EXPECT_FALSE(m.setValueWithPath("unknownPrefix:Tag", "x", &error));
    EXPECT_FALSE(error.empty());
    // Without a colon there is no prefix to look up.
    EXPECT_FALSE(m.setValueWithPath("NoColon", "x"));
    ASSERT_TRUE(m.registerNamespace(kNS, "mdTest"));
    EXPECT_TRUE(m.registerNamespace(kNS, "mdTest")); // again, same binding
    // A prefix stays bound to its first namespace; only repeating the same pair is accepted.
    EXPECT_FALSE(m.registerNamespace("http://example.com/other/", "mdTest", &error));
    EXPECT_FALSE(MetadataTag::create(kNS, "mdTest", "", MetadataType::string, "x"));
    // The declared type and the value must agree: an ordered array cannot be made from a string.
    EXPECT_FALSE(MetadataTag::create(kNS, "mdTest", "List", MetadataType::arrayOrdered, "not a list"));
    // Five bytes that break off inside the opening tag.
    EXPECT_FALSE(Metadata::fromXMPData(Data{'<', 'x', ':', 'x', 'm'}, &error));
}

// Writes one 32 × 32 picture with the given properties and returns the properties read back from
// the finished bytes, or nothing if these cannot be opened. Warnings and file bytes are handed out
// only when their pointers are set. The checks inside are EXPECTs, so a failure is recorded but
// does not stop the caller.
std::optional<Dictionary> writeAndRead(const char* type, const Dictionary& props,
                                       std::vector<std::string>* warnings, Data* file = nullptr) {
    auto dst = ImageDestination::createWithData(type, 1);
    EXPECT_TRUE(dst->addImage(test::quadrantBitmap(32, 32), props));
    std::string error;
    // Finishing comes first: the warnings and the data are both taken from the finished
    // destination.
    EXPECT_TRUE(dst->finalize(&error)) << error;
    if (warnings) *warnings = dst->warnings();
    if (file) *file = dst->data();
    auto src = ImageSource::createWithData(dst->data());
    if (!src) return std::nullopt;
    return src->propertiesAtIndex(0);
}

TEST(Exif, OverlongTextIsCutToFitTheSegment) {
    // A copyright of 70 000 bytes (multi-byte characters) cannot fit a JPEG's 64 KB EXIF segment.
    std::string longText;
    // "Zoë ©" takes 7 bytes in UTF-8, so 10 000 repeats give exactly 70 000.
    while (longText.size() < 70000)
        longText += "Zoë ©";
    const Dictionary props{
        {kCGImagePropertyTIFFDictionary,
         Dictionary{{kCGImagePropertyTIFFCopyright, longText}, {kCGImagePropertyTIFFModel, "M"}}},
        {kCGImagePropertyExifDictionary, Dictionary{{kCGImagePropertyExifLensModel, "Lens"}}}};
    // The HEIC file is held to the same bounds as the JPEG.
    for (const char* type : {kUTTypeJPEG, kUTTypeHEIC}) {
        std::vector<std::string> warnings;
        auto p = writeAndRead(type, props, &warnings);
        ASSERT_TRUE(p);
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings.front().find("cut"), std::string::npos);
        const Dictionary& tiff = *p->at(kCGImagePropertyTIFFDictionary).ifDictionary();
        const std::string& cut = *tiff.at(kCGImagePropertyTIFFCopyright).ifString();
        // The lower bound guards against dropping far more than needed; the upper one leaves room
        // for the other tags, as a JPEG segment's 16-bit length ends at 65 535.
        EXPECT_GT(cut.size(), 30000u);
        EXPECT_LT(cut.size(), 65000u);
        EXPECT_EQ(longText.compare(0, cut.size(), cut), 0);                        // a prefix of the text
        // UTF-8 continuation bytes have the form 10xxxxxx, which the mask turns into 0x80. The
        // byte tested is the first one dropped: a cut in the middle of ë (0xC3 0xAB) would leave
        // 0xAB here and fail.
        EXPECT_NE(static_cast<unsigned char>(longText[cut.size()]) & 0xC0, 0x80u); // not inside a character
        EXPECT_EQ(*tiff.at(kCGImagePropertyTIFFModel).ifString(), "M");            // nothing else lost
        EXPECT_EQ(*p->at(kCGImagePropertyExifDictionary)
                       .ifDictionary()
                       ->at(kCGImagePropertyExifLensModel)
                       .ifString(),
                  "Lens");
    }
}

TEST(Exif, GPSAltitudeAndTimeAreStoredAsEXIFExpects) {
    // One property set and what should be read back; refBack is -1 where no altitude reference is
    // expected.
    struct Row {
        Value altitude;
        Value timeStamp;
        double altitudeBack;
        std::int64_t refBack;
        const char* timeBack;
        const char* dateBack; // nullptr: none
    };
    // EXIF stores altitude as an unsigned number with a separate reference, so -12 becomes 12 with
    // reference 1 (below sea level). A time stamp that includes a date is split over two tags, and
    // a fraction of a second is kept.
    const Row rows[] = {
        {Value(-12.0), Value("2024:05:01 10:34:56"), 12, 1, "10:34:56", "2024:05:01"},
        {Value(350.5), Value("23:59:58.25"), 350.5, -1, "23:59:58.25", nullptr},
    };
    for (const Row& r : rows) {
        const Dictionary props{
            {kCGImagePropertyGPSDictionary, Dictionary{{kCGImagePropertyGPSAltitude, r.altitude},
                                                       {kCGImagePropertyGPSTimeStamp, r.timeStamp}}}};
        auto p = writeAndRead(kUTTypeJPEG, props, nullptr);
        ASSERT_TRUE(p);
        const Dictionary& gps = *p->at(kCGImagePropertyGPSDictionary).ifDictionary();
        EXPECT_NEAR(*gps.at(kCGImagePropertyGPSAltitude).asDouble(), r.altitudeBack, 1e-9);
        // A positive altitude is written without any reference, so the key must be absent and not
        // 0.
        if (r.refBack >= 0) {
            EXPECT_EQ(gps.at(kCGImagePropertyGPSAltitudeRef).asInteger(), r.refBack);
        } else {
            EXPECT_EQ(gps.count(kCGImagePropertyGPSAltitudeRef), 0u);
        }
        EXPECT_EQ(*gps.at(kCGImagePropertyGPSTimeStamp).ifString(), r.timeBack);
        EXPECT_EQ(gps.count(kCGImagePropertyGPSDateStamp), r.dateBack ? 1u : 0u);
    }
}

TEST(Exif, ValuesOfTheWrongTypeAreLeftOutAndNamed) {
    // Mixes usable values with unusable ones, so that leaving one out can be seen not to harm its
    // neighbours.
    const Dictionary props{
        {kCGImagePropertyExifDictionary,
         Dictionary{{kCGImagePropertyExifFNumber, "f/1.8"},
                    {kCGImagePropertyExifISOSpeedRatings, Array{Value(100000)}},
                    {kCGImagePropertyExifExposureTime, 1.0 / 3}}},
        {kCGImagePropertyMakerAppleDictionary, Dictionary{{"11", "text"},
                                                          {"12", Data{1, 2, 3, 4, 5, 6}},
                                                          {"notANumber", 1},
                                                          {"13", Dictionary{{"nested", 1}}}}}};
    std::vector<std::string> warnings;
    auto p = writeAndRead(kUTTypeJPEG, props, &warnings);
    ASSERT_TRUE(p);
    const Dictionary& exif = *p->at(kCGImagePropertyExifDictionary).ifDictionary();
    EXPECT_EQ(exif.count(kCGImagePropertyExifFNumber), 0u);
    EXPECT_EQ(exif.at(kCGImagePropertyExifISOSpeedRatings), Value(Array{Value(65535)})); // clamped to SHORT
    // This tolerance calls for a fraction close to 1/3 itself: 333333333/1000000000 would be off
    // by about 3e-10.
    EXPECT_NEAR(*exif.at(kCGImagePropertyExifExposureTime).asDouble(), 1.0 / 3, 1e-12);
    const Dictionary& maker = *p->at(kCGImagePropertyMakerAppleDictionary).ifDictionary();
    EXPECT_EQ(*maker.at("11").ifString(), "text");
    EXPECT_EQ(*maker.at("12").ifData(), (Data{1, 2, 3, 4, 5, 6}));
    // Only "11" and "12" remain; the nested dictionary goes although its key is a number.
    EXPECT_EQ(maker.size(), 2u);
    // Clamping the ISO value adds no warning, otherwise there would be four.
    EXPECT_EQ(warnings.size(), 3u); // FNumber, the key that is no number, the nested dictionary
}

TEST(Exif, QualityGovernsTheFileSize) {
    Data low, high;
    const Dictionary base{};
    auto withQuality = [](double q) { return Dictionary{{kCGImageDestinationLossyCompressionQuality, q}}; };
    // Picture and type are the same in both calls, so only the quality can change the size.
    writeAndRead(kUTTypeJPEG, withQuality(0.3), nullptr, &low);
    writeAndRead(kUTTypeJPEG, withQuality(1.0), nullptr, &high);
    EXPECT_LT(low.size(), high.size());
}

TEST(Destination, RefusesWhatItCannotWrite) {
    std::string error;
    EXPECT_FALSE(ImageDestination::createWithData("public.png", 1, &error));
    EXPECT_FALSE(error.empty());
    // A JPEG destination is limited to one image, so a count of 2 fails at creation and not at the
    // second addImage.
    EXPECT_FALSE(ImageDestination::createWithData(kUTTypeJPEG, 2, &error));

    auto dst = ImageDestination::createWithData(kUTTypeHEIC, 1);
    EXPECT_FALSE(dst->finalize(&error)); // no image
    // Starts again with a fresh destination, since the previous one has already been through
    // finalize.
    dst = ImageDestination::createWithData(kUTTypeHEIC, 1);
    ASSERT_TRUE(dst->addImage(test::quadrantBitmap(16, 16), {}));
    // The destination was created for one image. The refused second one must not spoil the first,
    // as the finalize further down still has to succeed.
    EXPECT_FALSE(dst->addImage(test::quadrantBitmap(16, 16), {}, nullptr, &error));

    AuxiliaryDataInfo shortData = test::disparityInfo(16, 16);
    // The description still promises 16 rows of 48 bytes, 768 in all.
    shortData.data.resize(100);
    EXPECT_FALSE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, shortData, &error));
    EXPECT_NE(error.find("shorter"), std::string::npos);
    // Complete in itself, but one-component bytes are not a depth format.
    AuxiliaryDataInfo wrongFormat = test::matteInfo(16, 16);
    EXPECT_FALSE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::depth, wrongFormat, &error));
    AuxiliaryDataInfo noDescription = test::matteInfo(16, 16);
    // Without the row length there is no telling where each row starts.
    noDescription.dataDescription.erase(kAuxiliaryDataDescriptionBytesPerRow);
    EXPECT_FALSE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::portraitEffectsMatte, noDescription, &error));

    // Accepted after three refusals, so a rejected map leaves nothing behind that blocks a good
    // one.
    ASSERT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, test::disparityInfo(16, 16)));
    AuxiliaryDataInfo depth = test::disparityInfo(16, 16);
    // Gives the map a proper depth format, so that the disparity map already added is the only
    // reason left to refuse it.
    depth.dataDescription[kAuxiliaryDataDescriptionPixelFormat] =
        static_cast<long long>(PixelFormat::depth16);
    EXPECT_FALSE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::depth, depth, &error)); // one map only
    ASSERT_TRUE(dst->finalize(&error)) << error;
    // A destination can be finished only once.
    EXPECT_FALSE(dst->finalize(&error));

    // A file that cannot be written is reported, and nothing is left behind.
    const std::string path = (test::artifactDir() / "no-such-folder" / "x.jpg").string();
    // The missing folder goes unnoticed here and in addImage; the failure is reported by finalize.
    auto file = ImageDestination::createWithFile(path, kUTTypeJPEG, 1);
    ASSERT_TRUE(file->addImage(test::quadrantBitmap(16, 16), {}));
    EXPECT_FALSE(file->finalize(&error));
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace image
