/*
 * Checks how SettingsData moves values between the user defaults and its own dictionary. A load
 * fills the dictionary by converting what is stored, a set changes one value and writes the whole
 * dictionary out, and the typed readers return the caller's fallback when a value does not fit.
 * The fixtures give each test an empty config folder, so stored values are put there before load()
 * is called. Tests that care about the file rather than memory call config.reopen() between
 * writing and reading. The threaded tests share one store and check their results once the workers
 * have finished.
 */
#include "core/SettingsData.h"

#include "controls/options/CropType.h"
#include "controls/options/ExternalLensType.h"
#include "controls/options/GridType.h"
#include "controls/options/MediaType.h"
#include "controls/options/TimerType.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/core/settings/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <latch>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using foundation::Dictionary;
using foundation::UserDefaults;
using foundation::Value;

namespace {

foundation::UserDefaults& defaults() {
    return UserDefaults::standard();
}

// The store's value after a start with empty user defaults.
const Dictionary& firstStartData() {
    // Built once, at the first call, and shared by the tests that compare against it. It has one
    // entry for each of the 22 loaded keys, so a new loaded key needs an entry here and a new
    // count in FirstStartHoldsTheDefaults.
    static const Dictionary expected = {
        {"hapticFeedback", true},
        {"focusPeaking", true},
        {"zebraPattern", false},
        {"isoShutterPriority", true},
        {"histogram", true},
        {"zoom", false},
        {"location", false},
        {"stabilization", true},
        {"externalLensSelector", false},
        {"mirrorFrontCamera", false},
        {"imageQuality", 3},
        {"uiLock", 0},
        {"copyrightText", ""},
        {"grid", 1},
        {"levels3D", false},
        {"crop", 1},
        {"format", 2},
        {"timer", 1},
        {"flash", 1},
        {"torchLevel", 100},
        {"focusPeakingState", 0},
        {"focusLoupeState", 0},
    };
    return expected;
}

// Turns a value into text so that a failed comparison prints something readable. Types other than
// bool, integer and string give only their type number, so two different reals would look the
// same. Callers that need equality must compare the values too.
std::string describe(const std::optional<Value>& v) {
    if (!v) return "<absent>";
    if (auto b = v->ifBool()) return *b ? "true" : "false";
    if (auto i = v->ifInteger()) return std::to_string(*i);
    if (auto s = v->ifString()) return "\"" + *s + "\"";
    return "<type " + std::to_string(static_cast<int>(v->type())) + ">";
}

} // namespace

class SettingsDataTest : public ::testing::Test {
protected:
    // Constructed before the test body runs, so the user defaults already point at an empty folder
    // when a test stores its first value.
    TempConfigDir config;
};

TEST_F(SettingsDataTest, FirstStartHoldsTheDefaults) {
    SettingsData settings;
    settings.load();
    EXPECT_EQ(settings.data(), firstStartData());
    // These two keys have no default and are not among the loaded keys, so a first start leaves
    // them absent instead of giving them a zero.
    EXPECT_FALSE(settings.object("externalLens"));
    EXPECT_FALSE(settings.object("focusingMode"));
    EXPECT_EQ(SettingsData::loadedKeys().size(), 22u);
    EXPECT_EQ(SettingsData::loadedKeys().front(), "hapticFeedback");
    EXPECT_EQ(SettingsData::loadedKeys().back(), "focusLoupeState");
}

// One stored value per row: what the user defaults held under the key, and
// what the store holds after the next load (nothing = the key is absent).
struct OddStoredValue {
    const char* key;
    Value stored;
    std::optional<Value> loaded;
};

class SettingsOddStoredTypesTest : public ::testing::TestWithParam<OddStoredValue> {
protected:
    TempConfigDir config;
};

TEST_P(SettingsOddStoredTypesTest, LoadConvertsWithTheKeyTypesGetter) {
    const OddStoredValue& row = GetParam();
    // Must come before load(), which is the step that reads and converts the stored value.
    defaults().set(row.key, row.stored);

    SettingsData settings;
    settings.load();
    const auto loaded = settings.object(row.key);
    EXPECT_EQ(describe(loaded), describe(row.loaded));
    EXPECT_EQ(loaded.has_value(), row.loaded.has_value());
    if (loaded && row.loaded) {
        // Compares the values themselves, since the text from describe() does not tell all of them
        // apart.
        EXPECT_TRUE(*loaded == *row.loaded);
    }

    // No other key is disturbed by one odd value.
    for (const auto& [key, value] : firstStartData()) {
        if (key == row.key) continue;
        const auto other = settings.object(key);
        // Stops the test here if the key is absent, because the next line dereferences the result.
        ASSERT_TRUE(other) << key;
        EXPECT_TRUE(*other == value) << key;
    }
}

