#pragma once
// The transparent view over the viewfinder that turns touches into points
// for the owner: tap, two-finger tap, pinch, pan, long press and double tap.
// Points are clamped into activeRect (the image area of the viewfinder; the
// zero rectangle until the owner sets it), except the long press's. No
// recogniser waits for another: a double tap reports a single tap on its
// first lift, then the double tap. Main thread only.
//
// Create it with ui::make<GestureRecognizerView>().

#include "controls/GestureRecognizerViewDelegate.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <utility>

class GestureRecognizerView : public ui::View {
    Q_OBJECT
public:
    explicit GestureRecognizerView(QWidget* parent = nullptr);

    std::weak_ptr<GestureRecognizerViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<GestureRecognizerViewDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    QRectF activeRect() const { return activeRect_; }
    void setActiveRect(const QRectF& rect) { activeRect_ = rect; }
    /// The point moved into activeRect.
    QPointF clamped(QPointF point) const;

    ui::TapGestureRecognizer* singleTapGestureRecognizer() const { return singleTap_; }
    ui::TapGestureRecognizer* singleTwoTouchTapGestureRecognizer() const { return twoTouchTap_; }
    ui::TapGestureRecognizer* doubleTapGestureRecognizer() const { return doubleTap_; }
    ui::PinchGestureRecognizer* pinchGestureRecognizer() const { return pinch_; }
    ui::PanGestureRecognizer* panGestureRecognizer() const { return pan_; }
    ui::LongPressGestureRecognizer* longPressRecognizer() const { return longPress_; }

protected:
    void didConstruct() override { setupGestures(); }
    virtual void setupGestures();
    virtual void handleSingleTapGesture(ui::GestureRecognizer& recognizer);
    virtual void handleTwoTouchTapGesture(ui::GestureRecognizer& recognizer);
    virtual void handlePinchGesture(ui::GestureRecognizer& recognizer);
    virtual void handlePanGesture(ui::GestureRecognizer& recognizer);
    virtual void handleDoubleTapGesture(ui::GestureRecognizer& recognizer);
    virtual void handleLongPressGesture(ui::GestureRecognizer& recognizer);

private:
    /// The first two touches, clamped; none with fewer than two touches.
    std::optional<std::pair<QPointF, QPointF>> twoPoints(ui::GestureRecognizer& recognizer) const;

    ui::TapGestureRecognizer* singleTap_ = nullptr;
    ui::TapGestureRecognizer* twoTouchTap_ = nullptr;
    ui::TapGestureRecognizer* doubleTap_ = nullptr;
    ui::PinchGestureRecognizer* pinch_ = nullptr;
    ui::PanGestureRecognizer* pan_ = nullptr;
    ui::LongPressGestureRecognizer* longPress_ = nullptr;
    std::weak_ptr<GestureRecognizerViewDelegate> delegate_;
    QRectF activeRect_;
};
