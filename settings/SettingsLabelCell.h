#pragma once
// The centred one-line row (the version line), transparent over the table.
// Main thread only.

#include "platform/ui/TableViewCell.h"

#include <QColor>

namespace ui {
class Label;
}

class SettingsLabelCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static constexpr double verticalInset = 10;
    static constexpr double fontSize = 15;

    explicit SettingsLabelCell(std::string reuseIdentifier = {}, QWidget* parent = nullptr);

    QColor cellTitleTextColor;
    ui::Label* title = nullptr;

    double heightForWidth(double width) const override;
    void layoutSubviews() override;
};
