/*
 * Lays out five buttons, turns their gestures into calls on a weakly held delegate, and formats
 * the shutter and focus values. An enabled button handles touches with its own recognisers; for a
 * disabled one, three recognisers on the toolbar find the button and run the same handlers. Both
 * routes end in the actions made by send(). styleButton() sets the enabled state and so chooses
 * the route. setupViews() runs through didConstruct() and has to come before the restyling and
 * text calls.
 */
#include "controls/ManualSettingsToolbar.h"

#include "controls/QtColor.h"
#include "platform/ui/Font.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/SystemColors.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QPointer>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <string_view>

namespace {
// A recogniser of the toolbar that follows only touches beginning on one
// disabled button, whose own recognisers take no part while it is disabled,
// and hands what it recognises to that button's gesture handler.
template <class Recognizer> class DisabledButtonGesture : public Recognizer {
public:
    using Find = std::function<CustomButton*(const ui::Touch&)>;
    using Run = std::function<void(CustomButton&, ui::GestureRecognizer&)>;

    // find picks the button when a touch begins; run gets it once the gesture is recognised.
    // button_ is a QPointer, so if the button is deleted in between, nothing runs.
    DisabledButtonGesture(Find find, Run run) : find_(std::move(find)) {
        this->addTarget([this, run = std::move(run)](ui::GestureRecognizer& r) {
            if (button_) run(*button_, r);
        });
    }

protected:
    void touchesBegan(const ui::Touches& touches) override {
        // Touches must all begin on the same disabled button. One that begins elsewhere, or on a
        // second button while the first is still held, fails the gesture before the base class
        // sees the touches.
        for (const ui::Touch& touch : touches) {
            CustomButton* button = find_(touch);
            if (!button || (button_ && button != button_)) {
                this->setState(ui::GestureRecognizer::State::failed);
                return;
            }
            button_ = button;
        }
        Recognizer::touchesBegan(touches);
    }
    void reset() override {
        // Without this, the next gesture on a different button would be compared with the old one
        // and fail.
        button_ = nullptr;
        Recognizer::reset();
    }

private:
    Find find_;
    QPointer<CustomButton> button_;
};
} // namespace

// Only allocates. The wiring waits for setupViews(), because virtual setup calls made from a
// constructor would not reach a subclass's overrides.
ManualSettingsToolbar::ManualSettingsToolbar(QWidget* parent)
    : ui::View(parent), stackView_(new ui::StackView()), wbButton_(new CustomButton()),
      isoButton_(new CustomButton()), evButton_(new CustomButton()), shutterButton_(new CustomButton()),
      focusButton_(new CustomButton()) {}

void ManualSettingsToolbar::setupViews() {
    // The layout step puts the stack view in place, and each button step appends to it, so the
    // order of these calls is the order of the buttons in the row.
    setupLayout();
    setupWhiteBalanceButton();
    setupIsoButton();
    setupEvButton();
    setupShutterButton();
    setupFocusButton();
    setupDisabledButtonGestures();
}

CustomButton* ManualSettingsToolbar::disabledButtonUnder(const ui::Touch& touch) const {
    // The touched view may be a label or image inside a button, so the walk goes up through the
    // parents and stops at the toolbar. The first button met decides: an enabled one gives null
    // and is left to its own recognisers.
    for (QWidget* w = touch.view; w && w != this; w = w->parentWidget())
        for (CustomButton* b : {wbButton_, isoButton_, evButton_, shutterButton_, focusButton_})
            if (w == b) return b->isEnabled() ? nullptr : b;
    return nullptr;
}

// A disabled control keeps reporting its gestures: the delegate decides what
// they do (a long press on a disabled ISO with the priority modes off
// answers with the error haptic, one on a disabled white balance still opens
// its dialog). The button's own recognisers mirror these for an enabled one.
void ManualSettingsToolbar::setupDisabledButtonGestures() {
    const auto find = [this](const ui::Touch& touch) { return disabledButtonUnder(touch); };
    // A gesture the button has no action for does nothing, as its own
    // recogniser, disabled without an action, would.
    auto* longPress = new DisabledButtonGesture<ui::LongPressGestureRecognizer>(
        find, [](CustomButton& b, ui::GestureRecognizer& r) {
            // The focus button is such a case: it is set up without a long press action.
            if (b.longPressAction()) b.onLongPress(r);
        });
    auto* singleTap = new DisabledButtonGesture<ui::TapGestureRecognizer>(
        find, [](CustomButton& b, ui::GestureRecognizer& r) {
            if (b.singleTapAction()) b.onSingleTap(r);
        });
    auto* doubleTap = new DisabledButtonGesture<ui::TapGestureRecognizer>(
        find, [](CustomButton& b, ui::GestureRecognizer& r) {
            if (b.doubleTapAction()) b.onDoubleTap(r);
        });
    doubleTap->setNumberOfTapsRequired(2);
    // The single tap waits until the double tap has failed; otherwise the first tap of a double
    // tap would be reported as a single tap as well.
    singleTap->requireToFail(doubleTap);
    addGestureRecognizer(longPress);
    addGestureRecognizer(singleTap);
    addGestureRecognizer(doubleTap);
}

