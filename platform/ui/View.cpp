/*
 * Implements a widget whose frame, transform, alpha and colours have a model value and a
 * presentation value, the one drawn now. Changes run callbacks that re-place the widget, lay out
 * subviews or ask for a repaint. Plain views paint in their own widgets; the outermost transformed
 * view paints its whole branch, while the widgets inside track upright bounding rectangles. What
 * sticks out past a superview that does not clip is painted by an extra widget laid over an
 * enclosing one. Mouse events become touches that climb the chain of superviews.
 */
#include "platform/ui/View.h"

#include "platform/ui/Shadow.h"

#include "platform/ui/BorderCache.h"
#include "platform/ui/GestureArena.h"
#include "platform/ui/GestureRecognizer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui {

namespace {

// Rounds the edges, not the size, so frames that share an edge still meet after rounding. A frame
// at 0.4 with width 10.4 ends at 10.8 and becomes 0 to 11; a neighbour starting at 10.8 starts at
// 11 as well.
QRect roundedGeometry(const QRectF& f) {
    const int left = static_cast<int>(std::lround(f.left()));
    const int top = static_cast<int>(std::lround(f.top()));
    const int right = static_cast<int>(std::lround(f.left() + f.width()));
    const int bottom = static_cast<int>(std::lround(f.top() + f.height()));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

// The views drawn by an overflow painter right now (few, usually none).
std::vector<QPointer<View>>& overflowingViews() {
    static std::vector<QPointer<View>> views;
    return views;
}

double painterScale(const QPainter& p) {
    double dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    // hypot of a matrix row is the stretch along one axis whatever the rotation: a quarter turn
    // gives (0, 1), still 1. The small floor keeps the result above zero for a view scaled to
    // nothing.
    const QTransform& m = p.combinedTransform();
    return dpr * std::max({std::hypot(m.m11(), m.m12()), std::hypot(m.m21(), m.m22()), 1e-3});
}

} // namespace

QRectF contentRect(ContentMode mode, QSizeF size, const QRectF& bounds) {
    // An empty size would divide by zero below.
    if (size.isEmpty()) return bounds;
    switch (mode) {
    case ContentMode::scaleToFill:
    case ContentMode::redraw:
        return bounds;
    case ContentMode::center: {
        return QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
                      size.width(), size.height());
    }
    case ContentMode::scaleAspectFit:
    case ContentMode::scaleAspectFill: {
        // For a 100 by 50 picture in a 200 by 200 box, sx is 2 and sy is 4: fit gives 200 by 100,
        // fill gives 400 by 200, overhanging at the sides.
        const double sx = bounds.width() / size.width();
        const double sy = bounds.height() / size.height();
        const double s = mode == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const QSizeF fitted(size.width() * s, size.height() * s);
        return QRectF(bounds.center().x() - fitted.width() / 2, bounds.center().y() - fitted.height() / 2,
                      fitted.width(), fitted.height());
    }
    }
    return bounds;
}

View::View(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    frame_.reset(QRectF(geometry()));
}

View::~View() {
    // The overflow widget is a child of its host, not of this view, so Qt's deletion of this
    // view's children does not reach it.
    delete overflow_.data();
    std::erase_if(overflowingViews(), [this](const QPointer<View>& v) { return !v || v == this; });
}

// The flag is set before didConstruct runs, so a nested call returns at once. The Polish event,
// which Qt sends before a widget is first shown, leads here.
void View::ensureConstructed() {
    if (constructed_) return;
    constructed_ = true;
    didConstruct();
}

// --- hierarchy ---------------------------------------------------------------

View* View::superview() const {
    return qobject_cast<View*>(parentWidget());
}

void View::addSubview(QWidget* view) {
    if (!view || view == this) return;
    // Read before setParent, which hides the widget: a view that was hidden on purpose stays
    // hidden, while one that was never shown is shown here.
    const bool explicitlyHidden =
        view->testAttribute(Qt::WA_WState_ExplicitShowHide) && view->testAttribute(Qt::WA_WState_Hidden);
    if (view->parentWidget() != this) {
        view->setParent(this);
        // Placed through this view's transform, or no longer through another's.
        if (auto* v = qobject_cast<View*>(view)) v->syncGeometry(true);
    }
    view->raise();
    if (!explicitlyHidden) view->show();
    setNeedsLayout();
}

