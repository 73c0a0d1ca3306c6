/*
 * Checks how UserDefaults converts stored values for its typed getters, in which order it looks
 * them up, and how changes travel from memory to a property list file and back. The fixture points
 * the configuration directory at a temporary folder; setting that directory again drops the loaded
 * domains, so the next read has to come from disk. Other tests damage, block or replace the file,
 * and two start the test binary again as a child to see what survives process exit. Failures are
 * judged by the result of synchronize, by what is left on disk and by the text on standard error.
 */
#include "platform/foundation/UserDefaults.h"

#include "tests/HostileFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace foundation;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so both folders start empty and no domain
// file carries over from one test to the next.
class UserDefaultsTest : public testing::Test {
protected:
    void SetUp() override { UserDefaults::setConfigDirectoryForTesting(dir_.path()); }
    // Changing the directory writes out what is still pending, and dir_ still exists at this point
    // because members are destroyed after TearDown. Later accesses then land in scratch_ and not
    // in a folder about to be removed.
    void TearDown() override { UserDefaults::setConfigDirectoryForTesting(scratch_.path()); }

    // Drops every loaded domain so the next access reads the files again.
    void reload() { UserDefaults::setConfigDirectoryForTesting(dir_.path()); }

    // Collects the copies that were set aside under the file's full name followed by ".corrupt-"
    // and a suffix. Searching backwards from position 0 can match at the very start alone, so this
    // is a prefix test.
    std::vector<fs::path> asideFiles(const std::string& fileName) const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (e.path().filename().string().rfind(fileName + ".corrupt-", 0) == 0) found.push_back(e.path());
        return found;
    }

    test::TempDir dir_;
    test::TempDir scratch_;
};

// One stored value with the answer expected from each getter; name is also the key it is stored
// under. An empty asString means that the value has no text form.
struct GetterCase {
    const char* name;
    Value stored;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
    std::optional<std::string> asString;
};

// Text is read by its numeric prefix: "  -3.5abc" gives -3.5 as a double and -3 as an integer, and
// "1e3" gives 1000 as a double but 1 as an integer, because integer reading stops at the e. "inf"
// counts as 0, not as infinity. A bool does not follow from the integer view: 0.1 is true although
// its integer is 0, and so is "YES".
const std::vector<GetterCase>& getterCases() {
    // Numbers too large for the type stop at this value instead of wrapping, both for the real
    // 1e21 and for the string of twenty nines.
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    static const std::vector<GetterCase> cases = {
        {"boolTrue", true, true, 1, 1.0, "1"},
        {"boolFalse", false, false, 0, 0.0, "0"},
        {"int2", 2, true, 2, 2.0, "2"},
        {"int0", 0, false, 0, 0.0, "0"},
        {"intNegative", -7, true, -7, -7.0, "-7"},
        {"real2_9", 2.9, true, 2, 2.9, "2.9"},
        {"realNegative2_9", -2.9, true, -2, -2.9, "-2.9"},
        {"realWhole", 2.0, true, 2, 2.0, "2"},
        {"realZero", 0.0, false, 0, 0.0, "0"},
        {"realTenth", 0.1, true, 0, 0.1, "0.1"},
        {"realHuge", 1e21, true, int64Max, 1e21, "1e+21"},
        {"stringYES", "YES", true, 0, 0.0, "YES"},
        {"stringno", "no", false, 0, 0.0, "no"},
        {"stringtrue", "true", true, 0, 0.0, "true"},
        {"string42", "42", true, 42, 42.0, "42"},
        {"stringZero", "0", false, 0, 0.0, "0"},
        {"stringLeadingZeros", "007", true, 7, 7.0, "007"},
        {"stringSignedReal", "  -3.5abc", true, -3, -3.5, "  -3.5abc"},
        {"stringExponent", "1e3", true, 1, 1000.0, "1e3"},
        {"stringEmpty", "", false, 0, 0.0, ""},
        {"stringWord", "abc", false, 0, 0.0, "abc"},
        {"stringInf", "inf", false, 0, 0.0, "inf"},
        {"stringIntOverflow", "99999999999999999999", true, int64Max, 1e20, "99999999999999999999"},
        {"data", Data{1, 2, 3}, false, 0, 0.0, std::nullopt},
        {"date", Date{1000.0}, false, 0, 0.0, std::nullopt},
        {"array", Array{1, 2}, false, 0, 0.0, std::nullopt},
        {"dictionary", Dictionary{{"a", 1}}, false, 0, 0.0, std::nullopt},
    };
    return cases;
}

