/*
 * Checks that KeyedArchiver and KeyedUnarchiver agree with each other and with the plistutil tool,
 * and that damaged or oversized archives are refused with a reason. Round trips go through the
 * real writer. Malformed input is built in two ways: archiveOf() makes a valid property list with
 * a wrong object graph inside, while rawPlist() writes the bytes itself to get structures wrong at
 * the lower level. refusal() turns either kind into an error text to compare, and a final run
 * alters a good archive at random.
 */
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <functional>
#include <random>

using foundation::Data;
using foundation::Dictionary;
using foundation::KeyedArchiver;
using foundation::KeyedUnarchiver;
using foundation::Value;
using Allowed = KeyedUnarchiver::AllowedClass;

namespace {

// The default for reading, so that a refusal comes from the archive itself unless a case narrows
// the set.
const std::set<Allowed> allClasses{Allowed::dictionary, Allowed::string, Allowed::number};

// The aperture starts as a float widened to double. Widening is exact, so narrowing the value
// after a round trip must give 2.8f again, bit for bit.
Dictionary portraitRecord() {
    return {{"SimulatedAperture", true},
            {"SimulatedApertureValue", static_cast<double>(2.8f)},
            {"SimulatedApertureMatte", false}};
}

// Takes ownership of node and frees it, so a caller must not use the tree afterwards.
Data toBinary(plist_t node) {
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &out, &length);
    Data bytes(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + length);
    // The library allocated this buffer and has its own function to release it. The bytes were
    // copied into the result just before.
    plist_to_bin_free(out);
    plist_free(node);
    return bytes;
}

// Returns a new array that the caller owns until it is put into a parent node, which then frees it
// along with itself.
plist_t uidArray(std::initializer_list<std::uint64_t> uids) {
    plist_t a = plist_new_array();
    for (auto u : uids)
        plist_array_append_item(a, plist_new_uid(u));
    return a;
}

// Takes over both arrays. Keys and values pair up by position, and each entry is an index into
// $objects, not the object itself. Nothing checks that the lengths match, which the "counts
// differ" case relies on.
plist_t dictionaryObject(plist_t keys, plist_t values, std::uint64_t classUid) {
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "NS.keys", keys);
    plist_dict_set_item(d, "NS.objects", values);
    plist_dict_set_item(d, "$class", plist_new_uid(classUid));
    return d;
}

plist_t classRecord(const char* name) {
    plist_t r = plist_new_dict();
    plist_dict_set_item(r, "$classname", plist_new_string(name));
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string(name));
    plist_dict_set_item(r, "$classes", classes);
    return r;
}

// An archive around the given objects ("$null" is put first), rooted at `root`.
Data archiveOf(std::function<void(plist_t objects)> fill, std::uint64_t root = 1,
               const char* archiver = "NSKeyedArchiver", std::uint64_t version = 100000) {
    // "$null" takes index 0, so the first object that fill adds has UID 1, the default root. The
    // tree is freed by toBinary() at the end.
    plist_t a = plist_new_dict();
    plist_dict_set_item(a, "$archiver", plist_new_string(archiver));
    plist_dict_set_item(a, "$version", plist_new_uint(version));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(root));
    plist_dict_set_item(a, "$top", top);
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    fill(objects);
    plist_dict_set_item(a, "$objects", objects);
    return toBinary(a);
}

// A binary plist written byte by byte: objects as given, one-byte references
// and two-byte offsets.
Data rawPlist(const std::vector<Data>& objects, std::uint8_t top = 0) {
    // The header is 8 bytes, so the first object starts at offset 8. With one two-byte object the
    // offset table starts at 10, and the whole is 10 + 2 + 32 = 44 bytes. Two-byte offsets limit
    // the objects to less than 64 KiB.
    Data bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::size_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(bytes.size());
        bytes.insert(bytes.end(), o.begin(), o.end());
    }
    const std::size_t table = bytes.size();
    for (auto off : offsets) {
        // The high byte goes first, as numbers in a binary property list are big-endian.
        bytes.push_back(static_cast<std::uint8_t>(off >> 8));
        bytes.push_back(static_cast<std::uint8_t>(off));
    }
    Data trailer(32, 0);
    // The widths announced here, two bytes for an offset and one for a reference, must match what
    // the loop above and the callers' objects use.
    trailer[6] = 2;
    trailer[7] = 1;
    // The count, top object and table offset are eight-byte fields ending at bytes 15, 23 and 31.
    // Filling only their last bytes is enough for the small values used here.
    trailer[15] = static_cast<std::uint8_t>(objects.size());
    trailer[14] = static_cast<std::uint8_t>(objects.size() >> 8);
    trailer[23] = top;
    trailer[31] = static_cast<std::uint8_t>(table);
    trailer[30] = static_cast<std::uint8_t>(table >> 8);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

