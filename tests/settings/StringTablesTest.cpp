// The string tables: every language has exactly English's keys with the
// same format specifiers, English holds every key the code asks for, and
// the translations are translations.
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path sourceDir() {
    const char* dir = std::getenv("VANTORELLE_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(VANTORELLE_TEST_SOURCE_DIR);
}

// A file that cannot be opened gives an empty string, not an error, so callers notice only by the
// missing entries.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> table(const std::string& language) {
    std::string error;
    auto entries = foundation::Bundle::parseStrings(
        readAll(sourceDir() / "resources" / (language + ".lproj") / "Localizable.strings"), &error);
    // A parse error is reported but does not stop the test, which goes on with the returned
    // entries.
    EXPECT_EQ(error, "") << language;
    return entries;
}

// English is left out as the side the others are compared with. The script and photo word tests
// keep their own lists.
const std::vector<std::string> kLanguages = {"it", "es", "nl", "de", "pt", "fr", "ru", "zh-Hans", "ja", "ko"};

// A multiset ignores order but keeps counts: "%d of %d" gives two "%d", which a set would fold
// into one. Reordered specifiers pass; a dropped or added one does not.
std::multiset<std::string> specifiers(const std::string& text) {
    // The whole match is kept, position and flags included, so "%1$@" and "%@" differ. A doubled
    // percent sign matches too, so both texts need equally many.
    static const QRegularExpression re(
        QStringLiteral("%(\\d+\\$)?[-+ #0]*\\d*(\\.\\d+)?(l|ll|h)?[dioufeEgGxXsc@%]"));
    std::multiset<std::string> found;
    auto it = re.globalMatch(QString::fromStdString(text));
    while (it.hasNext())
        found.insert(it.next().captured(0).toStdString());
    return found;
}

TEST(StringTables, EveryLanguageHasExactlyEnglishsKeysAndSpecifiers) {
    const auto en = table("en");
    // Stops here if English could not be read, since two empty tables would agree about everything
    // below.
    ASSERT_GT(en.size(), 50u);
    for (const std::string& language : kLanguages) {
        SCOPED_TRACE(language);
        const auto t = table(language);
        std::set<std::string> enKeys, keys;
        for (const auto& [k, v] : en)
            enKeys.insert(k);
        for (const auto& [k, v] : t)
            keys.insert(k);
        EXPECT_EQ(keys, enKeys);
        // The guard keeps en.at from throwing on a key English lacks; the comparison of the key
        // sets has already reported it.
        for (const auto& [k, v] : t)
            if (en.count(k)) {
                EXPECT_EQ(specifiers(v), specifiers(en.at(k))) << k;
            }
    }
}

// Checks the checker: {"%d"} against nothing, then {"%d", "%d"} against {"%d", "%@"}, where the
// count is equal and only the kind differs.
TEST(StringTables, SpecifierCheckSeesAMismatch) {
    EXPECT_NE(specifiers("Delete %d photos?"), specifiers("Delete photos?"));
    EXPECT_NE(specifiers("%d of %d"), specifiers("%d of %@"));
    EXPECT_EQ(specifiers("%1$@ v%2$@"), specifiers("%1$@ v%2$@"));
}

