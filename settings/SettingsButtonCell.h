#pragma once
// The pressable row without accessory (the support rows): the title ends 10
// points inside the trailing margin, the subtitle and the button at it.
// Main thread only.

#include "settings/SettingsPressableCell.h"

class SettingsButtonCell : public SettingsPressableCell {
    Q_OBJECT
public:
    static constexpr double titleTrailingInset = 10;

    explicit SettingsButtonCell(std::string reuseIdentifier = {}, QWidget* parent = nullptr);
};
