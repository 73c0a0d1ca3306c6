/*
 * Keeps the timer buttons and their states together in one DialogButtons helper, options_, and
 * passes the work of updating, resetting and rotating them on to it. A choice leaves the dialog
 * through TimerDialogDelegate as a TimerType. The two lists of types are set when the dialog is
 * constructed and cannot change afterwards.
 */
#pragma once
// The self-timer panel over the bottom toolbar: the six timer values in two
// rows of three. Any choice goes to the delegate and closes the panel. Main
// thread only.

#include "controls/BottomToolbarDialog.h"
#include "controls/DialogButtons.h"
#include "controls/options/TimerType.h"
#include "platform/ui/StackView.h"

#include <vector>

class TimerDialogDelegate {
public:
    virtual ~TimerDialogDelegate() = default;
    virtual void timerTypeSelected(TimerType type) = 0;
};

class TimerDialog : public BottomToolbarDialog {
    Q_OBJECT
public:
    static constexpr double rowSpacing = 3;

    explicit TimerDialog(QWidget* parent = nullptr);

    const std::vector<TimerType> availableTopTypes{TimerType::off, TimerType::sec1, TimerType::sec3};
    const std::vector<TimerType> availableBottomTypes{TimerType::sec5, TimerType::sec10, TimerType::sec30};

    TimerDialogDelegate* delegate() const { return delegate_; }
    // Stored as a raw pointer without ownership, so the delegate must stay alive for as long as it
    // is set here.
    void setDelegate(TimerDialogDelegate* delegate) { delegate_ = delegate; }

    const std::map<TimerType, CustomButton*>& buttons() const { return options_.buttons; }
    const std::map<TimerType, StateType>& buttonStates() const { return options_.buttonStates; }
    // Replaces the whole map, dropping entries the new one lacks, and does no more than that:
    // updateStates() is a separate call.
    void setButtonStates(std::map<TimerType, StateType> states) { options_.buttonStates = std::move(states); }

    void setUpDialog() override;
    void layoutSubviews() override;

    void updateStates() { options_.updateStates(); }
    void resetStates() { options_.resetStates(); }
    void rotateButtons(double angle) { options_.rotateButtons(angle); }
    void onButtonTap(CustomButton& button);

private:
    ui::StackView* makeRow(const std::vector<TimerType>& types);

    ui::StackView* topRow_ = nullptr;
    ui::StackView* bottomRow_ = nullptr;
    ui::ImageView* divider_ = nullptr;
    DialogButtons<TimerType> options_;
    TimerDialogDelegate* delegate_ = nullptr;
};
