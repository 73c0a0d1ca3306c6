#pragma once
// The option buttons of a dialog and their states (the pattern every option
// dialog follows): one CustomButton per offered option, tagged with the
// option's raw value, and a state per offered option written by the screen
// before each showing.

#include "controls/CustomButton.h"
#include "controls/options/RawValue.h"
#include "controls/options/StateType.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"

#include <string>

#include <QPointer>

#include <map>
#include <optional>
#include <vector>

template <class Option> class DialogButtons {
public:
    static constexpr double stateAnimationDuration = 0.5;
    static constexpr double disabledAlpha = 0.3;

    std::map<Option, CustomButton*> buttons;
    std::map<Option, StateType> buttonStates;

    /// Every present state back to normal, and every button, whether its
    /// option has a state or not, back to the normal look in one animation.
    void resetStates() {
        for (auto& [option, state] : buttonStates)
            state = StateType::normal;
        std::vector<QPointer<CustomButton>> all;
        for (auto& [option, button] : buttons)
            all.emplace_back(button);
        ui::animate(stateAnimationDuration, [all] {
            for (const auto& button : all)
                if (button) button->setNormalTint();
        });
    }

    /// A button is enabled exactly when its option has a state; disabled
    /// buttons are dimmed.
    void enableButtons() {
        for (auto& [option, button] : buttons) {
            const bool offered = buttonStates.count(option) > 0;
            button->setEnabled(offered);
            button->setAlpha(offered ? 1.0 : disabledAlpha);
        }
    }

    /// Each button with a state takes the selected or the normal look, in its
    /// own animation.
    void updateStates() {
        for (const auto& [option, state] : buttonStates) {
            auto it = buttons.find(option);
            if (it == buttons.end()) continue;
            QPointer<CustomButton> button(it->second);
            const bool selected = state == StateType::selected;
            ui::animate(stateAnimationDuration, [button, selected] {
                if (!button) return;
                if (selected)
                    button->setSelectedTint();
                else
                    button->setNormalTint();
            });
        }
    }

    /// Turns every button's content view, so that the icons stay upright.
    void rotateButtons(double angle) {
        for (auto& [option, button] : buttons)
            button->contentView()->setTransform(ui::Transform::makeRotation(angle));
    }

    /// The button of `option`, or null.
    CustomButton* button(Option option) const {
        auto it = buttons.find(option);
        return it == buttons.end() ? nullptr : it->second;
    }

    /// The option a button stands for; nothing for a tag that names none.
    static std::optional<Option> decode(const CustomButton& button) { return fromRaw<Option>(button.tag()); }

    /// Every state and look back to normal, then `option` selected (its look
    /// follows at the next updateStates()).
    void select(Option option) {
        resetStates();
        buttonStates[option] = StateType::selected;
    }

    /// A tap on `button`: its option becomes the selected one and is returned.
    /// A tag that names no option, or a disabled button, chooses nothing.
    std::optional<Option> choose(const CustomButton& button) {
        if (!button.isEnabled()) return std::nullopt;
        const std::optional<Option> option = decode(button);
        if (!option) return std::nullopt;
        select(*option);
        updateStates();
        return option;
    }
};

/// An option button as the dialogs make them: a 60-point icon square with
/// the title below, tagged with the option's raw value; touches light the
/// whole button.
CustomButton* makeDialogButton(int tag, const std::string& iconName, const std::string& title,
                               CustomButton::Action onTap);

/// The 3-point rule between two rows of a dialog, added to `container`; the
/// dialog places it.
ui::ImageView* addDivider(ui::View& container);

inline constexpr double dividerHeight = 3;
