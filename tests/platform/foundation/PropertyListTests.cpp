/*
 * Exercises the property list reader and writer mostly as a pair: a value goes through writePlist,
 * the bytes go through parsePlist, and the result is compared with what went in. One sample
 * dictionary feeds the round trip, the malformed input test and the comparison with the external
 * plistutil tool, so an entry added there reaches all three. Other tests hand the parser broken or
 * oversized bytes and expect an empty result, usually with a reason in the error string. The
 * limits on nesting and on the number of values are pinned from both sides, one step inside and
 * one step beyond.
 */
#include "platform/foundation/PropertyList.h"

#include "tests/HostileFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace foundation;

namespace {

// The entries are picked for what a careless writer would damage: both ends of the long long
// range, -1.5e-300, which fixed six-digit formatting would turn into zero, markup characters in
// text and in a key, an empty key, and empty strings and data.
Dictionary sampleDictionary() {
    return Dictionary{
        {"yes", true},
        {"no", false},
        {"zero", 0},
        {"negative", -5},
        {"big", std::numeric_limits<long long>::max()},
        {"small", std::numeric_limits<long long>::min()},
        {"real", 2.9},
        {"tenth", 0.1},
        {"negativeReal", -1.5e-300},
        {"text", "Grüße <&> \"quoted\" 'single'"},
        {"empty", ""},
        {"data", Data{0, 1, 2, 255}},
        {"emptyData", Data{}},
        {"date", Date{700000000.0}},
        {"list", Array{1, "two", Array{3.5}, Dictionary{{"k", "v"}}}},
        {"nested", Dictionary{{"a<b", Dictionary{{"deep", true}}}, {"", "empty key"}}},
    };
}

} // namespace

// The parameter is the format, so one test body covers XML and binary alike.
class PlistRoundTrip : public testing::TestWithParam<PlistFormat> {};

TEST_P(PlistRoundTrip, EveryTypeSurvives) {
    const Value original(sampleDictionary());
    const Data bytes = writePlist(original, GetParam());
    ASSERT_FALSE(bytes.empty());
    std::string error;
    auto back = parsePlist(bytes, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, original);
}

// Without the name function GoogleTest would number the two instances 0 and 1, and a failure would
// not say which format broke.
INSTANTIATE_TEST_SUITE_P(Formats, PlistRoundTrip, testing::Values(PlistFormat::xml, PlistFormat::binary),
                         [](const auto& info) { return info.param == PlistFormat::xml ? "xml" : "binary"; });

TEST(PropertyList, BinaryKeepsFractionalDatesXmlKeepsSeconds) {
    // A quarter is exact in binary floating point, so the binary format can be held to plain
    // equality.
    const Value date(Date{123456.25});
    EXPECT_EQ(*parsePlist(writePlist(date, PlistFormat::binary)), date);
    const auto fromXml = parsePlist(writePlist(date, PlistFormat::xml));
    ASSERT_TRUE(fromXml && fromXml->ifDate());
    // 123456.25 comes back as 123456 because XML dates carry whole seconds. The fraction is below
    // one half, so truncating and rounding would both give this result.
    EXPECT_DOUBLE_EQ(fromXml->ifDate()->secondsSinceReferenceDate, 123456.0);
}

TEST(PropertyList, NullsAreLeftOutOfContainers) {
    // A null is dropped, not refused: the key "drop" disappears, and the array of null and 2
    // shrinks to one element, which moves 2 from index 1 to index 0.
    const Value withNulls(Dictionary{{"keep", 1}, {"drop", Value()}, {"list", Array{Value(), 2}}});
    const auto back = parsePlist(writePlist(withNulls, PlistFormat::binary));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Value(Dictionary{{"keep", 1}, {"list", Array{2}}}));
    // A null at the root has no container to be left out of, so it is written as an empty
    // dictionary and the output is still a readable list.
    EXPECT_EQ(*parsePlist(writePlist(Value(), PlistFormat::xml)), Value(Dictionary{}));
}

TEST(PropertyList, DateConvertsToAndFromUnixTime) {
    // The reference date is the start of 2001 in UTC, 978307200 seconds after the Unix epoch. A
    // date of 10.5 is therefore 978307210.5 in Unix time.
    EXPECT_DOUBLE_EQ(Date::fromUnixTime(978307200.0).secondsSinceReferenceDate, 0.0);
    EXPECT_DOUBLE_EQ(Date{10.5}.unixTime(), 978307210.5);
}

