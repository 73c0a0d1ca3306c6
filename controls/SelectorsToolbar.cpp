/*
 * Connects the dial, the two focus aid buttons, the settings store and the toolbar's delegate.
 * setupViews makes sliderController_ both data source and delegate of the dial, and configure()
 * loads it with a count and a type. Picks and touches come back through didSelectValue and
 * didChangeTouchState, which filter them before they reach the delegate. The aid buttons bypass
 * the controller: a tap advances the stored mode, and showAidState saves it, tints the icon and
 * sends "up".
 */
#include "controls/SelectorsToolbar.h"

#include "controls/QtColor.h"
#include "core/Constants.h"
#include "core/Settings.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Haptics.h"

#include <QPointer>

namespace {
const char* const peakingKey = "focusPeakingState";
const char* const loupeKey = "focusLoupeState";
const char* const imageViewName = "aidImage";

// Finds the icon by the object name that makeAidButton gives it; it must stay a direct child of
// the button.
ui::ImageView* aidImage(ui::Control* button) {
    return button->findChild<ui::ImageView*>(imageViewName, Qt::FindDirectChildrenOnly);
}
} // namespace

// The dial is made with plain new here, so setupViews calls ensureConstructed on it before using
// it.
SelectorsToolbar::SelectorsToolbar(QWidget* parent)
    : ui::View(parent), slider_(new RyxPickerView()), selectorTickReference_(new ui::ImageView()) {}

SelectorsToolbar::~SelectorsToolbar() {
    // The dial may outlive this object's members while Qt deletes children.
    slider_->setDataSource(nullptr);
    slider_->setDelegate(nullptr);
}

QColor SelectorsToolbar::dialTextColor() {
    return QColor::fromRgbF(0.13f, 0.13f, 0.13f, 1);
}

QColor SelectorsToolbar::tickColor() {
    return qColor(Constants::Color::accentRed);
}

// Any mode other than 1 or 2 counts as off and gets white.
QColor SelectorsToolbar::aidTint(int mode) {
    switch (mode) {
    case 1:
        return QColor::fromRgbF(1, 0.5f, 0.5f, 1);
    case 2:
        return QColor::fromRgbF(1, 0, 0, 1);
    default:
        return Qt::white;
    }
}

// Builds a hidden button that configure() shows for focus. `next` points to a virtual method, so a
// subclass's override is the one that runs.
ui::Control* SelectorsToolbar::makeAidButton(const char* icon, void (SelectorsToolbar::*next)()) {
    auto* button = ui::make<ui::Control>();
    auto* image = ui::make<ui::ImageView>();
    image->setObjectName(imageViewName);
    image->setImage(ui::Image::named(icon));
    image->setContentMode(ui::ContentMode::center);
    image->setTintColor(Qt::white);
    image->setUserInteractionEnabled(false);
    button->addSubview(image);
    button->setHidden(true);
    // The action holds the toolbar weakly, so a tap after it is gone does nothing.
    QPointer<SelectorsToolbar> self(this);
    button->addAction(ui::ControlEvent::touchUpInside, [self, next](ui::Control&) {
        if (self) (self.data()->*next)();
    });
    addSubview(button);
    return button;
}

// Both buttons must exist before the first layoutSubviews, which uses them without a null check.
void SelectorsToolbar::setupViews() {
    slider_->ensureConstructed();
    slider_->setDelegate(&sliderController_);
    slider_->setDataSource(&sliderController_);
    slider_->setMaskDisabled(true);
    addSubview(slider_);
    focusPeakingButton_ = makeAidButton("focus-peaking-icon", &SelectorsToolbar::nextFocusPeakingState);
    focusLoupeButton_ = makeAidButton("focus-loupe-icon", &SelectorsToolbar::nextFocusLoupeState);
    setupSliderLayout();
    setupTickReference();
}

void SelectorsToolbar::setupSliderLayout() {
    slider_->setBackgroundColor(Qt::transparent);
    slider_->setTextColor(dialTextColor());
    slider_->setHighlightedTextColor(dialTextColor());
}

void SelectorsToolbar::setupTickReference() {
    selectorTickReference_->setImage(ui::Image::named("selector-tick"));
    selectorTickReference_->setTintColor(tickColor());
    selectorTickReference_->setUserInteractionEnabled(false);
    slider_->addSubview(selectorTickReference_);
}