// Each row runs as a test of its own with a new fixture and folder, so rows that use the same key
// cannot affect one another.
INSTANTIATE_TEST_SUITE_P(
    OneRowPerCase, SettingsOddStoredTypesTest,
    ::testing::Values(
        // Bool keys: the platform's Boolean getter.
        OddStoredValue{"hapticFeedback", 2, Value(true)}, OddStoredValue{"focusPeaking", 0, Value(false)},
        OddStoredValue{"zebraPattern", "YES", Value(true)},
        OddStoredValue{"isoShutterPriority", "no", Value(false)},
        OddStoredValue{"histogram", 0.0, Value(false)}, OddStoredValue{"zoom", 0.25, Value(true)},
        OddStoredValue{"location", foundation::Data{1, 2}, Value(false)},
        OddStoredValue{"stabilization", foundation::Array{}, Value(false)},
        OddStoredValue{"externalLensSelector", "true", Value(true)},
        OddStoredValue{"mirrorFrontCamera", "1", Value(true)}, OddStoredValue{"levels3D", 5, Value(true)},
        // Int keys: the integer getter (strings parsed, reals cut, else 0).
        OddStoredValue{"imageQuality", "2", Value(2)}, OddStoredValue{"imageQuality", 2.9, Value(2)},
        OddStoredValue{"imageQuality", true, Value(1)}, OddStoredValue{"imageQuality", "abc", Value(0)},
        OddStoredValue{"grid", "3", Value(3)}, OddStoredValue{"crop", 99, Value(99)},
        OddStoredValue{"format", -4, Value(-4)}, OddStoredValue{"flash", foundation::Date{}, Value(0)},
        OddStoredValue{"torchLevel", 55.7, Value(55)},
        // Reset at every load, whatever was stored.
        OddStoredValue{"uiLock", 1, Value(0)}, OddStoredValue{"timer", 3, Value(1)},
        OddStoredValue{"timer", "junk", Value(1)},
        // Focus aids: only 0, 1 and 2 are states.
        OddStoredValue{"focusPeakingState", 7, Value(0)}, OddStoredValue{"focusPeakingState", -1, Value(0)},
        OddStoredValue{"focusPeakingState", 2, Value(2)}, OddStoredValue{"focusLoupeState", "1", Value(1)},
        OddStoredValue{"focusLoupeState", 3, Value(0)},
        // The string getter: numbers give their string form, data gives nothing.
        OddStoredValue{"copyrightText", 42, Value("42")}, OddStoredValue{"copyrightText", 1.5, Value("1.5")},
        OddStoredValue{"copyrightText", foundation::Data{0x41}, std::nullopt},
        // Never loaded.
        OddStoredValue{"externalLens", 5, std::nullopt}, OddStoredValue{"focusingMode", 3, std::nullopt}),
    [](const ::testing::TestParamInfo<OddStoredValue>& info) {
        // Test names within a suite must be unique and keys repeat, so the row number is added.
        // The four imageQuality rows become imageQuality_11 to imageQuality_14.
        return std::string(info.param.key) + "_" + std::to_string(info.index);
    });

TEST_F(SettingsDataTest, ResetKeysComeBackAtEveryLoadButTheStoredValueStaysUntilSaved) {
    defaults().set("timer", 3);
    defaults().set("uiLock", 1);
    SettingsData settings;
    settings.load();
    // The fallback -1 differs from the expected value, so a missing key would fail instead of
    // passing by chance.
    EXPECT_EQ(settings.integerValue("timer", -1), 1);
    EXPECT_EQ(settings.integerValue("uiLock", -1), 0);
    // Loading resets the value in the store only. The user defaults keep the 3 until something is
    // saved.
    EXPECT_EQ(defaults().integerForKey("timer"), 3);

    // Changing an unrelated key is enough to overwrite the stored timer and uiLock with their
    // reset values.
    ASSERT_TRUE(settings.set("zoom", true));
    EXPECT_EQ(defaults().integerForKey("timer"), 1) << "every save writes the whole dictionary";
    EXPECT_EQ(defaults().integerForKey("uiLock"), 0);
}

