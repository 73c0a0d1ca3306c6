/*
 * Measures and places a list of widgets along one axis. Here "main" is the length along the axis
 * and "cross" the length across it. The setters and the edits to the list store the change and ask
 * for a new layout; the sizes themselves are worked out in intrinsicContentSize, sizeThatFits and
 * layoutSubviews. These three start from visibleViews and measure through fittingSize, so a hidden
 * or destroyed widget takes neither room nor a gap.
 */
#include "platform/ui/StackView.h"

#include <algorithm>
#include <numeric>

namespace ui {

// A plain widget ignores `limit`. Its size hint can be invalid (-1 by -1) when it has no layout,
// so callers must be ready for negative lengths.
QSizeF fittingSize(const QWidget* widget, QSizeF limit) {
    if (auto* view = qobject_cast<const View*>(widget)) return view->sizeThatFits(limit);
    return QSizeF(widget->sizeHint());
}

// Plain widgets sit on whole pixels, so their frame is rounded; a View is handed the fractional
// one.
void placeWidget(QWidget* widget, const QRectF& frame) {
    if (auto* view = qobject_cast<View*>(widget))
        view->setFrame(frame);
    else
        widget->setGeometry(frame.toRect());
}

namespace {
// A negative intrinsic length means the view has none along the axis. Plain widgets count as
// having one, so this test never picks them as the view that stretches.
bool hasIntrinsicMain(const QWidget* widget, bool vertical) {
    auto* view = qobject_cast<const View*>(widget);
    if (!view) return true;
    const QSizeF s = view->intrinsicContentSize();
    return (vertical ? s.height() : s.width()) >= 0;
}
} // namespace

StackView::StackView(QWidget* parent) : View(parent) {}

void StackView::setAxis(Axis axis) {
    axis_ = axis;
    setNeedsLayout();
    invalidateIntrinsicContentSize();
}
void StackView::setDistribution(Distribution distribution) {
    distribution_ = distribution;
    setNeedsLayout();
    invalidateIntrinsicContentSize();
}
// The intrinsic size doesn't depend on the alignment, so only the layout is renewed.
void StackView::setAlignment(Alignment alignment) {
    alignment_ = alignment;
    setNeedsLayout();
}
void StackView::setSpacing(double spacing) {
    spacing_ = spacing;
    setNeedsLayout();
    invalidateIntrinsicContentSize();
}

void StackView::addArrangedSubview(QWidget* view) {
    insertArrangedSubview(view, static_cast<int>(arranged_.size()));
}

void StackView::insertArrangedSubview(QWidget* view, int index) {
    if (!view) return;
    // Taking the view out first makes a second insert a move, not a duplicate. Entries of
    // destroyed widgets go at the same time.
    std::erase_if(arranged_, [view](const QPointer<QWidget>& p) { return p == view || p.isNull(); });
    // The index counts positions after that removal: moving A to 2 in A, B, C gives B, C, A.
    // Clamping also covers addArrangedSubview, whose index was taken before the removal and may be
    // one too high.
    index = std::clamp(index, 0, static_cast<int>(arranged_.size()));
    arranged_.insert(arranged_.begin() + index, view);
    addSubview(view);
    setNeedsLayout();
    invalidateIntrinsicContentSize();
}

void StackView::removeArrangedSubview(QWidget* view) {
    std::erase_if(arranged_, [view](const QPointer<QWidget>& p) { return p == view || p.isNull(); });
    setNeedsLayout();
    invalidateIntrinsicContentSize();
}

void StackView::subviewIntrinsicContentSizeDidChange(View* subview) {
    // The stack's own size follows its arranged views'.
    if (std::find(arranged_.begin(), arranged_.end(), QPointer<QWidget>(subview)) != arranged_.end())
        invalidateIntrinsicContentSize();
}

std::vector<QWidget*> StackView::arrangedSubviews() const {
    std::vector<QWidget*> result;
    for (const auto& p : arranged_)
        if (p) result.push_back(p);
    return result;
}

std::vector<QWidget*> StackView::visibleViews() const {
    std::vector<QWidget*> result;
    for (const auto& p : arranged_)
        if (p && !p->isHidden()) result.push_back(p);
    return result;
}

// With widths 10, 30 and 20 and a spacing of 5, the width is 60 + 10 = 70. Under fillEqually it is
// 3 * 30 + 10 = 100, since each share must hold the largest view. One view without an intrinsic
// main length leaves the whole main length undefined, while the cross length is still reported.
QSizeF StackView::intrinsicContentSize() const {
    const std::vector<QWidget*> views = visibleViews();
    if (views.empty()) return QSizeF(0, 0);
    const bool vertical = axis_ == Axis::vertical;
    double main = 0;
    double cross = 0;
    double largestMain = 0;
    bool mainDefined = true;
    for (QWidget* v : views) {
        const QSizeF s = fittingSize(v, QSizeF(0, 0));
        const double m = vertical ? s.height() : s.width();
        const double c = vertical ? s.width() : s.height();
        if (!hasIntrinsicMain(v, vertical)) mainDefined = false;
        main += m;
        largestMain = std::max(largestMain, m);
        cross = std::max(cross, c);
    }
    // The early return for an empty list matters here: size() is unsigned, so size() - 1 would
    // wrap round at zero.
    const double gaps = spacing_ * static_cast<double>(views.size() - 1);
    if (distribution_ == Distribution::fillEqually) main = largestMain * static_cast<double>(views.size());
    main += gaps;
    if (!mainDefined) main = noIntrinsicMetric;
    return vertical ? QSizeF(cross, main) : QSizeF(main, cross);
}

// Only the cross part of `limit` is used, for instance the width at which text in a column wraps.
// The main length is the sum of what the views ask for and may exceed the limit.
QSizeF StackView::sizeThatFits(QSizeF limit) const {
    const std::vector<QWidget*> views = visibleViews();
    if (views.empty()) return QSizeF(0, 0);
    const bool vertical = axis_ == Axis::vertical;
    const double crossLimit = vertical ? limit.width() : limit.height();
    double main = 0;
    double cross = 0;
    double largestMain = 0;
    for (QWidget* v : views) {
        const QSizeF s = fittingSize(v, vertical ? QSizeF(crossLimit, 0) : QSizeF(0, crossLimit));
        const double m = vertical ? s.height() : s.width();
        main += m;
        largestMain = std::max(largestMain, m);
        cross = std::max(cross, vertical ? s.width() : s.height());
    }
    if (distribution_ == Distribution::fillEqually) main = largestMain * static_cast<double>(views.size());
    main += spacing_ * static_cast<double>(views.size() - 1);
    return vertical ? QSizeF(cross, main) : QSizeF(main, cross);
}

// Works in three steps: measure each view at the stack's cross length, share out the main length
// by distribution, then place the views one after another.
void StackView::layoutSubviews() {
    const std::vector<QWidget*> views = visibleViews();
    if (views.empty()) return;
    const bool vertical = axis_ == Axis::vertical;
    const QSizeF size = bounds().size();
    const double length = vertical ? size.height() : size.width();
    const double crossLength = vertical ? size.width() : size.height();
    const std::size_t n = views.size();
    const double gaps = spacing_ * static_cast<double>(n - 1);

    std::vector<QSizeF> fits;
    std::vector<double> mains;
    for (QWidget* v : views) {
        const QSizeF s = fittingSize(v, vertical ? QSizeF(crossLength, 0) : QSizeF(0, crossLength));
        fits.push_back(s);
        // Negative lengths, as from an invalid size hint, would pull later views backwards, so
        // they count as zero.
        mains.push_back(std::max(0.0, vertical ? s.height() : s.width()));
    }

    std::vector<double> sizes(n, 0);
    double gap = spacing_;
    switch (distribution_) {
    case Distribution::fillEqually:
        std::fill(sizes.begin(), sizes.end(), std::max(0.0, (length - gaps) / static_cast<double>(n)));
        break;
    case Distribution::fillProportionally: {
        // Lengths 10 and 30 in a stack of 90 with spacing 10 share 80 as 20 and 60. If every
        // length is zero there is no proportion to keep, and the shares are equal.
        const double total = std::accumulate(mains.begin(), mains.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i)
            sizes[i] =
                total > 0 ? (length - gaps) * mains[i] / total : (length - gaps) / static_cast<double>(n);
        break;
    }
    case Distribution::equalSpacing:
    case Distribution::equalCentering: {
        sizes = mains;
        const double total = std::accumulate(mains.begin(), mains.end(), 0.0);
        // Views of 30, 50 and 60 in a length of 200 leave 60 for two gaps, so each gap is 30. The
        // gap never drops below the spacing, and views aren't shrunk here. A single view has no
        // gap, and the test avoids dividing by zero.
        if (n > 1) gap = std::max(spacing_, (length - total) / static_cast<double>(n - 1));
        break;
    }
    case Distribution::fill: {
        sizes = mains;
        const double total = std::accumulate(mains.begin(), mains.end(), 0.0) + gaps;
        const double extra = length - total;
        // The last view takes the spare room unless the loop finds an earlier one without an
        // intrinsic length.
        std::size_t flexible = n - 1;
        for (std::size_t i = 0; i < n; ++i)
            if (!hasIntrinsicMain(views[i], vertical)) {
                flexible = i;
                break;
            }
        if (extra >= 0) {
            sizes[flexible] += extra;
        } else {
            // Too little room: shrink every view in proportion.
            const double content = total - gaps;
            // Gaps keep their full width. Lengths 60 and 40 with spacing 10 in a stack of 60 have
            // 50 left to share, giving 30 and 20.
            for (double& s : sizes)
                s = content > 0 ? s * std::max(0.0, length - gaps) / content : 0;
        }
        break;
    }
    }

    double position = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Capping at the stack's cross length keeps the offsets below from going negative.
        // Centring a view of 40 in 100 gives an offset of 30.
        const double fitCross = std::min(crossLength, vertical ? fits[i].width() : fits[i].height());
        double c = 0;
        double cs = crossLength;
        switch (alignment_) {
        case Alignment::fill:
            break;
        case Alignment::leading:
            cs = fitCross;
            break;
        case Alignment::center:
            cs = fitCross;
            c = (crossLength - cs) / 2;
            break;
        case Alignment::trailing:
            cs = fitCross;
            c = crossLength - cs;
            break;
        }
        const QRectF frame = vertical ? QRectF(c, position, cs, sizes[i]) : QRectF(position, c, sizes[i], cs);
        placeWidget(views[i], frame);
        position += sizes[i] + gap;
    }
}

} // namespace ui