// Expects a refusal and returns its reason. A reason must fit on one line, so a newline in it
// fails too.
std::string refusal(const Data& archive, const std::set<Allowed>& allowed = allClasses) {
    std::string error;
    auto value = KeyedUnarchiver::unarchivedObject(archive, allowed, &error);
    EXPECT_FALSE(value.has_value());
    EXPECT_EQ(error.find('\n'), std::string::npos);
    return error;
}

} // namespace

TEST(KeyedArchiveTest, RoundTripKeepsTypesAndNesting) {
    Dictionary record = portraitRecord();
    record["name"] = "portrait";
    record["count"] = 3;
    // Covers a negative number and an empty dictionary, at the second and third level.
    record["inner"] = Dictionary{{"a", -1}, {"b", Dictionary{}}};
    std::string error;
    auto data = KeyedArchiver::archivedData(record, &error);
    ASSERT_TRUE(data) << error;
    auto back = KeyedUnarchiver::unarchivedObject(*data, allClasses, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, Value(record));
    EXPECT_EQ(static_cast<float>(*back->find("SimulatedApertureValue")->asDouble()), 2.8f);
}

// The last value hides a null inside a dictionary, so the writer has to check nested values and
// not just the outer one.
TEST(KeyedArchiveTest, WriterRefusesValuesItCannotArchive) {
    for (const Value& v :
         {Value(foundation::Array{}), Value(Data{1, 2}), Value(), Value(Dictionary{{"a", Value()}})}) {
        std::string error;
        EXPECT_FALSE(KeyedArchiver::archivedData(v, &error));
        EXPECT_FALSE(error.empty());
    }
}

// Needs plistutil on the search path. If the shell cannot find it, the exit status is not 0 and
// the test fails; it is not skipped.
TEST(KeyedArchiveTest, PlistutilReadsOurArchive) {
    foundation::test::TempDir dir;
    auto data = KeyedArchiver::archivedData(portraitRecord());
    ASSERT_TRUE(data);
    foundation::test::writeFile(dir / "a.bin", std::string(data->begin(), data->end()));
    const std::string command =
        "plistutil -i '" + (dir / "a.bin").string() + "' -o '" + (dir / "a.xml").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string xml = foundation::test::readFile(dir / "a.xml");
    for (const char* text :
         {"<key>$archiver</key>", "<string>NSKeyedArchiver</string>", "<key>$top</key>",
          "<key>$version</key>", "<integer>100000</integer>", "<key>CF$UID</key>",
          "<string>NSDictionary</string>", "<string>SimulatedAperture</string>",
          "<string>SimulatedApertureValue</string>", "<string>SimulatedApertureMatte</string>"})
        EXPECT_NE(xml.find(text), std::string::npos) << text;
}