TEST_F(SettingsDataTest, ExternalLensIsPresentOnlyOnceWritten) {
    defaults().set("externalLens", 5);
    {
        SettingsData settings;
        settings.load();
        EXPECT_FALSE(settings.object("externalLens"));
        EXPECT_EQ(settings.enumValue("externalLens", ExternalLensType::none), ExternalLensType::none);
        // The load skips this key but does not erase it, so the earlier 5 is still in the user
        // defaults.
        EXPECT_EQ(defaults().integerForKey("externalLens"), 5);

        // Once set in this run the key is present like any other: raw value 7 is readable as a
        // lens and is written to the user defaults.
        ASSERT_TRUE(settings.set("externalLens", 7));
        EXPECT_EQ(settings.enumValue("externalLens", ExternalLensType::none),
                  ExternalLensType::olloclipMacro15x);
    }
    // Drops what the user defaults hold in memory, so the second store starts from the file as a
    // new run would.
    config.reopen();
    SettingsData restarted;
    restarted.load();
    EXPECT_FALSE(restarted.object("externalLens")) << "a lens from an earlier run is not chosen again";
    // The 7 did reach the file, which shows that the absence above comes from the load and not
    // from a lost write.
    EXPECT_EQ(defaults().integerForKey("externalLens"), 7);
}

TEST_F(SettingsDataTest, SaveThenReloadRoundTripsThroughTheFile) {
    defaults().set("appLaunchCount", 7); // outside the store: must survive its saves
    {
        SettingsData settings;
        settings.load();
        ASSERT_TRUE(settings.set("crop", 3));
        // Quotes and a character outside ASCII must survive being written to the file and read
        // back.
        ASSERT_TRUE(settings.set("copyrightText", "© Ada \"A\" Lovelace"));
        ASSERT_TRUE(settings.set("hapticFeedback", false));
        ASSERT_TRUE(settings.set("torchLevel", 40));
        // Saved like the rest, but timer is reset at load. The read after the restart therefore
        // expects off, not the value stored here.
        ASSERT_TRUE(settings.set("timer", 4));
        // Five keys were changed, yet each loaded key must have been written, because a save
        // covers the whole dictionary.
        for (const std::string& key : SettingsData::loadedKeys())
            EXPECT_TRUE(defaults().object(key)) << key << " not written";
    }
    config.reopen();
    ASSERT_TRUE(std::filesystem::exists(defaults().filePath()));

    SettingsData settings;
    settings.load();
    EXPECT_EQ(settings.enumValue("crop", CropType::unknown), CropType::crop_3x2);
    EXPECT_EQ(settings.stringValue("copyrightText", ""), "© Ada \"A\" Lovelace");
    EXPECT_FALSE(settings.boolValue("hapticFeedback", true));
    EXPECT_EQ(settings.integerValue("torchLevel", 0), 40);
    // The fallback is deliberately not the expected value, so off can only come from the loaded 1.
    EXPECT_EQ(settings.enumValue("timer", TimerType::sec30), TimerType::off);
    // A save must leave keys that the store does not know alone instead of replacing the whole
    // file content.
    EXPECT_EQ(defaults().integerForKey("appLaunchCount"), 7);
}

// The file the store's saves produce, read back by an outside reader.
TEST_F(SettingsDataTest, SavedFileReadsBackWithPlistutil) {
    // The shell returns a non-zero status when the tool is not found. The test is then skipped,
    // since it depends on a program that a machine may lack.
    if (std::system("command -v plistutil >/dev/null 2>&1") != 0) GTEST_SKIP() << "plistutil not installed";
    SettingsData settings;
    settings.load();
    ASSERT_TRUE(settings.set("copyrightText", "Vantorelle test"));
    const auto xml = config.path() / "out.xml";
    // The single quotes keep each path one shell argument even if the temporary folder's name
    // contains spaces.
    const std::string command =
        "plistutil -i '" + defaults().filePath().string() + "' -f xml -o '" + xml.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(xml);
    std::stringstream text;
    text << in.rdbuf();
    // A plain text search is enough here: it shows that each key was written under its exact name,
    // without needing an XML parser.
    for (const std::string& key : SettingsData::loadedKeys())
        EXPECT_NE(text.str().find("<key>" + key + "</key>"), std::string::npos) << key;
    EXPECT_NE(text.str().find("<string>Vantorelle test</string>"), std::string::npos);
}

