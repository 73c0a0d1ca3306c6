#pragma once
// An on/off switch: a rounded track with a round thumb, the track filled
// with the on tint while on. A tap flips it and sends value-changed; setOn
// from code sends nothing. Main thread only.

#include "platform/ui/Control.h"

#include <QColor>

namespace ui {

class Switch : public Control {
    Q_OBJECT
public:
    static constexpr double width = 51;
    static constexpr double height = 31;

    explicit Switch(QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);

    QColor onTintColor() const { return onTint_; }
    void setOnTintColor(const QColor& color);

    QSizeF intrinsicContentSize() const override { return QSizeF(width, height); }
    void touchesEnded(const Touches& touches) override;

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    bool on_ = false;
    QColor onTint_{52, 199, 89};
};

} // namespace ui
