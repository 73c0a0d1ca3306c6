/*
 * Implements the row that flashes when pressed, with its texts and a button laid over them. The
 * constructor hooks the flash to the button, and the insets handed in by the subclass steer both
 * measuring and layout. Those two must use the same text widths, or wrapped lines would not fit
 * the row's height.
 */
#include "settings/SettingsPressableCell.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "settings/SettingsCellStyle.h"

#include <algorithm>

using namespace SettingsCellStyle;

SettingsPressableCell::SettingsPressableCell(std::string reuseIdentifier, QWidget* parent, Insets insets)
    : ui::TableViewCell(std::move(reuseIdentifier), parent), cellBackgroundColor(darkBackground()),
      cellTitleTextColor(titleColor()), cellSubTitleTextColor(subtitleColor()),
      highlightedColorOn(QColor::fromRgbF(0.3f, 0.3f, 0.3f)), insets_(insets) {
    title = makeTitle(contentView());
    subtitle = makeSubtitle(contentView());
    button = ui::make<ui::Button>(contentView());
    contentView()->addSubview(button);
    // Registered in the constructor, so the flash comes before any action that a user of the cell
    // adds to the button later.
    button->addAction(ui::ControlEvent::touchUpInside,
                      [this](ui::Control& sender) { onButtonPressed(sender); });
}

void SettingsPressableCell::onButtonPressed(ui::Control&) {
    // The highlight is set outside the animation, so it shows at once and only the return to the
    // background fades. Both colours are read at each press, so changing the fields affects the
    // next flash.
    contentView()->setBackgroundColor(highlightedColorOn);
    ui::animate(flashDuration, [this] { contentView()->setBackgroundColor(cellBackgroundColor); });
}

double SettingsPressableCell::heightForWidth(double width) const {
    const double m = contentWidth(width) - layoutMargins().left() - layoutMargins().right();
    return layoutMargins().top() + titleTop + heightAt(*title, m - insets_.titleTrailing) + subtitleGap +
           heightAt(*subtitle, m - insets_.subtitleTrailing) + layoutMargins().bottom();
}

void SettingsPressableCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const QRectF m = layoutMarginsRect();
    const double tw = std::max(0.0, m.width() - insets_.titleTrailing);
    const QRectF titleFrame(m.left(), m.top() + titleTop, tw, heightAt(*title, tw));
    // With margins 300 points apart and insets of 80 and 10, the title gets 220 points and the
    // subtitle 290. The subtitle takes whatever height is left below the title, never less than
    // zero.
    title->setFrame(titleFrame);
    const double top = titleFrame.bottom() + subtitleGap;
    subtitle->setFrame(QRectF(m.left(), top, std::max(0.0, m.width() - insets_.subtitleTrailing),
                              std::max(0.0, m.bottom() - top)));
    // QRectF's right() is left plus width, without the off-by-one of the integer QRect, so the
    // subtraction below gives the exact width.
    const double right = insets_.buttonToContentEdge ? contentView()->bounds().right() : m.right();
    button->setFrame(QRectF(m.left(), m.top(), right - m.left(), m.height()));
}