void View::insertSubviewBelow(QWidget* view, QWidget* sibling) {
    addSubview(view);
    if (sibling && sibling->parentWidget() == this) view->stackUnder(sibling);
}

void View::bringSubviewToFront(QWidget* view) {
    if (view && view->parentWidget() == this) view->raise();
}

void View::removeFromSuperview() {
    // Taken first, since setParent(nullptr) clears it. The view is not deleted: it becomes a
    // parentless widget that the caller has to own.
    View* old = superview();
    delete overflow_.data();
    setParent(nullptr);
    if (old) old->setNeedsLayout();
}

std::vector<View*> View::subviews() const {
    std::vector<View*> result;
    for (QObject* child : children())
        if (auto* v = qobject_cast<View*>(child)) result.push_back(v);
    return result;
}

View* View::viewWithTag(int tag) {
    if (tag_ == tag) return this;
    for (View* v : subviews())
        if (View* found = v->viewWithTag(tag)) return found;
    return nullptr;
}

// --- geometry --------------------------------------------------------------

void View::setFrame(const QRectF& frame) {
    frame_.set(this, "frame", frame, [this] { applyPresentationGeometry(); });
}

void View::setBoundsSize(QSizeF size) {
    const QPointF c = center();
    setFrame(QRectF(c.x() - size.width() / 2, c.y() - size.height() / 2, size.width(), size.height()));
}

void View::setCenter(QPointF c) {
    const QSizeF s = frame().size();
    setFrame(QRectF(c.x() - s.width() / 2, c.y() - s.height() / 2, s.width(), s.height()));
}

// Brings the widget in line with the presentation frame and transform. The order matters: own
// geometry, then layout, then the subviews, whose rectangles in a transformed tree build on this
// one's, then the overflow, which reads the geometry just set.
void View::applyPresentationGeometry(bool transformChanged) {
    const QRect target = targetGeometry();
    applyingGeometry_ = true;
    if (target != geometry()) setGeometry(target);
    applyingGeometry_ = false;
    const QSizeF size = frame_.presentation().size();
    // Compares fractional sizes, not whole pixels, so a width going from 100.2 to 100.4 lays out
    // again even when the widget's rectangle stays the same.
    if (size != laidOutSize_) {
        laidOutSize_ = size;
        shadowCache_ = QImage();
        needsLayout_ = true;
        layoutSubviews();
        needsLayout_ = false;
    }
    // The views inside a transformed view are placed through its transform.
    syncSubviewGeometry(transformChanged);
    updateOverflow();
    setNeedsDisplay();
}

QTransform View::boundsToSuperview() const {
    const QRectF f = frame_.presentation();
    const Transform t = transform_.presentation();
    const QTransform turn = t.isIdentity() ? QTransform() : t.matrix(QPointF(f.width() / 2, f.height() / 2));
    // In a QTransform product the left factor acts first: turn about the centre of the bounds,
    // then move to the frame's origin.
    return turn * QTransform::fromTranslate(f.left(), f.top());
}

bool View::isInTransformedTree() const {
    return !transform_.presentation().isIdentity() || hasTransformedAncestor();
}

// Maps the untransformed bounds to the widget's pixels, which cover the upright rectangle around
// the turned view. A frame (10, 20, 100, 50) turned a quarter clockwise keeps its centre at (60,
// 45) and gets the widget rectangle (35, -5, 50, 100). The bounds' corner (0, 0) goes to (85, -5)
// in the superview and, less the widget's origin, to (50, 0), the widget's top right.
QTransform View::boundsToWidget() const {
    if (isWindow()) {
        const Transform t = transform_.presentation();
        return t.isIdentity() ? QTransform() : t.matrix(QRectF(rect()).center());
    }
    if (!isInTransformedTree()) return QTransform();
    QTransform m = boundsToSuperview();
    if (View* s = superview()) m *= s->boundsToWidget();
    return m * QTransform::fromTranslate(-geometry().x(), -geometry().y());
}

