/*
 * Carries property changes made inside a block from their present value to their end value over
 * time. run() pushes a transaction, lets the block fill it through changeProperty(), pops and logs
 * it, then either lands the changes at once (instant mode) or hands them to a RunningAnimation.
 * The map of running animations, keyed by owner and property, lets a newer change take a property
 * away from an older animation. The top of the transaction stack decides how a change is treated,
 * so pushes and pops must stay paired. Stack, map, log and mode are statics without locks.
 */
#include "platform/ui/Animation.h"

#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>

namespace ui {

namespace {

// The owner is held twice: the QPointer turns null when the object is destroyed, which keeps step
// from running on a dead owner, while the raw address still serves as the map key for removing the
// entry afterwards.
struct Change {
    QPointer<QObject> owner;
    const QObject* ownerAddress = nullptr;
    std::string key;
    std::function<void(double)> step;
};

struct Transaction {
    AnimationRecord record;
    bool immediate = false; // performWithoutAnimation
    // Set together with immediate, so a property that no animation is carrying falls through to
    // the at-once path in changeProperty().
    bool behind = false;    // performBehindRunningAnimations
    std::vector<Change> changes;
};

// Main thread only, like every view.
std::vector<Transaction>& transactionStack() {
    static std::vector<Transaction> stack;
    return stack;
}

AnimationMode& modeStorage() {
    static AnimationMode mode = AnimationMode::animated;
    return mode;
}

std::deque<AnimationRecord>& logStorage() {
    static std::deque<AnimationRecord> log;
    return log;
}

constexpr std::size_t maxLogEntries = 256;

class RunningAnimation;
using PropertyKey = std::pair<const QObject*, std::string>;

// Maps a property to the animation driving it now. The pointers do not own; stopRunning() and
// finish() take the entries out.
std::map<PropertyKey, RunningAnimation*>& runningByProperty() {
    static std::map<PropertyKey, RunningAnimation*> running;
    return running;
}

// One animate() call in animated mode: a QVariantAnimation from 0 to 1 over
// delay + duration drives every change of the block through the curve.
class RunningAnimation : public QObject {
public:
    // The application object is the parent; finish() schedules the deletion. Registering
    // overwrites an existing entry, so run() must call stopRunning() for these keys first, or two
    // animations would drive one property.
    RunningAnimation(AnimationRecord record, std::vector<Change> changes, AnimationCompletion completion)
        : QObject(QCoreApplication::instance()), record_(std::move(record)), changes_(std::move(changes)),
          completion_(std::move(completion)) {
        for (const Change& c : changes_)
            runningByProperty()[{c.ownerAddress, c.key}] = this;
        const double total = record_.delay + record_.duration;
        animation_.setStartValue(0.0);
        animation_.setEndValue(1.0);
        // Milliseconds, rounded: delay 0.1 and duration 0.25 give 350. A total under half a
        // millisecond becomes 0 and takes the timer path in start().
        animation_.setDuration(std::max(0, static_cast<int>(std::lround(total * 1000))));
        QObject::connect(&animation_, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& v) { advance(v.toDouble()); });
        QObject::connect(&animation_, &QVariantAnimation::finished, this, [this] { finish(); });
    }

    void start() {
        if (animation_.duration() == 0) {
            // Going through the event loop makes the completion run after animate() has returned,
            // as it does for a timed animation.
            QTimer::singleShot(0, this, [this] { finish(); });
            return;
        }
        animation_.start();
    }

    // Takes one property away without ending the animation: the other changes go on, and the
    // completion still runs at the planned time even when no change is left. A deferred change of
    // the property goes too, since the newer change replaces it.
    void drop(const PropertyKey& key) {
        const auto same = [&](const Change& c) { return c.ownerAddress == key.first && c.key == key.second; };
        std::erase_if(changes_, same);
        std::erase_if(deferred_, same);
    }

    /// The change lands when this animation has run to its end.
    void defer(Change change) {
        std::erase_if(deferred_, [&](const Change& c) {
            return c.ownerAddress == change.ownerAddress && c.key == change.key;
        });
        deferred_.push_back(std::move(change));
    }

private:
    // The fraction rises linearly, so it converts straight to elapsed seconds. With delay 0.1 and
    // duration 0.4, fraction 0.6 is 0.3 s elapsed, t = 0.5 and, on the ease curve, p = 0.5. With a
    // duration above 0, t stays 0 during the delay, which holds the starting value.
    void advance(double fraction) {
        const double total = record_.delay + record_.duration;
        const double elapsed = fraction * total;
        const double t =
            record_.duration <= 0 ? 1.0 : std::clamp((elapsed - record_.delay) / record_.duration, 0.0, 1.0);
        double p = record_.spring ? springCurve(t, record_.spring->damping, record_.spring->initialVelocity,
                                                record_.duration)
                                  : easeInOutCurve(t);
        // Animatable::set() compares p with exactly 1.0 to store the end value itself instead of
        // an interpolated one.
        if (t >= 1.0) p = 1.0;
        // Steps may start or stop other animations; work on a copy.
        const std::vector<Change> changes = changes_;
        // The owner is tested before each step because an earlier step may have destroyed it.
        for (const Change& c : changes)
            if (c.owner) c.step(p);
    }

