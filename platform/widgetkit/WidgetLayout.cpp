/*
 * Turns a view tree into a flat list of items with absolute frames, in painting order, and answers
 * which link lies under a point. The constructor does all the work: place() walks each node's
 * modifiers from the outermost inwards, hands the remaining rectangle to placeBase(), and calls
 * measure() wherever a child's size decides its position. Measuring takes a proposal whose
 * dimensions may be absent and returns the size the view chooses; it adds no items. Text goes
 * through fitText(), whose results are cached because stacks measure their children several times.
 */
#include "platform/widgetkit/WidgetLayout.h"

#include "platform/ui/Font.h"

#include <QFontMetricsF>
#include <QMarginsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace widgetkit {

namespace {

// As a proposal, infinity asks how far a view would grow, while an absent value asks for its ideal
// size.
constexpr double infinity = std::numeric_limits<double>::infinity();
// Text is measured in a large font and scaled, so that fractional sizes
// (11 points at 0.4) measure and draw exactly.
constexpr double referenceSize = 100;
constexpr double scaleStep = 0.05;
// A circle, image or link proposed no size at all.
constexpr double defaultShapeSize = 10;

double advance(const QFont& font, const QString& s) {
    return textAdvance(font, s);
}

// Greedy word wrap; `broken` tells whether a word had to be cut.
std::vector<QString> wrap(const QString& text, const QFont& font, double width, bool breakWords,
                          bool* broken) {
    // Runs of spaces collapse to one, and an empty paragraph still gives an empty line, so the
    // result has at least one line.
    std::vector<QString> lines;
    *broken = false;
    for (const QString& paragraph : text.split('\n')) {
        QString current;
        for (const QString& word : paragraph.split(' ', Qt::SkipEmptyParts)) {
            const QString candidate = current.isEmpty() ? word : current + ' ' + word;
            // The small tolerance lets text that is placed at exactly its own measured width fit
            // again, instead of wrapping because of rounding.
            if (advance(font, candidate) <= width + 1e-6) {
                current = candidate;
                continue;
            }
            if (!current.isEmpty()) lines.push_back(current);
            current = word;
            if (advance(font, word) > width + 1e-6) {
                *broken = true;
                // The word stays whole on its own line and overflows; `broken` tells the caller to
                // try a smaller scale.
                if (!breakWords) continue;
                // Cut the word where it overflows.
                QString piece;
                for (QChar c : word) {
                    // A piece takes at least one character even when that is too wide, so a tiny
                    // width can't produce empty pieces.
                    if (!piece.isEmpty() && advance(font, piece + c) > width + 1e-6) {
                        lines.push_back(piece);
                        piece.clear();
                    }
                    piece += c;
                }
                // The tail of a cut word opens the next line, and the following words may still
                // join it.
                current = piece;
            }
        }
        lines.push_back(current);
    }
    return lines;
}

/// The insets a padding modifier adds on each of its edges.
QMarginsF paddingInsets(const Modifier& m) {
    const auto on = [&m](int edge) { return (m.edges & edge) ? m.length : 0.0; };
    return QMarginsF(on(Edge::leading), on(Edge::top), on(Edge::trailing), on(Edge::bottom));
}

// These modifiers change what the content inherits but take no room themselves. Each kind listed
// here needs its case in apply(), or it would be passed over without effect.
bool isEnvironment(ModifierKind k) {
    return k == ModifierKind::foregroundColor || k == ModifierKind::font ||
           k == ModifierKind::minimumScaleFactor || k == ModifierKind::lineLimit ||
           k == ModifierKind::multilineTextAlignment;
}

double along(QSizeF s, bool horizontal) {
    return horizontal ? s.width() : s.height();
}
double across(QSizeF s, bool horizontal) {
    return horizontal ? s.height() : s.width();
}

double alignOffset(double space, double size, int where) { // where: -1 start, 0 centre, 1 end
    // In a space of 100, a size of 40 starts at 0, 30 or 60. A centred size of 120 starts at -10,
    // overflowing equally on both sides.
    return where < 0 ? 0 : where == 0 ? (space - size) / 2 : space - size;
}
int horizontalWhere(HorizontalAlignment a) {
    return a == HorizontalAlignment::leading ? -1 : a == HorizontalAlignment::center ? 0 : 1;
}
int verticalWhere(VerticalAlignment a) {
    return a == VerticalAlignment::top ? -1 : a == VerticalAlignment::center ? 0 : 1;
}

QRectF aligned(const QRectF& in, QSizeF size, Alignment a) {
    return QRectF(in.x() + alignOffset(in.width(), size.width(), horizontalWhere(a.horizontal)),
                  in.y() + alignOffset(in.height(), size.height(), verticalWhere(a.vertical)), size.width(),
                  size.height());
}

// A flexible frame's answer in one dimension.
double flexibleDimension(std::optional<double> proposed, double child, std::optional<double> min,
                         std::optional<double> ideal, std::optional<double> max) {
    if (!proposed) {
        double v = ideal.value_or(child);
        if (min) v = std::max(v, *min);
        if (max) v = std::min(v, *max);
        return v;
    }
    if (!min && !max) return child;
    // A missing bound is taken from the child. With a child of 40 and a maximum of 100, proposals
    // of 20, 70 and 200 give 40, 70 and 100. With a child of 40 and a minimum of 20, proposals of
    // 10, 30 and 100 give 20, 30 and 40.
    const double upper = max.value_or(std::max(child, min.value_or(child)));
    const double lower = min.value_or(std::min(child, upper));
    // std::clamp needs its bounds in order, so a minimum above the maximum raises the upper bound
    // and wins.
    return std::clamp(*proposed, lower, std::max(lower, upper));
}

// What the frame offers its child. Without a proposal this is the ideal size or nothing; otherwise
// the minimum is applied last, so it wins over a smaller maximum, as in flexibleDimension().
std::optional<double> flexibleProposal(std::optional<double> proposed, std::optional<double> min,
                                       std::optional<double> ideal, std::optional<double> max) {
    if (!proposed) return ideal;
    double v = *proposed;
    if (max) v = std::min(v, *max);
    if (min) v = std::max(v, *min);
    return v;
}

} // namespace