// Runs once on the values in memory and once after they were read back from the file, so a type
// lost in saving shows up as a difference between the two passes.
void expectGetters(const UserDefaults& d, const char* when) {
    for (const auto& c : getterCases()) {
        SCOPED_TRACE(std::string(when) + " " + c.name);
        EXPECT_EQ(d.boolForKey(c.name), c.asBool);
        EXPECT_EQ(d.integerForKey(c.name), c.asInteger);
        EXPECT_DOUBLE_EQ(d.doubleForKey(c.name), c.asDouble);
        // The table has no column of its own for floats; the expected value is the double narrowed
        // to float.
        EXPECT_FLOAT_EQ(d.floatForKey(c.name), static_cast<float>(c.asDouble));
        EXPECT_EQ(d.stringForKey(c.name), c.asString);
        // object does no conversion and must return the value as it was stored.
        EXPECT_EQ(d.object(c.name), c.stored);
    }
}

} // namespace

TEST_F(UserDefaultsTest, TypedGettersConvertLikeThePlatform) {
    auto d = UserDefaults::suite("getters");
    ASSERT_TRUE(d);
    Dictionary all;
    for (const auto& c : getterCases())
        all[c.name] = c.stored;
    d->setValues(all);
    expectGetters(*d, "in memory");

    // Missing keys read as the getters' empty values.
    EXPECT_FALSE(d->boolForKey("missing"));
    EXPECT_EQ(d->integerForKey("missing"), 0);
    EXPECT_EQ(d->stringForKey("missing"), std::nullopt);
    EXPECT_EQ(d->object("missing"), std::nullopt);

    // The stored types survive the file.
    ASSERT_TRUE(d->synchronize());
    reload();
    expectGetters(*UserDefaults::suite("getters"), "after reload");
}

TEST_F(UserDefaultsTest, ContainerGettersWantTheExactType) {
    auto d = UserDefaults::suite("containers");
    d->setValues({{"list", Array{"a"}}, {"map", Dictionary{{"k", 1}}}, {"blob", Data{9}}, {"text", "a"}});
    EXPECT_EQ(d->arrayForKey("list"), Array{"a"});
    EXPECT_EQ(d->dictionaryForKey("map"), (Dictionary{{"k", 1}}));
    EXPECT_EQ(d->dataForKey("blob"), Data{9});
    // Containers are not converted the way scalars are: the text "a" does not become an array of
    // one element. A wrong type and a missing key both give an empty result.
    for (const char* other : {"text", "map", "blob", "missing"})
        EXPECT_FALSE(d->arrayForKey(other)) << other;
    for (const char* other : {"text", "list", "blob"})
        EXPECT_FALSE(d->dictionaryForKey(other)) << other;
    for (const char* other : {"text", "list", "map"})
        EXPECT_FALSE(d->dataForKey(other)) << other;
}

