#pragma once
// The pressable row with a disclosure indicator (the language row): the
// title ends 80 points inside the trailing margin, the subtitle 10, the
// button reaches the content view's edge. Main thread only.

#include "settings/SettingsPressableCell.h"

class SettingsSimpleCell : public SettingsPressableCell {
    Q_OBJECT
public:
    static constexpr double titleTrailingInset = 80;
    static constexpr double subtitleTrailingInset = 10;

    explicit SettingsSimpleCell(std::string reuseIdentifier = {}, QWidget* parent = nullptr);
};