TEST(KeyedArchiveTest, HostileArchivesAreRefusedWithAReason) {
    const Data good = *KeyedArchiver::archivedData(portraitRecord());
    // Counts from the end, where the trailer lies at a fixed distance whatever the archive's
    // length: 1 is its last byte, the low byte of the table offset. The good archive is copied,
    // not changed.
    auto patched = [&](std::size_t fromEnd, std::uint8_t value) {
        Data d = good;
        d[d.size() - fromEnd] = value;
        return d;
    };
    // The offset table's first entry, two bytes or one, pointed past the table.
    Data badOffset = good;
    {
        // The trailer is the last 32 bytes. Bytes 24 to 31 give the table's position, high byte
        // first, so an ending of 01 2C means 0x012C = 300. Byte 6 gives the width of an entry, so
        // the loop below overwrites exactly one.
        const std::uint8_t* t = badOffset.data() + badOffset.size() - 32;
        std::uint64_t table = 0;
        for (int i = 24; i < 32; ++i)
            table = (table << 8) | t[i];
        for (int i = 0; i < t[6]; ++i)
            badOffset[table + i] = 0xff;
    }

    // The allowed set comes last and has a default, so only a row that needs a narrower set names
    // one.
    struct Case {
        const char* name;
        Data archive;
        const char* reason;
        std::set<Allowed> allowed = allClasses;
    };
    std::vector<Case> cases;
    // One byte over the limit. The zeros are not a property list either, so this reason shows that
    // the size is checked before the content.
    cases.push_back({"over 64 KiB", Data(64 * 1024 + 1, 0), "archive over 64 KiB"});
    cases.push_back({"not binary", Data{'<', '?', 'x', 'm', 'l'}, "not a binary property list"});
    cases.push_back({"trailer points outside", patched(1, 0xf0), "offset table outside the property list"});
    cases.push_back({"offset points outside", badOffset, "object offset outside the property list"});
    // The only object is an array that refers to object 7, while 0 is the only valid index.
    cases.push_back(
        {"reference outside", rawPlist({{0xa1, 0x07}}), "object reference outside the property list"});
    // The same array now refers to object 0, itself.
    cases.push_back({"plist cycle", rawPlist({{0xa1, 0x00}}), "the property list refers to itself"});
    {
        // 20 arrays, each holding the next one 15 times: fine as bytes, huge parsed.
        std::vector<Data> objects;
        // The file is only 8 + 361 + 42 + 32 = 443 bytes, but following each reference would give
        // 15 to the power 20 leaves. It has to be refused before the tree is built.
        for (int i = 0; i < 20; ++i) {
            Data a{0xaf, 0x10, 15};
            a.insert(a.end(), 15, static_cast<std::uint8_t>(i + 1));
            objects.push_back(a);
        }
        // Object 20, the leaf that the last array refers to. Without it that reference would point
        // outside and give another reason.
        objects.push_back({0x08});
        cases.push_back({"plist expansion", rawPlist(objects), "property list expands too far"});
    }
    // "$null" counts as well, so 1024 strings make 1025 objects, one over the limit.
    cases.push_back({"over 1024 objects", archiveOf([](plist_t o) {
                         for (int i = 0; i < 1024; ++i)
                             plist_array_append_item(o, plist_new_string(("s" + std::to_string(i)).c_str()));
                     }),
                     "over 1024 objects"});
    cases.push_back({"UID outside", archiveOf([](plist_t o) {}, 5), "UID outside $objects"});
    // Object 1 is a dictionary whose only value is UID 1. The property list itself has no loop,
    // since a UID is plain data there, so only the unarchiver can notice.
    cases.push_back({"archive cycle", archiveOf([](plist_t o) {
                         plist_array_append_item(o, dictionaryObject(uidArray({2}), uidArray({1}), 3));
                         plist_array_append_item(o, plist_new_string("self"));
                         plist_array_append_item(o, classRecord("NSDictionary"));
                     }),
                     "the archive refers to itself"});
    cases.push_back({"depth over 32",
                     archiveOf(
                         [](plist_t o) {
                             // 1: key; 2: class; 3...42: dictionaries each holding the next.
                             plist_array_append_item(o, plist_new_string("k"));
                             plist_array_append_item(o, classRecord("NSMutableDictionary"));
                             // Forty dictionaries in a chain, past the limit of 32. The last one
                             // is empty, so the chain ends without a bad UID that could be
                             // reported instead.
                             for (std::uint64_t i = 3; i < 43; ++i)
                                 plist_array_append_item(
                                     o, i == 42 ? dictionaryObject(uidArray({}), uidArray({}), 2)
                                                : dictionaryObject(uidArray({1}), uidArray({i + 1}), 2));
                         },
                         3),
                     "nested deeper than 32"});
    cases.push_back(
        {"shared references",
         archiveOf(
             [](plist_t o) {
                 // Ten dictionaries, each with eight keys all naming the next.
                 for (int k = 0; k < 8; ++k)
                     plist_array_append_item(o, plist_new_string(("k" + std::to_string(k)).c_str()));
                 plist_array_append_item(o, classRecord("NSDictionary")); // 9
                 // Only 20 objects and ten levels, so neither of those limits applies. Followed
                 // reference by reference, eight to the power ten is over a billion strings, so
                 // the values visited have to be counted.
                 for (std::uint64_t i = 10; i < 20; ++i) {
                     // The last dictionary points at string 1, which ends the chain without a
                     // cycle.
                     const std::uint64_t next = i == 19 ? 1 : i + 1;
                     plist_array_append_item(
                         o, dictionaryObject(uidArray({1, 2, 3, 4, 5, 6, 7, 8}),
                                             uidArray({next, next, next, next, next, next, next, next}), 9));
                 }
             },
             10),
         "over 4096 values"});
    cases.push_back({"class not allowed", archiveOf([](plist_t o) {
                         plist_array_append_item(o, dictionaryObject(uidArray({}), uidArray({}), 2));
                         plist_array_append_item(o, classRecord("NSArray"));
                     }),
                     "class NSArray not allowed"});
    // The archive itself is good. It is refused because it holds a number and the caller did not
    // allow that class.
    cases.push_back(
        {"number not allowed", good, "class NSNumber not allowed", {Allowed::dictionary, Allowed::string}});
    // UID 2 serves as both key and value, and it is the integer 7. Integers are allowed as values
    // here, so the refusal is about the key.
    cases.push_back({"non-string key", archiveOf([](plist_t o) {
                         plist_array_append_item(o, dictionaryObject(uidArray({2}), uidArray({2}), 3));
                         plist_array_append_item(o, plist_new_uint(7));
                         plist_array_append_item(o, classRecord("NSDictionary"));
                     }),
                     "a non-string key"});
    cases.push_back({"counts differ", archiveOf([](plist_t o) {
                         plist_array_append_item(o, dictionaryObject(uidArray({2, 2}), uidArray({2}), 3));
                         plist_array_append_item(o, plist_new_string("k"));
                         plist_array_append_item(o, classRecord("NSDictionary"));
                     }),
                     "key and value counts differ"});
    cases.push_back(
        {"wrong $archiver",
         archiveOf([](plist_t o) { plist_array_append_item(o, plist_new_string("x")); }, 1, "NSArchiver"),
         "wrong $archiver"});
    // The version has to match exactly; one less than the expected number is refused.
    cases.push_back({"wrong $version",
                     archiveOf([](plist_t o) { plist_array_append_item(o, plist_new_string("x")); }, 1,
                               "NSKeyedArchiver", 99999),
                     "wrong $version"});
    {
        // Built by hand because archiveOf() writes $top as a dictionary, and this case needs a
        // string there.
        plist_t a = plist_new_dict();
        plist_dict_set_item(a, "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(a, "$version", plist_new_uint(100000));
        plist_dict_set_item(a, "$top", plist_new_string("root"));
        plist_t objects = plist_new_array();
        plist_array_append_item(objects, plist_new_string("$null"));
        plist_dict_set_item(a, "$objects", objects);
        cases.push_back({"wrong $top", toBinary(a), "wrong $top"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole text is compared, so an archive refused for some other reason than the
        // intended one fails.
        EXPECT_EQ(refusal(c.archive, c.allowed), c.reason);
    }
}

TEST(KeyedArchiveTest, MutatedArchivesNeverCrash) {
    // A short deterministic fuzz run; the build under ASan makes it a real check.
    Dictionary record = portraitRecord();
    record["inner"] = Dictionary{{"x", "y"}, {"n", 12}};
    const Data good = *KeyedArchiver::archivedData(record);
    // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
    std::mt19937 random(21);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Data d = good;
        // One to four bytes are overwritten. A new byte may equal the old one, so a round can
        // leave the archive as it was.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i)
            d[random() % d.size()] = static_cast<std::uint8_t>(random());
        // About one round in eight is also cut short, to anything from 0 bytes to one less than
        // the full length.
        if (random() % 8 == 0) d.resize(random() % d.size());
        std::string error;
        auto value = KeyedUnarchiver::unarchivedObject(d, allClasses, &error);
        // An altered archive may still be valid, so acceptance is no failure. A refusal without a
        // reason is.
        if (value)
            ++accepted;
        else
            EXPECT_FALSE(error.empty());
    }
    // Guards against a reader that accepts everything, which the loop alone would not notice.
    EXPECT_LT(accepted, 20000);
}