void ManualSettingsToolbar::setupLayout() {
    addSubview(stackView_);
    stackView_->setAxis(ui::StackView::Axis::horizontal);
    stackView_->setAlignment(ui::StackView::Alignment::fill);
    // Equal widths after the gaps are taken off: a row of 312 has four gaps of 3, leaving 300 / 5
    // = 60 for each button.
    stackView_->setDistribution(ui::StackView::Distribution::fillEqually);
    stackView_->setSpacing(buttonSpacing);
}

void ManualSettingsToolbar::layoutSubviews() {
    stackView_->setFrame(bounds());
}

CustomButton::Action ManualSettingsToolbar::send(Call call) {
    // The action can outlive the toolbar, so it holds a guarded pointer. The delegate is looked up
    // at each gesture, which lets it be set or replaced after setup, and the lock keeps it alive
    // for the length of the call.
    QPointer<ManualSettingsToolbar> self(this);
    return [self, call](CustomButton&) {
        if (!self) return;
        if (auto delegate = self->delegate_.lock()) ((*delegate).*call)();
    };
}

void ManualSettingsToolbar::setupButton(CustomButton* button, const char* icon, const char* text, Call tapped,
                                        Call doubleTapped, Call longPressed) {
    // The buttons come from plain new in the constructor, so their construction is completed here
    // before their image view and label are used.
    button->ensureConstructed();
    button->imageView()->setImage(ui::Image::named(icon));
    button->setLabelPosition(CustomButton::LabelPosition::top);
    button->textLabel()->setText(text);
    button->textLabel()->setFont(ui::font("AvenirNextCondensed-Regular", labelFontSize));
    button->setSingleTapAction(send(tapped));
    button->setDoubleTapAction(send(doubleTapped));
    // A null pointer must not reach send(), whose action would call through it. With no action
    // set, the check in the long press recogniser makes the gesture do nothing.
    if (longPressed) button->setLongPressAction(send(longPressed));
    button->setActsWhenDisabled(true);
    stackView_->addArrangedSubview(button);
}

void ManualSettingsToolbar::setupWhiteBalanceButton() {
    setupButton(wbButton_, "white-balance", "12000K",
                &ManualSettingsToolbarDelegate::whiteBalanceButtonTapped,
                &ManualSettingsToolbarDelegate::whiteBalanceButtonDoubleTapped,
                &ManualSettingsToolbarDelegate::whiteBalanceButtonLongPressed);
}

void ManualSettingsToolbar::setupIsoButton() {
    setupButton(isoButton_, "iso", "1200", &ManualSettingsToolbarDelegate::isoButtonTapped,
                &ManualSettingsToolbarDelegate::isoButtonDoubleTapped,
                &ManualSettingsToolbarDelegate::isoButtonLongPressed);
}

void ManualSettingsToolbar::setupEvButton() {
    setupButton(evButton_, "ev", "0.0", &ManualSettingsToolbarDelegate::evButtonTapped,
                &ManualSettingsToolbarDelegate::evButtonDoubleTapped,
                &ManualSettingsToolbarDelegate::evButtonLongPressed);
}

void ManualSettingsToolbar::setupShutterButton() {
    setupButton(shutterButton_, "shutter-speed", "1/64000",
                &ManualSettingsToolbarDelegate::shutterButtonTapped,
                &ManualSettingsToolbarDelegate::shutterButtonDoubleTapped,
                &ManualSettingsToolbarDelegate::shutterButtonLongPressed);
}

void ManualSettingsToolbar::setupFocusButton() {
    // The focus button has no long press (the focus-peaking switch belongs to
    // the legacy toolbar).
    setupButton(focusButton_, "focus", "100", &ManualSettingsToolbarDelegate::focusButtonTapped,
                &ManualSettingsToolbarDelegate::focusButtonDoubleTapped, nullptr);
}

CustomButton* ManualSettingsToolbar::button(ManualSettingType type) const {
    // Without a default case, a compiler can warn when a new setting type is not handled here.
    switch (type) {
    case ManualSettingType::whiteBalance:
        return wbButton_;
    case ManualSettingType::iso:
        return isoButton_;
    case ManualSettingType::evBias:
        return evButton_;
    case ManualSettingType::shutterSpeed:
        return shutterButton_;
    case ManualSettingType::focus:
        return focusButton_;
    case ManualSettingType::unknown:
    case ManualSettingType::whiteBalanceTint:
        break;
    }
    return nullptr;
}