QPointF View::convertFromWidget(QPointF widgetPoint) const {
    const QTransform m = boundsToWidget();
    // For a matrix that cannot be inverted, such as a scale of 0, Qt's inverted() returns identity
    // and the point comes back unchanged.
    return m.isIdentity() ? widgetPoint : m.inverted().map(widgetPoint);
}

QRect View::targetGeometry() const {
    if (isWindow() || !isInTransformedTree()) return roundedGeometry(frame_.presentation());
    QTransform m = boundsToSuperview();
    if (View* s = superview()) m *= s->boundsToWidget();
    return roundedGeometry(m.mapRect(QRectF(QPointF(0, 0), frame_.presentation().size())));
}

void View::syncGeometry(bool force) {
    const QRect target = targetGeometry();
    const bool moved = target != geometry();
    if (moved) {
        applyingGeometry_ = true;
        setGeometry(target);
        applyingGeometry_ = false;
    }
    // A plain view that did not move ends the walk, as child geometry is relative to it. force
    // carries the walk on when a transform has changed or gone, since views deeper down may still
    // need new rectangles.
    if (force || moved || isInTransformedTree()) syncSubviewGeometry(force);
}

void View::syncSubviewGeometry(bool force) {
    for (View* v : subviews())
        v->syncGeometry(force);
}

void View::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (applyingGeometry_) return;
    // Geometry set from outside (a Qt layout, the window system): adopt it.
    if (!isInTransformedTree() && roundedGeometry(frame_.presentation()) != geometry()) {
        frame_.reset(QRectF(geometry()));
        laidOutSize_ = frame_.presentation().size();
        shadowCache_ = QImage();
        needsLayout_ = false;
        layoutSubviews();
    }
}

void View::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A window keeps its frame's origin when it is dragged, and in a transformed tree the geometry
    // is a bounding rectangle, from which the frame cannot be read back.
    if (applyingGeometry_ || isWindow() || isInTransformedTree()) return;
    if (roundedGeometry(frame_.presentation()) != geometry()) frame_.reset(QRectF(geometry()));
}

// --- appearance ------------------------------------------------------------

void View::setAlpha(double alpha) {
    alpha_.set(this, "alpha", std::clamp(alpha, 0.0, 1.0), [this] { setNeedsDisplay(); });
    updateTouchability();
}

void View::setBackgroundColor(const QColor& color) {
    background_.set(this, "backgroundColor", color.isValid() ? color : QColor(Qt::transparent),
                    [this] { setNeedsDisplay(); });
}

void View::setBackgroundPattern(const Image& image) {
    pattern_ = image;
    setNeedsDisplay();
}

void View::setTransform(const Transform& transform) {
    // true makes the walk go down through views that do not move. When a half turn is undone, a
    // centred subview keeps its rectangle, yet the views inside it must change places.
    transform_.set(this, "transform", transform, [this] { applyPresentationGeometry(true); });
}

void View::setCornerRadius(double radius) {
    cornerRadius_ = std::max(0.0, radius);
    shadowCache_ = QImage();
    setNeedsDisplay();
}

void View::setBorderWidth(double width) {
    borderWidth_ = std::max(0.0, width);
    setNeedsDisplay();
}

void View::setBorderColor(const QColor& color) {
    borderColor_.set(this, "borderColor", color.isValid() ? color : QColor(Qt::transparent),
                     [this] { setNeedsDisplay(); });
}

void View::setClipsToBounds(bool clips) {
    clipsToBounds_ = clips;
    setNeedsDisplay();
    // A transformed view inside may now be cut here, or no longer.
    for (View* v : subviews())
        if (!v->transform_.presentation().isIdentity()) v->updateOverflow();
}

void View::setShadowColor(const QColor& color) {
    shadowColor_ = color;
    shadowCache_ = QImage();
    setNeedsDisplay();
}

void View::setShadowOpacity(double opacity) {
    shadowOpacity_ = std::clamp(opacity, 0.0, 1.0);
    shadowCache_ = QImage();
    setNeedsDisplay();
}

void View::setShadowRadius(double radius) {
    shadowRadius_ = std::max(0.0, radius);
    shadowCache_ = QImage();
    setNeedsDisplay();
}

void View::setShadowOffset(QPointF offset) {
    shadowOffset_ = offset;
    setNeedsDisplay();
}

