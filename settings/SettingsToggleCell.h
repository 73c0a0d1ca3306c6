#pragma once
// The switch row: a title that wraps 10 points clear of the switch, the
// switch at the trailing margin on the title's centre line, and a subtitle
// across the margins below. Main thread only.

#include "platform/ui/TableViewCell.h"

#include <QColor>

namespace ui {
class Label;
class Switch;
} // namespace ui

class SettingsToggleCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static constexpr double switchGap = 10;

    explicit SettingsToggleCell(std::string reuseIdentifier = {}, QWidget* parent = nullptr);

    QColor cellTitleTextColor;
    QColor cellSubTitleTextColor;
    QColor switchTintOnColor;
    ui::Label* title = nullptr;
    ui::Label* subtitle = nullptr;
    ui::Switch* checkbox = nullptr;

    double heightForWidth(double width) const override;
    void layoutSubviews() override;

private:
    double titleWidth(double marginsWidth) const;
};