// In a row 400 by 50 the buttons fill 0 to 50 and 350 to 400, and the dial has the 300 points
// between them. Below 100 points the dial's width stays at 0.
void SelectorsToolbar::layoutSubviews() {
    const QRectF b = bounds();
    slider_->setFrame(QRectF(sliderInset, 0, std::max(0.0, b.width() - 2 * sliderInset), b.height()));
    const double side = b.height();
    focusPeakingButton_->setFrame(QRectF(0, 0, side, side));
    focusLoupeButton_->setFrame(QRectF(b.width() - side, 0, side, side));
    for (ui::Control* button : {focusPeakingButton_, focusLoupeButton_})
        aidImage(button)->setFrame(QRectF(0, 0, side, side));
    // The mark stands over the middle of the dial at its own size.
    QSizeF tick = selectorTickReference_->image().size();
    // The mark is a child of the dial, so its position is in the dial's coordinates and needs the
    // dial's frame set first.
    const QPointF c = slider_->bounds().center();
    selectorTickReference_->setFrame(
        QRectF(c.x() - tick.width() / 2, c.y() - tick.height() / 2, tick.width(), tick.height()));
    // Keeps the mark above the strip, its sibling inside the dial.
    selectorTickReference_->raise();
}

// A stored value other than 1 or 2, such as 3, reads as 0. The test comes before the cast to int.
int SelectorsToolbar::savedMode(const char* key) const {
    const auto settings = settings_.lock();
    if (!settings) return 0;
    const auto mode = settings->integerValue(key, 0);
    return mode == 1 || mode == 2 ? static_cast<int>(mode) : 0;
}

// Count and type go into the controller before reloadData, because the dial asks it for its steps.
void SelectorsToolbar::configure(int count, ManualSettingType type, int selectedIndex) {
    sliderController_.setCount(count);
    sliderController_.setType(type);
    sliderController_.setDelegate(this);
    slider_->reloadData();
    // A selection made with interaction off is not reported (didSelectValue).
    slider_->setUserInteractionEnabled(false);
    // The last argument silences selectItem itself, while disabled interaction silences
    // scrollViewDidScroll.
    slider_->selectItem(selectedIndex, false, false);
    slider_->setUserInteractionEnabled(true);

    const bool focus = type == ManualSettingType::focus;
    focusPeakingButton_->setHidden(!focus);
    focusLoupeButton_->setHidden(!focus);
    if (focus) {
        // The setters below change only the look, so the fields are loaded here first; the next
        // tap cycles on from them.
        focusPeakingState_ =
            fromRaw<FocusPeakingState>(savedMode(peakingKey)).value_or(FocusPeakingState::off);
        focusLoupeState_ = fromRaw<FocusLoupeState>(savedMode(loupeKey)).value_or(FocusLoupeState::off);
        setFocusPeakingState(focusPeakingState_, false);
        setFocusLoupeState(focusLoupeState_, false);
    } else {
        // Only the look is reset. With save false the store keeps its modes for the next time
        // focus is configured.
        setFocusPeakingState(FocusPeakingState::off, false);
        setFocusLoupeState(FocusLoupeState::off, false);
    }
}

// The mode is saved before the delegate hears "up", so a delegate that reads the store then finds
// the new one. "Up" is sent even when nothing is saved.
void SelectorsToolbar::showAidState(ui::Control* button, int mode, const char* key, bool save) {
    if (save)
        if (auto settings = settings_.lock()) settings->set(key, foundation::Value(mode));
    // The animation block holds the icon weakly in case the button is deleted before it runs.
    QPointer<ui::ImageView> image(aidImage(button));
    const QColor tint = aidTint(mode);
    ui::animate(tintDuration, [image, tint] {
        if (image) image->setTintColor(tint);
    });
    if (auto delegate = delegate_.lock()) delegate->selectorTouchStateChanged(TouchStateType::up);
}

void SelectorsToolbar::setFocusPeakingState(FocusPeakingState state, bool save) {
    showAidState(focusPeakingButton_, rawValue(state), peakingKey, save);
}

void SelectorsToolbar::setFocusLoupeState(FocusLoupeState state, bool save) {
    showAidState(focusLoupeButton_, rawValue(state), loupeKey, save);
}

// From permanent, (2 + 1) % 3 = 0 leads back to off.
void SelectorsToolbar::nextFocusPeakingState() {
    focusPeakingState_ = static_cast<FocusPeakingState>((rawValue(focusPeakingState_) + 1) % 3);
    setFocusPeakingState(focusPeakingState_, true);
}

void SelectorsToolbar::nextFocusLoupeState() {
    focusLoupeState_ = static_cast<FocusLoupeState>((rawValue(focusLoupeState_) + 1) % 3);
    setFocusLoupeState(focusLoupeState_, true);
}

// Disabled interaction marks a step set by configure(), which gets neither a report nor a haptic.
void SelectorsToolbar::didSelectValue(int index, ManualSettingType type) {
    if (!slider_->isUserInteractionEnabled()) return;
    if (auto delegate = delegate_.lock()) delegate->selectorValueSelected(index, type);
    const auto settings = settings_.lock();
    if (settings && settings->boolValue("hapticFeedback", false))
        ui::SelectionFeedbackGenerator().selectionChanged();
}

// Touches matter only to the focus aids, so those on a dial for another type are dropped.
void SelectorsToolbar::didChangeTouchState(TouchStateType state) {
    if (sliderController_.type() != ManualSettingType::focus) return;
    if (auto delegate = delegate_.lock()) delegate->selectorTouchStateChanged(state);
}