QColor View::tintColor() const {
    if (hasTint_) return tint_.model();
    if (View* s = superview()) return s->tintColor();
    return QColor(0, 122, 255);
}

QColor View::presentationTintColor() const {
    if (hasTint_) return tint_.presentation();
    if (View* s = superview()) return s->presentationTintColor();
    return QColor(0, 122, 255);
}

void View::setTintColor(const QColor& color) {
    // Starts from the inherited colour now shown, so that a change to the new tint does not begin
    // at an unrelated stored colour.
    if (!hasTint_) tint_.reset(presentationTintColor());
    hasTint_ = true;
    tint_.set(this, "tintColor", color, [this] { propagateTintChange(); });
}

void View::clearTintColor() {
    hasTint_ = false;
    propagateTintChange();
}

void View::propagateTintChange() {
    tintColorDidChange();
    setNeedsDisplay();
    for (View* v : subviews())
        if (!v->hasTint_) v->propagateTintChange();
}

void View::setContentMode(ContentMode mode) {
    contentMode_ = mode;
    setNeedsDisplay();
}

void View::setUserInteractionEnabled(bool enabled) {
    userInteractionEnabled_ = enabled;
    updateTouchability();
}

void View::updateTouchability() {
    // Qt's hit test skips a widget transparent for mouse events and all
    // inside it.
    setAttribute(Qt::WA_TransparentForMouseEvents,
                 !userInteractionEnabled_ || alpha_.model() < minimumTouchableAlpha);
}

void View::setVisible(bool visible) {
    const bool changed = isHidden() == visible;
    QWidget::setVisible(visible);
    if (!changed) return;
    if (View* s = superview()) s->setNeedsLayout();
    // An overflow drawn outside this view follows its visibility.
    for (const QPointer<View>& v : overflowingViews())
        if (v && v->overflow_ && (v == this || isAncestorOf(v)))
            v->overflow_->setVisible(v->isVisibleTo(v->overflow_->parentWidget()));
}

// --- layout ------------------------------------------------------------------

void View::setNeedsLayout() {
    needsLayout_ = true;
    // Requests are gathered: until the posted event arrives, further ones just set the flag.
    // event() clears layoutPosted_ before the layout, so a request made during it posts anew.
    if (layoutPosted_) return;
    layoutPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the call, unlike in applyPresentationGeometry, so a request from inside
        // layoutSubviews stays pending. An override that asks again each time it runs would be
        // laid out over and over.
        needsLayout_ = false;
        layoutSubviews();
    }
    for (View* v : subviews())
        v->layoutIfNeeded();
}

QSizeF View::sizeThatFits(QSizeF) const {
    const QSizeF intrinsic = intrinsicContentSize();
    const QSizeF current = frame().size();
    // A negative intrinsic width or height means the view has no natural size that way, and the
    // current one is kept.
    return QSizeF(intrinsic.width() >= 0 ? intrinsic.width() : current.width(),
                  intrinsic.height() >= 0 ? intrinsic.height() : current.height());
}

void View::sizeToFit() {
    setFrame(QRectF(frame().topLeft(), sizeThatFits(frame().size())));
}

void View::invalidateIntrinsicContentSize() {
    const QSizeF size = intrinsicContentSize();
    // Stops a loop of layouts: the superview is not told again when its own layout makes the view
    // report the same size.
    if (reportedIntrinsicSize_ == size) return;
    reportedIntrinsicSize_ = size;
    if (View* s = superview()) {
        s->setNeedsLayout();
        s->subviewIntrinsicContentSizeDidChange(this);
    }
}

bool View::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest:
        layoutPosted_ = false;
        layoutIfNeeded();
        return true;
    case QEvent::Polish:
        ensureConstructed();
        break;
    case QEvent::EnabledChange:
        setNeedsDisplay();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// --- painting ----------------------------------------------------------------

bool View::hasTransformedAncestor() const {
    for (View* s = superview(); s; s = s->superview())
        if (!s->transform_.presentation().isIdentity()) return true;
    return false;
}

// Each plain view paints in its own widget, where Qt does not apply the superviews' opacity. Two
// superviews at 0.5 give 0.25; paintLayer multiplies in the view's own alpha.
double View::inheritedAlpha() const {
    double a = 1;
    for (View* s = superview(); s; s = s->superview())
        a *= s->alpha_.presentation();
    return a;
}

