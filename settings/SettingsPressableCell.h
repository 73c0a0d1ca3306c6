#pragma once
// What the two pressable rows share: a title and subtitle, and a plain
// button over the row whose first action is the press flash (grey at once,
// back to the dark background over 0.5 s, restarted by every press). The
// two rows differ only in how far their texts and button reach. Main thread
// only.

#include "platform/ui/TableViewCell.h"

#include <QColor>

namespace ui {
class Button;
class Control;
class Label;
} // namespace ui

class SettingsPressableCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static constexpr double flashDuration = 0.5;

    QColor cellBackgroundColor;
    QColor cellTitleTextColor;
    QColor cellSubTitleTextColor;
    QColor highlightedColorOn;
    ui::Label* title = nullptr;
    ui::Label* subtitle = nullptr;
    ui::Button* button = nullptr;

    void onButtonPressed(ui::Control& sender);

    double heightForWidth(double width) const override;
    void layoutSubviews() override;

protected:
    struct Insets {
        double titleTrailing;    // inside the trailing margin
        double subtitleTrailing; // inside the trailing margin
        bool buttonToContentEdge;
    };
    SettingsPressableCell(std::string reuseIdentifier, QWidget* parent, Insets insets);

private:
    Insets insets_;
};
