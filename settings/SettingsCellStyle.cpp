/*
 * Builds the title and subtitle labels of the settings rows and measures them, so that the rows
 * share one look. Both builders add the label to the given parent and return it without text; the
 * caller sets that, and heightAt then gives the height it needs.
 */
#include "settings/SettingsCellStyle.h"

#include "controls/QtColor.h"
#include "core/Constants.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/SystemColors.h"

#include <algorithm>

namespace SettingsCellStyle {

QColor titleColor() {
    return ui::SystemColors::white();
}

QColor subtitleColor() {
    return ui::SystemColors::lightGray();
}

QColor darkBackground() {
    return qColor(Constants::Color::darkBackground);
}

ui::Label* makeTitle(ui::View* parent, int lines) {
    auto* label = ui::make<ui::Label>(parent);
    label->setNumberOfLines(lines);
    label->setTextColor(titleColor());
    label->setFont(ui::withSmallCaps(ui::font("AvenirNext-Medium", titleFontSize)));
    parent->addSubview(label);
    return label;
}

ui::Label* makeSubtitle(ui::View* parent) {
    auto* label = ui::make<ui::Label>(parent);
    label->setNumberOfLines(0);
    label->setTextAlignment(Qt::AlignLeft);
    label->setTextColor(subtitleColor());
    label->setFont(ui::font("AvenirNext-Regular", subtitleFontSize));
    parent->addSubview(label);
    return label;
}

double heightAt(const ui::Label& label, double width) {
    if (!label.hasText()) return 0;
    // The width is kept at 1 or more, since a row not yet laid out can offer zero or a negative
    // width once its margins are taken off.
    return label.sizeThatFits(QSizeF(std::max(1.0, width), 0)).height();
}

} // namespace SettingsCellStyle
