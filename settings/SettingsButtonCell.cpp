/*
 * Passes the base row its layout values and adds nothing else.
 */
#include "settings/SettingsButtonCell.h"

SettingsButtonCell::SettingsButtonCell(std::string reuseIdentifier, QWidget* parent)
    : SettingsPressableCell(std::move(reuseIdentifier), parent, {titleTrailingInset, 0, false}) {}
