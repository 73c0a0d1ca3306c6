#include "SensorsTestSupport.h"

#include "platform/sensors/DesktopSoundPlayer.h"
#include "platform/sensors/Haptics.h"
#include "platform/sensors/SystemSound.h"
#include "platform/sensors/SystemSoundRecorder.h"

#include "platform/dispatch/Scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace sensors;

TEST(SystemSound, PlaysThroughTheInstalledPlayerAndIsSilentWithoutOne) {
    setSystemSoundPlayer(nullptr);
    playSystemSound(kSystemSoundCountdownTick); // nothing to play on: no effect

    dispatch::ScopedManualScheduler scheduler;
    {
        // Installed for this block only; leaving the block brings back the earlier player, here
        // none.
        ScopedSystemSoundRecorder recorder;
        const auto start = dispatch::now();
        playSystemSound(kSystemSoundCountdownTick);
        // Time moves only when told to under the manual scheduler, so the gap between the two
        // sounds is exactly half a second.
        scheduler->advance(dispatch::seconds(0.5));
        playSystemSound(1113);
        ASSERT_EQ(recorder->count(), 2u);
        const auto played = recorder->played();
        EXPECT_EQ(played[0].sound, 1113u);
        EXPECT_EQ(played[0].time, start);
        EXPECT_EQ(played[1].time - played[0].time, dispatch::seconds(0.5));
        recorder->clear();
        EXPECT_EQ(recorder->count(), 0u);
    }
    EXPECT_EQ(systemSoundPlayer(), nullptr) << "the recorder restores the previous player";
}

// The tick is a sound of the stock theme, asked for by name on the player's
// own queue: the countdown that asks goes on at once.
TEST(DesktopSound, TheTickIsAThemeSoundPlayedOffTheCallersQueue) {
    dispatch::ScopedManualScheduler scheduler;
    std::vector<std::string> asked;
    bool onMainQueue = false;
    // The function stands in for the real output: it gets the theme's name for the sound and
    // returns nothing on success or a message on failure.
    DesktopSoundPlayer player([&](const std::string& name) -> std::optional<std::string> {
        asked.push_back(name);
        // Once true it stays true, so a single call on the main queue would be noticed at the end.
        onMainQueue = onMainQueue || dispatch::mainQueue()->isCurrent();
        return std::nullopt;
    });
    dispatch::mainQueue()->async([&] {
        player.play(kSystemSoundCountdownTick);
        EXPECT_TRUE(asked.empty()) << "handed on, not played while the caller waits";
    });
    scheduler->runUntilIdle();
    ASSERT_EQ(asked, std::vector<std::string>{"audio-volume-change"});
    EXPECT_FALSE(onMainQueue);

    player.play(4095); // a sound the theme has no name for
    scheduler->runUntilIdle();
    // Still the one earlier request: a sound without a name is dropped before the output is asked.
    EXPECT_EQ(asked.size(), 1u);
}

TEST(DesktopSound, TheStockDebianThemeHasTheTick) {
    const std::filesystem::path theme = "/usr/share/sounds/freedesktop/stereo";
    if (!std::filesystem::is_directory(theme)) GTEST_SKIP() << "sound-theme-freedesktop is not installed";
    EXPECT_TRUE(std::filesystem::is_regular_file(
        theme / (DesktopSoundPlayer::eventName(kSystemSoundCountdownTick) + ".oga")));
}

// No sound server, no card: the first failure is said once and the player
// keeps quiet; nothing the countdown does fails. Here through libcanberra
// itself, on a machine that may well have no sound at all.
TEST(DesktopSound, WhereNothingCanPlayNothingFails) {
    dispatch::ScopedManualScheduler scheduler;
    int attempts = 0;
    DesktopSoundPlayer failing([&](const std::string&) -> std::optional<std::string> {
        ++attempts;
        return std::string("no sound card");
    });
    // Five requests lead to one attempt, as the check below shows: after the first failure the
    // output isn't tried again.
    for (int i = 0; i < 5; ++i)
        failing.play(kSystemSoundCountdownTick);
    scheduler->runUntilIdle();
    EXPECT_EQ(attempts, 1);

    test::usePrivateCacheFolder();
    DesktopSoundPlayer desktop;
    for (int i = 0; i < 3; ++i)
        desktop.play(kSystemSoundCountdownTick);
    // Nothing is expected of the result, since the machine may or may not have sound; the test
    // passes if playing and draining the queue do no harm.
    scheduler->runUntilIdle();
}

TEST(Haptics, AreRecordedAndHandedToThePlayer) {
    struct Counting : HapticPlayer {
        std::vector<HapticFeedback> got;
        void play(HapticFeedback f) override { got.push_back(f); }
    };
    auto player = std::make_shared<Counting>();
    Haptics::setPlayer(player);
    // Earlier tests may have left entries, and the size below has to count just these two.
    Haptics::clearRecord();

    Haptics::selectionChanged();
    Haptics::notificationOccurred(HapticFeedback::error);
    const auto record = Haptics::record();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].feedback, HapticFeedback::selection);
    EXPECT_EQ(record[1].feedback, HapticFeedback::error);
    EXPECT_EQ(player->got, (std::vector{HapticFeedback::selection, HapticFeedback::error}));

    // Recording goes on without a player. Of 2000 entries the record holds 1024, and its last one
    // is still the feedback asked for here.
    Haptics::setPlayer(nullptr);
    for (int i = 0; i < 2000; ++i)
        Haptics::selectionChanged();
    EXPECT_EQ(Haptics::record().size(), 1024u) << "the record is bounded";
    EXPECT_EQ(Haptics::record().back().feedback, HapticFeedback::selection);
    Haptics::clearRecord();
    EXPECT_TRUE(Haptics::record().empty());
    // Raw values come from outside the enumeration, so 4, just past the last, gives no value
    // instead of an invalid one.
    EXPECT_EQ(hapticFeedbackFromRaw(3), HapticFeedback::error);
    EXPECT_FALSE(hapticFeedbackFromRaw(4));
}

} // namespace
