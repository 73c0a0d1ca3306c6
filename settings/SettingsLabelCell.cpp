/*
 * Builds a transparent row around one centred small-caps label, then sizes and places it. The
 * height and the layout both use verticalInset, so the two must change together.
 */
#include "settings/SettingsLabelCell.h"

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "settings/SettingsCellStyle.h"

#include <algorithm>

SettingsLabelCell::SettingsLabelCell(std::string reuseIdentifier, QWidget* parent)
    : ui::TableViewCell(std::move(reuseIdentifier), parent),
      cellTitleTextColor(SettingsCellStyle::titleColor()) {
    setBackgroundColor(Qt::transparent);
    contentView()->setBackgroundColor(Qt::transparent);
    title = ui::make<ui::Label>(contentView());
    title->setNumberOfLines(1);
    title->setTextAlignment(Qt::AlignHCenter);
    // The colour is copied here, so a later change to cellTitleTextColor alone leaves the label as
    // it is.
    title->setTextColor(cellTitleTextColor);
    title->setFont(ui::withSmallCaps(ui::font("AvenirNext-Regular", fontSize)));
    contentView()->addSubview(title);
}

double SettingsLabelCell::heightForWidth(double) const {
    return layoutMargins().top() + 2 * verticalInset + ui::lineHeight(title->font()) +
           layoutMargins().bottom();
}

void SettingsLabelCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const QRectF m = layoutMarginsRect();
    // Takes 10 points off the top and bottom, the 20 that heightForWidth added, which leaves
    // exactly one line height for the text.
    title->setFrame(m.adjusted(0, verticalInset, 0, -verticalInset));
}
