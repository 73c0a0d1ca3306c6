#pragma once
// The segmented-selector row: a title with a value label at the trailing
// margin, the selector across the margins below, a subtitle under it. The
// cell's own value-changed action (added first) shows the chosen segment's
// text of `values` in the value label. Main thread only.

#include "platform/ui/TableViewCell.h"

#include <QColor>
#include <QString>

#include <vector>

namespace ui {
class Label;
class SegmentedControl;
} // namespace ui

class SettingsSelectorCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static constexpr double valueGap = 10;
    static constexpr double valueFontSize = 14;

    explicit SettingsSelectorCell(std::string reuseIdentifier = {}, QWidget* parent = nullptr);

    QColor cellTitleTextColor;
    QColor cellSubTitleTextColor;
    ui::Label* title = nullptr;
    ui::Label* value = nullptr;
    ui::Label* subtitle = nullptr;
    ui::SegmentedControl* selector = nullptr;
    std::vector<QString> values;

    void onValueChanged(ui::SegmentedControl& sender);
    virtual void updateValueLabel(ui::SegmentedControl& sender);

    double heightForWidth(double width) const override;
    void layoutSubviews() override;

private:
    double valueWidth() const;
};
