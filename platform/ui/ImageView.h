#pragma once
// Shows an image in its bounds by the content mode (scale to fill by
// default); template images take the view's tint colour.
// Takes no touches unless user interaction is turned on.

#include "platform/ui/View.h"

namespace ui {

class ImageView : public View {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    const Image& image() const { return image_; }
    void setImage(const Image& image);

    QSizeF intrinsicContentSize() const override;

protected:
    void draw(QPainter& painter, const QRectF& bounds) override;

private:
    Image image_;
};

} // namespace ui
