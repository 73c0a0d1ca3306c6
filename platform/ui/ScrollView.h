#pragma once
// A view that shows one zoomable content view (a scroll view with
// zooming): the zoom view keeps its own size in points (`zoomViewSize`) and
// is drawn at that size times the zoom scale, between the minimum and the
// maximum scale. A pinch zooms about its centre (the wheel pinches, see
// GestureArena.h), and a drag pans while the zoomed content is larger than
// the view (otherwise the drag belongs to the views around it, such as a
// pager). Main thread only.

#include "platform/ui/View.h"

#include <functional>

namespace ui {

class PanGestureRecognizer;
class PinchGestureRecognizer;
class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidScroll(ScrollView&) {}
};

class ScrollView : public View {
    Q_OBJECT
public:
    explicit ScrollView(QWidget* parent = nullptr);
    ~ScrollView() override;

    /// Not owned.
    void setDelegate(ScrollViewDelegate* delegate) { delegate_ = delegate; }

    /// The view that zooms; becomes a subview.
    View* zoomView() const { return zoomView_; }
    void setZoomView(View* view);
    /// The zoom view's size at scale 1.
    QSizeF zoomViewSize() const { return zoomViewSize_; }
    void setZoomViewSize(QSizeF size);
    /// The zoom view's frame in content coordinates (origin, scaled size).
    QRectF zoomViewFrame() const;
    /// Where the zoom view's top-left corner sits in content coordinates.
    void setZoomViewOrigin(QPointF origin);

    /// The zoom view's scaled size.
    QSizeF contentSize() const;
    QPointF contentOffset() const { return offset_; }
    void setContentOffset(QPointF offset);

    double zoomScale() const { return scale_; }
    /// Clamped to the limits; keeps the view's centre on the same content.
    void setZoomScale(double scale, bool animated = false);
    double minimumZoomScale() const { return minimum_; }
    double maximumZoomScale() const { return maximum_; }
    void setMinimumZoomScale(double scale);
    void setMaximumZoomScale(double scale);
    /// Zooms so that `rect` (in the zoom view's own coordinates) fills the view
    /// as far as the limits allow, centred on it.
    void zoomToRect(const QRectF& rect, bool animated);

    bool showsScrollIndicators() const { return indicators_; }
    void setShowsScrollIndicators(bool shows) { indicators_ = shows; }

    PinchGestureRecognizer* pinchGestureRecognizer() const { return pinch_; }
    PanGestureRecognizer* panGestureRecognizer() const { return pan_; }

    void layoutSubviews() override;

private:
    /// How long an animated zoom takes.
    static constexpr double kZoomAnimationDuration = 0.3;

    void zoomAbout(double scale, QPointF viewPoint);
    /// Runs a change of the zoom view's place, animated or at once.
    void placeAnimated(bool animated, const std::function<void()>& change);
    QPointF clampedOffset(QPointF offset) const;
    void placeZoomView();
    void updatePanning();

    ScrollViewDelegate* delegate_ = nullptr;
    View* zoomView_ = nullptr;
    QSizeF zoomViewSize_;
    QPointF zoomOrigin_;
    QPointF offset_;
    double scale_ = 1;
    double minimum_ = 1;
    double maximum_ = 1;
    bool indicators_ = true;
    PinchGestureRecognizer* pinch_ = nullptr;
    PanGestureRecognizer* pan_ = nullptr;
    double pinchStartScale_ = 1;
    QPointF panStartOffset_;
};

} // namespace ui
