/*
 * Builds the pieces the option dialogs share: a configured button wired to its tap closure, and a
 * divider image added to its container.
 */
#include "controls/DialogButtons.h"

CustomButton* makeDialogButton(int tag, const std::string& iconName, const std::string& title,
                               CustomButton::Action onTap) {
    auto* button = ui::make<CustomButton>();
    button->setMaxContentViewSize({60, 60});
    button->setLabelPosition(CustomButton::LabelPosition::bottom);
    button->setHighlightContentView(false);
    // DialogButtons::decode() reads this tag back, so it must be the option's raw value.
    button->setTag(tag);
    button->imageView()->setImage(ui::Image::named(iconName));
    button->textLabel()->setText(title);
    button->setSingleTapAction(std::move(onTap));
    return button;
}

ui::ImageView* addDivider(ui::View& container) {
    auto* divider = ui::make<ui::ImageView>();
    divider->setImage(ui::Image::named("vertical-divider"));
    container.addSubview(divider);
    return divider;
}
