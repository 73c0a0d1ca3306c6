#pragma once
// Views as data: the extension builds a tree of nodes, the host lays it out
// and draws it. A `View` is a cheap value over an immutable node; each
// modifier gives a new view with the modifier appended, so a node's
// modifiers read innermost first, in the order they were applied.
// Built and read on the host's main thread; a finished tree may be read from
// any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace widgetkit {

struct Color {
    enum class Kind { rgb, named };
    Kind kind = Kind::rgb;
    double red = 0, green = 0, blue = 0, opacity = 1; // sRGB, 0...1
    std::string name;                                 // a colour of the extension's Colors.json

    static Color rgb(double red, double green, double blue, double opacity = 1);
    static Color named(std::string name);
    /// The platform's standard grey.
    static Color gray();
    static Color white();
    Color withOpacity(double value) const;

    friend bool operator==(const Color&, const Color&) = default;
};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };
struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;
    static constexpr Alignment center() { return {}; }
    friend bool operator==(const Alignment&, const Alignment&) = default;
};
enum class TextAlignment { leading, center, trailing };

/// Edge sets for padding and safe areas.
namespace Edge {
constexpr int top = 1, leading = 2, bottom = 4, trailing = 8;
constexpr int horizontal = leading | trailing, vertical = top | bottom, all = 15;
} // namespace Edge

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };
struct StrokeStyle {
    double lineWidth = 1;
    LineCap lineCap = LineCap::butt;
    LineJoin lineJoin = LineJoin::miter;
    double miterLimit = 10;
    std::vector<double> dash;
    friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

struct Font {
    std::string name; // a design font name ("AvenirNext-Regular")
    double size = 17;
    bool smallCaps = false;
    Font smallCapitals() const;
    friend bool operator==(const Font&, const Font&) = default;
};

enum class ViewKind { hStack, vStack, zStack, spacer, empty, text, image, circle, link, optional, anyView };

enum class ModifierKind {
    frame,         // fixed width and/or height
    flexibleFrame, // minimum, ideal and maximum sizes
    padding,
    background,          // a view or a colour behind the content
    containerBackground, // the widget's own background
    foregroundColor,
    font,
    minimumScaleFactor,
    lineLimit,
    multilineTextAlignment,
};

struct Node;
class View;

struct Modifier {
    explicit Modifier(ModifierKind kind) : kind(kind) {}
    ModifierKind kind;
    // frame, flexibleFrame
    std::optional<double> width, height;
    std::optional<double> minWidth, idealWidth, maxWidth, minHeight, idealHeight, maxHeight;
    Alignment alignment;
    // padding (edges, length); background (edges it extends under)
    int edges = 0;
    double length = 0;
    // background, containerBackground, foregroundColor
    std::optional<Color> color;
    std::shared_ptr<const Node> content; // background view
    // font, minimumScaleFactor, lineLimit, multilineTextAlignment
    std::optional<Font> font;
    double scale = 1;
    std::optional<int> lines;
    TextAlignment textAlignment = TextAlignment::leading;
};

/// The frame's limits; unset means "not given".
struct FrameLimits {
    std::optional<double> minWidth, idealWidth, maxWidth, minHeight, idealHeight, maxHeight;
};

struct Node {
    ViewKind kind = ViewKind::empty;
    std::vector<View> children;
    std::optional<double> spacing;   // stacks; unset: the default spacing
    Alignment alignment;             // stacks: the cross axis (or both for z-stacks)
    std::optional<double> minLength; // spacer
    std::string text;                // text; image: asset name; link: URL
    bool resizable = false;          // image
    std::optional<Color> fill;       // circle
    std::optional<Color> strokeColor;
    StrokeStyle stroke;
    std::vector<Modifier> modifiers; // innermost first

    /// An optional slot without content, whatever its modifiers and type
    /// erasure: takes no space and no spacing.
    bool isAbsent() const;
};

/// The spacing between a stack's children when none is given.
constexpr double defaultStackSpacing = 8;

class View {
public:
    View();
    explicit View(std::shared_ptr<const Node> node);

    const Node& node() const { return *node_; }
    const std::shared_ptr<const Node>& shared() const { return node_; }

    View frame(std::optional<double> width, std::optional<double> height, Alignment alignment = {}) const;
    View frame(const FrameLimits& limits, Alignment alignment = {}) const;
    View padding(double length, int edges = Edge::all) const;
    View background(Color color, int ignoresSafeAreaEdges = 0) const;
    View background(const View& content) const;
    View containerBackground(Color color) const;
    View foregroundColor(Color color) const;
    View font(Font font) const;
    View minimumScaleFactor(double factor) const;
    View lineLimit(std::optional<int> lines) const;
    View multilineTextAlignment(TextAlignment alignment) const;
    /// Shapes.
    View fill(Color color) const;
    View stroke(Color color, StrokeStyle style) const;
    /// Images.
    View resizable() const;

    /// A view modifier type: anything with `View body(const View&) const`.
    template <class M> View modifier(const M& m) const { return m.body(*this); }

private:
    View with(Modifier m) const;
    std::shared_ptr<const Node> node_;
};

View HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
View VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
View ZStack(Alignment alignment, std::vector<View> children);
View Spacer(std::optional<double> minLength = std::nullopt);
View EmptyView();
View Text(std::string verbatim);
View Image(std::string assetName);
View Circle();
View Link(std::string url, View label);
/// A slot that holds its view, or nothing.
View OptionalView(std::optional<View> content);
/// Type erasure: the same view behind one node kind.
View AnyView(View content);

} // namespace widgetkit
