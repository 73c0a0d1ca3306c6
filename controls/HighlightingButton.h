#pragma once
// The base of the legacy toolbar's buttons: an image view, and a highlight
// view (weak) that takes the selected colour while a finger is down and
// fades back to the normal colour in 0.5 s. The touch handling itself is the
// subclasses'. Main thread only.

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"

#include <QPointer>

class HighlightingButton : public ui::Control {
    Q_OBJECT
public:
    static constexpr double fadeDuration = 0.5;

    explicit HighlightingButton(QWidget* parent = nullptr);

    ui::ImageView* imageView() const { return imageView_; }
    ui::View* highlightView() const { return highlightView_; }
    void setHighlightView(ui::View* view) { highlightView_ = view; }
    QColor normalColor() const { return normalColor_; }
    void setNormalColor(const QColor& color) { normalColor_ = color; }
    QColor selectedColor() const { return selectedColor_; }
    void setSelectedColor(const QColor& color) { selectedColor_ = color; }

protected:
    void didConstruct() override;
    void highlight();
    void fadeBack();

private:
    ui::ImageView* imageView_;
    QPointer<ui::View> highlightView_;
    QColor normalColor_;
    QColor selectedColor_;
};
