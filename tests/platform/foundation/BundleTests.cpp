/*
 * Builds small resource folders on disk and checks how a Bundle picks a language, reads string
 * tables and finds resource files. SetUp writes the tree for each fixture test, make() opens it
 * with a list of preferred languages, and the tests compare the strings and paths they get back
 * with what was written. The parser tests hand text straight to Bundle::parseStrings, without
 * files. One test changes environment variables, the settings directory and the process-wide main
 * bundle, so it has to restore the variables and reset the bundle before it ends.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

#include "tests/HostileFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace foundation;
namespace fs = std::filesystem;

namespace {

// A resource folder with a few languages, one resource and one subfolder.
class BundleTest : public testing::Test {
protected:
    // GoogleTest runs this before each test of the fixture, on a new fixture object, so a test may
    // add or replace files without upsetting the next one.
    void SetUp() override {
        test::writeFile(res_ / "en.lproj" / "Localizable.strings",
                        "/* English */\n\"Hello_STR\" = \"Hello\";\n\"Count_STR\" = \"%d photos\";\n");
        test::writeFile(res_ / "de.lproj" / "Localizable.strings", "\"Hello_STR\" = \"Hallo\";\n");
        test::writeFile(res_ / "pt.lproj" / "Localizable.strings", "\"Hello_STR\" = \"Olá\";\n");
        test::writeFile(res_ / "zh_Hans.lproj" / "Localizable.strings", "\"Hello_STR\" = \"你好\";\n");
        // This table exists for German only, so a hit in it shows that the table argument was used
        // and not the default table.
        test::writeFile(res_ / "de.lproj" / "Other.strings", "\"Only_STR\" = \"Nur hier\";\n");
        test::writeFile(res_ / "guide.pdf", "%PDF");
        test::writeFile(res_ / "icons" / "flash-icon.svg", "<svg/>");
        test::writeFile(res_ / "README", "plain");
        // Lies one level above the resource folder. A lookup that followed ".." would find a real
        // file here, so a refusal cannot be put down to a missing one.
        test::writeFile(dir_ / "secret.txt", "outside");
    }

    // The list is taken by value and moved on, so callers can pass a braced list. Its order is the
    // order of preference.
    Bundle make(std::vector<std::string> languages) const {
        return Bundle(res_, Bundle::mainInfoDictionary(), std::move(languages));
    }

    // Must stay declared before res_: members are initialised in declaration order, and res_ is
    // computed from this one.
    test::TempDir dir_;
    fs::path res_ = dir_ / "resources";
};

} // namespace

// The fixture writes no info file, so these values come from mainInfoDictionary() and not from the
// resource folder.
TEST_F(BundleTest, InfoDictionary) {
    const Bundle b = make({});
    EXPECT_EQ(b.displayName(), "Vantorelle");
    EXPECT_EQ(b.identifier(), "com.merrowfield.vantorelle");
    EXPECT_EQ(b.shortVersion(), VANTORELLE_VERSION);
    EXPECT_EQ(b.buildVersion(), "1");
    EXPECT_EQ(b.infoDictionary().at("CFBundleName"), Value("Vantorelle"));
}

TEST_F(BundleTest, LanguageChoiceFromPreferredLanguages) {
    // Each row pairs the preferred languages with the folder name expected. For {"pt-BR", "de"}
    // there is no pt-BR folder, but the first entry shortened to "pt" has one, so "de" is not
    // reached.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "en"},
        {{"de"}, "de"},
        {{"de-AT"}, "de"},        // primary subtag
        {{"pt-BR", "de"}, "pt"},  // primary subtag of the first entry wins over a later full match
        {{"sv", "de"}, "de"},     // first entry that has a folder
        {{"sv"}, "en"},           // nothing matches
        {{"DE"}, "de"},           // case does not matter
        {{"zh-Hans"}, "zh_Hans"}, // nor "-" versus "_"
        {{"zh"}, "zh_Hans"},      // a bare language finds its script's folder
        {{"../de", "pt"}, "pt"},  // not a folder name: skipped
        {{"", "de"}, "de"},
    };
    for (const auto& [preferred, expected] : cases) {
        // Joined only for the failure message, since the row index alone would not tell which list
        // failed.
        std::string joined;
        for (const auto& p : preferred)
            joined += p + ",";
        EXPECT_EQ(make(preferred).language(), expected) << joined;
    }
    // The names come back sorted and without ".lproj". The icons folder and the plain files beside
    // them are not listed.
    EXPECT_EQ(make({}).localizations(), (std::vector<std::string>{"de", "en", "pt", "zh_Hans"}));
}

