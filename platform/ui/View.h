#pragma once
// The base of the interface's views: a QWidget that carries what our views
// need and Qt's widgets lack, painted by the view itself:
//  - frame, bounds and centre in points (fractional; the widget geometry is
//    the frame rounded), alpha, background colour or pattern, corner radius,
//    border, shadow and a transform (rotation, scale, translation) — all
//    painted here, never with QGraphicsEffect;
//  - animatable frame, alpha, background, border colour, tint and transform
//    (see Animation.h);
//  - layoutSubviews()/setNeedsLayout()/layoutIfNeeded() and an intrinsic
//    content size;
//  - touchesBegan/Moved/Ended/Cancelled, passed up to the superview unless a
//    view handles them, and gesture recognisers (GestureRecognizer.h);
//  - hidden, user interaction (off: touches pass through to what is below),
//    tag, tint colour inherited from the superview.
//
// A transformed view paints itself and every view inside it through its
// transform (the inner views do not paint on their own meanwhile). Its widget
// covers its turned or scaled rectangle, not its frame, so it is drawn and
// takes touches where it shows (for turns off the quarter turns, in the box
// around it); views inside it are placed the same way. Where the turned
// rectangle leaves the superview, the drawing is done from the nearest
// enclosing view that holds it, so a grown or turned view is not cut at its
// superview's edge (touches stay within the superview). Alpha multiplies
// down the tree.
//
// Construction happens in two phases so that set-up methods that a subclass
// overrides run: create views with ui::make<T>(...), which constructs and then
// calls didConstruct(). (A view that is shown without it is set up when it is
// first polished.)

#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Transform.h"

#include <QImage>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace ui {

class GestureRecognizer;

/// How a view fits its content (an image view's image) into its bounds.
enum class ContentMode { scaleToFill, scaleAspectFit, scaleAspectFill, redraw, center };

/// Where `content` of size `size` goes in `bounds` for `mode`.
QRectF contentRect(ContentMode mode, QSizeF size, const QRectF& bounds);

class View : public QWidget {
    Q_OBJECT
public:
    static constexpr double noIntrinsicMetric = -1;

    explicit View(QWidget* parent = nullptr);
    ~View() override;

    /// Runs didConstruct() once. ui::make calls it.
    void ensureConstructed();
    bool isConstructed() const { return constructed_; }

    // Hierarchy --------------------------------------------------------------
    /// The parent widget when it is a View.
    View* superview() const;
    /// Makes `view` a child, on top of the others, shown unless it was hidden.
    void addSubview(QWidget* view);
    void insertSubviewBelow(QWidget* view, QWidget* sibling);
    void bringSubviewToFront(QWidget* view);
    /// Takes the view out of its parent; the caller owns it then.
    void removeFromSuperview();
    std::vector<View*> subviews() const;
    /// This view or the first view inside it with the tag.
    View* viewWithTag(int tag);

    // Geometry (points) --------------------------------------------------------
    QRectF frame() const { return frame_.model(); }
    void setFrame(const QRectF& frame);
    QRectF bounds() const { return QRectF(QPointF(0, 0), frame().size()); }
    /// Changes the size around the same centre.
    void setBoundsSize(QSizeF size);
    QPointF center() const { return frame().center(); }
    void setCenter(QPointF center);
    /// Where the view is drawn right now (differs from frame() while a frame
    /// animation runs).
    QRectF presentationFrame() const { return frame_.presentation(); }

    // Appearance ---------------------------------------------------------------
    double alpha() const { return alpha_.model(); }
    void setAlpha(double alpha);
    double presentationAlpha() const { return alpha_.presentation(); }

    QColor backgroundColor() const { return background_.model(); }
    void setBackgroundColor(const QColor& color);
    QColor presentationBackgroundColor() const { return background_.presentation(); }
    /// A tiled image as the background (over the background colour).
    void setBackgroundPattern(const Image& image);
    const Image& backgroundPattern() const { return pattern_; }

