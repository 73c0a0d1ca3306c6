/*
 * Feeds mouse, touch-screen and wheel input to the gesture recognisers as one stream of touches
 * and decides which of them may recognise. The event filter converts each window event into begin,
 * move and end calls on touches_, which is keyed by finger id. Those calls deliver to the
 * recognisers found when the finger went down, and the recognisers record what they want in
 * requested_. Once a delivery is over, resolve() grants or fails these requests until nothing
 * changes. A winner may also cancel the touch tracking of the view that responded.
 */
#include "platform/ui/GestureArena.h"

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/ScreenFit.h"
#include "platform/ui/View.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ui {

namespace {
// Each input source has its own range of ids, so they share touches_ without clashing. Contact 2
// of a touch screen becomes 1002, and handleTouch() tells screen contacts from the rest by id >=
// touchScreenBase.
constexpr int mouseFirstFinger = 0;
constexpr int mouseSecondFinger = 1;
constexpr int wheelFirstFinger = 100;
constexpr int wheelSecondFinger = 101;
constexpr int touchScreenBase = 1000;

QWidget* widgetForWindow(QWindow* window) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) return top;
    return nullptr;
}

// False for null, for the widget itself and across windows, so a recogniser without a view is
// neither above nor below another one.
bool isStrictAncestor(const QWidget* ancestor, const QWidget* descendant) {
    return ancestor && descendant && ancestor != descendant && ancestor->isAncestorOf(descendant);
}

template <class T> bool contains(const std::vector<T>& v, const T& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}
} // namespace

GestureArena& GestureArena::shared() {
    // Allocated once and not deleted, so it stays valid while other statics are destroyed. The
    // first call must come after the application object exists, because the constructor is the one
    // place that installs the event filter.
    static GestureArena* arena = new GestureArena();
    return *arena;
}

GestureArena::GestureArena() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

void GestureArena::noteResponder(View* view) {
    // The view whose tracking cancelViewTouches() stops. beginTouches() clears it at the start of
    // a sequence, so a view noted before that is forgotten.
    responder_ = view;
}

bool GestureArena::eventFilter(QObject* watched, QEvent* event) {
    // Qt passes the same input on from the window to its widgets, and an application filter sees
    // those deliveries too. Taking only the window's event counts each input once.
    if (!watched->isWindowType()) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::Wheel:
        break;
    default:
        return false;
    }
    QWidget* top = widgetForWindow(static_cast<QWindow*>(watched));
    if (!top) return false;
    // A window shown scaled down to fit its screen takes its own points.
    std::tie(top, positionScale_) = shownWindow(top);
    switch (event->type()) {
    case QEvent::Wheel:
        return handleWheel(top, static_cast<QWheelEvent*>(event));
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return handleTouch(top, static_cast<QTouchEvent*>(event));
    default:
        return handleMouse(top, static_cast<QMouseEvent*>(event));
    }
}

bool GestureArena::handleMouse(QWidget* window, QMouseEvent* event) {
    // Mouse events that Qt made from a touch screen's touches were handled
    // as touches already.
    if (event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen)
        return false;
    // Converts shown pixels to the window's own points: at a scale of 0.5, a press at 200 is point
    // 400.
    const QPointF pos = event->position() / positionScale_;
    // The second finger mirrors the pointer through the window's centre. In a 400 by 800 window, a
    // pointer at (100, 300) puts it at (300, 500), so dragging outwards spreads the two and
    // circling the centre turns them.
    auto points = [&](QPointF p) {
        std::vector<std::pair<int, QPointF>> list{{mouseFirstFinger, p}};
        if (mouseTwoFingers_ && mouseWindow_)
            list.emplace_back(mouseSecondFinger,
                              QPointF(mouseWindow_->width() - p.x(), mouseWindow_->height() - p.y()));
        return list;
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The first button pressed owns the gesture until it is released. Other buttons, and
        // presses during a wheel pinch, start no touches. The handler returns false throughout, so
        // widgets still get their mouse events.
        if (mouseButtons_ != Qt::NoButton || wheelPinchActive_) return false;
        mouseButtons_ = event->button();
        mouseTwoFingers_ = event->button() == Qt::RightButton ||
                           (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier));
        mouseWindow_ = window;
        beginTouches(window, points(pos), false);
        return false;
    case QEvent::MouseMove:
        if (mouseButtons_ == Qt::NoButton || mouseWindow_ != window) return false;
        moveTouches(points(pos));
        return false;
    case QEvent::MouseButtonRelease: {
        if (mouseButtons_ == Qt::NoButton || event->button() != mouseButtons_) return false;
        // The release position is delivered as a move first, because endTouches() takes only ids
        // and would otherwise end the touch at its previous place.
        moveTouches(points(pos));
        std::vector<int> ids{mouseFirstFinger};
        if (mouseTwoFingers_) ids.push_back(mouseSecondFinger);
        mouseButtons_ = Qt::NoButton;
        endTouches(ids, false);
        mouseTwoFingers_ = false;
        return false;
    }
    default:
        return false;
    }
}