TEST(StringTables, EnglishHoldsEveryKeyTheCodeAsksFor) {
    const auto en = table("en");
    // Works on the text of the sources, so a key in a comment counts too, while one put together
    // at run time or without the _STR ending is not seen.
    static const QRegularExpression literal(QStringLiteral("\"([A-Za-z0-9]+_STR)\""));
    // The widget has tables of its own.
    for (const char* folder :
         {"core", "controls", "screen", "imaging", "settings", "MediaBrowser", "platform", "app"}) {
        const fs::path dir = sourceDir() / folder;
        if (!fs::exists(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            auto it = literal.globalMatch(QString::fromStdString(readAll(entry.path())));
            while (it.hasNext()) {
                const std::string key = it.next().captured(1).toStdString();
                EXPECT_TRUE(en.count(key)) << key << " in " << entry.path();
            }
        }
    }
    // These six are required by name, whether or not the scan comes across them as literals.
    for (const char* key : {"ManualExposureMode_STR", "IsoPriorityMode_STR", "ShutterPriorityMode_STR",
                            "AutoExposureMode_STR", "Tracking_STR", "GridShow3DLevels_STR"})
        EXPECT_TRUE(en.count(key)) << key;
}

TEST(StringTables, TranslationsDifferFromEnglishSaveKnownWords) {
    const auto en = table("en");
    // Words the languages share with English.
    const std::map<std::string, std::set<std::string>> same = {
        {"it", {"Auto", "Phi", "Standard", "s"}},
        {"es", {"Phi", "s"}},
        {"nl", {"Histogram", "Phi", "s"}},
        {"de", {"Phi", "Standard", "s"}},
        {"pt", {"Phi", "s"}},
        {"fr", {"Fluorescent", "Phi", "Portable", "Standard", "s"}}};
    for (const std::string& language : kLanguages) {
        SCOPED_TRACE(language);
        // Languages without an entry, such as ru and ja, get an empty set, so for them no value
        // may equal the English one. The exceptions are values, not keys: "Phi" is accepted under
        // whatever key it stands.
        const auto allowed = same.count(language) ? same.at(language) : std::set<std::string>{};
        for (const auto& [k, v] : table(language))
            if (en.count(k) && en.at(k) == v) {
                EXPECT_TRUE(allowed.count(v)) << k << " = \"" << v << "\" untranslated";
            }
    }
}

// One character in a wanted script is enough, so a caption that mixes Latin letters with Cyrillic
// passes. Empty text fails.
bool inScript(const QString& text, QChar::Script script1, QChar::Script script2 = QChar::Script_Unknown,
              QChar::Script script3 = QChar::Script_Unknown) {
    for (QChar c : text) {
        const auto s = c.script();
        if (s == script1 || s == script2 || s == script3) return true;
    }
    return false;
}

TEST(StringTables, CyrillicChineseJapaneseKoreanInTheirScripts) {
    struct Case {
        const char* language;
        QChar::Script a, b, c;
    };
    // Japanese passes with Hiragana, Katakana or Han, as a short caption may hold only one of
    // them; the others fill their spare places with Script_Unknown.
    const Case cases[] = {{"ru", QChar::Script_Cyrillic, QChar::Script_Unknown, QChar::Script_Unknown},
                          {"zh-Hans", QChar::Script_Han, QChar::Script_Unknown, QChar::Script_Unknown},
                          {"ja", QChar::Script_Hiragana, QChar::Script_Katakana, QChar::Script_Han},
                          {"ko", QChar::Script_Hangul, QChar::Script_Unknown, QChar::Script_Unknown}};
    // Names and symbols that stay as they are in every script.
    const std::set<std::string> latin = {"Vantorelle"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        for (const auto& [k, v] : table(c.language)) {
            if (latin.count(v)) continue;
            EXPECT_TRUE(inScript(QString::fromStdString(v), c.a, c.b, c.c)) << k << " = " << v;
        }
    }
}

// Texts that sent the user to what is not there: the settings have no row for
// the library's access answer (the file in the library folder holds it), and
// taking a photo gives no vibration.
TEST(StringTables, TextsSendTheUserOnlyToWhatExists) {
    // The word each language uses for a photo or for taking one.
    const std::map<std::string, std::vector<std::string>> photoWords = {
        {"en", {"photo"}},        {"it", {"foto"}},          {"es", {"foto"}},
        {"nl", {"foto"}},         {"de", {"foto"}},          {"pt", {"foto"}},
        {"fr", {"photo"}},        {"ru", {"снимк", "фото"}}, {"zh-Hans", {"拍照", "照片"}},
        {"ja", {"撮影", "写真"}}, {"ko", {"사진", "촬영"}}};
    for (const auto& [language, words] : photoWords) {
        SCOPED_TRACE(language);
        const auto t = table(language);
        // The file name has to appear untranslated in each language listed. A table without the
        // key makes at throw, which fails the test.
        EXPECT_NE(t.at("PhotoNotSavedNoAccess_STR").find("authorization.plist"), std::string::npos)
            << t.at("PhotoNotSavedNoAccess_STR");
        // Lower case makes a capitalised noun match: the German "Foto" is found by the word
        // "foto".
        const QString haptic = QString::fromStdString(t.at("HapticFeedbackDescription_STR")).toLower();
        for (const std::string& word : words)
            EXPECT_FALSE(haptic.contains(QString::fromStdString(word))) << haptic.toStdString();
    }
}

} // namespace
