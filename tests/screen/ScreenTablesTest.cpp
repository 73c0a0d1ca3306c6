// The camera screen's decision tables: which setting the picker serves,
// when the markers show, the dialogs' opening states.
#include "../controls/RecordingDelegates.h"
#include "screen/AreaVisibility.h"
#include "screen/DialogStates.h"
#include "screen/ManualSettingResolver.h"

#include <gtest/gtest.h>

using S = SettingStateType;
using T = ManualSettingType;

namespace {

// Rows are filled by position, so the field order is part of every table below: {a, a, d, m, a}
// means that only white balance is manual. White balance stands before focus here, while the
// resolver tries focus first, so reordering the fields would silently change what the rows test.
struct States {
    S iso, shutter, ev, wb, focus;
};

// Each row is applied to a newly constructed ManualSettingsData, so no state carries over from the
// row before it.
void apply(ManualSettingsData& data, const States& s) {
    data.isoState.setIfChanged(s.iso);
    data.shutterState.setIfChanged(s.shutter);
    data.evBiasState.setIfChanged(s.ev);
    data.whiteBalanceState.setIfChanged(s.wb);
    data.focusState.setIfChanged(s.focus);
}

} // namespace

// A setting that was asked for and is manual is kept, even when the bias is manual too. Otherwise
// a manual bias is taken, then the first manual one of ISO, shutter, focus and white balance. When
// nothing is manual the answer is the bias in whatever state it is, so a caller gets a setting
// that can be shown even if all five are disabled.
TEST(ManualSettingResolver, ResolvesTheSettingToShow) {
    struct Case {
        States states;
        T asked;
        T resolved;
    };
    const S a = S::auto_, m = S::manual, d = S::disabled;
    // Take {a, a, d, m, m} with ISO asked: ISO is automatic, the bias is disabled and the shutter
    // is automatic, so focus is the first manual one and wins over white balance, which is manual
    // as well.
    const Case cases[] = {
        {{m, a, m, a, a}, T::iso, T::iso},
        // Focus went automatic: the bias takes over when it is manual.
        {{a, a, m, a, a}, T::focus, T::evBias},
        // Full manual: the bias is disabled, so the first manual of ISO, shutter, focus, WB.
        {{m, m, d, a, a}, T::evBias, T::iso},
        {{a, m, d, m, m}, T::evBias, T::shutterSpeed},
        {{a, a, d, m, m}, T::iso, T::focus},
        {{a, a, d, m, a}, T::unknown, T::whiteBalance},
        // Nothing manual: the bias, even disabled.
        {{a, a, d, a, a}, T::focus, T::evBias},
        {{d, d, d, d, d}, T::whiteBalanceTint, T::evBias},
    };
    for (const Case& c : cases) {
        ManualSettingsData data;
        apply(data, c.states);
        EXPECT_EQ(manual_setting_resolver::resolveManualSetting(data, c.asked), c.resolved)
            << "asked " << static_cast<int>(c.asked);
    }
}

// Here no setting is asked for, and the order is bias, ISO, shutter, focus, each only when manual.
// White balance is the last resort whatever its state, so {a, a, d, d, a} still gives it. The
// resolver above ends differently: {a, a, d, a, a} resolves to the bias there and to white balance
// here.
TEST(ManualSettingResolver, NextSettingAfterAnAutomaticReturn) {
    const S a = S::auto_, m = S::manual, d = S::disabled;
    const std::pair<States, T> cases[] = {
        {{m, m, m, m, m}, T::evBias}, {{m, m, d, a, a}, T::iso},          {{a, m, d, a, a}, T::shutterSpeed},
        {{a, a, d, a, m}, T::focus},  {{a, a, d, a, a}, T::whiteBalance}, {{a, a, d, d, a}, T::whiteBalance},
    };
    for (const auto& [states, next] : cases) {
        ManualSettingsData data;
        apply(data, states);
        EXPECT_EQ(manual_setting_resolver::nextManualSetting(data), next);
    }
}

TEST(ManualSettingResolver, StateOfEachControl) {
    ManualSettingsData data;
    // White balance and focus get different states, so reading one for the other would fail below;
    // the same holds for ISO and the shutter.
    apply(data, {S::manual, S::disabled, S::auto_, S::manual, S::disabled});
    using manual_setting_resolver::stateForManualSetting;
    EXPECT_EQ(stateForManualSetting(data, T::iso), S::manual);
    EXPECT_EQ(stateForManualSetting(data, T::shutterSpeed), S::disabled);
    EXPECT_EQ(stateForManualSetting(data, T::evBias), S::auto_);
    EXPECT_EQ(stateForManualSetting(data, T::whiteBalance), S::manual);
    EXPECT_EQ(stateForManualSetting(data, T::focus), S::disabled);
    // The unknown setting and the tint have no field among the five states, and both answer
    // disabled instead of borrowing the state of another control.
    EXPECT_EQ(stateForManualSetting(data, T::unknown), S::disabled);
    EXPECT_EQ(stateForManualSetting(data, T::whiteBalanceTint), S::disabled);
}

