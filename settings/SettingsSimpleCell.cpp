/*
 * Passes its insets to the pressable base row, which does the layout and flash, and adds the
 * disclosure indicator.
 */
#include "settings/SettingsSimpleCell.h"

SettingsSimpleCell::SettingsSimpleCell(std::string reuseIdentifier, QWidget* parent)
    : SettingsPressableCell(std::move(reuseIdentifier), parent,
                            {titleTrailingInset, subtitleTrailingInset, true}) {
    setAccessoryType(ui::TableViewCellAccessoryType::disclosureIndicator);
}
