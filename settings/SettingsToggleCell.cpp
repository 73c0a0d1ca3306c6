/*
 * Builds the row with a switch beside its title and a subtitle below. Measuring and layout both
 * take the title's width from titleWidth(), so the title wraps at the same place in each. The cell
 * attaches no action to the switch, leaving that to its creator.
 */
#include "settings/SettingsToggleCell.h"

#include "controls/QtColor.h"
#include "core/Constants.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "settings/SettingsCellStyle.h"

#include <algorithm>

using namespace SettingsCellStyle;

SettingsToggleCell::SettingsToggleCell(std::string reuseIdentifier, QWidget* parent)
    : ui::TableViewCell(std::move(reuseIdentifier), parent), cellTitleTextColor(titleColor()),
      cellSubTitleTextColor(subtitleColor()), switchTintOnColor(qColor(Constants::Color::accentRed)) {
    title = makeTitle(contentView());
    subtitle = makeSubtitle(contentView());
    checkbox = ui::make<ui::Switch>(contentView());
    // The tint is copied here, so a later change to switchTintOnColor alone does not reach the
    // switch.
    checkbox->setOnTintColor(switchTintOnColor);
    contentView()->addSubview(checkbox);
}

double SettingsToggleCell::titleWidth(double marginsWidth) const {
    // For a switch 50 points wide and margins 300 apart the title gets 300 - 50 - 10 = 240. A row
    // too narrow for both gives 0, not a negative width.
    return std::max(0.0, marginsWidth - ui::Switch::width - switchGap);
}

double SettingsToggleCell::heightForWidth(double width) const {
    const double m = contentWidth(width) - layoutMargins().left() - layoutMargins().right();
    return layoutMargins().top() + titleTop + heightAt(*title, titleWidth(m)) + subtitleGap +
           heightAt(*subtitle, m) + layoutMargins().bottom();
}

void SettingsToggleCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const QRectF m = layoutMarginsRect();
    const double tw = titleWidth(m.width());
    const QRectF titleFrame(m.left(), m.top() + titleTop, tw, heightAt(*title, tw));
    title->setFrame(titleFrame);
    // Placed from the title's frame, so the title must be laid out first; a title of several lines
    // moves the switch down to its middle.
    checkbox->setFrame(QRectF(m.right() - ui::Switch::width, titleFrame.center().y() - ui::Switch::height / 2,
                              ui::Switch::width, ui::Switch::height));
    const double top = titleFrame.bottom() + subtitleGap;
    subtitle->setFrame(QRectF(m.left(), top, m.width(), std::max(0.0, m.bottom() - top)));
}
