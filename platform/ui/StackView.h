#pragma once
// Lays its arranged subviews out in a row or a column. Hidden views drop
// out. Distributions: fill (intrinsic sizes; the first view without an
// intrinsic size, else the last view, takes up the rest), fillEqually,
// fillProportionally (by intrinsic size), equalSpacing and equalCentering
// (intrinsic sizes, the free space shared out between them). Alignment
// places the views across the axis.

#include "platform/ui/View.h"

#include <QPointer>

#include <vector>

namespace ui {

class StackView : public View {
    Q_OBJECT
public:
    enum class Axis { horizontal, vertical };
    enum class Distribution { fill, fillEqually, fillProportionally, equalSpacing, equalCentering };
    enum class Alignment { fill, leading, center, trailing };

    explicit StackView(QWidget* parent = nullptr);

    Axis axis() const { return axis_; }
    void setAxis(Axis axis);
    Distribution distribution() const { return distribution_; }
    void setDistribution(Distribution distribution);
    Alignment alignment() const { return alignment_; }
    void setAlignment(Alignment alignment);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);

    void addArrangedSubview(QWidget* view);
    void insertArrangedSubview(QWidget* view, int index);
    /// Stops arranging `view`; it stays a subview.
    void removeArrangedSubview(QWidget* view);
    std::vector<QWidget*> arrangedSubviews() const;

    void layoutSubviews() override;
    QSizeF intrinsicContentSize() const override;
    QSizeF sizeThatFits(QSizeF size) const override;

protected:
    void subviewIntrinsicContentSizeDidChange(View* subview) override;

private:
    std::vector<QWidget*> visibleViews() const;

    Axis axis_ = Axis::horizontal;
    Distribution distribution_ = Distribution::fill;
    Alignment alignment_ = Alignment::fill;
    double spacing_ = 0;
    std::vector<QPointer<QWidget>> arranged_;
};

/// The size a widget would like within `limit` (a View's sizeThatFits, a
/// plain widget's size hint).
QSizeF fittingSize(const QWidget* widget, QSizeF limit);
/// Places a widget (a View by its frame).
void placeWidget(QWidget* widget, const QRectF& frame);

} // namespace ui
