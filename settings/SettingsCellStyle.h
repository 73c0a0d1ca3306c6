#pragma once
// What the settings rows share: the colours and fonts of titles and
// subtitles, and the heights the rows are laid out with. Main thread only.

#include <QColor>

namespace ui {
class Label;
class View;
} // namespace ui

namespace SettingsCellStyle {

inline constexpr double titleTop = 10;    // below the top margin
inline constexpr double subtitleGap = 15; // above a subtitle
inline constexpr double controlGap = 10;  // between a title and what follows it
inline constexpr double titleFontSize = 16;
inline constexpr double subtitleFontSize = 13;

QColor titleColor();
QColor subtitleColor();
QColor darkBackground();

/// A title label: white, "AvenirNext-Medium" 16 in small capitals; `lines`
/// 0 wraps words.
ui::Label* makeTitle(ui::View* parent, int lines = 0);
/// A subtitle label: light grey, "AvenirNext-Regular" 13, wrapped, left aligned.
ui::Label* makeSubtitle(ui::View* parent);
/// The label's height at `width`; 0 without text.
double heightAt(const ui::Label& label, double width);

} // namespace SettingsCellStyle