double textAdvance(const QFont& font, const QString& s) {
    // A text layout, unlike plain metrics, measures small capitals as drawn.
    QTextLayout layout(s, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the text stays on one line, whose natural width is then the advance.
    line.setLineWidth(1e9);
    layout.endLayout();
    return line.naturalTextWidth();
}

// Finds the largest tried scale at which the text fits the width and the line limit without
// cutting a word. If none does, the smallest scale is used, and words are cut or lines dropped to
// make do.
TextFit fitText(const QString& text, const WidgetLayout::Environment& env, std::optional<double> width) {
    TextFit fit;
    fit.font = ui::font(env.font.name, referenceSize);
    if (env.font.smallCaps) fit.font = ui::withSmallCaps(fit.font);
    const double lineHeightAtReference = ui::lineHeight(fit.font);
    const double w = width.value_or(infinity);
    const double minScale = std::clamp(env.minimumScaleFactor, 0.01, 1.0);
    const auto limit = env.lineLimit;

    auto attempt = [&](double scale, bool last) {
        // Converts from the reference font to points: size 11 at scale 0.4 gives 0.044, so a width
        // of 50 points becomes about 1136 in reference units for wrapping.
        const double k = env.font.size * scale / referenceSize;
        bool broken = false;
        auto lines = wrap(text, fit.font, std::isinf(w) ? infinity : w / k, last, &broken);
        const bool fits = !broken && (!limit || static_cast<int>(lines.size()) <= *limit);
        // Before the last attempt a misfit leaves `fit` without lines or a size, and the next
        // smaller scale is tried.
        if (!fits && !last) return false;
        if (limit && static_cast<int>(lines.size()) > *limit) {
            // Cut off: the last kept line takes the rest and ends in an ellipsis.
            QStringList rest;
            for (std::size_t i = static_cast<std::size_t>(*limit) - 1; i < lines.size(); ++i)
                rest << lines[i];
            lines.resize(static_cast<std::size_t>(*limit));
            lines.back() = QFontMetricsF(fit.font).elidedText(rest.join(' '), Qt::ElideRight, w / k);
        }
        double widest = 0;
        for (const auto& l : lines)
            widest = std::max(widest, advance(fit.font, l) * k);
        fit.lines = std::move(lines);
        fit.fontScale = k;
        fit.textScale = scale;
        fit.lineHeight = lineHeightAtReference * k;
        // The width never exceeds the proposal, even if a single character is wider than it.
        fit.size = QSizeF(std::isinf(w) ? widest : std::min(widest, w), fit.lineHeight * fit.lines.size());
        return true;
    };
    // With a minimum of 0.9 this tries 1 and 0.95 and leaves 0.9 to the final attempt. The margin
    // of 1e-9 keeps a rounded step from trying the minimum twice. With a minimum of 1 the loop
    // doesn't run at all.
    for (double s = 1; s > minScale + 1e-9; s -= scaleStep)
        if (attempt(s, false)) return fit;
    attempt(minScale, true);
    return fit;
}

// The root gets the full size as its rectangle, whatever it would choose for itself. Items and
// frames refer to nodes by address, so the nodes must outlive their use.
WidgetLayout::WidgetLayout(const View& root, QSizeF size, const ExtensionResources& resources)
    : resources_(resources), size_(size) {
    place(root.node(), root.node().modifiers.size(), QRectF(QPointF(), size), Environment{});
}

// The frame covers the node with all its modifiers, padding included. A node that was not placed,
// such as an absent child of a stack, has none.
std::optional<QRectF> WidgetLayout::frameOf(const Node* node) const {
    auto it = frames_.find(node);
    if (it == frames_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> WidgetLayout::linkAt(QPointF point) const {
    // A point that is no number compares false with every edge, which
    // QRectF::contains would take for inside.
    if (!std::isfinite(point.x()) || !std::isfinite(point.y())) return std::nullopt;
    // Later items lie on top, so the search runs backwards. A link is added after its label, so it
    // also wins over a link inside that label.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (it->kind == LayoutItem::Kind::link && it->frame.contains(point)) return it->name;
    return std::nullopt;
}

// Fits are cached by node and proposed width, with -1 standing for no proposal. The environment is
// not part of the key, so a node must meet the same one each time it is measured or placed in this
// layout.
const TextFit& WidgetLayout::fit(const Node& node, std::optional<double> width,
                                 const Environment& env) const {
    const std::pair<const Node*, double> key{&node, width ? *width : -1.0};
    auto it = textFits_.find(key);
    if (it == textFits_.end())
        it = textFits_.emplace(key, fitText(QString::fromStdString(node.text), env, width)).first;
    return it->second;
}

QColor WidgetLayout::resolve(const Color& c) const {
    // A colour the resources can't resolve becomes transparent, so its item keeps its place in the
    // layout but shows nothing.
    return resources_.color(c).value_or(QColor(Qt::transparent));
}

// Works on a copy, so a modifier reaches just the content inside it. As the walk goes from the
// outside in, an inner modifier overrides an outer one of the same kind.
WidgetLayout::Environment WidgetLayout::apply(const Modifier& m, Environment env) const {
    switch (m.kind) {
    case ModifierKind::foregroundColor:
        env.foreground = resolve(*m.color);
        break;
    case ModifierKind::font:
        env.font = *m.font;
        break;
    case ModifierKind::minimumScaleFactor:
        env.minimumScaleFactor = m.scale;
        break;
    case ModifierKind::lineLimit:
        env.lineLimit = m.lines;
        break;
    case ModifierKind::multilineTextAlignment:
        env.textAlignment = m.textAlignment;
        break;
    default:
        break;
    }
    return env;
}

// `level` counts the modifiers still to be handled, and modifiers[level - 1] is the outermost of
// them. With a padding followed by a frame, level 2 is the frame, level 1 the padding and level 0
// the bare view. Callers start at modifiers.size(). Any change in how a modifier proposes sizes
// here has to be matched in place(), or views would be placed by other sizes than they were
// measured with.
QSizeF WidgetLayout::measure(const Node& node, std::size_t level, Proposal p, const Environment& env) const {
    if (level == 0) return measureBase(node, p, env);
    const Modifier& m = node.modifiers[level - 1];
    if (isEnvironment(m.kind)) return measure(node, level - 1, p, apply(m, env));
    switch (m.kind) {
    case ModifierKind::padding: {
        const QMarginsF in = paddingInsets(m);
        const double across = in.left() + in.right(), down = in.top() + in.bottom();
        Proposal inner;
        // An absent dimension stays absent, and a proposal smaller than the padding becomes 0.
        // With 8 on both sides, a proposed 100 offers 84 to the content; if that takes 60, the
        // result is 76.
        if (p.width) inner.width = std::max(0.0, *p.width - across);
        if (p.height) inner.height = std::max(0.0, *p.height - down);
        const QSizeF c = measure(node, level - 1, inner, env);
        return QSizeF(c.width() + across, c.height() + down);
    }
    case ModifierKind::frame: {
        const Proposal inner{m.width ? m.width : p.width, m.height ? m.height : p.height};
        // With both dimensions fixed the content can't affect the result, so it isn't measured.
        const QSizeF c = (m.width && m.height) ? QSizeF() : measure(node, level - 1, inner, env);
        return QSizeF(m.width.value_or(c.width()), m.height.value_or(c.height()));
    }
    case ModifierKind::flexibleFrame: {
        const Proposal inner{flexibleProposal(p.width, m.minWidth, m.idealWidth, m.maxWidth),
                             flexibleProposal(p.height, m.minHeight, m.idealHeight, m.maxHeight)};
        const QSizeF c = measure(node, level - 1, inner, env);
        return QSizeF(flexibleDimension(p.width, c.width(), m.minWidth, m.idealWidth, m.maxWidth),
                      flexibleDimension(p.height, c.height(), m.minHeight, m.idealHeight, m.maxHeight));
    }
    default: // backgrounds take the content's size
        return measure(node, level - 1, p, env);
    }
}

QSizeF WidgetLayout::measureBase(const Node& node, Proposal p, const Environment& env) const {
    // Shapes fill what they are offered, but an infinite or absent proposal has no usable size and
    // falls back to 10.
    auto orDefault = [&](std::optional<double> v) { return v && !std::isinf(*v) ? *v : defaultShapeSize; };
    switch (node.kind) {
    case ViewKind::empty:
        return {};
    case ViewKind::optional:
    case ViewKind::anyView:
        if (node.children.empty()) return {};
        return measure(node.children[0].node(), node.children[0].node().modifiers.size(), p, env);
    case ViewKind::spacer: // outside a stack it takes what it is offered
        return QSizeF(p.width && !std::isinf(*p.width) ? *p.width : 0,
                      p.height && !std::isinf(*p.height) ? *p.height : 0);
    case ViewKind::text:
        return fit(node, p.width, env).size;
    case ViewKind::image:
        if (node.resizable) return QSizeF(orDefault(p.width), orDefault(p.height));
        // An image that isn't resizable ignores the proposal; one the resources don't have takes
        // no room.
        return resources_.hasImage(node.text) ? QSizeF(defaultShapeSize, defaultShapeSize) : QSizeF();
    case ViewKind::circle:
        return QSizeF(orDefault(p.width), orDefault(p.height));
    case ViewKind::link: {
        const Node& label = node.children[0].node();
        // A link without a label of its own is all tap area: it takes its slot.
        if (label.kind == ViewKind::empty && label.modifiers.empty())
            return QSizeF(p.width && !std::isinf(*p.width) ? *p.width : 0,
                          p.height && !std::isinf(*p.height) ? *p.height : 0);
        return measure(label, label.modifiers.size(), p, env);
    }
    case ViewKind::hStack:
    case ViewKind::vStack:
    case ViewKind::zStack:
        return measureStack(node, p, env, nullptr);
    }
    return {};
}

// Returns the stack's size and, if `sizes` is given, each present child's size in child order.
// placeBase() builds the same list of present children and pairs the two by index, so both must
// filter alike.
QSizeF WidgetLayout::measureStack(const Node& node, Proposal p, const Environment& env,
                                  std::vector<QSizeF>* sizes) const {
    std::vector<const Node*> present;
    for (const View& c : node.children)
        if (!c.node().isAbsent()) present.push_back(&c.node());
    if (sizes) sizes->assign(present.size(), QSizeF());
    if (present.empty()) return {};

    if (node.kind == ViewKind::zStack) {
        QSizeF size;
        // Each layer gets the whole proposal, and the stack becomes as wide as its widest layer
        // and as high as its highest.
        for (std::size_t i = 0; i < present.size(); ++i) {
            const QSizeF s = measure(*present[i], present[i]->modifiers.size(), p, env);
            if (sizes) (*sizes)[i] = s;
            size = size.expandedTo(s);
        }
        return size;
    }

    const bool horizontal = node.kind == ViewKind::hStack;
    // Spacing goes between neighbours, so three children have two gaps. The return for an empty
    // stack above keeps the unsigned subtraction from wrapping round.
    const double spacing = node.spacing.value_or(defaultStackSpacing) * (present.size() - 1);
    const std::optional<double> acrossProposal = horizontal ? p.height : p.width;
    const std::optional<double> alongProposal = horizontal ? p.width : p.height;
    auto propose = [&](std::optional<double> a) {
        return horizontal ? Proposal{a, acrossProposal} : Proposal{acrossProposal, a};
    };
    auto measureChild = [&](const Node& c, std::optional<double> a) -> QSizeF {
        if (c.kind == ViewKind::spacer && c.modifiers.empty()) {
            // A bare spacer has length along the stack but none across it, so it can't make the
            // stack thicker.
            const double min = c.minLength.value_or(0);
            const double l = a && !std::isinf(*a) ? std::max(min, *a) : min;
            return horizontal ? QSizeF(l, 0) : QSizeF(0, l);
        }
        return measure(c, c.modifiers.size(), propose(a), env);
    };

    std::vector<QSizeF> got(present.size());
    if (!alongProposal) {
        // Without a length to share out, each child takes its ideal length.
        for (std::size_t i = 0; i < present.size(); ++i)
            got[i] = measureChild(*present[i], std::nullopt);
    } else {
        // The least flexible child chooses first from an equal share.
        std::vector<double> flexibility(present.size());
        for (std::size_t i = 0; i < present.size(); ++i) {
            // Flexibility is the difference between the lengths chosen when offered nothing and
            // when offered infinity; a view of fixed length scores 0.
            const double lo = along(measureChild(*present[i], 0.0), horizontal);
            const double hi = along(measureChild(*present[i], infinity), horizontal);
            flexibility[i] = hi - lo;
        }
        std::vector<std::size_t> order(present.size());
        std::iota(order.begin(), order.end(), 0);
        // A stable sort lets equally flexible children choose in child order.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return flexibility[a] < flexibility[b]; });
        double remaining = std::max(0.0, *alongProposal - spacing);
        std::size_t left = present.size();
        for (std::size_t i : order) {
            // What a child leaves unused goes to those after it. With 200 to share and a spacing
            // of 10, a fixed child of 40 is offered 95 and takes 40, so a flexible second child is
            // offered 150. A child that takes more than its share can make the remainder negative,
            // hence the floor of 0.
            const double share = std::isinf(remaining) ? infinity : std::max(0.0, remaining / left);
            got[i] = measureChild(*present[i], share);
            remaining -= along(got[i], horizontal);
            --left;
        }
    }
    // The total is what the children took, not what was proposed, so it can be shorter or longer
    // than the proposal.
    double total = spacing, cross = 0;
    for (const QSizeF& s : got) {
        total += along(s, horizontal);
        cross = std::max(cross, across(s, horizontal));
    }
    if (sizes) *sizes = got;
    return horizontal ? QSizeF(total, cross) : QSizeF(cross, total);
}

void WidgetLayout::place(const Node& node, std::size_t level, QRectF rect, const Environment& env) {
    // Recorded at the outermost level only, before any modifier narrows the rectangle.
    if (level == node.modifiers.size()) frames_[&node] = rect;
    if (level == 0) return placeBase(node, rect, env);
    const Modifier& m = node.modifiers[level - 1];
    if (isEnvironment(m.kind)) return place(node, level - 1, rect, apply(m, env));
    switch (m.kind) {
    case ModifierKind::padding:
        // Takes off the same insets that measure() added.
        return place(node, level - 1, rect.marginsRemoved(paddingInsets(m)), env);
    case ModifierKind::frame: {
        const Proposal inner{m.width.value_or(rect.width()), m.height.value_or(rect.height())};
        // The rectangle belongs to the frame, so the content is measured again and aligned within
        // it: content of 60 by 20 centred in 100 by 40 starts 20 in and 10 down.
        const QSizeF c = measure(node, level - 1, inner, env);
        return place(node, level - 1, aligned(rect, c, m.alignment), env);
    }
    case ModifierKind::flexibleFrame: {
        const Proposal inner{flexibleProposal(rect.width(), m.minWidth, m.idealWidth, m.maxWidth),
                             flexibleProposal(rect.height(), m.minHeight, m.idealHeight, m.maxHeight)};
        const QSizeF c = measure(node, level - 1, inner, env);
        return place(node, level - 1, aligned(rect, c, m.alignment), env);
    }
    case ModifierKind::background: {
        // The background's items are added before the content's, so the content is painted over
        // them.
        if (m.content) {
            place(*m.content, m.content->modifiers.size(), rect, env);
        } else {
            LayoutItem fill;
            fill.kind = LayoutItem::Kind::fill;
            fill.node = &node;
            fill.frame = rect;
            fill.color = resolve(*m.color);
            items_.push_back(std::move(fill));
        }
        return place(node, level - 1, rect, env);
    }
    case ModifierKind::containerBackground:
        // The first one met wins. It is kept for the whole widget and adds no item of its own.
        if (!containerBackground_) containerBackground_ = resolve(*m.color);
        return place(node, level - 1, rect, env);
    default:
        return place(node, level - 1, rect, env);
    }
}

void WidgetLayout::placeBase(const Node& node, QRectF rect, const Environment& env) {
    LayoutItem item;
    item.node = &node;
    item.frame = rect;
    switch (node.kind) {
    case ViewKind::empty:
    case ViewKind::spacer:
        return;
    case ViewKind::optional:
    case ViewKind::anyView:
        if (!node.children.empty())
            place(node.children[0].node(), node.children[0].node().modifiers.size(), rect, env);
        return;
    case ViewKind::text: {
        // Fitted at the width finally given, which can be less than the width proposed while
        // measuring.
        const TextFit& fit = this->fit(node, rect.width(), env);
        item.kind = LayoutItem::Kind::text;
        item.color = env.foreground;
        item.lines = fit.lines;
        item.font = fit.font;
        item.fontScale = fit.fontScale;
        item.lineHeight = fit.lineHeight;
        item.textScale = fit.textScale;
        item.alignment = env.textAlignment;
        items_.push_back(std::move(item));
        return;
    }
    case ViewKind::image:
        item.kind = LayoutItem::Kind::image;
        item.color = env.foreground;
        item.name = node.text;
        items_.push_back(std::move(item));
        return;
    case ViewKind::circle:
        item.kind = LayoutItem::Kind::circle;
        // A circle with neither a fill nor a stroke colour is filled with the foreground colour;
        // one with just a stroke stays hollow.
        item.filled = node.fill.has_value() || !node.strokeColor;
        item.color = node.fill ? resolve(*node.fill) : env.foreground;
        if (node.strokeColor) item.strokeColor = resolve(*node.strokeColor);
        item.stroke = node.stroke;
        if (node.strokeColor && !node.fill) item.filled = false;
        items_.push_back(std::move(item));
        return;
    case ViewKind::link: {
        const Node& label = node.children[0].node();
        // The label's items come first and the link's tap area, covering the whole rectangle,
        // follows.
        place(label, label.modifiers.size(), rect, env);
        item.kind = LayoutItem::Kind::link;
        item.name = node.text;
        items_.push_back(std::move(item));
        return;
    }
    case ViewKind::hStack:
    case ViewKind::vStack:
    case ViewKind::zStack:
        break;
    }

    std::vector<QSizeF> sizes;
    // The children's sizes are worked out anew from the rectangle the stack really got.
    measureStack(node, Proposal{rect.width(), rect.height()}, env, &sizes);
    std::vector<const Node*> present;
    for (const View& c : node.children)
        if (!c.node().isAbsent()) present.push_back(&c.node());
    if (node.kind == ViewKind::zStack) {
        // Layers are placed in child order, so later ones are painted on top.
        for (std::size_t i = 0; i < present.size(); ++i)
            place(*present[i], present[i]->modifiers.size(), aligned(rect, sizes[i], node.alignment), env);
        return;
    }
    const bool horizontal = node.kind == ViewKind::hStack;
    const double spacing = node.spacing.value_or(defaultStackSpacing);
    // Children run on from the leading or top edge; each is aligned on its own across the stack.
    double at = horizontal ? rect.x() : rect.y();
    for (std::size_t i = 0; i < present.size(); ++i) {
        const QSizeF s = sizes[i];
        QRectF r;
        if (horizontal)
            r = QRectF(
                at, rect.y() + alignOffset(rect.height(), s.height(), verticalWhere(node.alignment.vertical)),
                s.width(), s.height());
        else
            r = QRectF(rect.x() +
                           alignOffset(rect.width(), s.width(), horizontalWhere(node.alignment.horizontal)),
                       at, s.width(), s.height());
        place(*present[i], present[i]->modifiers.size(), r, env);
        at += along(s, horizontal) + spacing;
    }
}

} // namespace widgetkit
