#include "platform/sensors/Haptics.h"
#include "platform/sensors/SystemSound.h"
#include "platform/sensors/SystemSoundRecorder.h"

#include "platform/dispatch/Scheduler.h"

#include <gtest/gtest.h>

namespace {

using namespace sensors;

TEST(SystemSound, PlaysThroughTheInstalledPlayerAndIsSilentWithoutOne) {
    setSystemSoundPlayer(nullptr);
    playSystemSound(kSystemSoundCountdownTick); // nothing to play on: no effect

    dispatch::ScopedManualScheduler scheduler;
    {
        ScopedSystemSoundRecorder recorder;
        const auto start = dispatch::now();
        playSystemSound(kSystemSoundCountdownTick);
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

TEST(Haptics, AreRecordedAndHandedToThePlayer) {
    struct Counting : HapticPlayer {
        std::vector<HapticFeedback> got;
        void play(HapticFeedback f) override { got.push_back(f); }
    };
    auto player = std::make_shared<Counting>();
    Haptics::setPlayer(player);
    Haptics::clearRecord();

    Haptics::selectionChanged();
    Haptics::notificationOccurred(HapticFeedback::error);
    const auto record = Haptics::record();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].feedback, HapticFeedback::selection);
    EXPECT_EQ(record[1].feedback, HapticFeedback::error);
    EXPECT_EQ(player->got, (std::vector{HapticFeedback::selection, HapticFeedback::error}));

    Haptics::setPlayer(nullptr);
    for (int i = 0; i < 2000; ++i)
        Haptics::selectionChanged();
    EXPECT_EQ(Haptics::record().size(), 1024u) << "the record is bounded";
    EXPECT_EQ(Haptics::record().back().feedback, HapticFeedback::selection);
    Haptics::clearRecord();
    EXPECT_TRUE(Haptics::record().empty());
    EXPECT_EQ(hapticFeedbackFromRaw(3), HapticFeedback::error);
    EXPECT_FALSE(hapticFeedbackFromRaw(4));
}

} // namespace
