#pragma once
// Lays a view tree out in a given size, the way the declarative framework
// does: a parent proposes a size, a child answers with its own; stacks share
// their space out, least flexible child first; an absent slot takes no space
// and no spacing; text wraps within its line limit, then shrinks down to its
// minimum scale factor, then is cut off with an ellipsis. The result is a
// flat list of things to draw, in drawing order, and each node's frame, for
// drawing and for hit testing. Main thread only (fonts).

#include "platform/widgetkit/ExtensionResources.h"
#include "platform/widgetkit/View.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace widgetkit {

/// How a text fits a width: its lines at the scale it took.
struct TextFit {
    std::vector<QString> lines;
    QFont font;            // the reference font
    double fontScale = 1;  // reference size to drawn size
    double textScale = 1;  // the step of the minimum scale factor taken
    double lineHeight = 0; // drawn
    QSizeF size;
};
struct LayoutItem {
    enum class Kind { fill, text, image, circle, link };
    Kind kind = Kind::fill;
    const Node* node = nullptr;
    QRectF frame;
    QColor color; // fill, text, image tint, circle fill
    // circle
    bool filled = false;
    std::optional<QColor> strokeColor;
    StrokeStyle stroke;
    // text: lines drawn in `font` (a reference size) scaled by `fontScale`
    std::vector<QString> lines;
    QFont font;
    double fontScale = 1;
    double lineHeight = 0;
    double textScale = 1; // the minimum-scale-factor step taken
    TextAlignment alignment = TextAlignment::leading;
    // image: asset name; link: URL
    std::string name;
};

class WidgetLayout {
public:
    WidgetLayout(const View& root, QSizeF size, const ExtensionResources& resources);

    QSizeF size() const { return size_; }
    const std::vector<LayoutItem>& items() const { return items_; }
    /// The frame of `node` with all its modifiers; nothing when not laid out.
    std::optional<QRectF> frameOf(const Node* node) const;
    /// The container background a view asked for (drawn under everything).
    const std::optional<QColor>& containerBackground() const { return containerBackground_; }
    /// The URL of the topmost link under `point`. Only links take taps:
    /// everything drawn over them lets the tap through.
    std::optional<std::string> linkAt(QPointF point) const;

    struct Proposal {
        std::optional<double> width, height;
    };
    struct Environment {
        Font font{"", 17, false};
        QColor foreground = Qt::black;
        std::optional<int> lineLimit;
        double minimumScaleFactor = 1;
        TextAlignment textAlignment = TextAlignment::leading;
    };

private:
    QSizeF measure(const Node& node, std::size_t level, Proposal p, const Environment& env) const;
    QSizeF measureBase(const Node& node, Proposal p, const Environment& env) const;
    QSizeF measureStack(const Node& node, Proposal p, const Environment& env,
                        std::vector<QSizeF>* sizes) const;
    void place(const Node& node, std::size_t level, QRectF rect, const Environment& env);
    void placeBase(const Node& node, QRectF rect, const Environment& env);
    Environment apply(const Modifier& m, Environment env) const;
    QColor resolve(const Color& c) const;
    const TextFit& fit(const Node& node, std::optional<double> width, const Environment& env) const;

    const ExtensionResources& resources_;
    QSizeF size_;
    std::vector<LayoutItem> items_;
    std::map<const Node*, QRectF> frames_;
    std::optional<QColor> containerBackground_;
    // Stacks measure a child several times over; a text node sits in one
    // environment, so its fit depends on the width alone.
    mutable std::map<std::pair<const Node*, double>, TextFit> textFits_;
};

/// The width of one line of `text` in `font`, as layout measures it.
double textAdvance(const QFont& font, const QString& text);
TextFit fitText(const QString& text, const WidgetLayout::Environment& env, std::optional<double> width);

} // namespace widgetkit
