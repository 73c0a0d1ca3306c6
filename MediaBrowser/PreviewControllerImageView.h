#pragma once
// One photo on its page: fitted to the page, centred while it is smaller,
// pinch or Ctrl-wheel to zoom, double tap to zoom in at the tapped spot or
// back out. The zoomed view keeps the photo's pixel size whatever size the
// image was decoded at, so the zoom limits follow the photo, not the decode.
// Main thread only.

#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <functional>

class PreviewControllerImageView : public ui::ScrollView, public ui::ScrollViewDelegate {
    Q_OBJECT
public:
    explicit PreviewControllerImageView(QWidget* parent = nullptr);

    ui::ImageView* zoomView() const { return zoomView_; }
    /// Created on first use: two taps on the photo.
    ui::TapGestureRecognizer* zoomingTap();

    /// Shows the image fitted to the page; `photoSize` is the photo's pixel
    /// size (empty: the image's own size).
    virtual void display(const ui::Image& image, QSizeF photoSize = {});
    /// Swaps in a sharper decode of the same photo, keeping zoom and position.
    void replaceImage(const ui::Image& image);
    virtual void setZoomScales();
    virtual void centerZoomView();
    virtual void zoomToPoint(QPointF point, bool animated);

    /// The zoom limits for a view of `bounds` showing a photo of `photo`.
    struct Scales {
        double minimum;
        double maximum;
    };
    static Scales zoomScales(QSizeF bounds, QSizeF photo);

    /// Hears every zoom change (the controller decodes sharper when needed).
    std::function<void(PreviewControllerImageView&)> onZoom;

    void layoutSubviews() override;
    void scrollViewDidZoom(ui::ScrollView&) override;

private:
    void handleZoomingTap(ui::GestureRecognizer& tap);

    ui::ImageView* zoomView_;
    ui::TapGestureRecognizer* zoomingTap_ = nullptr;
};
