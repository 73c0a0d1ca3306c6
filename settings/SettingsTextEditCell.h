#pragma once
// The text-field row: a one-line title ending 10 points inside the trailing
// margin, the field across the margins below, a subtitle under it. Main
// thread only.

#include "platform/ui/TableViewCell.h"

#include <QColor>

namespace ui {
class Label;
class TextField;
} // namespace ui

class SettingsTextEditCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static constexpr double titleTrailingInset = 10;
    static constexpr double fieldFontSize = 14;
    static constexpr double fieldMinimumFontSize = 17;

    explicit SettingsTextEditCell(std::string reuseIdentifier = {}, QWidget* parent = nullptr);

    QColor cellTitleTextColor;
    QColor cellSubTitleTextColor;
    ui::Label* title = nullptr;
    ui::TextField* textEdit = nullptr;
    ui::Label* subtitle = nullptr;

    double heightForWidth(double width) const override;
    void layoutSubviews() override;
};