    Transform transform() const { return transform_.model(); }
    void setTransform(const Transform& transform);
    Transform presentationTransform() const { return transform_.presentation(); }

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    QColor borderColor() const { return borderColor_.model(); }
    void setBorderColor(const QColor& color);
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips);

    QColor shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor& color);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double opacity);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius);
    QPointF shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(QPointF offset);

    /// The tint: this view's own, else the superview's, else the system blue.
    QColor tintColor() const;
    void setTintColor(const QColor& color);
    void clearTintColor();
    QColor presentationTintColor() const;
    bool hasOwnTintColor() const { return hasTint_; }

    /// On for views, off for labels and image views. Off, hidden or at an
    /// alpha below 0.01, the view and the views inside it take no touches:
    /// they go to what is below.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled);
    static constexpr double minimumTouchableAlpha = 0.01;

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);

    void setVisible(bool visible) override;

    // Layout -----------------------------------------------------------------
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    /// Lays out this view, if needed, and every view inside it.
    void layoutIfNeeded();
    virtual QSizeF intrinsicContentSize() const { return QSizeF(noIntrinsicMetric, noIntrinsicMetric); }
    /// The size the view would like within `size`; the intrinsic size where
    /// there is one, else the current size.
    virtual QSizeF sizeThatFits(QSizeF size) const;
    void sizeToFit();
    /// Tells the superview that this view's intrinsic size changed. The
    /// superview is laid out again only when the size differs from the one it
    /// saw last, and the views further out only when it reports a change of
    /// its own (a stack view does).
    void invalidateIntrinsicContentSize();

    /// Repaints the view (through a transformed ancestor if there is one).
    void setNeedsDisplay();

    /// From the view's own coordinates (its bounds) to its widget's, and
    /// back. They differ once the view or a view around it is transformed.
    QTransform boundsToWidget() const;
    QPointF convertFromWidget(QPointF widgetPoint) const;

    // Touches ----------------------------------------------------------------
    virtual void touchesBegan(const Touches& touches);
    virtual void touchesMoved(const Touches& touches);
    virtual void touchesEnded(const Touches& touches);
    virtual void touchesCancelled(const Touches& touches);
    /// The gesture arena's cancellation: touchesCancelled for a touch this
    /// view is following.
    void cancelTouchTracking();

    void addGestureRecognizer(GestureRecognizer* recognizer);
    void removeGestureRecognizer(GestureRecognizer* recognizer);
    std::vector<GestureRecognizer*> gestureRecognizers() const;

    // Rendering ----------------------------------------------------------------
    /// The view and everything inside it drawn into an image at `scale`
    /// pixels per point (lays out first).
    QImage renderImage(double scale = 2);

protected:
    /// Second construction phase: set-up that subclasses may override.
    virtual void didConstruct() {}
    /// Draws the view's own content over its background, in its bounds.
    virtual void draw(QPainter& painter, const QRectF& bounds);
    /// The tint changed (own or inherited).
    virtual void tintColorDidChange() {}
    /// A subview's intrinsic size changed; this view is laid out already.
    virtual void subviewIntrinsicContentSizeDidChange(View*) {}

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class ViewPainter;
    friend class OverflowPainter;

    View* nextResponder() const;
    bool hasTransformedAncestor() const;
    bool isInTransformedTree() const;
    double inheritedAlpha() const;
    void applyPresentationGeometry(bool transformChanged = false);
    QTransform boundsToSuperview() const;
    QRect targetGeometry() const;
    void syncGeometry(bool force);
    void syncSubviewGeometry(bool force);
    void updateOverflow();
    void paintOverflow(QWidget* device);
    void paintLayer(QPainter& painter, bool withSubviews);
    void paintShadow(QPainter& painter);
    QPainterPath boundsPath() const;
    void propagateTintChange();
    void updateTouchability();
    Touch touchFromEvent(const QMouseEvent* event, TouchPhase phase) const;

    bool constructed_ = false;
    bool needsLayout_ = true;
    bool layoutPosted_ = false;
    bool applyingGeometry_ = false;
    bool tracking_ = false;
    Touch trackedTouch_;

    Animatable<QRectF> frame_;
    Animatable<double> alpha_{1.0};
    Animatable<QColor> background_{QColor(Qt::transparent)};
    Animatable<Transform> transform_;
    Animatable<QColor> borderColor_{QColor(Qt::black)};
    Animatable<QColor> tint_{QColor(0, 122, 255)};
    bool hasTint_ = false;
    Image pattern_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    bool clipsToBounds_ = false;
    bool userInteractionEnabled_ = true;
    QColor shadowColor_{Qt::black};
    double shadowOpacity_ = 0;
    double shadowRadius_ = 3;
    QPointF shadowOffset_{0, -3};
    QImage shadowCache_;
    // Set once the base draw ran: the view draws nothing of its own, so a
    // clip matters only for subviews painted with it.
    bool drawsNothing_ = false;
    QSizeF laidOutSize_;
    std::optional<QSizeF> reportedIntrinsicSize_;
    QPointer<QWidget> overflow_;
    int tag_ = 0;
    ContentMode contentMode_ = ContentMode::scaleToFill;
};

/// Creates a view and runs its second construction phase.
template <class T, class... Args> T* make(Args&&... args) {
    T* view = new T(std::forward<Args>(args)...);
    view->ensureConstructed();
    return view;
}

} // namespace ui