// An automatic state counts as automatic, and a manual one does not, even with depth selected and
// no lock. A disabled state counts only when depth is selected and the device cannot lock; either
// condition alone is not enough.
TEST(AreaVisibility, EffectivelyAutomatic) {
    using namespace area_visibility;
    // focus state, depth selected, can lock: effectively automatic.
    EXPECT_TRUE(isFocusEffectivelyAutomatic(S::auto_, false, true));
    EXPECT_FALSE(isFocusEffectivelyAutomatic(S::manual, true, false));
    EXPECT_FALSE(isFocusEffectivelyAutomatic(S::disabled, false, false));
    EXPECT_FALSE(isFocusEffectivelyAutomatic(S::disabled, true, true));
    EXPECT_TRUE(isFocusEffectivelyAutomatic(S::disabled, true, false));
    // Exposure takes two states, ISO and shutter, and both have to agree: one manual makes the
    // answer false. Two disabled states follow the same depth and lock rule as focus does.
    EXPECT_TRUE(isExposureEffectivelyAutomatic(S::auto_, S::auto_, false, true));
    EXPECT_FALSE(isExposureEffectivelyAutomatic(S::auto_, S::manual, false, true));
    // One automatic, the other disabled, is not automatic.
    EXPECT_FALSE(isExposureEffectivelyAutomatic(S::disabled, S::auto_, true, false));
    EXPECT_FALSE(isExposureEffectivelyAutomatic(S::disabled, S::disabled, false, false));
    EXPECT_FALSE(isExposureEffectivelyAutomatic(S::disabled, S::disabled, true, true));
    EXPECT_TRUE(isExposureEffectivelyAutomatic(S::disabled, S::disabled, true, false));
}

