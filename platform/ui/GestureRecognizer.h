#pragma once
// Gesture recognisers over the window's mouse, touch and wheel events.
//
// A recogniser belongs to the view it was added to (View::addGestureRecognizer
// or ui::addGestureRecognizer for any QWidget) and sees every touch that
// begins on that view or on a view inside it. The rules, decided once for
// the whole interface (GestureArena carries them out):
//  - Touches go to the recognisers of the touched view first, then to those
//    of its containers, before the views' own touch handlers see them.
//  - Recognisers are exclusive: when one recognises (a discrete one such as a
//    tap) or begins (a continuous one such as a pan), every other recogniser
//    still following a touch, or waiting to be allowed to recognise, fails.
//  - requireToFail(other): this recogniser recognises only once `other` has
//    failed, and fails when `other` recognises. A disabled recogniser, or one
//    whose view is not under the touch, counts as failed.
//  - A recogniser on a deeper view wins over one on its container: a
//    container's recogniser that would recognise waits while one on a view
//    inside it is waiting, and fails when that one recognises (a dialog's
//    button beats the dialog panel's catch-all tap).
//  - Of recognisers on one view that may recognise at once, the one that has
//    followed the gesture longest wins and the others fail: with a single
//    and a double tap and no requirement, a double tap reports the single tap
//    at the first lift and the double tap alone at the second.
//  - A recogniser on a disabled widget (QWidget::isEnabled) takes no part.
//  - cancelsTouchesInView (default true): once the recogniser recognises or
//    begins, the touched view gets touchesCancelled and no further touch
//    events of that sequence.
//  - Terminal recognisers (ended, cancelled, failed) return to possible when
//    the next touch sequence begins.
// Timers (the long press's duration, the gap between taps) run on the
// dispatch main queue, so tests step them on the manual scheduler's clock.

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Touch.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace ui {

class GestureArena;

class GestureRecognizer : public QObject {
    Q_OBJECT
public:
    enum class State { possible, began, changed, ended, cancelled, failed };
    static constexpr State recognized = State::ended;

    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Action action = {});
    ~GestureRecognizer() override;

    /// Actions run for every state a continuous recogniser reports (began,
    /// changed, ended, cancelled) and once when a discrete one recognises.
    void addTarget(Action action);
    void removeAllTargets();

    State state() const { return state_; }
    /// The view the recogniser was added to.
    QWidget* view() const;

    bool isEnabled() const { return enabled_; }
    /// Disabling a recogniser cancels it when it has begun, else fails it.
    void setEnabled(bool enabled);

    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }

    void requireToFail(GestureRecognizer* other);

    /// The centroid of the touches, in `view`'s coordinates.
    QPointF location(const QWidget* view) const;
    /// The touches the locations come from: those down, or once all have
    /// lifted, those that lifted last (a tap whose fingers lifted one at a
    /// time has one).
    int numberOfTouches() const {
        return static_cast<int>((touches_.empty() ? lastTouches_ : touches_).size());
    }
    QPointF locationOfTouch(int index, const QWidget* view) const;

    /// True while the arena holds a recognition request back (requirements
    /// or a deeper recogniser undecided).
    bool isWaitingToRecognize() const { return requested_.has_value(); }

protected:
    virtual void touchesBegan(const Touches& touches) {}
    virtual void touchesMoved(const Touches& touches) {}
    virtual void touchesEnded(const Touches& touches) {}
    /// Default: a begun recogniser is cancelled, a possible one fails.
    virtual void touchesCancelled(const Touches& touches);
    /// Back to possible: drop what the subclass tracked.
    virtual void reset() {}
    /// A discrete recogniser reports recognition as `ended` once; a
    /// continuous one reports began, changed, ended or cancelled.
    virtual bool isDiscrete() const = 0;

    /// The subclass's report; the arena decides when a recognition or a
    /// beginning takes effect.
    void setState(State state);

    /// The touches that are down and were delivered to this recogniser,
    /// with their latest locations.
    const Touches& touches() const { return touches_; }

    /// Runs `block` on the main queue after `delay`, unless the recogniser has
    /// been reset or has reached an end state by then.
    void schedule(dispatch::Duration delay, std::function<void()> block);

private:
    friend class GestureArena;

    void runActions();
    void resetForNewSequence();
    bool isTerminal() const {
        return state_ == State::ended || state_ == State::cancelled || state_ == State::failed;
    }
    bool isInProgress() const { return state_ == State::began || state_ == State::changed; }

    State state_ = State::possible;
    std::optional<State> requested_;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    std::vector<Action> actions_;
    std::vector<QPointer<GestureRecognizer>> requiredToFail_;
    Touches touches_;
    Touches lastTouches_; // the touches as they were when the last one lifted
    unsigned generation_ = 0;
};

/// Adds `recognizer` to `view` (the view takes ownership).
void addGestureRecognizer(QWidget* view, GestureRecognizer* recognizer);
/// Removes and deletes `recognizer`.
void removeGestureRecognizer(QWidget* view, GestureRecognizer* recognizer);
/// The recognisers of `view`, in the order they were added.
std::vector<GestureRecognizer*> gestureRecognizers(const QWidget* view);

} // namespace ui