void View::setNeedsDisplay() {
    View* target = this;
    // Runs on to the top so that the outermost transformed view wins, as it paints the whole
    // branch. Updating this widget instead would show nothing, because its paintEvent returns
    // early.
    for (View* s = superview(); s; s = s->superview())
        if (!s->transform_.presentation().isIdentity()) target = s;
    shadowCache_ = QImage();
    target->update();
    if (target->overflow_) target->overflow_->update();
}

QPainterPath View::boundsPath() const {
    QPainterPath path;
    const QRectF b(QPointF(0, 0), frame_.presentation().size());
    if (cornerRadius_ > 0) {
        // No more than half the shorter side: radius 30 in a 100 by 40 view becomes 20.
        const double r = std::min({cornerRadius_, b.width() / 2, b.height() / 2});
        path.addRoundedRect(b, r, r);
    } else {
        path.addRect(b);
    }
    return path;
}

void View::paintEvent(QPaintEvent*) {
    // A transformed ancestor, or the view drawing this one's overflow, paints it.
    if (hasTransformedAncestor() || overflow_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(inheritedAlpha());
    if (transform_.presentation().isIdentity()) {
        paintLayer(painter, false);
    } else {
        // A child widget cannot be shown turned, so the subviews are drawn in this painter, and
        // their own paintEvents return early.
        painter.setTransform(boundsToWidget(), true);
        paintLayer(painter, true);
    }
}

// Draws a transformed view whose rectangle leaves its superview, from a
// transparent widget laid over the enclosing view that holds the rectangle.
class OverflowPainter : public QWidget {
public:
    OverflowPainter(View* view, QWidget* host) : QWidget(host), view_(view) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (view_) view_->paintOverflow(this);
    }

private:
    QPointer<View> view_;
};

void View::updateOverflow() {
    auto& registry = overflowingViews();
    QWidget* host = nullptr;
    QRect box;
    View* s = superview();
    // Transformed views inside another transformed view get no overflow of their own, since the
    // outer one draws them.
    if (s && !isWindow() && !transform_.presentation().isIdentity() && !hasTransformedAncestor()) {
        const QRectF own = QRectF(geometry());
        // A superview that clips to its bounds cuts the view at its edge.
        if (!QRectF(s->rect()).contains(own) && !s->clipsToBounds()) {
            // Climbs to the nearest enclosing widget that holds the rectangle, clips, or is the
            // window. A rectangle at (-20, 10) in a superview placed at (50, 50) lies at (30, 60)
            // one widget up; if it fits there, that widget is the host.
            for (QWidget* w = s->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
                const QRectF inHost = own.translated(s->mapTo(w, QPointF(0, 0)));
                auto* v = qobject_cast<View*>(w);
                if (w->isWindow() || QRectF(w->rect()).contains(inHost) || (v && v->clipsToBounds())) {
                    host = w;
                    box = inHost.toAlignedRect().intersected(w->rect());
                    break;
                }
            }
        }
    }
    if (!host) {
        if (overflow_) {
            delete overflow_.data();
            std::erase_if(registry, [this](const QPointer<View>& v) { return !v || v == this; });
            // While the overflow existed, this view's paintEvent drew nothing; now it has to paint
            // itself again.
            update();
        }
        return;
    }
    if (!overflow_ || overflow_->parentWidget() != host) {
        delete overflow_.data();
        overflow_ = new OverflowPainter(this, host);
        if (std::find(registry.begin(), registry.end(), QPointer<View>(this)) == registry.end())
            registry.emplace_back(this);
    }
    // Just above the branch of the host that holds this view.
    QWidget* branch = this;
    while (branch->parentWidget() != host)
        branch = branch->parentWidget();
    // Qt can stack a widget under a sibling but not directly over one. The first call puts the
    // overflow right below the branch, the second swaps the two, so siblings in front of the
    // branch still cover the overflow.
    overflow_->stackUnder(branch);
    branch->stackUnder(overflow_);
    overflow_->setGeometry(box);
    overflow_->setVisible(isVisibleTo(host));
    overflow_->update();
}

