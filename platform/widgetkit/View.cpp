/*
 * Builds the node trees that describe a widget's look, without measuring or drawing anything. The
 * free functions create a node of one kind, and the methods of View copy that node, change the
 * copy and wrap it in a new View. Children and background views are shared by pointer, so a copy
 * costs one node and not its whole subtree. No node changes once a View holds it, which is what
 * lets views share nodes.
 */
#include "platform/widgetkit/View.h"

namespace widgetkit {

Color Color::rgb(double red, double green, double blue, double opacity) {
    Color c;
    c.red = red;
    c.green = green;
    c.blue = blue;
    c.opacity = opacity;
    return c;
}

// Only the name is kept here; it is looked up when the host draws, so an unknown name is no error
// at this point.
Color Color::named(std::string name) {
    Color c;
    c.kind = Kind::named;
    c.name = std::move(name);
    return c;
}

Color Color::gray() {
    return rgb(142 / 255.0, 142 / 255.0, 147 / 255.0);
}

Color Color::white() {
    return rgb(1, 1, 1);
}

// Replaces the opacity and does not multiply it: 0.5 applied to a colour at 0.5 stays 0.5.
Color Color::withOpacity(double value) const {
    Color c = *this;
    c.opacity = value;
    return c;
}

Font Font::smallCapitals() const {
    Font f = *this;
    f.smallCaps = true;
    return f;
}

// Looks through nested optional and anyView nodes until another kind decides.
// AnyView(OptionalView(nullopt)) is absent, since the anyView asks its child and the optional has
// none. EmptyView() is not absent, nor is a stack whose children all are.
bool Node::isAbsent() const {
    if (kind == ViewKind::optional) return children.empty() || children[0].node().isAbsent();
    if (kind == ViewKind::anyView) return !children.empty() && children[0].node().isAbsent();
    return false;
}

View::View() : node_(std::make_shared<Node>()) {}

// A null pointer becomes an empty node, so that node() can dereference without a check.
View::View(std::shared_ptr<const Node> node) : node_(node ? std::move(node) : std::make_shared<Node>()) {}

// Every modifier method ends here. The new modifier goes last, which makes it the outermost;
// putting it elsewhere would change the order in which modifiers apply. The view it is called on
// keeps its own node and can be used again.
View View::with(Modifier m) const {
    auto copy = std::make_shared<Node>(*node_);
    copy->modifiers.push_back(std::move(m));
    return View(std::move(copy));
}

// An unset width or height is passed on as unset, which differs from a size of 0.
View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const {
    Modifier m(ModifierKind::frame);
    m.width = width;
    m.height = height;
    m.alignment = alignment;
    return with(std::move(m));
}

View View::frame(const FrameLimits& l, Alignment alignment) const {
    Modifier m(ModifierKind::flexibleFrame);
    m.minWidth = l.minWidth;
    m.idealWidth = l.idealWidth;
    m.maxWidth = l.maxWidth;
    m.minHeight = l.minHeight;
    m.idealHeight = l.idealHeight;
    m.maxHeight = l.maxHeight;
    m.alignment = alignment;
    return with(std::move(m));
}

View View::padding(double length, int edges) const {
    Modifier m(ModifierKind::padding);
    m.length = length;
    m.edges = edges;
    return with(std::move(m));
}

// The modifier carries either a colour or a content node; this overload leaves content null and
// the next one leaves color unset, so a reader can tell them apart.
View View::background(Color color, int ignoresSafeAreaEdges) const {
    Modifier m(ModifierKind::background);
    m.color = std::move(color);
    m.edges = ignoresSafeAreaEdges;
    return with(std::move(m));
}

View View::background(const View& content) const {
    Modifier m(ModifierKind::background);
    // Shares the node, which also keeps it alive for as long as this modifier exists.
    m.content = content.shared();
    return with(std::move(m));
}

View View::containerBackground(Color color) const {
    Modifier m(ModifierKind::containerBackground);
    m.color = std::move(color);
    return with(std::move(m));
}

View View::foregroundColor(Color color) const {
    Modifier m(ModifierKind::foregroundColor);
    m.color = std::move(color);
    return with(std::move(m));
}

View View::font(Font font) const {
    Modifier m(ModifierKind::font);
    m.font = std::move(font);
    return with(std::move(m));
}

View View::minimumScaleFactor(double factor) const {
    Modifier m(ModifierKind::minimumScaleFactor);
    m.scale = factor;
    return with(std::move(m));
}

// An unset count still appends a modifier, so it is recorded after an earlier limit and does not
// remove it.
View View::lineLimit(std::optional<int> lines) const {
    Modifier m(ModifierKind::lineLimit);
    m.lines = lines;
    return with(std::move(m));
}

View View::multilineTextAlignment(TextAlignment alignment) const {
    Modifier m(ModifierKind::multilineTextAlignment);
    m.textAlignment = alignment;
    return with(std::move(m));
}

// Fill, stroke and resizable are fields of the node and not modifiers. A second fill replaces the
// first, while two paddings are both kept, and a fill set after a padding does not record that
// order.
View View::fill(Color color) const {
    auto copy = std::make_shared<Node>(*node_);
    copy->fill = std::move(color);
    return View(std::move(copy));
}

View View::stroke(Color color, StrokeStyle style) const {
    auto copy = std::make_shared<Node>(*node_);
    copy->strokeColor = std::move(color);
    copy->stroke = std::move(style);
    return View(std::move(copy));
}

View View::resizable() const {
    auto copy = std::make_shared<Node>(*node_);
    copy->resizable = true;
    return View(std::move(copy));
}

namespace {

View make(ViewKind kind, std::vector<View> children = {}) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->children = std::move(children);
    return View(std::move(n));
}

// An unset spacing stays unset in the node, so it can be told from a given 0.
View stack(ViewKind kind, Alignment alignment, std::optional<double> spacing, std::vector<View> children) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->alignment = alignment;
    n->spacing = spacing;
    n->children = std::move(children);
    return View(std::move(n));
}

} // namespace

View HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children) {
    // Only the vertical alignment is the caller's; the horizontal one is along the stack's own
    // axis and is filled with center. VStack does the reverse.
    return stack(ViewKind::hStack, {HorizontalAlignment::center, alignment}, spacing, std::move(children));
}

View VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children) {
    return stack(ViewKind::vStack, {alignment, VerticalAlignment::center}, spacing, std::move(children));
}

View ZStack(Alignment alignment, std::vector<View> children) {
    return stack(ViewKind::zStack, alignment, std::nullopt, std::move(children));
}

View Spacer(std::optional<double> minLength) {
    auto n = std::make_shared<Node>();
    n->kind = ViewKind::spacer;
    n->minLength = minLength;
    return View(std::move(n));
}

View EmptyView() {
    return make(ViewKind::empty);
}

// Text, Image and Link all keep their string in Node::text, so its meaning depends on kind and
// must be checked first.
View Text(std::string verbatim) {
    auto n = std::make_shared<Node>();
    n->kind = ViewKind::text;
    n->text = std::move(verbatim);
    return View(std::move(n));
}

View Image(std::string assetName) {
    auto n = std::make_shared<Node>();
    n->kind = ViewKind::image;
    n->text = std::move(assetName);
    return View(std::move(n));
}

View Circle() {
    return make(ViewKind::circle);
}

View Link(std::string url, View label) {
    auto n = std::make_shared<Node>();
    n->kind = ViewKind::link;
    n->text = std::move(url);
    n->children.push_back(std::move(label));
    return View(std::move(n));
}

View OptionalView(std::optional<View> content) {
    // An empty slot is still a node, so the parent's child count and positions stay the same
    // whether or not there is content.
    if (content) return make(ViewKind::optional, {std::move(*content)});
    return make(ViewKind::optional);
}

View AnyView(View content) {
    return make(ViewKind::anyView, {std::move(content)});
}

} // namespace widgetkit
