/*
 * Checks the captions, icons and URLs that CaptureModes gives the widget, and how their language
 * is chosen. The fixture writes an extension folder whose captions name their own language, so a
 * caption shows which table was read. Each CaptureModes reads the suite's file when it is made:
 * defaultModes follows the first entry of AppleLanguages there, previewModes the extension's own
 * language, which is also the fallback. Tests therefore write the suite file first and make the
 * instance afterwards. Damaged suite and info files and the rule for language tags are covered
 * too.
 */
#include "widget/CaptureModes.h"

#include "WidgetTestSupport.h"
#include "tests/HostileFiles.h"

#include "widget/ExtensionBundle.h"

#include <fstream>

using namespace widgettest;
using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

// An extension folder whose captions tell where they came from, and a table
// just outside it that must never be read.
class CaptureModesTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        const fs::path root = fs::path(dir_.path().toStdString());
        folder_ = root / "ext";
        writeFile(folder_ / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>test.widget.extension</string></dict></plist>)");
        for (const char* lang : {"en", "fr", "pt", "de"})
            writeFile(folder_ / "Resources" / (std::string(lang) + ".lproj") / "Localizable.strings",
                      std::string("\"ModePhotoTitle_STR\" = \"photo-") + lang +
                          "\";\n\"SelfieTitle_STR\" = \"selfie-" + lang + "\";\n");
        // From the Resources folder the tag "../../x" leads to this x.lproj, so a tag used as a
        // path would show "outside" as a caption.
        writeFile(root / "x.lproj" / "Localizable.strings", "\"ModePhotoTitle_STR\" = \"outside\";\n");
        // Comes last, as setFolder reads Info.plist and picks the extension's language at once.
        extension::setFolder(folder_);
    }

    static std::vector<std::string> captions(const std::vector<CaptureMode>& modes) {
        std::vector<std::string> out;
        for (const auto& m : modes)
            out.push_back(m.name);
        return out;
    }

    QTemporaryDir dir_;
    fs::path folder_;
};

const std::vector<std::string> english{"photo-en", "selfie-en"};
const std::vector<std::string> french{"photo-fr", "selfie-fr"};

void expectFixedModes(const std::vector<CaptureMode>& modes) {
    // Guards the indexing below; an assertion in a helper leaves only the helper, so the calling
    // test goes on.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].icon, "capture-mode-photo");
    EXPECT_EQ(modes[0].url, "vantorelle://mode.photo");
    EXPECT_EQ(modes[1].icon, "capture-mode-selfie");
    EXPECT_EQ(modes[1].url, "vantorelle://mode.selfie");
}

} // namespace

TEST_F(CaptureModesTest, CaptionsFollowTheSuitesFirstLanguage) {
    struct Case {
        const char* name;
        std::optional<Dictionary> suite; // nothing: no suite file
        std::vector<std::string> defaults;
    };
    // A list is taken whole or not at all: {1, "fr"} is refused although "fr" is in it. The tag
    // must match a folder exactly, so "pt-BR" falls back to English rather than to pt, and "sv"
    // does so for lack of a folder.
    const std::vector<Case> cases = {
        {"no suite", std::nullopt, english},
        {"no key", Dictionary{{"other", 1}}, english},
        {"empty list", Dictionary{{"AppleLanguages", Array{}}}, english},
        {"a string", Dictionary{{"AppleLanguages", "fr"}}, english},
        {"not all strings", Dictionary{{"AppleLanguages", Array{1, "fr"}}}, english},
        {"fr with fr.lproj", Dictionary{{"AppleLanguages", Array{"fr", "de"}}}, french},
        {"pt-BR with only pt.lproj", Dictionary{{"AppleLanguages", Array{"pt-BR"}}}, english},
        {"a path", Dictionary{{"AppleLanguages", Array{"../../x"}}}, english},
        {"a path to a folder", Dictionary{{"AppleLanguages", Array{"../x"}}}, english},
        {"a language without a table", Dictionary{{"AppleLanguages", Array{"sv"}}}, english},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDesktopLanguage("en");
        if (c.suite) writePlistFromOutside(suiteFile(), Value(*c.suite));
        const CaptureModes modes;
        EXPECT_TRUE(modes.userDefaults);
        EXPECT_EQ(captions(modes.previewModes), english);
        EXPECT_EQ(captions(modes.defaultModes), c.defaults);
        expectFixedModes(modes.previewModes);
        expectFixedModes(modes.defaultModes);
        // Clears the way for the next case; removing a file that was not there is no error.
        fs::remove(suiteFile());
    }
}