TEST_F(BundleTest, LocalizedStringsAndMissingKeys) {
    const Bundle de = make({"de-DE"});
    EXPECT_EQ(de.localizedString("Hello_STR"), "Hallo");
    // Count_STR is written only in the English table, so getting the key back proves that no other
    // language was tried.
    EXPECT_EQ(de.localizedString("Count_STR"), "Count_STR"); // no fallback to another language
    EXPECT_EQ(de.localizedString("Only_STR", "Other"), "Nur hier");
    EXPECT_EQ(de.localizedString("Only_STR", "Missing"), "Only_STR");
    // As a path from de.lproj this would lead back to the existing Other.strings and give "Nur
    // hier". The key comes back instead, so a table name holding a path is refused as such.
    EXPECT_EQ(de.localizedString("Only_STR", "../de.lproj/Other"), "Only_STR");
    EXPECT_EQ(make({"zh-Hans-CN"}).localizedString("Hello_STR"), "你好"); // the region is dropped
    EXPECT_EQ(make({"pt"}).localizedString("Hello_STR"), "Olá");
}

TEST_F(BundleTest, NoLanguageFoldersGivesKeys) {
    // The "empty" folder is never created. A bundle over a missing directory still works: it
    // reports "en" although "de" was asked for, and returns keys as they are.
    const Bundle bare(dir_ / "empty", Bundle::mainInfoDictionary(), {"de"});
    EXPECT_EQ(bare.language(), "en");
    EXPECT_EQ(bare.localizedString("Hello_STR"), "Hello_STR");
}

TEST_F(BundleTest, ResourceLookupRefusesAnythingButPlainNames) {
    const Bundle b = make({});
    EXPECT_EQ(b.pathForResource("guide", "pdf"), res_ / "guide.pdf");
    // An empty extension adds no trailing dot, so "README" is looked up as it stands.
    EXPECT_EQ(b.pathForResource("README", ""), res_ / "README");
    EXPECT_EQ(b.pathForResource("flash-icon", "svg", "icons"), res_ / "icons" / "flash-icon.svg");
    EXPECT_FALSE(b.pathForResource("missing", "pdf"));
    EXPECT_FALSE(b.pathForResource("flash-icon", "svg")); // not at the top level

    // The fields follow the argument order of pathForResource, so a row reads like a call.
    struct Refused {
        const char* name;
        const char* ext;
        const char* subdirectory;
    };
    // Several rows would name existing files if the parts were simply joined: "../secret" with
    // "txt", "icons/flash-icon" with "svg", and the "./icons" and "icons/" subfolders. They show
    // that the form of the name decides, not whether a file is there.
    for (const Refused& r : std::vector<Refused>{
             {"", "pdf", ""},
             {"../secret", "txt", ""},
             {"..", "", ""},
             {".", "", ""},
             {"a/b", "", ""},
             {"icons/flash-icon", "svg", ""},
             {"secret", "../secret.txt", ""},
             {"guide", "pdf/x", ""},
             {"secret", "txt", ".."},
             {"flash-icon", "svg", "./icons"},
             {"flash-icon", "svg", "icons/"},
         })
        EXPECT_FALSE(b.pathForResource(r.name, r.ext, r.subdirectory))
            << r.name << " | " << r.ext << " | " << r.subdirectory;
}

