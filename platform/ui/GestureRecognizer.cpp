/*
 * Keeps a recogniser's state and runs its actions. Subclasses report progress through setState:
 * claims on the gesture and failures go to the shared GestureArena, while changes, ends and
 * cancellations of a gesture in progress take effect here and run the actions at once. A
 * generation count ties delayed blocks to the touch sequence that scheduled them, and the free
 * functions attach recognisers to widgets as QObject children.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/GestureArena.h"

namespace ui {

GestureRecognizer::GestureRecognizer(Action action) {
    GestureArena::shared(); // make sure the events are watched
    // Empty actions are left out, since calling an empty std::function in runActions would throw.
    if (action) actions_.push_back(std::move(action));
}

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addTarget(Action action) {
    if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::removeAllTargets() {
    actions_.clear();
}

QWidget* GestureRecognizer::view() const {
    return qobject_cast<QWidget*>(parent());
}

void GestureRecognizer::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    // The flag changes before the arena is told, so the arena already finds the recogniser
    // disabled.
    enabled_ = enabled;
    if (!enabled) GestureArena::shared().recognizerDisabled(this);
}

void GestureRecognizer::requireToFail(GestureRecognizer* other) {
    if (other && other != this) requiredToFail_.emplace_back(other);
}

QPointF GestureRecognizer::location(const QWidget* in) const {
    return centroid(touches_.empty() ? lastTouches_ : touches_, in);
}

QPointF GestureRecognizer::locationOfTouch(int index, const QWidget* in) const {
    const Touches& list = touches_.empty() ? lastTouches_ : touches_;
    if (index < 0 || index >= static_cast<int>(list.size())) return {};
    return list[static_cast<std::size_t>(index)].location(in);
}

void GestureRecognizer::touchesCancelled(const Touches&) {
    setState(isInProgress() ? State::cancelled : State::failed);
}

void GestureRecognizer::setState(State state) {
    GestureArena& arena = GestureArena::shared();
    switch (state) {
    case State::possible:
        return;
    case State::began:
        // state_ stays possible while the request is pending, and requested_ keeps a repeated
        // report from asking twice.
        if (!isDiscrete() && state_ == State::possible && !requested_) {
            requested_ = State::began;
            arena.requestRecognition(this);
        }
        return;
    case State::changed:
        // Changes reported while a beginning is still waiting are dropped.
        if (isInProgress()) {
            state_ = State::changed;
            runActions();
        }
        return;
    case State::ended:
        if (isDiscrete()) {
            if (state_ == State::possible && !requested_) {
                requested_ = State::ended;
                arena.requestRecognition(this);
            }
        } else if (isInProgress()) {
            state_ = State::ended;
            ++generation_;
            runActions();
        } else if (state_ == State::possible) {
            arena.recognizerFailed(this);
        }
        return;
    case State::cancelled:
        if (isInProgress()) {
            state_ = State::cancelled;
            ++generation_;
            runActions();
        } else if (state_ == State::possible) {
            arena.recognizerFailed(this);
        }
        return;
    case State::failed:
        if (state_ == State::possible) arena.recognizerFailed(this);
        return;
    }
}

void GestureRecognizer::schedule(dispatch::Duration delay, std::function<void()> block) {
    // If this is 4 now, a reset makes it 5 and the block is skipped when its delay runs out.
    const unsigned generation = generation_;
    QPointer<GestureRecognizer> self(this);
    dispatch::mainQueue()->asyncAfter(delay, [self, generation, block = std::move(block)] {
        if (self && self->generation_ == generation && !self->isTerminal()) block();
    });
}

void GestureRecognizer::runActions() {
    QPointer<GestureRecognizer> self(this);
    // Copied because an action may add or remove targets, which would invalidate the loop; self
    // notices when one deletes the recogniser.
    const std::vector<Action> actions = actions_;
    for (const Action& action : actions) {
        if (!self) return;
        action(*this);
    }
}

void GestureRecognizer::resetForNewSequence() {
    state_ = State::possible;
    requested_.reset();
    touches_.clear();
    // Raised before reset(), so a block the subclass schedules there belongs to the new sequence.
    ++generation_;
    reset();
}

void addGestureRecognizer(QWidget* view, GestureRecognizer* recognizer) {
    if (!view || !recognizer) return;
    recognizer->setParent(view);
}

void removeGestureRecognizer(QWidget* view, GestureRecognizer* recognizer) {
    if (!view || !recognizer || recognizer->parent() != view) return;
    // Disabled while still a child of the view, so the arena hears of it before the parent goes;
    // deleteLater lets a recogniser be removed from within its own action.
    recognizer->setEnabled(false);
    recognizer->setParent(nullptr);
    recognizer->deleteLater();
}

std::vector<GestureRecognizer*> gestureRecognizers(const QWidget* view) {
    std::vector<GestureRecognizer*> result;
    if (!view) return result;
    for (QObject* child : view->children())
        if (auto* recognizer = qobject_cast<GestureRecognizer*>(child)) result.push_back(recognizer);
    return result;
}

} // namespace ui