std::optional<std::string> ManualSettingsToolbar::shutterString(float value) {
    const float tenfold = value * 10.0f;
    // The camera delivers finite positive denominators; anything else would
    // be an undefined cast below, so it has no text.
    if (!std::isfinite(tenfold) || !(value > 0) ||
        tenfold >= static_cast<float>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    // The tenfold value exposes the first decimal as n % 10: 2.5 gives 25 and so 5. The limit
    // above uses >= because the largest 64-bit integer rounds up to 2^63 as a float, which is
    // already out of range.
    const auto n = static_cast<std::int64_t>(tenfold);
    char text[64];
    // A decimal is shown only below 3 and only when it is not zero: 2.5 gives "2.5", 2 gives "2".
    // From 3 on the value is rounded to a whole number, so 3.7 gives "4".
    std::snprintf(text, sizeof text, (n % 10 > 0 && tenfold < 30) ? "%.1f" : "%.0f",
                  static_cast<double>(tenfold / 10.0f));
    // The text is compared, not the value, so 1.04, which prints as "1", also loses the "1/".
    if (std::string(text) == "1") return std::string("1");
    return "1/" + std::string(text);
}

std::optional<std::string> ManualSettingsToolbar::focusString(float value) {
    if (!std::isfinite(value) || value < 0 ||
        static_cast<double>(value) * 100.0 >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    // The cut is made on the value's shortest decimal form: 0.53f is
    // 0.52999997 in binary and its hundredfold in single precision cuts to
    // 52, while 0.379995 must stay 37.
    char text[64];
    // With no precision given, to_chars writes the fewest digits that read back as the same float,
    // and fixed rules out an exponent that the split at the point could not handle.
    const auto [end, error] =
        std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed);
    if (error != std::errc()) return std::nullopt;
    // to_chars adds no terminating zero, so the length has to come from end.
    const std::string_view decimal(text, static_cast<std::size_t>(end - text));
    const std::size_t point = decimal.find('.');
    const std::string_view whole = decimal.substr(0, point);
    std::string hundredths =
        point == std::string_view::npos ? std::string() : std::string(decimal.substr(point + 1, 2));
    // Pads on the right, because the digits are a fraction: 0.5 leaves "5", which becomes "50",
    // and 1 leaves nothing, which becomes "00" and gives 100 in the end.
    hundredths.resize(2, '0');
    // stoi reads base 10, so a leading zero is harmless: 0.05 gives 0 * 100 + 5 = 5. The range
    // check at the top keeps the sum within an int.
    const int number = std::stoi(std::string(whole)) * 100 + std::stoi(hundredths);
    return std::to_string(number);
}

void ManualSettingsToolbar::shutterText(float value) {
    if (const auto text = shutterString(value)) shutterButton_->textLabel()->setText(*text);
}

void ManualSettingsToolbar::focusText(float value) {
    if (const auto text = focusString(value)) focusButton_->textLabel()->setText(*text);
}

void ManualSettingsToolbar::rotateButtons(double angle) {
    // Turning the content view leaves each button's own frame, and so the row's layout, unchanged.
    for (CustomButton* b : {wbButton_, isoButton_, evButton_, shutterButton_, focusButton_})
        b->contentView()->setTransform(ui::Transform::makeRotation(angle));
}

void ManualSettingsToolbar::styleButton(CustomButton& button, ManualSettingType type,
                                        SettingStateType state) {
    // type chooses the icon and its colour but is not checked against button, so the caller must
    // pass a matching pair, for example button(type) and type.
    ui::ImageView* image = button.imageView();
    image->setImage(ui::Image::named(iconName(type, state)));
    image->setTintColor(qColor(iconColor(type, state)));
    switch (state) {
    case SettingStateType::disabled:
        button.textLabel()->setTextColor(qColor(iconColor(type, SettingStateType::disabled)));
        image->setBackgroundColor(ui::SystemColors::clear());
        image->setBorderColor(ui::SystemColors::clear());
        break;
    case SettingStateType::selected: {
        button.textLabel()->setTextColor(Qt::white);
        image->setBackgroundColor(QColor::fromRgbF(0.3f, 0, 0, 0.1f));
        QColor red = ui::SystemColors::red();
        red.setAlphaF(0.5f);
        image->setBorderColor(red);
        image->setBorderWidth(selectedBorderWidth);
        break;
    }
    case SettingStateType::auto_:
    case SettingStateType::manual:
        // The width stays: a button that leaves selected keeps 0.7, clear.
        button.textLabel()->setTextColor(Qt::white);
        image->setBackgroundColor(ui::SystemColors::clear());
        image->setBorderColor(ui::SystemColors::clear());
        break;
    }
    // From here on, touches on this button are taken by the toolbar's recognisers if it is
    // disabled, or by its own if it is enabled.
    button.setEnabled(state != SettingStateType::disabled);
    // Other states leave currentSetting_ as it is, and the button selected before is not restyled;
    // the caller has to do that itself.
    if (state == SettingStateType::selected) currentSetting_ = type;
}