TEST(StringsParser, CommentsEscapesAndForms) {
    // One text holds every accepted form, so an entry read wrongly would also disturb those after
    // it. The last two \U escapes are a surrogate pair: 0xD83D and 0xDE00 combine to 0x10000 +
    // 0x3D * 0x400 + 0x200 = 0x1F600, a single character.
    const std::string text = "\xEF\xBB\xBF" // byte-order mark
                             "/* block\n comment with \"quotes\" = ; */\n"
                             "// line comment \"x\" = \"y\";\n"
                             "\"plain\" = \"value\";\n"
                             "\"escapes\"=\"say \\\"hi\\\"\\n\\ttab \\\\ back\";\n"
                             "  \"spaced\"   =   \"a = b; c\"  ;  // trailing\n"
                             "\"unicode\" = \"\\U00e9\\u20AC \\UD83D\\UDE00\";\n"
                             "\"raw utf8\" = \"Grüße\";\n"
                             "bare_key = bare.value;\n"
                             "\"selfKey\";\n"
                             "\"dup\" = \"first\";\n"
                             "\"dup\" = \"second\";\n"
                             "\"multi\nline\" = \"x\";\n";
    // Starts with a value that is not empty, so the next check proves that a successful parse
    // clears the message and does not merely leave it alone.
    std::string error = "unset";
    const auto t = Bundle::parseStrings(text, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(t.at("plain"), "value");
    EXPECT_EQ(t.at("escapes"), "say \"hi\"\n\ttab \\ back");
    EXPECT_EQ(t.at("spaced"), "a = b; c");
    EXPECT_EQ(t.at("unicode"), "é€ 😀");
    EXPECT_EQ(t.at("raw utf8"), "Grüße");
    EXPECT_EQ(t.at("bare_key"), "bare.value");
    // An entry without "=" uses its key as its value.
    EXPECT_EQ(t.at("selfKey"), "selfKey");
    // A repeated key is not an error; the later entry replaces the earlier one.
    EXPECT_EQ(t.at("dup"), "second");
    EXPECT_EQ(t.at("multi\nline"), "x");
    // Ten entries are written, but "dup" counts once. The total also catches stray keys taken from
    // the comments, such as the "x" in the line comment.
    EXPECT_EQ(t.size(), 9u);
}

TEST(StringsParser, Utf16WithByteOrderMark) {
    // The emoji lies outside the 16-bit range and takes two code units here, so the parser has to
    // join them again on the way to UTF-8.
    const std::u16string text = u"\"k\" = \"Grüße 😀\";";
    for (bool littleEndian : {true, false}) {
        // The two-byte mark is all that tells the parser the byte order. The same text goes
        // through once in each order.
        std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t c : text) {
            const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            // The braces build a string of exactly two characters, so the zero high byte of a
            // plain letter is kept: "k" becomes 6B 00 or 00 6B.
            bytes += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
        }
        EXPECT_EQ(Bundle::parseStrings(bytes).at("k"), "Grüße 😀") << littleEndian;
    }
}

TEST(StringsParser, SyntaxErrorsKeepEarlierEntriesAndSayWhere) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";", "line 3"}, // missing ";"
        {"\"a\" = \"1\";\n\n\"b\" \"2\";", "line 3"},                // missing "="
        {"\"a\" = \"1\";\n\"b\" = \"unterminated;\n", "line 2"},
        {"\"a\" = \"1\";\n/* never closed", "line 2"},
        {"\"a\" = \"1\";\n\"b\" = ;", "line 2"},
    };
    for (const auto& [text, where] : cases) {
        std::string error;
        const auto t = Bundle::parseStrings(text, &error);
        // Parsing stops at the fault: "b" is dropped even where its value was complete, and the
        // "c" after it is not picked up.
        EXPECT_EQ(t.size(), 1u) << text;
        EXPECT_EQ(t.count("a"), 1u) << text;
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the line number and a colon.
        EXPECT_EQ(error.rfind(where + ":", 0), 0u) << text << " -> " << error;
    }
}