bool GestureArena::handleTouch(QWidget* window, QTouchEvent* event) {
    if (event->type() == QEvent::TouchCancel) {
        std::vector<int> ids;
        // The ids come from the arena's own record rather than from the event, and mouse or wheel
        // fingers stay untouched.
        for (const auto& [id, active] : touches_)
            if (id >= touchScreenBase) ids.push_back(id);
        endTouches(ids, true);
        return false;
    }
    std::vector<std::pair<int, QPointF>> began, moved;
    std::vector<int> ended;
    for (const QEventPoint& point : event->points()) {
        const int id = touchScreenBase + point.id();
        switch (point.state()) {
        case QEventPoint::State::Pressed:
            began.emplace_back(id, point.position() / positionScale_);
            break;
        case QEventPoint::State::Updated:
            moved.emplace_back(id, point.position() / positionScale_);
            break;
        case QEventPoint::State::Released:
            // A lifted contact goes into both lists: its last position is delivered as a move, and
            // then it ends. New contacts are delivered before either, so fingers that overlap
            // within one event are down together.
            moved.emplace_back(id, point.position() / positionScale_);
            ended.push_back(id);
            break;
        default:
            break;
        }
    }
    if (!began.empty()) beginTouches(window, began, false);
    if (!moved.empty()) moveTouches(moved);
    if (!ended.empty()) endTouches(ended, false);
    return false;
}

bool GestureArena::handleWheel(QWidget* window, QWheelEvent* event) {
    if (!wheelPinchActive_) {
        // A wheel pinch starts only when no finger is down and an enabled pinch recogniser lies
        // under the pointer. Otherwise the event passes on, for example to scroll a view.
        if (!touches_.empty()) return false;
        QWidget* hit = window->childAt((event->position() / positionScale_).toPoint());
        if (chainFor(hit ? hit : window, true).empty()) return false;
    }
    // One notch of a common mouse wheel is 120 units, or one step. Devices that report only pixels
    // count 40 of them as a step.
    double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) steps = event->pixelDelta().y() / 40.0;
    // A purely horizontal or empty event changes nothing but is still consumed, so it does not
    // scroll the view beneath.
    if (steps == 0) return true;
    auto fingers = [this] {
        return std::vector<std::pair<int, QPointF>>{
            {wheelFirstFinger, wheelPinchCentre_ - QPointF(wheelPinchRadiusNow_, 0)},
            {wheelSecondFinger, wheelPinchCentre_ + QPointF(wheelPinchRadiusNow_, 0)}};
    };
    if (!wheelPinchActive_) {
        wheelPinchActive_ = true;
        wheelPinchCentre_ = event->position() / positionScale_;
        wheelPinchRadiusNow_ = wheelPinchRadius;
        // The fingers go down at the starting radius before the first step is applied, so
        // recognisers get a starting spread to compare the move with.
        beginTouches(window, fingers(), true);
    }
    // Steps multiply the radius, so partial steps add up exactly: two events of 60 units scale it
    // as much as one of 120, and scrolling back by the same amount restores it.
    wheelPinchRadiusNow_ *= std::pow(wheelPinchStep, steps);
    moveTouches(fingers());
    // A wheel has no release, so the pinch ends after a pause. Each event schedules a check, and
    // only the newest still matches: after generations 5, 6 and 7, the checks for 5 and 6 do
    // nothing.
    const unsigned generation = ++wheelGeneration_;
    QPointer<GestureArena> self(this);
    dispatch::mainQueue()->asyncAfter(dispatch::seconds(wheelPinchIdle), [self, generation] {
        if (self && self->wheelPinchActive_ && self->wheelGeneration_ == generation) self->endWheelPinch();
    });
    return true;
}

void GestureArena::endWheelPinch() {
    wheelPinchActive_ = false;
    endTouches({wheelFirstFinger, wheelSecondFinger}, false);
}

std::vector<GestureRecognizer*> GestureArena::chainFor(QWidget* hit, bool wheel) const {
    std::vector<GestureRecognizer*> chain;
    // Walks from the hit widget outwards, so deeper recognisers come first. It stops at the
    // window, which keeps a dialog's touches from reaching the widget that is its parent.
    for (QWidget* w = hit; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        for (GestureRecognizer* r : gestureRecognizers(w)) {
            if (!r->isEnabled() || !w->isEnabled()) continue;
            if (wheel && !qobject_cast<PinchGestureRecognizer*>(r)) continue;
            chain.push_back(r);
        }
    }
    return chain;
}

