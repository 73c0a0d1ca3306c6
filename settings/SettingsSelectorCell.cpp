/*
 * Implements the row that pairs a segmented selector with a label naming the current choice. A
 * change of segment runs through onValueChanged() to updateValueLabel(), which looks up the text
 * in `values` and asks for a new layout. The label's width then decides how much room the title
 * has, in measuring and layout alike.
 */
#include "settings/SettingsSelectorCell.h"

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "settings/SettingsCellStyle.h"

#include <algorithm>

using namespace SettingsCellStyle;

SettingsSelectorCell::SettingsSelectorCell(std::string reuseIdentifier, QWidget* parent)
    : ui::TableViewCell(std::move(reuseIdentifier), parent), cellTitleTextColor(titleColor()),
      cellSubTitleTextColor(subtitleColor()) {
    title = makeTitle(contentView());
    value = ui::make<ui::Label>(contentView());
    value->setNumberOfLines(1);
    value->setTextColor(cellSubTitleTextColor);
    value->setFont(ui::font("AvenirNext-Medium", valueFontSize));
    contentView()->addSubview(value);
    subtitle = makeSubtitle(contentView());
    selector = ui::make<ui::SegmentedControl>(contentView());
    contentView()->addSubview(selector);
    // The action is attached to the selector alone, so the sender is a SegmentedControl and the
    // static_cast holds.
    selector->addAction(ui::ControlEvent::valueChanged, [this](ui::Control& sender) {
        onValueChanged(static_cast<ui::SegmentedControl&>(sender));
    });
}

void SettingsSelectorCell::onValueChanged(ui::SegmentedControl& sender) {
    updateValueLabel(sender);
}

void SettingsSelectorCell::updateValueLabel(ui::SegmentedControl& sender) {
    // An empty `values` or a hidden label means the row shows no value text, so there is nothing
    // to update.
    if (values.empty() || value->isHidden()) return;
    const int index = sender.selectedSegmentIndex();
    // Skips a negative index, as when no segment is selected, and an index past the end when there
    // are fewer texts than segments. The old text then stays.
    if (index < 0 || index >= static_cast<int>(values.size())) return;
    value->setText(values[static_cast<std::size_t>(index)]);
    // The new text may be wider or narrower, which moves the label's left edge and changes the
    // title's width.
    setNeedsLayout();
}

double SettingsSelectorCell::valueWidth() const {
    // A hidden label takes no width, but callers still subtract valueGap: with margins 300 points
    // apart the title gets 290, against 230 beside a value 60 wide.
    return value->isHidden() ? 0 : value->intrinsicContentSize().width();
}

double SettingsSelectorCell::heightForWidth(double width) const {
    const double m = contentWidth(width) - layoutMargins().left() - layoutMargins().right();
    return layoutMargins().top() + titleTop + heightAt(*title, m - valueWidth() - valueGap) + controlGap +
           ui::SegmentedControl::height + subtitleGap + heightAt(*subtitle, m) + layoutMargins().bottom();
}

void SettingsSelectorCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const QRectF m = layoutMarginsRect();
    const double vw = valueWidth();
    const double tw = std::max(0.0, m.width() - vw - valueGap);
    const QRectF titleFrame(m.left(), m.top() + titleTop, tw, heightAt(*title, tw));
    title->setFrame(titleFrame);
    const double vh = ui::lineHeight(value->font());
    // Centred on the whole title, not its first line: a title from 10 to 50 has its centre at 30,
    // so a value 20 high runs from 20 to 40.
    value->setFrame(QRectF(m.right() - vw, titleFrame.center().y() - vh / 2, vw, vh));
    const QRectF selectorFrame(m.left(), titleFrame.bottom() + controlGap, m.width(),
                               ui::SegmentedControl::height);
    selector->setFrame(selectorFrame);
    const double top = selectorFrame.bottom() + subtitleGap;
    subtitle->setFrame(QRectF(m.left(), top, m.width(), std::max(0.0, m.bottom() - top)));
}
