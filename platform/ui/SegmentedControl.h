#pragma once
// A row of equal segments with one selected, drawn as a rounded bar whose
// selected segment is lifted. A tap on another segment selects it and sends
// value-changed; selecting from code sends nothing. Main thread only.

#include "platform/ui/Control.h"

#include <QFont>
#include <QString>

#include <vector>

namespace ui {

class SegmentedControl : public Control {
    Q_OBJECT
public:
    static constexpr int noSegment = -1;
    static constexpr double height = 32;

    explicit SegmentedControl(QWidget* parent = nullptr);

    int numberOfSegments() const { return static_cast<int>(titles_.size()); }
    /// `index` is clamped into 0...numberOfSegments.
    void insertSegment(const QString& title, int index, bool animated = false);
    QString titleForSegment(int index) const;

    int selectedSegmentIndex() const { return selected_; }
    /// Out of range deselects.
    void setSelectedSegmentIndex(int index);

    /// The segment under `point` (own coordinates), or noSegment.
    int segmentAt(QPointF point) const;
    QRectF segmentRect(int index) const;

    QSizeF intrinsicContentSize() const override;
    void touchesEnded(const Touches& touches) override;

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    std::vector<QString> titles_;
    int selected_ = noSegment;
    QFont font_;
};

} // namespace ui