TEST_F(UserDefaultsTest, PersistsAsBinaryPlistAndReadsXmlToo) {
    auto& standard = UserDefaults::standard();
    EXPECT_EQ(standard.filePath(), dir_.path() / "com.merrowfield.vantorelle.plist");
    standard.setValues({{"copyrightText", "© Me & <you>"}, {"grid", 3}, {"zebraPattern", true}});
    standard.set("torchLevel", 55);
    // A key set and then removed must be absent from the file, not stored as some empty value.
    standard.removeObject("grid");
    ASSERT_TRUE(standard.synchronize());

    const std::string bytes = test::readFile(standard.filePath());
    // The magic at the start of the file shows that the binary format was chosen.
    EXPECT_EQ(bytes.rfind("bplist00", 0), 0u);
    const auto parsed = parsePlist(Data(bytes.begin(), bytes.end()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, Value(Dictionary{
                           {"copyrightText", "© Me & <you>"}, {"torchLevel", 55}, {"zebraPattern", true}}));
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

    // A plain condition and not a skip, so that the checks further down still run where the tool
    // is not installed.
    if (test::haveTool("plistutil")) {
        std::string xml;
        ASSERT_TRUE(test::runCommand("plistutil -i '" + standard.filePath().string() + "'", &xml));
        EXPECT_NE(xml.find("<key>torchLevel</key>\n\t<integer>55</integer>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<key>zebraPattern</key>\n\t<true/>"), std::string::npos) << xml;
    }

    // An XML file (as written by hand or another tool) is read just the same.
    const Data xml =
        writePlist(Value(Dictionary{{"hapticFeedback", false}, {"imageQuality", 1}}), PlistFormat::xml);
    // Written before the suite is first opened, so the XML is what the domain loads from.
    test::writeFile(dir_ / "group.vantorelle.plist", std::string(xml.begin(), xml.end()));
    reload();
    EXPECT_EQ(UserDefaults::standard().integerForKey("torchLevel"), 55);
    EXPECT_EQ(UserDefaults::standard().stringForKey("copyrightText"), "© Me & <you>");
    EXPECT_FALSE(UserDefaults::standard().object("grid"));
    auto group = UserDefaults::suite("group.vantorelle");
    EXPECT_EQ(group->filePath(), dir_.path() / "group.vantorelle.plist");
    EXPECT_EQ(group->object("hapticFeedback"), Value(false));
    EXPECT_EQ(group->integerForKey("imageQuality"), 1);
}

TEST_F(UserDefaultsTest, UnchangedValuesCauseNoWrite) {
    auto d = UserDefaults::suite("quiet");
    // With nothing to save, synchronize counts as a success and does not create an empty file.
    EXPECT_TRUE(d->synchronize()); // nothing pending
    EXPECT_FALSE(fs::exists(d->filePath()));

    Dictionary forty;
    for (int i = 0; i < 40; ++i)
        forty["key" + std::to_string(i)] = i;
    d->setValues(forty);
    ASSERT_TRUE(d->synchronize());
    // A save puts a new file in place of the old one, so a changed inode number reveals a write.
    // This works even when two writes fall into the same timestamp.
    struct stat before {};
    ASSERT_EQ(::stat(d->filePath().c_str(), &before), 0);

    d->setValues(forty); // the same values again: no change
    // Assigning the value a key already has must not mark the domain as changed; key3 has held 3
    // since the loop above.
    d->set("key3", 3);
    ASSERT_TRUE(d->synchronize());
    struct stat after {};
    ASSERT_EQ(::stat(d->filePath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "file was rewritten for an unchanged value";

    // The counter-check: a real change, from 3 to 4, must replace the file, or the comparison
    // above would prove nothing.
    d->set("key3", 4);
    ASSERT_TRUE(d->synchronize());
    ASSERT_EQ(::stat(d->filePath().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(UserDefaultsTest, ChangesAreWrittenBehindWithoutSynchronize) {
    auto d = UserDefaults::suite("behind");
    d->set("a", 1);
    d->set("b", 2);
    // The writer thread gets there on its own; wait generously, then check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(d->filePath()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(d->filePath()));
    // The writer may have run between the two calls to set and saved a alone. Synchronizing first
    // makes sure that b is in the file before the content is compared.
    ASSERT_TRUE(d->synchronize());
    const std::string bytes = test::readFile(d->filePath());
    EXPECT_EQ(*parsePlist(Data(bytes.begin(), bytes.end())), Value(Dictionary{{"a", 1}, {"b", 2}}));
}

TEST_F(UserDefaultsTest, PendingChangesAreFlushedWhenStateIsDropped) {
    UserDefaults::suite("pending")->set("kept", "yes");
    reload(); // no synchronize: dropping state writes what was pending
    EXPECT_EQ(UserDefaults::suite("pending")->stringForKey("kept"), "yes");
}

TEST_F(UserDefaultsTest, InstancesOfOneDomainShareTheirValues) {
    auto a = UserDefaults::suite("shared");
    auto b = UserDefaults::suite("shared");
    // Both objects refer to the same domain, so b sees the change at once, without a save or a
    // reload.
    a->set("x", 1);
    EXPECT_EQ(b->integerForKey("x"), 1);
    // Constructing an object with the standard domain's name reaches the same values as
    // standard().
    UserDefaults standardByName("com.merrowfield.vantorelle");
    standardByName.set("y", 2);
    EXPECT_EQ(UserDefaults::standard().integerForKey("y"), 2);
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideAndTheDomainStartsEmpty) {
    // The truncated case drops the last 10 bytes of this list. The header stays intact, but the
    // 32-byte trailer that ends the binary format is cut short.
    const Data goodBinary = writePlist(Value(Dictionary{{"a", 1}, {"b", "two"}}), PlistFormat::binary);
    // A well-formed list that is still no use here, because a domain needs a dictionary at its
    // root.
    const Data arrayRoot = writePlist(Value(Array{1, 2}), PlistFormat::xml);
    std::vector<std::pair<std::string, std::string>> cases = {
        {"garbage", "this is not a property list"},
        {"truncated", std::string(goodBinary.begin(), goodBinary.begin() + goodBinary.size() - 10)},
        {"arrayRoot", std::string(arrayRoot.begin(), arrayRoot.end())},
        {"emptyFile", ""},
    };
    for (const auto& [name, bytes] : hostile::hostileContents())
        cases.emplace_back(name, std::string(bytes.begin(), bytes.end()));
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = dir_ / (name + ".plist");
        test::writeFile(file, content);

        // Capturing has to start before the first access, because the message is printed while the
        // domain loads.
        testing::internal::CaptureStderr();
        auto d = UserDefaults::suite(name);
        // The languages come from the global domain, so they are present even though the suite's
        // own file gave nothing.
        EXPECT_TRUE(d->dictionaryRepresentation().count("AppleLanguages")); // loads the domain
        const std::string console = testing::internal::GetCapturedStderr();

        EXPECT_FALSE(d->object("a"));
        // One line for each damaged file, naming both the original path and the copy, so that a
        // user can find the old content.
        EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
        EXPECT_NE(console.find(file.string()), std::string::npos) << console;

        const auto aside = asideFiles(name + ".plist");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test::readFile(aside[0]), content) << "the unreadable file must be kept as it was";
        EXPECT_NE(console.find(aside[0].string()), std::string::npos) << console;
        EXPECT_FALSE(fs::exists(file));

        // The domain works normally afterwards and the kept file stays.
        d->set("fresh", true);
        ASSERT_TRUE(d->synchronize());
        reload();
        EXPECT_TRUE(UserDefaults::suite(name)->boolForKey("fresh"));
        // Still exactly one copy after a save and a reload: the new file was accepted, and the old
        // copy was not cleaned up.
        EXPECT_EQ(asideFiles(name + ".plist").size(), 1u);
    }
}

TEST_F(UserDefaultsTest, SecondCorruptionKeepsBothCopies) {
    const fs::path file = dir_ / "twice.plist";
    // Each round writes a bad file, loads it so that it is moved aside, and drops the domain.
    // Without the reload the second round would start from a domain that is already loaded.
    for (const char* content : {"first bad", "second bad"}) {
        test::writeFile(file, content);
        testing::internal::CaptureStderr();
        UserDefaults::suite("twice")->object("x");
        testing::internal::GetCapturedStderr();
        reload();
    }
    const auto aside = asideFiles("twice.plist");
    // Two copies are left only if the second got a name of its own; reusing the first name would
    // have overwritten "first bad".
    ASSERT_EQ(aside.size(), 2u);
    // Compared as a set because directory iteration gives no particular order.
    std::set<std::string> contents{test::readFile(aside[0]), test::readFile(aside[1])};
    EXPECT_EQ(contents, (std::set<std::string>{"first bad", "second bad"}));
}

TEST_F(UserDefaultsTest, DirectoryInPlaceOfTheFileIsLeftAlone) {
    // The folder inside keeps the directory from being empty, so removing it or renaming a file
    // over it could not succeed unnoticed.
    fs::create_directories(dir_ / "odd.plist" / "inside");
    testing::internal::CaptureStderr();
    auto d = UserDefaults::suite("odd");
    d->set("a", 1);
    EXPECT_FALSE(d->synchronize());
    const std::string console = testing::internal::GetCapturedStderr();
    // Loading and saving both meet the directory, yet the user is told once.
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
    EXPECT_TRUE(fs::is_directory(dir_ / "odd.plist" / "inside"));
    // The value stays usable in memory although it cannot reach the disk.
    EXPECT_EQ(d->integerForKey("a"), 1);
}

// A FIFO would block open() before any window, a link to /dev/zero would be
// read until memory runs out: each is refused at once, the domain starts
// from its defaults, and what is there is left as it is.
TEST_F(UserDefaultsTest, SpecialFilesAreRefusedWithoutWaitingOrDeleting) {
    for (const auto& [name, kind] : hostile::specialFiles()) {
        SCOPED_TRACE(name);
        const fs::path file = dir_ / (std::string(name) + ".plist");
        ASSERT_TRUE(hostile::makeSpecialFile(file, kind));
        struct stat before {};
        // lstat describes the entry itself. stat would follow a link and compare the inode of its
        // target.
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);

        testing::internal::CaptureStderr();
        auto d = UserDefaults::suite(name);
        d->registerDefaults({{"fallback", 7}});
        EXPECT_EQ(d->integerForKey("fallback"), 7);
        d->set("a", 1);
        EXPECT_FALSE(d->synchronize());
        const std::string console = testing::internal::GetCapturedStderr();
        // The failed load and the refused save together give a single line.
        EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
        EXPECT_NE(console.find("cannot be read"), std::string::npos) << console;

        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        // The same inode and mode mean that the entry was neither replaced by a save nor altered.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_TRUE(asideFiles(std::string(name) + ".plist").empty());
    }
}

TEST_F(UserDefaultsTest, UnreadableFileIsNeverOverwritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    const fs::path file = dir_ / "locked.plist";
    test::writeFile(file, "precious");
    ::chmod(file.c_str(), 0);
    testing::internal::CaptureStderr();
    auto d = UserDefaults::suite("locked");
    d->set("a", 1);
    // The file cannot be read, but its folder is writable, so renaming a new file over it would
    // succeed. The refusal therefore has to come from the store, which does not know what it would
    // destroy.
    EXPECT_FALSE(d->synchronize());
    testing::internal::GetCapturedStderr();
    ::chmod(file.c_str(), 0600);
    // The mode is restored first, because readFile returns an empty string for a file it cannot
    // open.
    EXPECT_EQ(test::readFile(file), "precious");
}

TEST_F(UserDefaultsTest, FailedWriteIsReportedAndKeepsTheChange) {
    // A plain file where the folder should be makes saving fail for root as well, which removed
    // permissions would not do.
    const fs::path blocker = dir_ / "not-a-directory";
    test::writeFile(blocker, "x");
    UserDefaults::setConfigDirectoryForTesting(blocker);
    auto d = UserDefaults::suite("blocked");
    d->set("a", 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d->synchronize());
    EXPECT_FALSE(d->synchronize()); // still pending, still failing
    std::string console = testing::internal::GetCapturedStderr();
    // Two failed attempts, but one line: a change that is still pending is not reported again at
    // every retry.
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
    EXPECT_NE(console.find("not saved (changes to a)"), std::string::npos) << console;
    // A later change that cannot be saved either is reported in its turn.
    d->set("b", 2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d->synchronize());
    console = testing::internal::GetCapturedStderr();
    // Only b is named, although a is still pending as well, since a was already reported.
    EXPECT_NE(console.find("not saved (changes to b)"), std::string::npos) << console;
    EXPECT_EQ(d->integerForKey("a"), 1);
    // Let the directory exist: the pending change goes out on the next flush.
    fs::remove(blocker);
    // No new value is set here. Success shows that the earlier failures kept the changes pending
    // instead of discarding them.
    EXPECT_TRUE(d->synchronize());
    // Nothing was left at this path after the removal, so the store created the folder itself.
    EXPECT_TRUE(fs::exists(blocker / "blocked.plist"));
    UserDefaults::setConfigDirectoryForTesting(dir_.path());
}

TEST_F(UserDefaultsTest, SuiteNamesMustBePlainFileNames) {
    // Spaces and letters outside ASCII are allowed; a name does not have to look like an
    // identifier.
    for (const char* good : {"group.vantorelle", "a", "with space", "ünïcode"})
        EXPECT_TRUE(UserDefaults::suite(good)) << good;
    // The suite name becomes a file name. A separator or ".." could lead out of the configuration
    // folder, a leading dot would hide the file, and a line break would split any message that
    // quotes the path.
    for (const char* bad : {"", ".", "..", "../escape", "a/b", "/abs", ".hidden", "line\nbreak"})
        EXPECT_FALSE(UserDefaults::suite(bad)) << bad;
    // Length is limited too. Common Linux file systems allow 255 bytes for a name, and the
    // ".plist" and ".corrupt-" endings have to fit in as well.
    EXPECT_FALSE(UserDefaults::suite(std::string(201, 'x')));
}

TEST_F(UserDefaultsTest, NonFileNameDomainStaysInMemory) {
    // A constructor cannot return nothing the way suite does, so a name that is no file name gives
    // a domain without a path. It works in memory, and synchronize reports false because there is
    // nowhere to save.
    UserDefaults d("../outside");
    d.set("a", 1);
    EXPECT_EQ(d.integerForKey("a"), 1);
    EXPECT_FALSE(d.synchronize());
    EXPECT_TRUE(d.filePath().empty());
}

TEST_F(UserDefaultsTest, LookupOrderIsDomainThenGlobalThenRegistered) {
    auto& d = UserDefaults::standard();
    d.registerDefaults({{"hapticFeedback", true}, {"AppleLanguages", Array{"xx"}}});
    EXPECT_TRUE(d.boolForKey("hapticFeedback"));
    EXPECT_NE(d.arrayForKey("AppleLanguages"), Array{"xx"}); // the global domain comes first
    d.set("hapticFeedback", false);
    EXPECT_FALSE(d.boolForKey("hapticFeedback"));
    d.set("AppleLanguages", Array{"de"});
    EXPECT_EQ(d.arrayForKey("AppleLanguages"), Array{"de"});
    // The merged view follows the same order as the single lookups: the domain's own "de" and
    // false win over the global and registered values.
    const Dictionary all = d.dictionaryRepresentation();
    EXPECT_EQ(all.at("AppleLanguages"), Value(Array{"de"}));
    EXPECT_EQ(all.at("hapticFeedback"), Value(false));

    // Removing the domain's own value uncovers the registered one, so the key reads as true again
    // and not as missing.
    d.removeObject("hapticFeedback");
    EXPECT_TRUE(d.boolForKey("hapticFeedback"));
    d.set("AppleLanguages", Value()); // null removes
    EXPECT_NE(d.arrayForKey("AppleLanguages"), Array{"de"});

    // Registered values are not persisted.
    ASSERT_TRUE(d.synchronize());
    reload();
    // Registered values vanish with the loaded state and were not written to the file, so a
    // program has to register them again at each start.
    EXPECT_FALSE(UserDefaults::standard().object("hapticFeedback"));
}

namespace {

// The environment for one case and the language list it should give. A null pointer means that the
// variable is unset, an empty string that it is set but empty; the table holds cases of both.
struct LocaleCase {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Array expected;
};

// Sets or unsets environment variables for a scope and puts the earlier state back at its end. A
// null value unsets the variable. Each name should appear once in the list, since restoring runs
// in the same order as saving.
class ScopedEnv {
public:
    using Vars = std::vector<std::pair<const char*, const char*>>;
    explicit ScopedEnv(Vars vars) {
        for (auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            // The old value is copied into a string before anything is changed, because the
            // pointer from getenv may become invalid with the next setenv. An empty optional
            // records that the variable was not set.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            // A variable that was unset before is unset again, not left as an empty string, which
            // a program can tell apart.
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace

TEST_F(UserDefaultsTest, GlobalDomainCarriesLanguagesFromTheProcessLocale) {
    // A LANGUAGE that is not empty comes before LANG and may hold a list: "pt_BR:pt:en" gives
    // three entries. LC_ALL comes before LC_MESSAGES, and that before LANG. Encoding and modifier
    // are cut off and the underscore becomes a hyphen, so "fr_FR@euro" ends as "fr-FR". "C" and
    // "POSIX" name no language and lead to "en", as does an environment with nothing set.
    const std::vector<LocaleCase> cases = {
        {nullptr, nullptr, nullptr, nullptr, {"en"}},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de-DE"}},
        {nullptr, nullptr, nullptr, "C", {"en"}},
        {nullptr, nullptr, nullptr, "POSIX", {"en"}},
        {nullptr, "fr_FR@euro", "it_IT", "de_DE", {"fr-FR"}},
        {nullptr, nullptr, "it_IT.UTF-8", "de_DE", {"it-IT"}},
        {"pt_BR:pt:en", nullptr, nullptr, "de_DE", {"pt-BR", "pt", "en"}},
        {"", nullptr, nullptr, "ja_JP.UTF-8", {"ja-JP"}},
        {"C", nullptr, nullptr, "", {"en"}},
    };
    for (const auto& c : cases) {
        ScopedEnv env(ScopedEnv::Vars{
            {"LANGUAGE", c.language}, {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}});
        // Drops what was loaded under the previous case, so that the languages are worked out from
        // the variables just set.
        reload();
        EXPECT_EQ(UserDefaults::standard().arrayForKey("AppleLanguages"), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
        // Suites see the global domain too.
        EXPECT_EQ(UserDefaults::suite("group.vantorelle")->arrayForKey("AppleLanguages"), c.expected);
    }
    // The last case has put its variables back by now; this drops the languages that were loaded
    // under it.
    reload();
}

TEST_F(UserDefaultsTest, ConfigDirectoryFollowsXdg) {
    // An empty path takes away the test override, so the directory is worked out from the
    // environment. No domain is opened until the override is back, so no settings are loaded from
    // there.
    UserDefaults::setConfigDirectoryForTesting({});
    {
        // Kept in a named string because the variable list holds bare pointers; the text has to
        // outlive the constructor call.
        const std::string xdg = (dir_ / "xdg").string();
        ScopedEnv env(ScopedEnv::Vars{{"XDG_CONFIG_HOME", xdg.c_str()}});
        EXPECT_EQ(UserDefaults::configDirectory(), dir_ / "xdg" / "vantorelle");
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
        ScopedEnv env(ScopedEnv::Vars{{"XDG_CONFIG_HOME", "relative"}, {"HOME", dir_.path().c_str()}});
        EXPECT_EQ(UserDefaults::configDirectory(), dir_ / ".config" / "vantorelle");
    }
    UserDefaults::setConfigDirectoryForTesting(dir_.path());
    EXPECT_EQ(UserDefaults::configDirectory(), dir_.path());
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    auto d = UserDefaults::suite("threads");
    std::vector<std::thread> threads;
    // Each thread takes t by value. A reference would follow the loop counter, and threads could
    // end up writing each other's keys.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([d, t] {
            // Each thread owns 200 keys, t0-0 to t0-199 for the first, so 800 must exist at the
            // end. The calls to synchronize at 0, 50, 100 and 150 mix saves into the changes of
            // the other threads, and the read adds lookups to the mix.
            for (int i = 0; i < 200; ++i) {
                d->set("t" + std::to_string(t) + "-" + std::to_string(i), i);
                if (i % 50 == 0) d->synchronize();
                (void)d->integerForKey("t0-0");
            }
        });
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(d->synchronize());
    // Forces the check to run on what reached the file, not on the values still in memory.
    reload();
    auto again = UserDefaults::suite("threads");
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(again->integerForKey("t" + std::to_string(t) + "-" + std::to_string(i)), i);
}

// Runs in a child process started by the test below: changes without
// synchronize, then a normal exit.
TEST(UserDefaultsExit, ChildWritesAndExits) {
    // The parent sets this variable for the child. In an ordinary run it is absent, so the test
    // skips and does not end the whole test program.
    const char* dir = std::getenv("VT_FOUNDATION_EXIT_DIR");
    if (!dir) GTEST_SKIP() << "only run as the child of PendingChangesReachTheDiskAtExit";
    UserDefaults::setConfigDirectoryForTesting(dir);
    UserDefaults::suite("atexit")->setValues({{"a", 1}, {"b", "two"}});
    // std::exit runs the handlers and static destructors of a normal exit, and its status 0 is
    // what the parent takes as success.
    std::exit(0);
}

// Runs in a child process started by the test below: changes that cannot
// be written, then a normal exit.
TEST(UserDefaultsExit, ChildCannotWriteAndExits) {
    const char* dir = std::getenv("VT_FOUNDATION_BLOCKED_DIR");
    if (!dir) GTEST_SKIP() << "only run as the child of AChangeLostAtExitIsSaid";
    UserDefaults::setConfigDirectoryForTesting(dir);
    auto d = UserDefaults::suite("blocked");
    d->set("a", 1);
    // This attempt fails and reports a. b is set afterwards, so the message at exit has to cover
    // one change already reported and one that is new.
    d->synchronize();
    d->set("b", 2);
    std::exit(0);
}

TEST_F(UserDefaultsTest, AChangeLostAtExitIsSaid) {
    const fs::path blocker = dir_ / "not-a-directory";
    test::writeFile(blocker, "x");
    std::string output;
    // The link under /proc leads to the running test binary, whatever its name or the working
    // directory. It uses this process's id because "self" would mean the shell that runs the
    // command. Standard error is merged in since runCommand reads standard output alone.
    const std::string command = "VT_FOUNDATION_BLOCKED_DIR='" + blocker.string() + "' /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --gtest_filter=UserDefaultsExit.ChildCannotWriteAndExits 2>&1";
    // Losing the changes does not alter the exit status: the child still ends with 0, and the loss
    // shows in the output alone.
    ASSERT_TRUE(test::runCommand(command, &output)) << output;
    EXPECT_NE(output.find("not saved (changes to a)"), std::string::npos) << output;
    EXPECT_NE(output.find("not saved at exit; the changes to a, b are lost"), std::string::npos) << output;
}

TEST_F(UserDefaultsTest, PendingChangesReachTheDiskAtExit) {
    std::string output;
    const std::string command = "VT_FOUNDATION_EXIT_DIR='" + dir_.path().string() + "' /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --gtest_filter=UserDefaultsExit.ChildWritesAndExits 2>&1";
    ASSERT_TRUE(test::runCommand(command, &output)) << output;
    const std::string bytes = test::readFile(dir_ / "atexit.plist");
    const auto parsed = parsePlist(Data(bytes.begin(), bytes.end()));
    ASSERT_TRUE(parsed) << output;
    // The child made no call to synchronize, so both keys are here only because the pending
    // changes were written before the process was gone.
    EXPECT_EQ(*parsed, Value(Dictionary{{"a", 1}, {"b", "two"}}));
}

namespace {

// Another process replaces the file the way this one does: a new file renamed
// over the old one.
void replaceFromOutside(const fs::path& file, const Dictionary& values) {
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // swaps the file in one step; a reader meets the old content or the new, not a half-written
    // file.
    const Data bytes = writePlist(Value(values), PlistFormat::binary);
    test::writeFile(file.string() + ".other", std::string(bytes.begin(), bytes.end()));
    fs::rename(file.string() + ".other", file);
}

} // namespace

TEST_F(UserDefaultsTest, AnotherProcessesChangeShowsAtTheNextRead) {
    auto group = UserDefaults::suite("group.vantorelle");
    // Loads the domain before the file exists and shows that "fr" is not the answer yet, so the
    // next result must come from the file.
    EXPECT_FALSE(group->object("AppleLanguages") == Value(Array{"fr"}));

    replaceFromOutside(group->filePath(), {{"AppleLanguages", Array{"fr"}}});
    // There is no reload in between: the read itself has to notice that the file was replaced.
    EXPECT_EQ(group->object("AppleLanguages"), Value(Array{"fr"}));

    // A second replacement straight after the first must be noticed too, even if both carry nearly
    // the same time.
    replaceFromOutside(group->filePath(), {{"AppleLanguages", Array{"de"}}, {"x", 1}});
    EXPECT_EQ(group->arrayForKey("AppleLanguages"), Array{"de"});
    EXPECT_EQ(group->dictionaryRepresentation().count("x"), 1u);

    // A file removed from outside takes its values with it.
    fs::remove(group->filePath());
    EXPECT_FALSE(group->object("x"));
}

TEST_F(UserDefaultsTest, PendingChangesAreNotReplacedByTheFile) {
    auto group = UserDefaults::suite("group.vantorelle");
    group->set("mine", 1);
    ASSERT_TRUE(group->synchronize());
    group->set("mine", 2); // pending
    replaceFromOutside(group->filePath(), {{"mine", 3}});
    // The file says 3, but the change made here has not been saved yet and wins. The next save
    // then puts 2 over the 3.
    EXPECT_EQ(group->integerForKey("mine"), 2);
    ASSERT_TRUE(group->synchronize());
    reload();
    EXPECT_EQ(UserDefaults::suite("group.vantorelle")->integerForKey("mine"), 2);
}

// A change made here while another process rewrote the file keeps that
// process's other keys, both in memory and in the file written next.
TEST_F(UserDefaultsTest, PendingChangesKeepTheKeysAnotherProcessWrote) {
    auto group = UserDefaults::suite("group.vantorelle");
    // Both keys are saved first, so that later one can be changed and the other removed while the
    // file already holds them.
    group->setValues({{"mine", 1}, {"gone", 1}});
    ASSERT_TRUE(group->synchronize());
    EXPECT_EQ(group->integerForKey("mine"), 1);

    replaceFromOutside(group->filePath(), {{"mine", 1}, {"gone", 1}, {"theirs", "x"}});
    group->set("mine", 2);
    // A removal is a pending change like any other. If it were not remembered, "gone" would return
    // with the 3 that the next replacement brings.
    group->removeObject("gone");
    // Replaced again while two changes are pending. The merge takes the file as its base and lays
    // the local changes on top: mine stays 2 and not 3, gone stays removed, theirs moves on to
    // "y", and later arrives with 4.
    replaceFromOutside(group->filePath(), {{"mine", 3}, {"gone", 3}, {"theirs", "y"}, {"later", 4}});
    EXPECT_EQ(group->integerForKey("mine"), 2);
    EXPECT_FALSE(group->object("gone"));
    EXPECT_EQ(group->stringForKey("theirs"), "y");
    ASSERT_TRUE(group->synchronize());

    const std::string bytes = test::readFile(group->filePath());
    const auto written = parsePlist(Data(bytes.begin(), bytes.end()));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, Value(Dictionary{{"mine", 2}, {"theirs", "y"}, {"later", 4}}));
}

TEST_F(UserDefaultsTest, OwnWritesAreNotReadBackAsForeignChanges) {
    auto group = UserDefaults::suite("group.vantorelle");
    group->set("a", 1);
    ASSERT_TRUE(group->synchronize());
    // Changed in memory after the write, then written again: still ours.
    group->set("a", 2);
    ASSERT_TRUE(group->synchronize());
    // Each save changes the file on disk, which looks much like a replacement from outside. The
    // value read must still be the last one set here.
    EXPECT_EQ(group->integerForKey("a"), 2);
}

TEST_F(UserDefaultsTest, FileCorruptedFromOutsideIsMovedAside) {
    auto group = UserDefaults::suite("group.vantorelle");
    group->set("a", 1);
    ASSERT_TRUE(group->synchronize());
    // Takes the same route as a proper replacement, a new file renamed over the old one, but with
    // content that cannot be parsed.
    test::writeFile(group->filePath().string() + ".other", "garbage");
    fs::rename(group->filePath().string() + ".other", group->filePath());
    testing::internal::CaptureStderr();
    // This read finds the bad file. The earlier 1 is not kept from memory: the domain starts
    // empty, as it does when the file is already damaged at first load.
    EXPECT_FALSE(group->object("a"));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("moved aside"), std::string::npos) << console;
    EXPECT_EQ(asideFiles("group.vantorelle.plist").size(), 1u);
}
