/*
 * Builds the row with an editable field between a title and a subtitle, and stacks the three from
 * the top margin down. The cell attaches no action to the field, so whoever creates the row must
 * connect its changes.
 */
#include "settings/SettingsTextEditCell.h"

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/SystemColors.h"
#include "platform/ui/TextField.h"
#include "settings/SettingsCellStyle.h"

#include <algorithm>

using namespace SettingsCellStyle;

SettingsTextEditCell::SettingsTextEditCell(std::string reuseIdentifier, QWidget* parent)
    : ui::TableViewCell(std::move(reuseIdentifier), parent), cellTitleTextColor(titleColor()),
      cellSubTitleTextColor(subtitleColor()) {
    // The limit of one line is what lets the height and the layout use a plain line height for the
    // title instead of measuring wrapped text.
    title = makeTitle(contentView(), 1);
    textEdit = ui::make<ui::TextField>(contentView());
    textEdit->setFieldBackgroundColor(ui::SystemColors::darkGray());
    textEdit->setMinimumFontSize(fieldMinimumFontSize);
    textEdit->setFont(ui::font("AvenirNext-Regular", fieldFontSize));
    contentView()->addSubview(textEdit);
    subtitle = makeSubtitle(contentView());
}

double SettingsTextEditCell::heightForWidth(double width) const {
    const double m = contentWidth(width) - layoutMargins().left() - layoutMargins().right();
    // Adds up the same pieces, in the same order, as layoutSubviews() stacks them. Only the
    // subtitle's share depends on the width, so a new gap or element has to go into both methods.
    return layoutMargins().top() + titleTop + ui::lineHeight(title->font()) + controlGap +
           ui::TextField::height + subtitleGap + heightAt(*subtitle, m) + layoutMargins().bottom();
}

void SettingsTextEditCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const QRectF m = layoutMarginsRect();
    const QRectF titleFrame(m.left(), m.top() + titleTop, std::max(0.0, m.width() - titleTrailingInset),
                            ui::lineHeight(title->font()));
    title->setFrame(titleFrame);
    const QRectF fieldFrame(m.left(), titleFrame.bottom() + controlGap, m.width(), ui::TextField::height);
    textEdit->setFrame(fieldFrame);
    const double top = fieldFrame.bottom() + subtitleGap;
    // The subtitle gets the height left over, which is its measured height when the row is as tall
    // as heightForWidth() asked. The clamp avoids a negative height in a shorter row.
    subtitle->setFrame(QRectF(m.left(), top, m.width(), std::max(0.0, m.bottom() - top)));
}