void GestureArena::addParticipant(GestureRecognizer* recognizer) {
    for (const auto& p : participants_)
        if (p == recognizer) return;
    // Appending keeps the order of joining, which resolveOnce() relies on to prefer the earlier of
    // two recognisers on one view.
    participants_.emplace_back(recognizer);
}

void GestureArena::pruneParticipants() {
    std::erase_if(participants_, [](const QPointer<GestureRecognizer>& p) { return p.isNull(); });
}

void GestureArena::beginTouches(QWidget* window, const std::vector<std::pair<int, QPointF>>& points,
                                bool wheel) {
    if (touches_.empty()) {
        // A new touch sequence: recognisers that have finished start over.
        // Those still undecided (waiting, or between the taps of a multi-tap)
        // stay in the gesture.
        pruneParticipants();
        // The predicate can dereference p without a check because pruning has just removed the
        // null entries.
        std::erase_if(participants_, [](const QPointer<GestureRecognizer>& p) {
            if (!p->isTerminal()) return false;
            p->resetForNewSequence();
            return true;
        });
        viewTouchesCancelled_ = false;
        responder_ = nullptr;
    }
    const dispatch::TimePoint now = dispatch::now();
    std::vector<GestureRecognizer*> order;
    std::map<GestureRecognizer*, Touches> delivery;
    for (const auto& [id, pos] : points) {
        QWidget* hit = window->childAt(pos.toPoint());
        if (!hit) hit = window;
        ActiveTouch active;
        active.touch.identifier = id;
        active.touch.phase = TouchPhase::began;
        active.touch.windowLocation = active.touch.previousWindowLocation = active.touch.startWindowLocation =
            pos;
        active.touch.timestamp = active.touch.startTimestamp = now;
        active.touch.window = window;
        active.touch.view = hit;
        active.wheel = wheel;
        // Recipients are fixed when the finger goes down. A finger that later slides off the view
        // keeps reporting to the same recognisers.
        for (GestureRecognizer* r : chainFor(hit, wheel)) {
            // Catches a finished recogniser that is no longer a participant and so missed the
            // reset above. With a touch already registered it is left alone, so one that failed in
            // this sequence cannot rejoin through another finger.
            if (r->isTerminal() && touches_.empty() &&
                !contains(participants_, QPointer<GestureRecognizer>(r)))
                r->resetForNewSequence();
            if (r->isTerminal() || r->requested_) continue;
            active.recipients.emplace_back(r);
            addParticipant(r);
            // The map sorts by pointer, so order keeps the sequence in which the recognisers were
            // found, deepest first for a single finger.
            if (!delivery.count(r)) order.push_back(r);
            delivery[r].push_back(active.touch);
        }
        touches_[id] = std::move(active);
    }
    // While the counter is above zero, requests and failures are only recorded. Every recogniser
    // thus gets to see the touch before resolve() picks a winner; otherwise the first one called
    // could shut out the rest.
    ++delivering_;
    for (GestureRecognizer* r : order) {
        QPointer<GestureRecognizer> guard(r);
        if (!guard || r->isTerminal() || r->requested_) continue;
        const Touches& list = delivery[r];
        for (const Touch& t : list)
            r->touches_.push_back(t);
        r->touchesBegan(list);
    }
    --delivering_;
    resolve();
}

void GestureArena::moveTouches(const std::vector<std::pair<int, QPointF>>& points) {
    const dispatch::TimePoint now = dispatch::now();
    std::vector<GestureRecognizer*> order;
    std::map<GestureRecognizer*, Touches> delivery;
    for (const auto& [id, pos] : points) {
        auto it = touches_.find(id);
        if (it == touches_.end()) continue;
        Touch& touch = it->second.touch;
        // A finger that has not moved is not reported. A release at the last known position
        // therefore causes no extra move before the end.
        if (touch.windowLocation == pos) continue;
        touch.previousWindowLocation = touch.windowLocation;
        touch.windowLocation = pos;
        touch.timestamp = now;
        touch.phase = TouchPhase::moved;
        for (const auto& r : it->second.recipients) {
            if (!r || r->isTerminal() || r->requested_) continue;
            if (!delivery.count(r)) order.push_back(r);
            delivery[r].push_back(touch);
        }
    }
    ++delivering_;
    for (GestureRecognizer* r : order) {
        QPointer<GestureRecognizer> guard(r);
        if (!guard || r->isTerminal() || r->requested_) continue;
        const Touches& list = delivery[r];
        // The recogniser's own list is brought up to date before the handler runs, so the handler
        // can combine the moved fingers with those that stayed still.
        for (const Touch& t : list)
            for (Touch& mine : r->touches_)
                if (mine.identifier == t.identifier) mine = t;
        r->touchesMoved(list);
    }
    --delivering_;
    resolve();
}