    // The keys stay registered through the last step, so a change deferred during it still lands
    // below. They are released before the deferred steps and the completion, so an animation
    // started from there on the same property registers afresh.
    void finish() {
        if (finished_) return;
        finished_ = true;
        advance(1.0);
        for (const Change& c : changes_) {
            auto it = runningByProperty().find({c.ownerAddress, c.key});
            if (it != runningByProperty().end() && it->second == this) runningByProperty().erase(it);
        }
        changes_.clear();
        const std::vector<Change> deferred = std::move(deferred_);
        deferred_.clear();
        for (const Change& c : deferred)
            if (c.owner) c.step(1.0);
        if (completion_) {
            AnimationCompletion completion = std::move(completion_);
            completion(true);
        }
        // finish() can be running inside a signal of the member animation_, so the deletion has to
        // wait for the event loop.
        deleteLater();
    }

    AnimationRecord record_;
    std::vector<Change> changes_;
    std::vector<Change> deferred_;
    AnimationCompletion completion_;
    QVariantAnimation animation_;
    bool finished_ = false;
};

void stopRunning(const QObject* owner, const std::string& key) {
    auto it = runningByProperty().find({owner, key});
    if (it == runningByProperty().end()) return;
    // drop() takes its key by reference from the map node, so it must come before the erase.
    it->second->drop(it->first);
    runningByProperty().erase(it);
}

void appendLog(const AnimationRecord& record) {
    auto& log = logStorage();
    log.push_back(record);
    while (log.size() > maxLogEntries)
        log.pop_front();
}

bool& animationsEnabledStorage() {
    static bool enabled = true;
    return enabled;
}

// The block only collects changes; they start once it returns. An animate() nested in it pushes
// and pops its own transaction and starts first, so for a property that both change, the outer
// call takes over.
void run(AnimationRecord record, const AnimationBlock& changes, AnimationCompletion completion) {
    // With view animations off (a size change) changes land at once.
    if (!animationsEnabledStorage()) record.duration = record.delay = 0;
    transactionStack().push_back(Transaction{record, false, false, {}});
    if (changes) changes();
    // Popped before the steps run; otherwise a step that calls changeProperty() would add to this
    // finished transaction.
    Transaction transaction = std::move(transactionStack().back());
    transactionStack().pop_back();

    for (const Change& c : transaction.changes)
        transaction.record.keys.push_back(c.key);
    appendLog(transaction.record);

    if (modeStorage() == AnimationMode::instant) {
        for (const Change& c : transaction.changes) {
            // An animation begun before the switch to instant mode may still hold the property and
            // would overwrite the end value.
            stopRunning(c.ownerAddress, c.key);
            if (c.owner) c.step(1.0);
        }
        if (completion) {
            const double total = std::max(0.0, transaction.record.delay + transaction.record.duration);
            dispatch::mainQueue()->asyncAfter(dispatch::seconds(total),
                                              [completion = std::move(completion)] { completion(true); });
        }
        return;
    }

    for (const Change& c : transaction.changes)
        stopRunning(c.ownerAddress, c.key);
    auto* running =
        new RunningAnimation(transaction.record, std::move(transaction.changes), std::move(completion));
    running->start();
}

} // namespace

bool AnimationRecord::changed(const std::string& key) const {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void animate(double duration, AnimationBlock changes, AnimationCompletion completion) {
    animate(duration, 0, std::move(changes), std::move(completion));
}

void animate(double duration, double delay, AnimationBlock changes, AnimationCompletion completion) {
    AnimationRecord record;
    record.duration = std::max(0.0, duration);
    record.delay = std::max(0.0, delay);
    run(std::move(record), changes, std::move(completion));
}

void animateSpring(double duration, double delay, double damping, double initialVelocity,
                   AnimationBlock changes, AnimationCompletion completion) {
    AnimationRecord record;
    record.duration = std::max(0.0, duration);
    record.delay = std::max(0.0, delay);
    record.spring = SpringParameters{damping, initialVelocity};
    run(std::move(record), changes, std::move(completion));
}

// Only the innermost transaction counts, so an animate() called inside pushes its own and animates
// again. This one is not logged.
void performWithoutAnimation(AnimationBlock changes) {
    transactionStack().push_back(Transaction{{}, true, false, {}});
    if (changes) changes();
    transactionStack().pop_back();
}

void performBehindRunningAnimations(AnimationBlock changes) {
    transactionStack().push_back(Transaction{{}, true, true, {}});
    if (changes) changes();
    transactionStack().pop_back();
}

void setAnimationsEnabled(bool enabled) {
    animationsEnabledStorage() = enabled;
}
bool areAnimationsEnabled() {
    return animationsEnabledStorage();
}

AnimationMode animationMode() {
    return modeStorage();
}
void setAnimationMode(AnimationMode mode) {
    modeStorage() = mode;
}

// Remembers the mode it found, so scopes nest as long as they end in reverse order.
ScopedInstantAnimations::ScopedInstantAnimations() : previous_(animationMode()) {
    setAnimationMode(AnimationMode::instant);
}
ScopedInstantAnimations::~ScopedInstantAnimations() {
    setAnimationMode(previous_);
}

std::vector<AnimationRecord> animationLog() {
    return {logStorage().begin(), logStorage().end()};
}
void clearAnimationLog() {
    logStorage().clear();
}

std::optional<AnimationRecord> lastAnimationChanging(const std::string& key) {
    const auto& log = logStorage();
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->changed(key)) return *it;
    return std::nullopt;
}

