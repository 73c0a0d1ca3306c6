#pragma once
// The option buttons of a dialog and their states (the pattern every option
// dialog follows): one CustomButton per offered option, tagged with the
// option's raw value, and a state per offered option written by the screen
// before each showing.

#include "controls/CustomButton.h"
#include "controls/options/RawValue.h"
#include "controls/options/StateType.h"
#include "platform/ui/Animation.h"

#include <QPointer>

#include <map>
#include <optional>

template <class Option> class DialogButtons {
public:
    static constexpr double stateAnimationDuration = 0.5;
    static constexpr double disabledAlpha = 0.3;

    std::map<Option, CustomButton*> buttons;
    std::map<Option, StateType> buttonStates;

    /// Every present state back to normal.
    void resetStates() {
        for (auto& [option, state] : buttonStates)
            state = StateType::normal;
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

    /// A tap on `button`: its option becomes the selected one and is returned.
    /// A tag that names no option, or a disabled button, chooses nothing.
    std::optional<Option> choose(const CustomButton& button) {
        if (!button.isEnabled()) return std::nullopt;
        const std::optional<Option> option = fromRaw<Option>(button.tag());
        if (!option) return std::nullopt;
        resetStates();
        buttonStates[*option] = StateType::selected;
        updateStates();
        return option;
    }
};