TEST_F(SettingsDataTest, ReadersFallBackOnMissingKeysWrongTypesAndUnknownRawValues) {
    SettingsData settings;
    settings.load();
    // set() accepts a value of another type than the key's usual one. The check for a fitting type
    // happens in the readers.
    ASSERT_TRUE(settings.set("zoom", 1));              // an Int under a Bool key
    ASSERT_TRUE(settings.set("grid", "3"));            // a String under an Int key
    ASSERT_TRUE(settings.set("crop", 99));             // no such crop
    // The number is 2^32 + 2, and 2 is also what a first start holds under this key. The range has
    // to be checked on the full 64-bit value before it becomes an enum.
    ASSERT_TRUE(settings.set("format", 4294967298LL)); // would wrap to 2 if narrowed first
    ASSERT_TRUE(settings.set("externalLens", 0));      // 0 names no profile
    ASSERT_TRUE(settings.set("copyrightText", 12));

    // Read with both fallbacks: the answer follows the fallback each time, which shows that the
    // stored 1 is not converted to true.
    EXPECT_FALSE(settings.boolValue("zoom", false));
    EXPECT_TRUE(settings.boolValue("zoom", true));
    EXPECT_EQ(settings.integerValue("grid", -1), -1);
    EXPECT_EQ(settings.enumValue("grid", GridType::none), GridType::none);
    EXPECT_EQ(settings.enumValue("crop", CropType::crop_4x3), CropType::crop_4x3);
    EXPECT_EQ(settings.enumValue("format", MediaType::jpg), MediaType::jpg);
    // The number that is no valid format is still held in full and readable as an integer. Only
    // the enum reader turns it down.
    EXPECT_EQ(settings.integerValue("format", 0), 4294967298LL);
    EXPECT_EQ(settings.enumValue("externalLens", ExternalLensType::none), ExternalLensType::none);
    EXPECT_EQ(settings.stringValue("copyrightText", "fallback"), "fallback");
    // This key was neither loaded nor set, so the reader takes the path for a missing key.
    EXPECT_EQ(settings.integerValue("focusingMode", 1), 1);
    EXPECT_FALSE(settings.set("grid", Value())) << "null is not a settings value";
    EXPECT_EQ(settings.integerValue("grid", -1), -1);
}

TEST_F(SettingsDataTest, AFailedSaveIsReportedAndTheValueIsKept) {
    // Config folder under a plain file: nothing can be written there.
    const auto blocker = config.path() / "blocker";
    // The temporary stream is closed at the end of the statement, so the file exists before the
    // user defaults are pointed below it. A folder cannot be created under a regular file, so
    // saving has to fail.
    std::ofstream(blocker) << "x";
    UserDefaults::setConfigDirectoryForTesting(blocker / "config");

    SettingsData settings;
    settings.load();
    // False reports the failed save, not a refused value: the next line finds 2 in the store.
    // Callers must not read false as "nothing changed".
    EXPECT_FALSE(settings.set("crop", 2));
    EXPECT_EQ(settings.integerValue("crop", 0), 2);
    EXPECT_FALSE(settings.save());
}

// The change a failed save keeps goes nowhere once the test's folder goes:
// the write scheduled with it would otherwise make the folder again.
TEST_F(SettingsDataTest, AFailedSaveWritesNothingOnceItsFolderIsGone) {
    // Declared outside the block because the path is needed after the folder's owner has been
    // destroyed.
    std::filesystem::path folder;
    {
        // Declared first in the block, so it is destroyed last: the store goes first, then the
        // folder is removed and the user defaults are pointed away from it.
        TempConfigDir own;
        folder = own.path();
        const auto blocker = folder / "blocker";
        std::ofstream(blocker) << "x";
        UserDefaults::setConfigDirectoryForTesting(blocker / "config");
        SettingsData settings;
        settings.load();
        EXPECT_FALSE(settings.set("crop", 2));
    }
    // Runs pending writes now instead of waiting for them, so that a write left over from the
    // failed save would show itself before the check.
    UserDefaults::runScheduledWritesForTesting();
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " was made again";
}