// Inside performWithoutAnimation() the answer is false even when an animate() block encloses it.
bool isInsideAnimationBlock() {
    return !transactionStack().empty() && !transactionStack().back().immediate;
}

// Starts and ends with zero slope: 0.25 gives 0.0625 * 2.5 = 0.15625, and 0.5 gives 0.5.
double easeInOutCurve(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double springCurve(double t, double damping, double initialVelocity, double duration) {
    t = std::clamp(t, 0.0, 1.0);
    // The formulas below leave a small remainder at t = 1, so the end is returned exactly.
    if (t >= 1.0) return 1.0;
    // A damped oscillator from 0 to 1 whose envelope has decayed to 0.1 % by
    // the end of the duration; time in units of the duration.
    const double zeta = std::max(0.05, damping);
    // For zeta up to 1, zeta * omega is ln 1000, about 6.9, so the envelope is 0.001 at t = 1. The
    // floor of 0.05 keeps this division finite. Damping above 1 gives the same curve as 1.
    const double omega = std::log(1000.0) / std::min(1.0, zeta);
    // Converts from per second to per duration: 2 per second over 0.5 s is 1.
    const double v0 = initialVelocity * std::max(duration, 1e-6); // change per unit time
    if (zeta < 1.0) {
        const double wd = omega * std::sqrt(1 - zeta * zeta);
        const double a = 1.0;
        // Chosen so that the slope at t = 0 equals v0. Damping 0.5 without initial velocity gives
        // wd of about 11.96 and b of about 0.58, with a first peak of about 1.16 near t = 0.26.
        const double b = (zeta * omega * a - v0) / wd;
        return 1.0 - std::exp(-zeta * omega * t) * (a * std::cos(wd * t) + b * std::sin(wd * t));
    }
    // Critically damped (or more): no overshoot.
    const double b = omega - v0;
    return 1.0 - std::exp(-omega * t) * (1.0 + b * t);
}

void changeProperty(QObject* owner, const std::string& key, std::function<void(double)> step) {
    auto& stack = transactionStack();
    if (!stack.empty() && stack.back().behind) {
        auto it = runningByProperty().find({owner, key});
        if (it != runningByProperty().end()) {
            // The running animation keeps the step until finish() calls it with 1.
            it->second->defer(Change{QPointer<QObject>(owner), owner, key, std::move(step)});
            return;
        }
    }
    if (stack.empty() || stack.back().immediate) {
        stopRunning(owner, key);
        step(1.0);
        return;
    }
    auto& changes = stack.back().changes;
    // The last change of a property within one block counts.
    std::erase_if(changes, [&](const Change& c) { return c.ownerAddress == owner && c.key == key; });
    changes.push_back(Change{QPointer<QObject>(owner), owner, key, std::move(step)});
}

// p is not limited here: a spring at 1.16 carries a change from 0 to 10 as far as 11.6.
double interpolate(double from, double to, double p) {
    return from + (to - from) * p;
}

// Mixes in RGB whatever colour model the inputs use. The clamp matters for springs, whose
// overshoot would push a channel outside 0 to 1.
QColor interpolate(const QColor& from, const QColor& to, double p) {
    auto mix = [p](float a, float b) { return std::clamp(a + (b - a) * static_cast<float>(p), 0.0f, 1.0f); };
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

QPointF interpolate(const QPointF& from, const QPointF& to, double p) {
    return from + (to - from) * p;
}

QSizeF interpolate(const QSizeF& from, const QSizeF& to, double p) {
    return from + (to - from) * p;
}

// Corner and size move separately: halfway from (0, 0, 10, 10) to (20, 0, 30, 10) is (10, 0, 20,
// 10).
QRectF interpolate(const QRectF& from, const QRectF& to, double p) {
    return QRectF(interpolate(from.topLeft(), to.topLeft(), p), interpolate(from.size(), to.size(), p));
}

} // namespace ui
