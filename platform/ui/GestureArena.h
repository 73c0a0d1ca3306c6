#pragma once
// Turns the windows' mouse, touch and wheel events into touches, hands them
// to the gesture recognisers under them and settles which recogniser wins
// (the rules are listed in GestureRecognizer.h). It watches the events as
// they reach a top-level window, before the widgets get them.
//
// The mouse stands in for one finger. Two fingers:
//  - the right button, or the left button with Ctrl held, puts down two
//    fingers: one under the pointer and one at the point mirrored through
//    the window's centre; they move together (a two-finger tap or pan);
//  - the wheel pinches: each notch moves two fingers 50 points either side
//    of the pointer 10 % apart or together; the fingers lift 0.3 s after the
//    last notch. Only pinch recognisers take part in a wheel pinch.
// Real touch screens deliver every finger as it is.

#include "platform/ui/Touch.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <vector>

class QMouseEvent;
class QTouchEvent;
class QWheelEvent;

namespace ui {

class GestureRecognizer;
class View;

class GestureArena : public QObject {
    Q_OBJECT
public:
    /// The arena of the application (installed on first use).
    static GestureArena& shared();

    /// True when a recogniser has cancelled the current touch sequence for
    /// the views: they ignore its remaining events.
    bool viewTouchesCancelled() const { return viewTouchesCancelled_; }
    /// The view that handles the touch sequence's first finger (it got the
    /// press).
    void noteResponder(View* view);

    /// Number of fingers down.
    int touchCount() const { return static_cast<int>(touches_.size()); }

    static constexpr double wheelPinchRadius = 50;
    static constexpr double wheelPinchStep = 1.1;
    static constexpr double wheelPinchIdle = 0.3;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class GestureRecognizer;

    GestureArena();

    struct ActiveTouch {
        Touch touch;
        std::vector<QPointer<GestureRecognizer>> recipients;
        bool wheel = false;
    };

    // Event positions over this are the window's points (below 1 while the
    // window is shown scaled down).
    double positionScale_ = 1;

    bool handleMouse(QWidget* window, QMouseEvent* event);
    bool handleTouch(QWidget* window, QTouchEvent* event);
    bool handleWheel(QWidget* window, QWheelEvent* event);

    void beginTouches(QWidget* window, const std::vector<std::pair<int, QPointF>>& points, bool wheel);
    void moveTouches(const std::vector<std::pair<int, QPointF>>& points);
    void endTouches(const std::vector<int>& ids, bool cancelled);
    void endWheelPinch();

    std::vector<GestureRecognizer*> chainFor(QWidget* hit, bool wheel) const;
    void addParticipant(GestureRecognizer* recognizer);

    // Called by recognisers.
    void requestRecognition(GestureRecognizer* recognizer);
    void recognizerFailed(GestureRecognizer* recognizer);
    void recognizerDisabled(GestureRecognizer* recognizer);

    void resolve();
    bool resolveOnce();
    void grant(GestureRecognizer* recognizer);
    void fail(GestureRecognizer* recognizer);
    void cancelViewTouches();
    void pruneParticipants();

    std::map<int, ActiveTouch> touches_;
    std::vector<QPointer<GestureRecognizer>> participants_;
    QPointer<View> responder_;
    bool viewTouchesCancelled_ = false;
    int delivering_ = 0;
    bool resolving_ = false;
    bool resolveAgain_ = false;

    // Mouse sequence.
    Qt::MouseButtons mouseButtons_;
    bool mouseTwoFingers_ = false;
    QPointer<QWidget> mouseWindow_;
    // Wheel pinch.
    bool wheelPinchActive_ = false;
    double wheelPinchRadiusNow_ = wheelPinchRadius;
    QPointF wheelPinchCentre_;
    unsigned wheelGeneration_ = 0;
};

} // namespace ui