TEST_F(CaptureModesTest, WithoutAListInTheSuiteTheDesktopsLanguageHolds) {
    setDesktopLanguage("fr");
    extension::setFolder(folder_); // the extension's own language is chosen when it starts
    const CaptureModes modes;
    EXPECT_EQ(captions(modes.defaultModes), french);
    EXPECT_EQ(captions(modes.previewModes), french);
}

TEST_F(CaptureModesTest, AnotherProcesssChangeShowsAtTheNextInstance) {
    writePlistFromOutside(suiteFile(), Value(Dictionary{{"AppleLanguages", Array{"fr"}}}));
    // Each call makes a new instance and so reads the file again; a language kept from an earlier
    // one would show up as a wrong caption.
    EXPECT_EQ(captions(CaptureModes().defaultModes), french);
    writePlistFromOutside(suiteFile(), Value(Dictionary{{"AppleLanguages", Array{"de"}}}));
    EXPECT_EQ(captions(CaptureModes().defaultModes), (std::vector<std::string>{"photo-de", "selfie-de"}));
    fs::remove(suiteFile());
    EXPECT_EQ(captions(CaptureModes().defaultModes), english);
}

TEST_F(CaptureModesTest, ACorruptSuiteIsMovedAsideAndEnglishShows) {
    writeFile(suiteFile(), "not a property list");
    // The capture has to surround the construction, since the suite is read and the message
    // printed there.
    testing::internal::CaptureStderr();
    const CaptureModes modes;
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(captions(modes.defaultModes), english);
    EXPECT_NE(console.find("moved aside"), std::string::npos) << console;
    EXPECT_FALSE(fs::exists(suiteFile()));
}

TEST_F(CaptureModesTest, MissingKeysShowTheKey) {
    // Replaces the French table by one without the photo key. The key itself is then shown, not
    // the English "photo-en".
    writeFile(folder_ / "Resources" / "fr.lproj" / "Localizable.strings",
              "\"SelfieTitle_STR\" = \"selfie-fr\";\n");
    writePlistFromOutside(suiteFile(), Value(Dictionary{{"AppleLanguages", Array{"fr"}}}));
    EXPECT_EQ(captions(CaptureModes().defaultModes),
              (std::vector<std::string>{"ModePhotoTitle_STR", "selfie-fr"}));
}

TEST_F(CaptureModesTest, TheExtensionWritesNothing) {
    const CaptureModes modes;
    EXPECT_FALSE(fs::exists(suiteFile()));
    // Passes if the folder is absent or empty; exists is asked first because is_empty throws on a
    // path that is not there.
    EXPECT_FALSE(fs::exists(configDir()) && !fs::is_empty(configDir()));
}

// The extension's info file is read like any plist from a place others may
// write: a hostile one (too deep, expanding, a FIFO, an endless device, a
// huge file) leaves the extension without an identifier, said on one line,
// and the file where it was; before, a FIFO blocked the host and a link to
// /dev/zero ran it out of memory.
TEST_F(CaptureModesTest, AHostileInfoFileLeavesTheExtensionWithoutIdentifier) {
    const fs::path info = folder_ / "Info.plist";
    auto load = [&](const std::string& name) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        extension::setFolder(folder_);
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(extension::mainBundle().infoDictionary().empty());
        EXPECT_NE(console.find(info.string()), std::string::npos) << console;
        // symlink_status looks at the link itself, so a link to a device counts as present without
        // being followed.
        EXPECT_TRUE(fs::exists(fs::symlink_status(info))) << "the file stays where it was";
        EXPECT_EQ(captions(CaptureModes().defaultModes),
                  (std::vector<std::string>{"photo-en", "selfie-en"}));
    };
    for (const auto& [name, bytes] : hostile::hostileContents()) {
        std::ofstream(info, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        load(name);
    }
    for (const auto& [name, kind] : hostile::specialFiles()) {
        // Frees the name for the special file; if the last one was a link, only the link goes.
        fs::remove(info);
        ASSERT_TRUE(hostile::makeSpecialFile(info, kind));
        load(name);
    }
}

TEST(CaptureModesLanguageTag, OnlyPlainTagsNameAFolder) {
    // The longest tag here has 35 characters and the one refused below has 36. Digits may follow
    // the first letter, and both "-" and "_" may join the parts.
    for (const char* good : {"en", "pt-BR", "zh_Hans", "x1", "a2345678901234567890123456789012345"})
        EXPECT_TRUE(CaptureModes::isLanguageTag(good)) << good;
    for (const char* bad : {"", "1en", "-en", "../x", "en.lproj", "en/fr",
                            "a23456789012345678901234567890123456", "en fr", "é"})
        EXPECT_FALSE(CaptureModes::isLanguageTag(bad)) << bad;
}