// The first flag of Hidden is true exactly when focus is not automatic. The second is true when
// exposure is not automatic, and also when both are automatic and onePoint is set, because one
// marker then stands for both.
TEST(AreaVisibility, MarkerTable) {
    using area_visibility::Hidden;
    struct Case {
        bool focusAuto, exposureAuto, onePoint;
        Hidden hidden;
    };
    // All eight combinations are listed. onePoint changes the result only in the first pair of
    // rows, where {false, true} becomes {false, false}; with either side not automatic it has no
    // effect.
    const Case cases[] = {
        {true, true, true, {false, true}},  {true, true, false, {false, false}},
        {false, true, true, {true, false}}, {false, true, false, {true, false}},
        {true, false, true, {false, true}}, {true, false, false, {false, true}},
        {false, false, true, {true, true}}, {false, false, false, {true, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(area_visibility::visibility(c.focusAuto, c.exposureAuto, c.onePoint), c.hidden)
            << c.focusAuto << c.exposureAuto << c.onePoint;
    // A reset takes no onePoint flag and answers as if it were set: with both automatic only the
    // first marker shows. With neither automatic the result tests as false, where visibility gives
    // {true, true}, so callers must check it before use.
    EXPECT_EQ(area_visibility::resetVisibility(true, true), (Hidden{false, true}));
    EXPECT_EQ(area_visibility::resetVisibility(true, false), (Hidden{false, true}));
    EXPECT_EQ(area_visibility::resetVisibility(false, true), (Hidden{true, false}));
    EXPECT_FALSE(area_visibility::resetVisibility(false, false));
}

// A combined format selects two buttons, its raw part and its processed part: ldng_jpg lights ldng
// and jpg but leaves dng normal, so the two raw kinds stay distinct. The unknown format selects
// none.
TEST(DialogStates, FormatFamilies) {
    const std::vector<MediaType> all{MediaType::jpg, MediaType::heic, MediaType::dng, MediaType::ldng};
    using St = StateType;
    const std::pair<MediaType, std::map<MediaType, St>> cases[] = {
        {MediaType::dng_heic,
         {{MediaType::jpg, St::normal},
          {MediaType::heic, St::selected},
          {MediaType::dng, St::selected},
          {MediaType::ldng, St::normal}}},
        {MediaType::ldng_jpg,
         {{MediaType::jpg, St::selected},
          {MediaType::heic, St::normal},
          {MediaType::dng, St::normal},
          {MediaType::ldng, St::selected}}},
        {MediaType::unknown,
         {{MediaType::jpg, St::normal},
          {MediaType::heic, St::normal},
          {MediaType::dng, St::normal},
          {MediaType::ldng, St::normal}}},
    };
    for (const auto& [format, states] : cases)
        EXPECT_EQ(dialog_states::formatStates(all, format), states);
    // Formats not offered get no state.
    EXPECT_EQ(dialog_states::formatStates({MediaType::jpg, MediaType::dng_jpg}, MediaType::dng_jpg),
              (std::map<MediaType, St>{{MediaType::jpg, St::selected}}));
}

// The current format is kept if it is offered. Otherwise heic is preferred wherever it stands in
// the list, as {jpg, heic} shows, and then jpg. If neither is offered the current format comes
// back unchanged, so the result may be a format that is not in the list.
TEST(DialogStates, ShownFormatFallsBackToHeicThenJpg) {
    using M = MediaType;
    EXPECT_EQ(dialog_states::shownFormat(M::dng, {M::heic, M::jpg, M::dng}), M::dng);
    EXPECT_EQ(dialog_states::shownFormat(M::dng, {M::jpg, M::heic}), M::heic);
    EXPECT_EQ(dialog_states::shownFormat(M::ldng, {M::jpg}), M::jpg);
    EXPECT_EQ(dialog_states::shownFormat(M::ldng, {M::png}), M::ldng);
}

TEST(DialogStates, OfferedOptionsWithTheCurrentSelected) {
    using St = StateType;
    EXPECT_EQ(dialog_states::cropStates({CropType::crop_4x3, CropType::crop_1x1}, CropType::crop_1x1),
              (std::map<CropType, St>{{CropType::crop_4x3, St::normal}, {CropType::crop_1x1, St::selected}}));
    // Without a current crop the offered one is still listed, only not selected.
    EXPECT_EQ(dialog_states::cropStates({CropType::crop_4x3}, std::nullopt),
              (std::map<CropType, St>{{CropType::crop_4x3, St::normal}}));
    // torchOff is current but not offered: it is not added to the map, and nothing else is
    // selected in its place.
    EXPECT_EQ(dialog_states::flashStates({FlashType::flashOn, FlashType::torchOn}, FlashType::torchOff),
              (std::map<FlashType, St>{{FlashType::flashOn, St::normal}, {FlashType::torchOn, St::normal}}));
    EXPECT_EQ(dialog_states::timerStates(TimerType::sec30).at(TimerType::sec30), St::selected);
    EXPECT_EQ(dialog_states::timerStates(TimerType::sec30).size(), 6u);
    // The unknown grid selects no button.
    EXPECT_EQ(dialog_states::gridStates(GridType::unknown),
              (std::map<GridType, St>{{GridType::none, St::normal},
                                      {GridType::thirds, St::normal},
                                      {GridType::grid, St::normal},
                                      {GridType::phi, St::normal}}));
    const auto wb = dialog_states::whiteBalanceStates();
    EXPECT_EQ(wb.size(), 5u);
    for (const auto& [type, state] : wb)
        EXPECT_EQ(state, St::normal);
    EXPECT_FALSE(wb.count(WhiteBalanceType::grayCard));
}

// A null store is a valid argument for these four readers and gives the same defaults as an
// unusable stored value.
TEST(DialogStates, StoredChoicesWithDefaults) {
    EXPECT_EQ(dialog_states::storedGrid(nullptr), GridType::none);
    EXPECT_EQ(dialog_states::storedTimer(nullptr), TimerType::off);
    EXPECT_FALSE(dialog_states::storedLevels3D(nullptr));
    EXPECT_EQ(dialog_states::storedTorchLevel(nullptr), 100);
}

TEST(DialogStates, StoredChoicesOfWrongTypeOrRangeTakeTheDefaults) {
    fakes::MemorySettings settings;
    // 7 has the right type but names no grid, and neither does 9 name a timer.
    settings.set("grid", foundation::Value(std::int64_t{7}));
    settings.set("timer", foundation::Value(std::int64_t{9}));
    // An integer 1 is not taken for true; only a stored boolean turns the 3D levels on.
    settings.set("levels3D", foundation::Value(std::int64_t{1}));
    settings.set("torchLevel", foundation::Value(std::string("high")));
    EXPECT_EQ(dialog_states::storedGrid(&settings), GridType::none);
    // Text is not parsed as a number: "3" gives the default grid, not the grid numbered 3.
    settings.set("grid", foundation::Value(std::string("3")));
    EXPECT_EQ(dialog_states::storedGrid(&settings), GridType::none);
    // 0 names the unknown grid, which is a grid type of its own.
    settings.set("grid", foundation::Value(std::int64_t{0}));
    EXPECT_EQ(dialog_states::storedGrid(&settings), GridType::unknown);
    EXPECT_EQ(dialog_states::storedTimer(&settings), TimerType::off);
    EXPECT_FALSE(dialog_states::storedLevels3D(&settings));
    EXPECT_EQ(dialog_states::storedTorchLevel(&settings), 100);
    // Valid values under the same four keys are read back, which shows that the defaults above
    // came from the bad values and not from keys that are never looked up.
    settings.set("grid", foundation::Value(std::int64_t{4}));
    settings.set("timer", foundation::Value(std::int64_t{6}));
    settings.set("levels3D", foundation::Value(true));
    settings.set("torchLevel", foundation::Value(std::int64_t{35}));
    EXPECT_EQ(dialog_states::storedGrid(&settings), GridType::phi);
    EXPECT_EQ(dialog_states::storedTimer(&settings), TimerType::sec30);
    EXPECT_TRUE(dialog_states::storedLevels3D(&settings));
    EXPECT_EQ(dialog_states::storedTorchLevel(&settings), 35);
}
