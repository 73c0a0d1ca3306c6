#pragma once
// One camera side's manual values and the state of each manual control. Every
// field is its own guarded value: the main queue (the interface), the serial
// queue (device work) and the device observers all touch them.

#include "controls/options/SettingStateType.h"
#include "core/SyncType.h"

class ManualSettingsData {
public:
    ManualSettingsData() = default;
    ManualSettingsData(const ManualSettingsData&) = delete;
    ManualSettingsData& operator=(const ManualSettingsData&) = delete;

    SyncType<int> isoValue{0};
    /// Seconds.
    SyncType<float> exposureDurationValue{0};
    /// Stops (the value table holds tenths).
    SyncType<float> evBiasValue{0};
    /// Kelvin.
    SyncType<int> whiteBalanceValue{0};
    /// -150 ... 150.
    SyncType<int> whiteBalanceTintValue{0};
    /// 0 (nearest) ... 1.
    SyncType<float> lensPositionValue{0};

    SyncType<SettingStateType> isoState{SettingStateType::auto_};
    SyncType<SettingStateType> shutterState{SettingStateType::auto_};
    // The bias is always in the user's hands unless full manual exposure
    // takes it away, so it starts manual.
    SyncType<SettingStateType> evBiasState{SettingStateType::manual};
    SyncType<SettingStateType> whiteBalanceState{SettingStateType::auto_};
    SyncType<SettingStateType> focusState{SettingStateType::auto_};
};
