#pragma once
// View animations as the controls use them:
//
//     ui::animate(0.25, [&] { dialog->slideIn(); });
//     ui::animateSpring(0.5, 0, 0.6, 0, [&] { setBackgroundColor(flash); },
//                       [&](bool) { setBackgroundColor(resting); });
//
// Animatable properties of views (see View.h) keep two values: the model
// value, which a setter changes at once and the getters return, and the
// presentation value, which painting uses. Outside an animation block the
// presentation follows at once; inside one it is carried from its current
// value to the model value over the animation (a QVariantAnimation drives
// the progress). A new change of the same property takes it over from a
// running animation; that animation's completion still runs.
//
// Instant mode (tests): the presentation jumps to the end state when the
// block returns and the completion runs on the dispatch main queue after
// delay + duration, so tests step it on the manual scheduler's clock. Every
// animation is logged with its parameters so that durations stay inspectable.

#include "platform/ui/Transform.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui {

using AnimationBlock = std::function<void()>;
using AnimationCompletion = std::function<void(bool finished)>;

struct SpringParameters {
    double damping = 1;         // damping ratio: 1 settles without overshoot
    double initialVelocity = 0; // in units of the whole change per second
    bool operator==(const SpringParameters&) const = default;
};

/// One call of animate()/animateSpring(), as logged.
struct AnimationRecord {
    double duration = 0;
    double delay = 0;
    std::optional<SpringParameters> spring;
    /// The properties the block changed ("backgroundColor", "center", ...).
    std::vector<std::string> keys;

    bool changed(const std::string& key) const;
};

void animate(double duration, AnimationBlock changes, AnimationCompletion completion = {});
void animate(double duration, double delay, AnimationBlock changes, AnimationCompletion completion = {});
void animateSpring(double duration, double delay, double damping, double initialVelocity,
                   AnimationBlock changes, AnimationCompletion completion = {});
/// Runs `changes` with every property change applied at once, even inside an
/// enclosing animation block.
void performWithoutAnimation(AnimationBlock changes);
/// Runs `changes` with every property change applied at once, except that a
/// property which a running animation is carrying keeps showing that
/// animation and takes the new value when it ends (the getters return the
/// new value at once). Outside animated mode this is performWithoutAnimation.
void performBehindRunningAnimations(AnimationBlock changes);
/// Off: every animation runs at once with zero duration (its completion still runs).
void setAnimationsEnabled(bool enabled);
bool areAnimationsEnabled();

enum class AnimationMode { animated, instant };
AnimationMode animationMode();
void setAnimationMode(AnimationMode mode);

/// Instant mode for the lifetime of the object (tests).
class ScopedInstantAnimations {
public:
    ScopedInstantAnimations();
    ~ScopedInstantAnimations();
    ScopedInstantAnimations(const ScopedInstantAnimations&) = delete;
    ScopedInstantAnimations& operator=(const ScopedInstantAnimations&) = delete;

private:
    AnimationMode previous_;
};

/// The animations started so far, oldest first (the latest 256 are kept).
std::vector<AnimationRecord> animationLog();
void clearAnimationLog();
/// The newest logged animation that changed `key`, if any.
std::optional<AnimationRecord> lastAnimationChanging(const std::string& key);

/// True while an animation block is running.
bool isInsideAnimationBlock();

/// Progress curves: t from 0 to 1 in, progress out (a spring may overshoot 1).
double easeInOutCurve(double t);
double springCurve(double t, double damping, double initialVelocity, double duration);

/// The low-level hook for animatable properties: `step(p)` sets the
/// presentation for progress p (0 = the value when the change was made,
/// 1 = the end value). Inside a block the step is animated, else called once
/// with 1 after any running animation of (owner, key) has been stopped.
void changeProperty(QObject* owner, const std::string& key, std::function<void(double)> step);

double interpolate(double from, double to, double p);
QColor interpolate(const QColor& from, const QColor& to, double p);
QPointF interpolate(const QPointF& from, const QPointF& to, double p);
QSizeF interpolate(const QSizeF& from, const QSizeF& to, double p);
QRectF interpolate(const QRectF& from, const QRectF& to, double p);

/// A property with a model and a presentation value.
template <class T> class Animatable {
public:
    explicit Animatable(T value = T{}) : model_(value), presentation_(value) {}

    const T& model() const { return model_; }
    const T& presentation() const { return presentation_; }

    /// Sets the model value; the presentation follows as described above and
    /// `presented` runs after each presentation change (repaint, re-layout).
    void set(QObject* owner, const std::string& key, const T& to, std::function<void()> presented) {
        model_ = to;
        const T from = presentation_;
        if (from == to && !isInsideAnimationBlock()) {
            // Nothing to repaint, unless the change waits for a running
            // animation's end (performBehindRunningAnimations).
            changeProperty(owner, key, [this, to, presented](double) {
                if (presentation_ == to) return;
                presentation_ = to;
                if (presented) presented();
            });
            return;
        }
        changeProperty(owner, key, [this, from, to, presented = std::move(presented)](double p) {
            presentation_ = p == 1.0 ? to : static_cast<T>(interpolate(from, to, p));
            if (presented) presented();
        });
    }

    /// Both values at once, outside any animation (adopting a value set from
    /// elsewhere, such as a layout).
    void reset(const T& value) {
        model_ = value;
        presentation_ = value;
    }

private:
    T model_;
    T presentation_;
};

} // namespace ui
