/*
 * Keeps a list of selected formats and folds it into one combined value for the delegate. A tap
 * edits the list under the pairing rules, retints the buttons, then reports. The setters for
 * states and selection only store, so showButtons() must follow the first and updateStates() the
 * second before the panel shows the change, and both need the buttons that setUpDialog() makes.
 */
#include "controls/PhotoFormatsDialog.h"

#include <algorithm>

namespace {
bool contains(const std::vector<MediaType>& list, MediaType type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}
void removeAll(std::vector<MediaType>& list, std::initializer_list<MediaType> types) {
    // Takes out duplicates too, which a list handed to setSelectedFormats() may hold.
    for (MediaType type : types)
        list.erase(std::remove(list.begin(), list.end(), type), list.end());
}
} // namespace

PhotoFormatsDialog::PhotoFormatsDialog(QWidget* parent) : TopToolbarDialog(parent) {}

void PhotoFormatsDialog::setUpDialog() {
    TopToolbarDialog::setUpDialog();
    row_ = ui::make<ui::StackView>();
    row_->setDistribution(ui::StackView::Distribution::fillEqually);
    row_->setSpacing(rowSpacing);
    mainContainer()->addSubview(row_);
    for (MediaType type : availableTypes) {
        // The raw value becomes the button's tag, from which onButtonTap() recovers the type.
        CustomButton* button = makeDialogButton(rawValue(type), iconName(type), title(type),
                                                [this](CustomButton& b) { onButtonTap(b); });
        options_.buttons[type] = button;
        row_->addArrangedSubview(button);
    }
}

void PhotoFormatsDialog::layoutSubviews() {
    TopToolbarDialog::layoutSubviews();
    row_->setFrame(QRectF(0, 0, mainContainer()->bounds().width(), panelHeight));
}

void PhotoFormatsDialog::showButtons() {
    for (auto& [type, button] : options_.buttons)
        button->setHidden(options_.buttonStates.count(type) == 0);
    row_->setNeedsLayout();
}

void PhotoFormatsDialog::updateStates() {
    for (auto& [type, b] : options_.buttons) {
        // The guarded pointer covers a button destroyed before the animation block runs.
        QPointer<CustomButton> button(b);
        const bool selected = contains(selectedFormats_, type);
        ui::animate(DialogButtons<MediaType>::stateAnimationDuration, [button, selected] {
            if (!button) return;
            if (selected)
                button->setSelectedTint();
            else
                button->setNormalTint();
        });
    }
}

void PhotoFormatsDialog::onButtonTap(CustomButton& button) {
    const std::optional<MediaType> type = fromRaw<MediaType>(button.tag());
    if (!type) return;
    if (contains(selectedFormats_, *type)) {
        // This may empty the list for a moment. JPEG then fills it, so tapping a lone JPEG leaves
        // it selected and still reports it.
        removeAll(selectedFormats_, {*type});
    } else {
        // Only the rival of the same kind is dropped: with JPEG and DNG selected, a tap on HEIC
        // leaves DNG and HEIC, reported as dng_heic.
        if (*type == MediaType::heic || *type == MediaType::jpg)
            removeAll(selectedFormats_, {MediaType::heic, MediaType::jpg});
        if (*type == MediaType::dng || *type == MediaType::ldng)
            removeAll(selectedFormats_, {MediaType::dng, MediaType::ldng});
        selectedFormats_.push_back(*type);
    }
    // There is always a format to write.
    if (selectedFormats_.empty()) selectedFormats_.push_back(MediaType::jpg);
    updateStates();
    const MediaType combined = combinedType();
    if (combined != MediaType::unknown && delegate_) delegate_->photoFormatSelected(combined);
}

MediaType PhotoFormatsDialog::combinedType() const {
    const bool heic = contains(selectedFormats_, MediaType::heic);
    const bool jpg = contains(selectedFormats_, MediaType::jpg);
    // DNG is tested before LDNG, so it wins if a list set from outside holds both.
    if (contains(selectedFormats_, MediaType::dng))
        return heic ? MediaType::dng_heic : jpg ? MediaType::dng_jpg : MediaType::dng;
    if (contains(selectedFormats_, MediaType::ldng))
        return heic ? MediaType::ldng_heic : jpg ? MediaType::ldng_jpg : MediaType::ldng;
    return heic ? MediaType::heic : jpg ? MediaType::jpg : MediaType::unknown;
}
