/*
 * Answers the dial from a stored count and type and stamps each selection with that type, so both
 * must be current before the dial reloads.
 */
#include "controls/RyxPickerController.h"

int RyxPickerController::numberOfItemsInPickerView(RyxPickerView&) {
    return count_;
}

std::optional<std::string> RyxPickerController::pickerViewTitleForItem(RyxPickerView&, int) {
    // ISO and shutter steps are wider.
    if (type_ == ManualSettingType::iso || type_ == ManualSettingType::shutterSpeed)
        return valueSelectorSymbol_ + "  ";
    // Two characters against four above; the item index plays no part.
    return valueSelectorSymbol_;
}

void RyxPickerController::pickerViewDidSelectItem(RyxPickerView&, int item) {
    if (delegate_) delegate_->didSelectValue(item, type_);
}

void RyxPickerController::pickerViewDidChangeTouchState(RyxPickerView&, TouchStateType state) {
    if (delegate_ && type_ == ManualSettingType::focus) delegate_->didChangeTouchState(state);
}
