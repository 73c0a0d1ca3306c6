#pragma once
// The middle row of the bottom toolbar: the value dial under a fixed red
// index mark and, while the dial edits focus, a focus-peaking and a
// focus-loupe button at its ends. Steps the user picks go to the delegate
// with a selection haptic (when "hapticFeedback" is on); steps set by
// configure() go nowhere. The aid buttons cycle off, transient, permanent
// and save the mode under "focusPeakingState" / "focusLoupeState". Main
// thread only.
//
// The settings store is handed in by the owner and held weakly; without
// one, saved modes read as off, nothing is saved and no haptic plays.
// Create it with ui::make<SelectorsToolbar>().

#include "controls/options/ManualSettingType.h"
#include "controls/options/RawValue.h"
#include "controls/RyxPickerController.h"
#include "controls/RyxPickerView.h"
#include "controls/SelectorsToolbarDelegate.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"

#include <memory>

class Settings;

class SelectorsToolbar : public ui::View, private RyxPickerControllerDelegate {
    Q_OBJECT
public:
    enum class FocusPeakingState : int { off = 0, transient = 1, permanent = 2 };
    enum class FocusLoupeState : int { off = 0, transient = 1, permanent = 2 };

    static constexpr double sliderInset = 50;
    static constexpr double tintDuration = 0.25;
    static QColor dialTextColor();
    static QColor tickColor();
    /// The aid button's tint for a mode (raw value 0, 1, 2).
    static QColor aidTint(int mode);

    explicit SelectorsToolbar(QWidget* parent = nullptr);
    ~SelectorsToolbar() override;

    std::weak_ptr<SelectorsToolbarDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SelectorsToolbarDelegate> delegate) { delegate_ = std::move(delegate); }
    void setSettings(std::weak_ptr<Settings> settings) { settings_ = std::move(settings); }

    RyxPickerController& sliderController() { return sliderController_; }
    RyxPickerView* slider() const { return slider_; }
    ui::ImageView* selectorTickReference() const { return selectorTickReference_; }
    ui::Control* focusPeakingButton() const { return focusPeakingButton_; }
    ui::Control* focusLoupeButton() const { return focusLoupeButton_; }
    FocusPeakingState focusPeakingState() const { return focusPeakingState_; }
    FocusLoupeState focusLoupeState() const { return focusLoupeState_; }

    /// Points the dial at `type` with `count` steps and `selectedIndex`
    /// current, telling no one. A count of 0 or an index outside the steps
    /// selects nothing. For focus the aid buttons show the saved modes;
    /// otherwise they are hidden and look off (the saved modes stay).
    virtual void configure(int count, ManualSettingType type, int selectedIndex);

    /// The button's look for `state`, then "up" to the delegate; saves the
    /// mode first when `save` is set. The stored field is left alone.
    virtual void setFocusPeakingState(FocusPeakingState state, bool save);
    virtual void setFocusLoupeState(FocusLoupeState state, bool save);
    /// The button actions: off → transient → permanent → off, saved.
    virtual void nextFocusPeakingState();
    virtual void nextFocusLoupeState();

    void layoutSubviews() override;

protected:
    void didConstruct() override { setupViews(); }
    virtual void setupViews();
    virtual void setupSliderLayout();
    virtual void setupTickReference();

private:
    void didSelectValue(int index, ManualSettingType type) override;
    void didChangeTouchState(TouchStateType state) override;
    ui::Control* makeAidButton(const char* icon, void (SelectorsToolbar::*next)());
    void showAidState(ui::Control* button, int mode, const char* key, bool save);
    int savedMode(const char* key) const;

    RyxPickerController sliderController_;
    RyxPickerView* slider_;
    ui::ImageView* selectorTickReference_;
    ui::Control* focusPeakingButton_ = nullptr;
    ui::Control* focusLoupeButton_ = nullptr;
    std::weak_ptr<SelectorsToolbarDelegate> delegate_;
    std::weak_ptr<Settings> settings_;
    FocusPeakingState focusPeakingState_ = FocusPeakingState::off;
    FocusLoupeState focusLoupeState_ = FocusLoupeState::off;
};

template <>
inline std::optional<SelectorsToolbar::FocusPeakingState>
fromRaw<SelectorsToolbar::FocusPeakingState>(int raw) {
    return options_detail::contiguousFromRaw<SelectorsToolbar::FocusPeakingState, 0, 2>(raw);
}
template <>
inline std::optional<SelectorsToolbar::FocusLoupeState> fromRaw<SelectorsToolbar::FocusLoupeState>(int raw) {
    return options_detail::contiguousFromRaw<SelectorsToolbar::FocusLoupeState, 0, 2>(raw);
}