void GestureArena::endTouches(const std::vector<int>& ids, bool cancelled) {
    const dispatch::TimePoint now = dispatch::now();
    std::vector<GestureRecognizer*> order;
    std::map<GestureRecognizer*, Touches> delivery;
    for (int id : ids) {
        auto it = touches_.find(id);
        if (it == touches_.end()) continue;
        Touch& touch = it->second.touch;
        touch.phase = cancelled ? TouchPhase::cancelled : TouchPhase::ended;
        touch.timestamp = now;
        for (const auto& r : it->second.recipients) {
            // Unlike moves, ends are also collected for finished recognisers. They get no handler
            // call, but the lifted fingers must still leave their touches_.
            if (!r) continue;
            if (!delivery.count(r)) order.push_back(r);
            delivery[r].push_back(touch);
        }
    }
    ++delivering_;
    for (GestureRecognizer* r : order) {
        QPointer<GestureRecognizer> guard(r);
        if (!guard) continue;
        const Touches& list = delivery[r];
        if (!r->isTerminal() && !r->requested_) {
            for (const Touch& t : list)
                for (Touch& mine : r->touches_)
                    if (mine.identifier == t.identifier) mine = t;
            if (cancelled)
                r->touchesCancelled(list);
            else
                r->touchesEnded(list);
        }
        // The handler may have deleted the recogniser, and the cleanup below works on its members.
        if (!guard) continue;
        Touches lifted;
        std::erase_if(r->touches_, [&](const Touch& t) {
            const bool gone = std::any_of(list.begin(), list.end(),
                                          [&](const Touch& l) { return l.identifier == t.identifier; });
            if (gone) lifted.push_back(t);
            return gone;
        });
        // When the last fingers lift, they stay available in lastTouches_ after touches_ is empty;
        // two fingers lifted together are both kept. If fail() already emptied the list, lifted is
        // empty and the older value remains.
        if (r->touches_.empty() && !lifted.empty()) r->lastTouches_ = lifted;
        // A continuous recogniser still waiting to begin has nothing left to
        // begin with.
        if (r->requested_ == GestureRecognizer::State::began && r->touches_.empty()) fail(r);
    }
    --delivering_;
    // Must run before the ids are erased. A tap wins on its lift, and cancelViewTouches() does
    // nothing once touches_ is empty, so the view under the tap would keep its own touch.
    resolve();
    for (int id : ids)
        touches_.erase(id);
    if (touches_.empty()) {
        pruneParticipants();
        viewTouchesCancelled_ = false;
    }
}

void GestureArena::requestRecognition(GestureRecognizer*) {
    // The request itself is already in requested_, where resolveOnce() finds it. During a delivery
    // nothing happens here, because the delivering method resolves at its end.
    if (!delivering_) resolve();
}

void GestureArena::recognizerFailed(GestureRecognizer* recognizer) {
    fail(recognizer);
    if (!delivering_) resolve();
}

void GestureArena::recognizerDisabled(GestureRecognizer* recognizer) {
    if (!contains(participants_, QPointer<GestureRecognizer>(recognizer))) return;
    // A gesture under way is cancelled and its actions hear of it. One that is still undecided
    // fails silently, which can release recognisers waiting for it.
    if (recognizer->isInProgress()) {
        recognizer->state_ = GestureRecognizer::State::cancelled;
        ++recognizer->generation_;
        recognizer->runActions();
    } else if (!recognizer->isTerminal()) {
        fail(recognizer);
    }
    recognizer->touches_.clear();
    if (!delivering_) resolve();
}

void GestureArena::resolve() {
    // Actions run inside the loop below and may request, fail or disable recognisers. Such nested
    // calls only ask for another pass, so no pass works on state that changes through a second
    // one.
    if (resolving_) {
        resolveAgain_ = true;
        return;
    }
    resolving_ = true;
    do {
        resolveAgain_ = false;
        pruneParticipants();
        if (resolveOnce()) resolveAgain_ = true;
    } while (resolveAgain_);
    resolving_ = false;
}

