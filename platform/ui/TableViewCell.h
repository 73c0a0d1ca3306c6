#pragma once
// A row of a table view: a content view inside the cell (narrowed by the
// accessory), layout margins that subclasses lay their views out against,
// an optional disclosure indicator and a separator line under the row. A
// plain cell shows its text label. Cells are dark by default (the table is
// black). Subclasses override layoutSubviews (calling this one first) and
// heightForWidth for automatic row heights. Main thread only.

#include "platform/ui/View.h"

#include <QMarginsF>

#include <string>

namespace ui {

class Label;

enum class TableViewCellAccessoryType { none, disclosureIndicator };

class TableViewCell : public View {
    Q_OBJECT
public:
    static constexpr double defaultRowHeight = 44;
    static constexpr double accessoryWidth = 34;
    static constexpr double separatorInset = 16;
    /// The default cell background of the dark look.
    static QColor darkCellBackground() { return QColor::fromRgbF(0.11f, 0.11f, 0.12f); }

    explicit TableViewCell(std::string reuseIdentifier = {}, QWidget* parent = nullptr);

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    View* contentView() const { return content_; }
    /// The plain cell's label, made on first use.
    Label* textLabel();

    QMarginsF layoutMargins() const { return margins_; }
    void setLayoutMargins(QMarginsF margins);
    /// The content view's bounds less the layout margins.
    QRectF layoutMarginsRect() const;

    TableViewCellAccessoryType accessoryType() const { return accessory_; }
    void setAccessoryType(TableViewCellAccessoryType type);

    void setSeparatorVisible(bool visible);
    bool isSeparatorVisible() const { return separator_; }

    /// The row's height at `width` when the table sizes rows itself.
    virtual double heightForWidth(double width) const;
    /// The content view's width in a cell `width` wide.
    double contentWidth(double width) const;

    void layoutSubviews() override;

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    std::string reuseIdentifier_;
    View* content_ = nullptr;
    Label* textLabel_ = nullptr;
    QMarginsF margins_{16, 8, 16, 8};
    TableViewCellAccessoryType accessory_ = TableViewCellAccessoryType::none;
    bool separator_ = false;
};

} // namespace ui