void View::paintOverflow(QWidget* device) {
    if (!isVisibleTo(device->parentWidget())) return;
    QPainter painter(device);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(inheritedAlpha());
    // The two widgets sit in different branches, so both are measured from the window. With the
    // view's widget at x -10 and the overflow cut to begin at 0, the offset is -10 and the hidden
    // strip falls outside.
    const QPointF offset = mapTo(window(), QPointF(0, 0)) - device->mapTo(window(), QPointF(0, 0));
    painter.setTransform(boundsToWidget() * QTransform::fromTranslate(offset.x(), offset.y()), true);
    paintLayer(painter, true);
}

void View::draw(QPainter&, const QRectF&) {
    // Reached when draw is not overridden. The mark lets paintLayer leave out the clip, so an
    // override that paints should not call this one, or its drawing may pass the bounds unclipped.
    drawsNothing_ = true;
}

// Paints from back to front: shadow, background, pattern, own drawing, subviews, border.
// withSubviews is false when a plain view paints in its own widget, because its subviews then
// paint themselves and would be drawn twice.
void View::paintLayer(QPainter& painter, bool withSubviews) {
    const double a = alpha_.presentation();
    if (a <= 0) return;
    painter.save();
    painter.setOpacity(painter.opacity() * a);
    const QRectF b(QPointF(0, 0), frame_.presentation().size());
    const QPainterPath path = boundsPath();

    if (shadowOpacity_ > 0 && shadowColor_.alpha() > 0) paintShadow(painter);

    const QColor bg = background_.presentation();
    if (bg.alpha() > 0) painter.fillPath(path, bg);
    if (pattern_) {
        const QImage tile = pattern_.render({}, std::max(1.0, painterScale(painter)));
        painter.fillPath(path, QBrush(QPixmap::fromImage(tile)));
    }

    // The clip belongs to this inner save, so the border, drawn after its restore, is not cut by
    // it.
    painter.save();
    // A clip costs more than the rest of a small view's repaint; with
    // nothing drawn under it, it changes nothing.
    if (clipsToBounds_ && (withSubviews || !drawsNothing_)) painter.setClipPath(path, Qt::IntersectClip);
    draw(painter, b);
    if (withSubviews) {
        for (QObject* child : children()) {
            auto* v = qobject_cast<View*>(child);
            if (!v || v->isHidden()) continue;
            painter.save();
            painter.translate(v->frame_.presentation().topLeft());
            const Transform t = v->transform_.presentation();
            if (!t.isIdentity()) {
                const QRectF vb(QPointF(0, 0), v->frame_.presentation().size());
                painter.setTransform(t.matrix(vb.center()), true);
            }
            v->paintLayer(painter, true);
            painter.restore();
        }
    }
    painter.restore();

    BorderCache::shared().draw(painter, b.size(), cornerRadius_, borderWidth_, borderColor_.presentation());
    painter.restore();
}

void View::paintShadow(QPainter& painter) {
    const double scale = std::max(1.0, painterScale(painter));
    const QSizeF size = frame_.presentation().size();
    if (size.isEmpty()) return;
    // Room for the blur on each side. Radius 4 gives 9, so a 100 by 40 view at scale 2 needs an
    // image of 236 by 116 pixels.
    const double margin = std::ceil(shadowRadius_ * 2) + 1;
    if (shadowCache_.isNull() || std::abs(shadowCache_.devicePixelRatio() - scale) > 1e-6) {
        const QSize pixels(static_cast<int>(std::ceil((size.width() + 2 * margin) * scale)),
                           static_cast<int>(std::ceil((size.height() + 2 * margin) * scale)));
        QImage content(pixels, QImage::Format_ARGB32_Premultiplied);
        content.fill(Qt::transparent);
        {
            QPainter p(&content);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            p.translate(margin, margin);
            const QColor bg = background_.presentation();
            // The silhouette comes from the background colour and the view's own drawing; subviews
            // and the pattern are not part of it.
            if (bg.alpha() > 0) p.fillPath(boundsPath(), bg);
            draw(p, QRectF(QPointF(0, 0), size));
        }
        // Set after painting: p was scaled by hand, and a ratio set earlier would scale it twice.
        content.setDevicePixelRatio(scale);
        QColor color = shadowColor_;
        color.setAlphaF(static_cast<float>(shadowColor_.alphaF() * shadowOpacity_));
        const QImage shadow = shadowImage(content, shadowRadius_, color);
        shadowCache_ = shadow;
    }
    painter.drawImage(QPointF(shadowOffset_.x() - margin, shadowOffset_.y() - margin), shadowCache_);
}