bool GestureArena::resolveOnce() {
    // Makes one pass over the waiting requests and returns whether it changed anything. It works
    // on a copy, since callbacks may alter participants_.
    const std::vector<QPointer<GestureRecognizer>> snapshot = participants_;
    std::vector<GestureRecognizer*> waiting;
    for (const auto& p : snapshot)
        if (p && p->requested_) waiting.push_back(p);
    if (waiting.empty()) return false;

    std::vector<GestureRecognizer*> grantable;
    for (GestureRecognizer* r : waiting) {
        bool blocked = false;
        bool dependencyRecognized = false;
        // Take a single tap that lists a double tap here. After the first lift the double tap is
        // undecided, so the single tap stays blocked. If the double tap fails, a later pass can
        // grant the single tap; if it ends, the single tap fails.
        for (const auto& other : r->requiredToFail_) {
            // Gone, disabled or not taking part counts as failed.
            if (!other || !other->isEnabled() || !contains(snapshot, other)) continue;
            if (other->state_ == GestureRecognizer::State::failed) continue;
            if (other->isInProgress() || other->state_ == GestureRecognizer::State::ended) {
                dependencyRecognized = true;
                break;
            }
            blocked = true;
        }
        if (dependencyRecognized) {
            fail(r);
            // Starts over after one failure, because that failure may unblock others that were
            // already examined.
            return true;
        }
        if (blocked) continue;
        // A deeper view's recogniser that is still waiting goes first.
        const bool deeperWaiting = std::any_of(waiting.begin(), waiting.end(), [&](GestureRecognizer* w) {
            return w != r && isStrictAncestor(r->view(), w->view());
        });
        // This holds even while the deeper one is itself blocked, so an outer recogniser cannot
        // overtake it during the wait.
        if (deeperWaiting) continue;
        grantable.push_back(r);
    }
    if (grantable.empty()) return false;

    // Several can win in one pass when their views do not contain one another, such as two
    // siblings with a finger on each.
    std::vector<GestureRecognizer*> winners;
    for (GestureRecognizer* g : grantable) {
        const bool deeperGrantable =
            std::any_of(grantable.begin(), grantable.end(), [&](GestureRecognizer* h) {
                return h != g && isStrictAncestor(g->view(), h->view());
            });
        // Of two on one view, the one following the gesture longer wins (the
        // double tap at its second lift over a single tap that began again).
        const bool earlierOnSameView = std::any_of(
            winners.begin(), winners.end(), [&](GestureRecognizer* w) { return w->view() == g->view(); });
        if (!deeperGrantable && !earlierOnSameView) winners.push_back(g);
    }

    // The winners exclude every other recogniser still following a touch or
    // waiting to recognise.
    for (const auto& p : snapshot) {
        if (!p || contains(winners, p.data())) continue;
        // A gesture already in progress is not stopped by a later winner. A participant with
        // neither a request nor a finger also survives, and can go on with the next touch.
        if (p->isTerminal() || p->isInProgress()) continue;
        if (p->requested_ || !p->touches_.empty()) fail(p);
    }
    bool cancels = false;
    for (GestureRecognizer* w : winners)
        cancels = cancels || w->cancelsTouchesInView_;
    // Comes before the grants, so the view has given up its touch by the time a winner's actions
    // run.
    if (cancels) cancelViewTouches();
    for (GestureRecognizer* w : winners) {
        QPointer<GestureRecognizer> guard(w);
        // An earlier winner's actions may have failed this one, which empties requested_; grant()
        // reads its value and needs it set.
        if (guard && guard->requested_) grant(guard);
    }
    return true;
}

void GestureArena::grant(GestureRecognizer* recognizer) {
    // The state is set and the request cleared before the actions run, so they see the new state
    // and a later pass cannot grant the same request twice.
    recognizer->state_ = *recognizer->requested_;
    recognizer->requested_.reset();
    if (recognizer->isDiscrete()) ++recognizer->generation_;
    recognizer->runActions();
}

void GestureArena::fail(GestureRecognizer* recognizer) {
    // Failing twice has no effect. No actions run on failure; the flag set at the end makes a
    // running resolve() look again at those that were waiting for this recogniser.
    if (!recognizer || recognizer->state_ == GestureRecognizer::State::failed) return;
    recognizer->state_ = GestureRecognizer::State::failed;
    recognizer->requested_.reset();
    recognizer->touches_.clear();
    ++recognizer->generation_;
    resolveAgain_ = true;
}

void GestureArena::cancelViewTouches() {
    // Happens at most once per touch sequence, however many recognisers win during it.
    if (viewTouchesCancelled_ || touches_.empty()) return;
    viewTouchesCancelled_ = true;
    if (responder_) responder_->cancelTouchTracking();
}

} // namespace ui