TEST_F(BundleTest, BrokenTableLogsOnceAndKeepsWhatItCould) {
    test::writeFile(res_ / "en.lproj" / "Broken.strings", "\"ok\" = \"fine\";\n\"bad\" = oops oops;\n");
    const Bundle b = make({"en"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(b.localizedString("ok", "Broken"), "fine");
    EXPECT_EQ(b.localizedString("bad", "Broken"), "bad");
    const std::string console = testing::internal::GetCapturedStderr();
    // Two lookups give a single line, so the fault is not reported again on each access to the
    // same table.
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
    EXPECT_NE(console.find("Broken.strings"), std::string::npos) << console;
    EXPECT_NE(console.find("line 2"), std::string::npos) << console;
}

// A string table is read as a regular file of a table's size: whatever
// stands in its place neither holds the lookup nor fills the memory; its
// keys stay keys and one line says why.
TEST_F(BundleTest, AHostileTableIsNotReadAndSaysWhy) {
    const fs::path table = res_ / "en.lproj" / "Hostile.strings";
    for (const auto& [name, kind] : hostile::specialFiles()) {
        SCOPED_TRACE(name);
        // Clears the entry left by the previous round so that the next kind can take the name. In
        // the first round nothing is there, and remove() just returns false.
        fs::remove(table);
        ASSERT_TRUE(hostile::makeSpecialFile(table, kind));
        // A new bundle for each kind, so that a table already looked up in an earlier round cannot
        // answer for this one.
        const Bundle b = make({"en"});
        std::string found;
        testing::internal::CaptureStderr();
        const bool finished = hostile::finishesWithoutWaiting(
            table, [&] { found = b.localizedString("Hello_STR", "Hostile"); });
        // The capture has to end before the ASSERT below, which leaves the function on failure and
        // would otherwise keep stderr redirected for later tests.
        const std::string console = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(finished) << "the table held the lookup";
        EXPECT_EQ(found, "Hello_STR");
        EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
        EXPECT_NE(console.find(table.string() + " is not read"), std::string::npos) << console;
    }
}

TEST_F(BundleTest, MainBundleFollowsAppleLanguagesAndTheResourceVariable) {
    test::TempDir config;
    const char* old = std::getenv("VANTORELLE_RESOURCES");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable. The optional keeps "not set" apart from "set but empty".
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("VANTORELLE_RESOURCES", res_.c_str(), 1);
    const char* oldLanguage = std::getenv("LANGUAGE");
    const std::optional<std::string> savedLanguage =
        oldLanguage ? std::optional<std::string>(oldLanguage) : std::nullopt;
    ::setenv("LANGUAGE", "sv_SE", 1); // the global domain's languages
    // Has to come before the first set(), so that the test's languages go to a temporary directory
    // and not to the user's own settings.
    UserDefaults::setConfigDirectoryForTesting(config.path());

    UserDefaults::standard().set("AppleLanguages", Array{"de-CH", "en"});
    // Drops the current main bundle so that the next use of main() sees the new variable and
    // languages.
    Bundle::resetMain();
    EXPECT_EQ(Bundle::main().resourceDirectory(), res_);
    EXPECT_EQ(Bundle::main().language(), "de");
    EXPECT_EQ(localized("Hello_STR"), "Hallo");

    // The choice is made when the bundle is made, not on every lookup.
    UserDefaults::standard().set("AppleLanguages", Array{"pt"});
    EXPECT_EQ(localized("Hello_STR"), "Hallo");
    // Only now does the change to "pt" take effect; the lookup just before it still answered in
    // German.
    Bundle::resetMain();
    EXPECT_EQ(localized("Hello_STR"), "Olá");

    // Not an array of strings: the locale's languages from the global domain.
    UserDefaults::standard().set("AppleLanguages", "de");
    Bundle::resetMain();
    // The locale asks for sv_SE, which has no folder, so the choice falls to "en". Had the bare
    // string been accepted as a language, the answer would be "de".
    EXPECT_EQ(Bundle::main().language(), "en");

    UserDefaults::standard().removeObject("AppleLanguages");
    // The checks above use EXPECT and not ASSERT, so a failed one still gets here and the
    // environment is restored. A variable that was not set before is removed, not left empty.
    if (saved)
        ::setenv("VANTORELLE_RESOURCES", saved->c_str(), 1);
    else
        ::unsetenv("VANTORELLE_RESOURCES");
    if (savedLanguage)
        ::setenv("LANGUAGE", savedLanguage->c_str(), 1);
    else
        ::unsetenv("LANGUAGE");
    // Comes after the environment is back, so that a later main() does not keep pointing at this
    // test's folder.
    Bundle::resetMain();
    test::TempDir scratch;
    UserDefaults::setConfigDirectoryForTesting(scratch.path());
}

// "%@" is ours, not printf's: the compiler's format check does not know it.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

TEST(Format, PrintfStyleWithObjectConversions) {
    EXPECT_EQ(format("%d photos", 3), "3 photos");
    EXPECT_EQ(format("%.1f EV", -0.66), "-0.7 EV");
    EXPECT_EQ(format("%@ by %@", "Photo", "Me"), "Photo by Me");
    // Numbered conversions pick their argument by position, which lets a translation change the
    // word order.
    EXPECT_EQ(format("%2$@ then %1$@", "first", "second"), "second then first");
    EXPECT_EQ(format("100%% of %@", "it"), "100% of it");
    EXPECT_EQ(format("no conversions"), "no conversions");
    // Long output must come back whole, not cut to some buffer size. The temporary string lives
    // until the full expression ends, so its pointer stays valid during the call.
    EXPECT_EQ(format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

TEST_F(BundleTest, BundleAtPathReadsTablesAtItsTopLevel) {
    auto de = Bundle::atPath(res_ / "de.lproj");
    ASSERT_TRUE(de);
    EXPECT_EQ(de->localizedString("Hello_STR"), "Hallo");
    EXPECT_EQ(de->localizedString("Only_STR", "Other"), "Nur hier");
    EXPECT_EQ(de->localizedString("Missing_STR"), "Missing_STR");
    // The language is taken from the folder's own name, "de.lproj", since the folder has no
    // language folders inside it.
    EXPECT_EQ(de->language(), "de");
    // A folder's subfolders are not tables; a file or a missing path is no bundle.
    EXPECT_EQ(Bundle::atPath(res_)->localizedString("Hello_STR"), "Hello_STR");
    EXPECT_FALSE(Bundle::atPath(res_ / "guide.pdf"));
    EXPECT_FALSE(Bundle::atPath(res_ / "xx.lproj"));
}