QImage View::renderImage(double scale) {
    layoutIfNeeded();
    // A transformed view comes out as it shows: its turned rectangle.
    const bool turned = !isWindow() && isInTransformedTree() && !hasTransformedAncestor();
    const QSizeF s = turned ? QSizeF(size()) : frame().size();
    QImage image(QSize(static_cast<int>(std::ceil(s.width() * scale)),
                       static_cast<int>(std::ceil(s.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    if (turned) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(boundsToWidget(), true);
        paintLayer(painter, true);
    } else {
        render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return image;
}

// --- touches -----------------------------------------------------------------

View* View::nextResponder() const {
    return superview();
}

// Unhandled touches climb to the superview, and past the topmost View they are dropped. A view
// that keeps touchesBegan should keep the other three as well, or its superviews get moves and
// ends without a beginning.
void View::touchesBegan(const Touches& touches) {
    if (View* next = nextResponder()) next->touchesBegan(touches);
}
void View::touchesMoved(const Touches& touches) {
    if (View* next = nextResponder()) next->touchesMoved(touches);
}
void View::touchesEnded(const Touches& touches) {
    if (View* next = nextResponder()) next->touchesEnded(touches);
}
void View::touchesCancelled(const Touches& touches) {
    if (View* next = nextResponder()) next->touchesCancelled(touches);
}

Touch View::touchFromEvent(const QMouseEvent* event, TouchPhase phase) const {
    // Starts from the last state, which carries the start location and time through moves and the
    // end.
    Touch t = trackedTouch_;
    QWidget* top = window();
    const QPointF location = top == this ? event->position() : mapTo(top, event->position());
    t.identifier = 0;
    t.phase = phase;
    t.window = top;
    t.view = const_cast<View*>(this);
    t.timestamp = dispatch::now();
    if (phase == TouchPhase::began) {
        t.startWindowLocation = t.previousWindowLocation = location;
        t.startTimestamp = t.timestamp;
    } else {
        t.previousWindowLocation = t.windowLocation;
    }
    t.windowLocation = location;
    return t;
}

void View::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (tracking_) return;
    GestureArena& arena = GestureArena::shared();
    if (arena.viewTouchesCancelled()) return;
    arena.noteResponder(this);
    tracking_ = true;
    trackedTouch_ = touchFromEvent(event, TouchPhase::began);
    touchesBegan({trackedTouch_});
}

void View::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!tracking_) return;
    trackedTouch_ = touchFromEvent(event, TouchPhase::moved);
    touchesMoved({trackedTouch_});
}

void View::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!tracking_) return;
    // Cleared first, so cancelTouchTracking called from within touchesEnded does nothing and the
    // touch ends just once.
    tracking_ = false;
    trackedTouch_ = touchFromEvent(event, TouchPhase::ended);
    touchesEnded({trackedTouch_});
}

void View::mouseDoubleClickEvent(QMouseEvent* event) {
    // The press before it was delivered already; taps are counted by the
    // recognisers.
    event->accept();
}

// There is no event here, so the last known location stands. Later moves and the release are
// ignored until the next press.
void View::cancelTouchTracking() {
    if (!tracking_) return;
    tracking_ = false;
    trackedTouch_.phase = TouchPhase::cancelled;
    trackedTouch_.timestamp = dispatch::now();
    touchesCancelled({trackedTouch_});
}

void View::addGestureRecognizer(GestureRecognizer* recognizer) {
    // The ui:: prefix is needed: the member of the same name hides the free function.
    ui::addGestureRecognizer(this, recognizer);
}

void View::removeGestureRecognizer(GestureRecognizer* recognizer) {
    ui::removeGestureRecognizer(this, recognizer);
}

std::vector<GestureRecognizer*> View::gestureRecognizers() const {
    return ui::gestureRecognizers(this);
}

} // namespace ui