TEST(PropertyList, MalformedInputGivesNothingAndAReason) {
    // Half of a valid binary list still starts with the right magic but has lost the trailer at
    // its end, which a reader needs to find the objects.
    const Data binary = writePlist(Value(sampleDictionary()), PlistFormat::binary);
    const std::vector<std::pair<std::string, Data>> cases = {
        {"empty", {}},
        {"text", Data{'h', 'e', 'l', 'l', 'o'}},
        {"truncated binary", Data(binary.begin(), binary.begin() + binary.size() / 2)},
        {"binary magic only", Data{'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
    };
    for (const auto& [name, bytes] : cases) {
        std::string error;
        EXPECT_FALSE(parsePlist(bytes, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    // Cut off with both plist and dict still open. This call passes no error string, so the parser
    // also has to fail properly without one.
    const std::string unclosed = "<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>1</integer>";
    EXPECT_FALSE(parsePlist(Data(unclosed.begin(), unclosed.end())));
}

// Each of these crashed the parser or took gigabytes before the bytes were
// checked: the tree is never built, so it is never freed either.
TEST(PropertyList, HostileDocumentsAreRefusedFromTheirBytes) {
    for (const auto& [name, bytes] : hostile::hostileContents()) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(parsePlist(bytes, &error));
        // An empty result could come from any parse failure; the phrase shows that the document
        // was refused by the check.
        EXPECT_NE(error.find("refused property list"), std::string::npos) << error;
    }
}

TEST(PropertyList, BoundsSitAtTheirStatedLimits) {
    // Wraps the integer 1 in one array per step. The innermost number does not count as a level:
    // 512 arrays around it are still accepted.
    auto nestedValue = [](int depth) {
        Value v(1);
        for (int i = 0; i < depth; ++i)
            v = Value(Array{v});
        return v;
    };
    const Array wide(32767, Value(1)); // with the array itself, 32768 values
    // 32768 elements and the array itself make 32769 values, one more than is accepted.
    const Array tooWide(32768, Value(1));
    struct Case {
        std::string name;
        Value value;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"512 levels", nestedValue(512), true},
        {"513 levels", nestedValue(513), false},
        {"32768 values", Value(wide), true},
        {"32769 values", Value(tooWide), false},
    };
    for (const auto& [name, value, accepted] : cases)
        for (auto format : {PlistFormat::xml, PlistFormat::binary}) {
            SCOPED_TRACE(name + (format == PlistFormat::xml ? " xml" : " binary"));
            std::string error;
            const auto back = parsePlist(writePlist(value, format), &error);
            EXPECT_EQ(back.has_value(), accepted) << error;
            // A failed EXPECT_EQ does not end the test, so the result is checked again before it
            // is dereferenced.
            if (accepted && back) {
                EXPECT_EQ(*back, value);
            }
        }
}

TEST(PropertyList, XmlCommentsAndTextDoNotHideNesting) {
    // Tags inside comments and CDATA are no elements; tags with attributes are.
    std::string xml = "<?xml version=\"1.0\"?><!-- <array><array> --><plist version=\"1.0\">";
    // Every odd step opens an array whose attribute value is a slash. A scanner that took this for
    // a self-closing tag would count 300 levels instead of 600 and let the document pass the limit
    // of 512.
    for (int i = 0; i < 600; ++i)
        xml += i % 2 ? "<array a=\"/\">" : "<array>";
    for (int i = 0; i < 600; ++i)
        xml += "</array>";
    xml += "</plist>";
    std::string error;
    EXPECT_FALSE(parsePlist(Data(xml.begin(), xml.end()), &error));
    EXPECT_NE(error.find("nested deeper than 512"), std::string::npos) << error;
    const std::string fine =
        "<plist><dict><key>a</key><string><![CDATA[<array><array><array>]]></string></dict></plist>";
    const auto value = parsePlist(Data(fine.begin(), fine.end()), &error);
    ASSERT_TRUE(value) << error;
    // The CDATA content comes back letter for letter as the string, with its three array tags as
    // plain text.
    EXPECT_EQ(*value->find("a"), Value("<array><array><array>"));
}

TEST(PropertyList, NumericViewsBridgeNumbersOnly) {
    // Reals are cut towards zero, so -2.9 gives -2 where rounding down would give -3. 1e300 is
    // clamped to the largest integer, because a plain cast of a value out of range is undefined
    // behaviour.
    EXPECT_EQ(Value(2.9).asInteger(), 2);
    EXPECT_EQ(Value(-2.9).asInteger(), -2);
    EXPECT_EQ(Value(1e300).asInteger(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Value(true).asDouble(), 1.0);
    EXPECT_EQ(Value(0.0).asBool(), false);
    EXPECT_EQ(Value(2).asBool(), true);
    // Digits in a string do not make it a number at this level. The UserDefaults getters are more
    // lenient and read "42" as 42.
    EXPECT_FALSE(Value("1").asInteger());
    EXPECT_FALSE(Value(Data{1}).asBool());
}

TEST(PropertyList, OutsideReaderAgrees) {
    if (!test::haveTool("plistutil")) GTEST_SKIP() << "plistutil not installed";
    test::TempDir dir;
    const Data binary = writePlist(Value(sampleDictionary()), PlistFormat::binary);
    test::writeFile(dir / "ours.plist", std::string(binary.begin(), binary.end()));
    std::string xml;
    ASSERT_TRUE(test::runCommand("plistutil -i '" + (dir / "ours.plist").string() + "'", &xml));
    // The line break and tab are plistutil's own layout, so this match depends on how the tool
    // indents.
    EXPECT_NE(xml.find("<key>negative</key>\n\t<integer>-5</integer>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Grüße &lt;&amp;&gt;"), std::string::npos) << xml;
    // The outside reader's XML reads back as the same values (dates to the second).
    auto back = parsePlist(Data(xml.begin(), xml.end()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->find("list"), sampleDictionary().at("list"));
    EXPECT_EQ(*back->find("data"), sampleDictionary().at("data"));

    // Now the other direction: the tool turns our XML into binary, which is read back. The whole
    // dictionary can be compared because its date is a whole number of seconds, which XML keeps.
    const Data ourXml = writePlist(Value(sampleDictionary()), PlistFormat::xml);
    test::writeFile(dir / "ours.xml", std::string(ourXml.begin(), ourXml.end()));
    ASSERT_TRUE(test::runCommand("plistutil -i '" + (dir / "ours.xml").string() + "' -o '" +
                                     (dir / "theirs.bin").string() + "'",
                                 &xml));
    const std::string theirs = test::readFile(dir / "theirs.bin");
    back = parsePlist(Data(theirs.begin(), theirs.end()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Value(sampleDictionary()));
}
