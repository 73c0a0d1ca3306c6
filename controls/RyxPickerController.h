#pragma once
// Feeds the camera screen's value dial: the number of steps of the current
// manual setting and the title that sizes each step, and turns the dial's
// reports into the selectors toolbar's terms. The owner sets count, type and
// delegate, then reloads and positions the dial itself.

#include "controls/options/ManualSettingType.h"
#include "controls/options/TouchStateType.h"
#include "controls/RyxPickerView.h"

#include <string>

class RyxPickerControllerDelegate {
public:
    virtual ~RyxPickerControllerDelegate() = default;
    virtual void didSelectValue(int index, ManualSettingType type) = 0;
    /// Only while the dial sets focus.
    virtual void didChangeTouchState(TouchStateType state) = 0;
};

class RyxPickerController : public RyxPickerViewDataSource, public RyxPickerViewDelegate {
public:
    RyxPickerController() = default;

    /// Held as a plain pointer that the delegate's owner clears.
    RyxPickerControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(RyxPickerControllerDelegate* delegate) { delegate_ = delegate; }
    int count() const { return count_; }
    void setCount(int count) { count_ = count < 0 ? 0 : count; }
    ManualSettingType type() const { return type_; }
    void setType(ManualSettingType type) { type_ = type; }
    /// "| ": a vertical bar and one space.
    const std::string& valueSelectorSymbol() const { return valueSelectorSymbol_; }

    int numberOfItemsInPickerView(RyxPickerView& picker) override;
    std::optional<std::string> pickerViewTitleForItem(RyxPickerView& picker, int item) override;
    void pickerViewDidSelectItem(RyxPickerView& picker, int item) override;
    void pickerViewDidChangeTouchState(RyxPickerView& picker, TouchStateType state) override;

private:
    RyxPickerControllerDelegate* delegate_ = nullptr;
    int count_ = 0;
    ManualSettingType type_ = ManualSettingType::evBias;
    const std::string valueSelectorSymbol_ = "| ";
};