TEST_F(SettingsDataTest, SharedSettingsIsOneLoadedInstance) {
    // Stored before sharedSettings() is called, because the checks at the end expect the shared
    // instance to have read these values when it was loaded.
    defaults().set("grid", 3);
    defaults().set("timer", 5);
    constexpr int threads = 8;
    // Sized up front so that each thread writes only its own slot. No lock is needed, and the
    // slots are read after the joins.
    std::vector<SettingsData*> seen(threads);
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            // Holds each thread until all eight have arrived, so that their first calls overlap as
            // much as possible.
            start.arrive_and_wait();
            seen[static_cast<std::size_t>(i)] = sharedSettings().get();
        });
    }
    for (auto& t : pool)
        t.join();
    for (SettingsData* s : seen)
        EXPECT_EQ(s, seen.front());
    // Equal pointers alone would also pass if each one were null.
    ASSERT_TRUE(seen.front());
    // The temporary shared pointer is gone after this line. If the weak pointer has not expired,
    // something else keeps the instance alive between calls.
    std::weak_ptr<Settings> weak = sharedSettings();
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(sharedSettings()->enumValue("grid", GridType::none), GridType::grid);
    EXPECT_EQ(sharedSettings()->enumValue("timer", TimerType::sec30), TimerType::off);
}

// Interface, device and photo work all touch the store at once. Readers must
// always see a whole dictionary, and after the last save the file must hold
// exactly what the store holds.
TEST_F(SettingsDataTest, ManyQueuesReadAndWriteAtOnce) {
    ScopedThreadedScheduler scheduler(8);
    SettingsData settings;
    settings.load();

    constexpr int writers = 6;
    constexpr int readers = 10;
    constexpr int writes = 25;
    constexpr int reads = 400;
    std::atomic<int> broken{0};
    // Counts one finish for each of the 16 blocks. The blocks refer to locals of this test, so the
    // wait below must not be removed.
    std::latch done(writers + readers);
    std::vector<dispatch::QueuePtr> queues = {dispatch::globalQueue(), dispatch::makeSerialQueue("a"),
                                              dispatch::makeSerialQueue("b"), dispatch::mainQueue()};

    for (int w = 0; w < writers; ++w) {
        // Spreads the work over four queues: writers 0 and 4 share the global queue, 1 and 5 share
        // "a", 2 uses "b" and 3 the main queue. The number w is captured by copy because the loop
        // variable changes.
        queues[static_cast<std::size_t>(w) % queues.size()]->async([&, w] {
            for (int i = 0; i < writes; ++i) {
                // The remainder keeps the value within 0 to 100, the range that the readers check.
                // Writer 4 at i = 1 gives 101 % 101 = 0, and writer 5 at i = 24 gives 149 % 101 =
                // 48.
                settings.set("torchLevel", (w * writes + i) % 101);
                settings.set("grid", 1 + (i % 4));
                // Adds a key that load() leaves out, so the dictionary also gains an entry while
                // others read it. It happens at i = 0, 5, 10, 15 and 20.
                if (i % 5 == 0) settings.set("externalLens", 1 + (i % 24));
                if (i % 7 == 0) settings.save();
            }
            done.count_down();
        });
    }
    for (int r = 0; r < readers; ++r) {
        queues[static_cast<std::size_t>(r) % queues.size()]->async([&] {
            for (int i = 0; i < reads; ++i) {
                // The local copy stays fixed while writers go on, so the key check looks at one
                // state of the store and not at several.
                const Dictionary snapshot = settings.data();
                for (const std::string& key : SettingsData::loadedKeys())
                    if (!snapshot.count(key)) broken.fetch_add(1);
                const auto torch = settings.integerValue("torchLevel", -1);
                if (torch < 0 || torch > 100) broken.fetch_add(1);
                // The writers use only 1 to 4 for grid, so getting the fallback means that the key
                // was missing or its value did not fit.
                if (settings.enumValue("grid", GridType::unknown) == GridType::unknown) broken.fetch_add(1);
            }
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(broken.load(), 0);

    // With the writers finished, this save fixes the state that the file must show.
    ASSERT_TRUE(settings.save());
    const Dictionary final = settings.data();
    // The copy was taken first. After this the values come from the file, so the loop compares the
    // store with what was really written.
    config.reopen();
    for (const auto& [key, value] : final) {
        const auto stored = defaults().object(key);
        ASSERT_TRUE(stored) << key;
        EXPECT_TRUE(*stored == value) << key;
    }
}
