/*
 * Checks the capture-mode widget by reading its view tree and computed layout as data, without
 * drawing a picture. The platform version is shared global state: the fixture sets it, and tests
 * that compare versions change it before building a view, because the tree takes its shape from
 * the version at that moment. Tree tests walk from the root node through its children and compare
 * modifiers by position. Layout tests hand a view and a size to a layout, then look up frames by
 * node address, so the view has to stay alive as long as its nodes are used.
 */
#include "platform/widgetkit/Platform.h"
#include "platform/widgetkit/WidgetLayout.h"
#include "widget/CaptureModes.h"
#include "widget/VantorelleWidget.h"

#include "WidgetTestSupport.h"

#include <limits>

using namespace widgettest;
using namespace widgetkit;

namespace {

// The unbounded maximum expected in flexible frames. Infinity compares equal to itself, so an
// exact comparison works.
constexpr double inf = std::numeric_limits<double>::infinity();

// Runs each test at version 18.0.0 unless the test sets another, and puts the earlier version back
// afterwards, so a loop over versions cannot leak into the next test.
class EntryViewTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        extension::setFolder(WIDGET_SOURCE_DIR);
        // The save has to come before the switch to 18.0.0; the other way round, TearDown would
        // restore 18.0.0 itself.
        savedVersion_ = Platform::version();
        Platform::setVersion({18, 0, 0});
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, with the base class last.
        Platform::setVersion(savedVersion_);
        WidgetTest::TearDown();
    }

    // Returns the first modifier of the given kind and looks no further. A missing kind is
    // recorded as a failure, but the caller carries on and compares against a plain fallback.
    static const Modifier& only(const Node& n, ModifierKind kind) {
        for (const Modifier& m : n.modifiers)
            if (m.kind == kind) return m;
        // Static because the function returns a reference, which must still be valid after the
        // call ends.
        static const Modifier none(ModifierKind::frame);
        ADD_FAILURE() << "no such modifier";
        return none;
    }

    // Keeps the order in which the modifiers are stored, so one comparison with an expected list
    // checks their kinds, number and order together.
    static std::vector<ModifierKind> kinds(const Node& n) {
        std::vector<ModifierKind> out;
        for (const Modifier& m : n.modifiers)
            out.push_back(m.kind);
        return out;
    }

    // The slot's content through its type erasure and modifiers.
    static const Node* slotContent(const Node& slot) {
        const Node* n = &slot;
        // A type-erased slot is unwrapped by one level; a slot that is already an optional is used
        // as it is. This lets callers pass slots built for versions on either side of 17.0.
        if (n->kind == ViewKind::anyView) n = &n->children.at(0).node();
        EXPECT_EQ(n->kind, ViewKind::optional);
        // Null stands for an unfilled slot, so callers can tell filled from empty by the pointer
        // alone.
        return n->children.empty() ? nullptr : &n->children[0].node();
    }

    // Created with the fixture object, before SetUp runs, and used by the layout tests to resolve
    // images and named colours.
    ExtensionResources resources{fs::path(WIDGET_SOURCE_DIR) / "Resources"};
    OSVersion savedVersion_;
};

// Gives null for an entry of another type, so asserting the result also checks the type.
std::shared_ptr<const SimpleEntry> asSimple(const std::shared_ptr<const TimelineEntry>& e) {
    return std::dynamic_pointer_cast<const SimpleEntry>(e);
}

} // namespace

TEST_F(EntryViewTest, ProviderAnswersAtOnce) {
    const Provider provider;
    // Read before the provider is called, so no entry may be dated earlier. The checks allow
    // equality because two clock readings can coincide.
    const auto before = std::chrono::system_clock::now();
    TimelineProviderContext context;
    auto placeholder = asSimple(provider.placeholder(context));
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isPreview);
    EXPECT_GE(placeholder->date, before);

    // Starts out null and is filled through the captured reference, so the assertion right after
    // the call passes only if the completion has already run.
    std::shared_ptr<const SimpleEntry> snapshot;
    provider.getSnapshot(context, [&](auto e) { snapshot = asSimple(e); });
    ASSERT_TRUE(snapshot) << "the completion runs before getSnapshot returns";
    EXPECT_FALSE(snapshot->isPreview);

    std::optional<Timeline> timeline;
    provider.getTimeline(context, [&](Timeline t) { timeline = std::move(t); });
    ASSERT_TRUE(timeline) << "the completion runs before getTimeline returns";
    ASSERT_EQ(timeline->entries.size(), 1u);
    EXPECT_FALSE(asSimple(timeline->entries[0])->isPreview);
    EXPECT_GE(timeline->entries[0]->date, before);
    EXPECT_EQ(timeline->policy.kind, TimelineReloadPolicy::Kind::atEnd);
}

// Five slots exist in both the link row and the cell row, and the same index means the same mode
// in each. One version from each side of 17.0 is tried, since the slot's wrapping changes there.
TEST_F(EntryViewTest, TwoSlotsFilledThreeEmptyInBothLayers) {
    for (OSVersion os : {OSVersion{15, 6, 0}, OSVersion{17, 0, 0}}) {
        SCOPED_TRACE(os.toString());
        Platform::setVersion(os);
        // Kept in a named variable because the node references below point into this view.
        const View body = VantorelleWidgetEntryView{SimpleEntry({}, false)}.body();
        const Node& root = body.node();
        ASSERT_EQ(root.kind, ViewKind::zStack);
        EXPECT_EQ(root.alignment, Alignment::center());
        ASSERT_EQ(root.modifiers.size(), 1u);
        EXPECT_EQ(root.modifiers[0].kind, ModifierKind::padding);
        EXPECT_EQ(root.modifiers[0].edges, Edge::top);
        EXPECT_EQ(root.modifiers[0].length, 5);
        ASSERT_EQ(root.children.size(), 2u);

        const Node& links = root.children[0].node();
        ASSERT_EQ(links.kind, ViewKind::hStack);
        EXPECT_EQ(links.alignment.vertical, VerticalAlignment::top);
        // Both rows use the same spacing, which keeps links and cells in step. The link row is
        // padded once as a whole, whereas the cells are padded slot by slot.
        EXPECT_EQ(links.spacing, 5);
        EXPECT_EQ(kinds(links), std::vector{ModifierKind::padding});
        EXPECT_EQ(links.modifiers[0].edges, Edge::all);
        const Node& cells = root.children[1].node();
        ASSERT_EQ(cells.kind, ViewKind::hStack);
        EXPECT_EQ(cells.spacing, 5);
        EXPECT_TRUE(cells.modifiers.empty());

        ASSERT_EQ(links.children.size(), 5u);
        ASSERT_EQ(cells.children.size(), 5u);
        const char* urls[] = {"vantorelle://mode.photo", "vantorelle://mode.selfie"};
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const Node& link = links.children[i].node();
            // Unfilled slots remain in the child list as absent nodes, so five children are
            // counted although only indices 0 and 1 hold anything.
            EXPECT_EQ(link.isAbsent(), i >= 2);
            if (i < 2) {
                ASSERT_EQ(link.children.size(), 1u);
                EXPECT_EQ(link.children[0].node().kind, ViewKind::link);
                EXPECT_EQ(link.children[0].node().text, urls[i]);
                // The link's label is an empty view: the link row draws nothing and serves as the
                // tap area for the cells.
                EXPECT_EQ(link.children[0].node().children.at(0).node().kind, ViewKind::empty);
            }
            const Node& slot = cells.children[i].node();
            // Absence is seen through the type erasure too: from 17.0 an empty slot is a
            // type-erased node, yet still counts as absent.
            EXPECT_EQ(slot.isAbsent(), i >= 2);
            // From 17.0 the background modifier wraps each slot in a type-erased view.
            EXPECT_EQ(slot.kind, os.major >= 17 ? ViewKind::anyView : ViewKind::optional);
            const Node& padded = os.major >= 17 ? slot.children.at(0).node() : slot;
            // For 15.6.0 the list stays at padding alone; for 17.0.0 it becomes padding, then
            // container background. Empty slots must carry the same modifiers as filled ones.
            std::vector<ModifierKind> expected{ModifierKind::padding};
            if (os.major >= 17) expected.push_back(ModifierKind::containerBackground);
            EXPECT_EQ(kinds(padded), expected);
            EXPECT_EQ(padded.modifiers[0].length, 5);
            EXPECT_EQ(padded.modifiers[0].edges, Edge::all);
            if (os.major >= 17) {
                EXPECT_EQ(padded.modifiers[1].color, Color::named("WidgetBackground"));
            }
            EXPECT_EQ(slotContent(slot) != nullptr, i < 2);
        }
    }
}

TEST_F(EntryViewTest, CellIconAndCaptionCarryTheirModifiers) {
    const CaptureMode mode{"Photo", "capture-mode-photo", "vantorelle://mode.photo"};
    const View cell = VantorelleWidgetEntryView::modeCell(mode);
    const Node& stack = cell.node();
    ASSERT_EQ(stack.kind, ViewKind::vStack);
    EXPECT_EQ(stack.alignment.horizontal, HorizontalAlignment::center);
    // An unset spacing is different from a spacing of zero, so the test asks for no value at all.
    EXPECT_FALSE(stack.spacing) << "default spacing";
    EXPECT_EQ(kinds(stack), std::vector{ModifierKind::flexibleFrame});
    const Modifier& wide = stack.modifiers[0];
    EXPECT_EQ(wide.maxWidth, inf);
    // Only the maximum width may be set; any other bound would limit how the cell fits its slot.
    EXPECT_FALSE(wide.minWidth || wide.idealWidth || wide.minHeight || wide.idealHeight || wide.maxHeight);
    ASSERT_EQ(stack.children.size(), 3u);

    const Node& iconStack = stack.children[0].node();
    ASSERT_EQ(iconStack.kind, ViewKind::zStack);
    ASSERT_EQ(iconStack.children.size(), 2u);
    const Node& rings = iconStack.children[0].node();
    ASSERT_EQ(rings.children.size(), 2u);
    // Looked up by kind rather than position, since the order of the modifiers on the rings is not
    // under test.
    const Modifier& ringFrame = only(rings, ModifierKind::flexibleFrame);
    EXPECT_EQ(ringFrame.maxWidth, 45);
    EXPECT_EQ(ringFrame.maxHeight, 60);
    EXPECT_FALSE(ringFrame.minWidth || ringFrame.idealWidth || ringFrame.minHeight || ringFrame.idealHeight);
    const Node& ring = rings.children[0].node();
    EXPECT_EQ(ring.kind, ViewKind::circle);
    EXPECT_EQ(ring.strokeColor, Color::gray());
    // Starts from the default style, so the width is the one setting that departs from it.
    StrokeStyle style;
    style.lineWidth = 2;
    EXPECT_EQ(ring.stroke, style);
    EXPECT_FALSE(ring.fill);
    const Node& disc = rings.children[1].node();
    EXPECT_EQ(disc.fill, Color::rgb(1, 0, 0, 0.5));
    EXPECT_EQ(kinds(disc), std::vector{ModifierKind::padding});
    // The disc is inset by 2, the same figure as the ring's line width.
    EXPECT_EQ(disc.modifiers[0].length, 2);

    const Node& image = iconStack.children[1].node();
    EXPECT_EQ(image.kind, ViewKind::image);
    EXPECT_EQ(image.text, "capture-mode-photo");
    EXPECT_TRUE(image.resizable);
    // The order matters to the checks below, which read the frame at index 0 and the colour at
    // index 1.
    EXPECT_EQ(kinds(image), (std::vector{ModifierKind::frame, ModifierKind::foregroundColor}));
    EXPECT_EQ(image.modifiers[0].width, 23);
    EXPECT_EQ(image.modifiers[0].height, 23);
    EXPECT_EQ(image.modifiers[1].color, Color::white());

    const Node& caption = stack.children[1].node();
    EXPECT_EQ(caption.kind, ViewKind::text);
    EXPECT_EQ(caption.text, "Photo");
    EXPECT_EQ(kinds(caption), (std::vector{ModifierKind::font, ModifierKind::minimumScaleFactor,
                                           ModifierKind::lineLimit, ModifierKind::multilineTextAlignment,
                                           ModifierKind::padding, ModifierKind::foregroundColor}));
    EXPECT_EQ(caption.modifiers[0].font, (Font{"AvenirNext-Regular", 11, true}));
    // With a font size of 11, the smallest scale allows the caption to shrink to 4.4 before text
    // has to be cut.
    EXPECT_EQ(caption.modifiers[1].scale, 0.4);
    EXPECT_EQ(caption.modifiers[2].lines, 3);
    EXPECT_EQ(caption.modifiers[3].textAlignment, TextAlignment::center);
    EXPECT_EQ(caption.modifiers[4].length, 2);
    EXPECT_EQ(caption.modifiers[5].color, Color::white());

    // The spacer takes the height left under the caption, which keeps icon and caption at the top
    // of the cell.
    const Node& spacer = stack.children[2].node();
    EXPECT_EQ(spacer.kind, ViewKind::spacer);
    EXPECT_FALSE(spacer.minLength);
}

TEST_F(EntryViewTest, WidgetConfigurationFillsAndColoursTheWidget) {
    const WidgetConfiguration c = VantorelleWidget().body();
    EXPECT_EQ(c.kind, "VantorelleWidget");
    EXPECT_EQ(c.displayName.key, "Vantorelle");
    EXPECT_EQ(c.description.key, "Capture modes");
    EXPECT_EQ(c.supportedFamilies, std::vector{WidgetFamily::systemMedium});
    // The configuration's modifiers are appended to the entry view's own root node instead of a
    // new wrapper, so one list holds all three and index 0 is still the entry view's padding.
    const View content = c.content(SimpleEntry({}, false));
    // The entry view's own top padding, then the configuration's frame and background.
    EXPECT_EQ(kinds(content.node()),
              (std::vector{ModifierKind::padding, ModifierKind::flexibleFrame, ModifierKind::background}));
    const auto& m = content.node().modifiers;
    EXPECT_EQ(m[1].maxWidth, inf);
    EXPECT_EQ(m[1].maxHeight, inf);
    EXPECT_FALSE(m[1].minWidth || m[1].idealWidth || m[1].minHeight || m[1].idealHeight);
    EXPECT_EQ(m[2].color, Color::named("WidgetBackground"));
    EXPECT_EQ(m[2].edges, Edge::all);
}

TEST_F(EntryViewTest, ContainerBackgroundFrom17On) {
    for (OSVersion os :
         {OSVersion{15, 6, 0}, OSVersion{16, 9, 0}, OSVersion{17, 0, 0}, OSVersion{18, 0, 0}}) {
        SCOPED_TRACE(os.toString());
        Platform::setVersion(os);
        const View v = VantorelleWidget().body().content(SimpleEntry({}, false));
        const WidgetLayout layout(v, QSizeF(338, 158), resources);
        EXPECT_EQ(layout.containerBackground().has_value(), os.major >= 17);
        if (layout.containerBackground()) {
            // The named widget background colour resolves through the resources to this dark grey.
            EXPECT_EQ(*layout.containerBackground(), QColor(0x1c, 0x1c, 0x1e));
        }
    }
}

// Compares the frames of links, slots and cells first, then probes single points, so a wrong link
// can be traced to the geometry behind it.
TEST_F(EntryViewTest, EveryPointOfACellOpensItsMode) {
    const View body = VantorelleWidget().body().content(SimpleEntry({}, false));
    const WidgetLayout layout(body, QSizeF(338, 158), resources);
    // body -> ZStack -> [links, cells]
    const Node& zstack = body.node(); // the configuration's modifiers sit on the entry view's z-stack
    ASSERT_EQ(zstack.kind, ViewKind::zStack);
    const Node& links = zstack.children[0].node();
    const Node& cells = zstack.children[1].node();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The link sits one level down, inside its optional slot. Frames are found by address, so
        // these nodes must come from the very view that was laid out.
        const auto link = layout.frameOf(&links.children[i].node().children[0].node());
        const auto slot = layout.frameOf(&cells.children[i].node());
        const auto cell = layout.frameOf(slotContent(cells.children[i].node()));
        ASSERT_TRUE(link && slot && cell);
        // The link covers the whole cell and stays inside its padded slot.
        EXPECT_TRUE(link->contains(*cell)) << "link does not cover the cell";
        EXPECT_TRUE(slot->contains(*link)) << "link leaves its slot";
        // Top and bottom must match exactly, while sideways the link only has to contain the cell
        // and may be wider.
        EXPECT_EQ(link->top(), cell->top());
        EXPECT_EQ(link->bottom(), cell->bottom());
    }
    // Absent slots get no frame at all, so they take no room from the two filled ones.
    for (int i = 2; i < 5; ++i) {
        EXPECT_FALSE(layout.frameOf(&links.children[i].node()));
        EXPECT_FALSE(layout.frameOf(&cells.children[i].node()));
    }

    // Dereferenced without a check because the loop above has already asserted that both frames
    // exist.
    const QRectF cell0 = *layout.frameOf(slotContent(cells.children[0].node()));
    const QRectF cell1 = *layout.frameOf(slotContent(cells.children[1].node()));
    std::optional<QRectF> icon0, caption0;
    for (const LayoutItem& item : layout.items()) {
        if (item.kind == LayoutItem::Kind::image && item.name == "capture-mode-photo") icon0 = item.frame;
        // Keeps the first text found, which is the photo caption because that cell comes first in
        // the row.
        if (item.kind == LayoutItem::Kind::text && !caption0) caption0 = item.frame;
    }
    ASSERT_TRUE(icon0 && caption0);
    const std::string photo = "vantorelle://mode.photo", selfie = "vantorelle://mode.selfie";
    struct Case {
        const char* name;
        QPointF at;
        std::optional<std::string> url;
    };
    // Corner points are moved inwards by 0.5 so that the result does not depend on how a point
    // exactly on an edge is treated. The x of 169 is the middle of the 338 width, inside the gap
    // of 5 between the two slots. No value means that no link lies at the point.
    const std::vector<Case> cases = {
        {"photo icon", icon0->center(), photo},
        {"photo caption", caption0->center(), photo},
        {"empty space below the caption", QPointF(cell0.center().x(), cell0.bottom() - 3), photo},
        {"cell top left", cell0.topLeft() + QPointF(0.5, 0.5), photo},
        {"cell bottom right", cell0.bottomRight() - QPointF(0.5, 0.5), photo},
        {"selfie icon", QPointF(cell1.center().x(), icon0->center().y()), selfie},
        {"selfie cell corner", cell1.topRight() + QPointF(-0.5, 0.5), selfie},
        {"widget corner, in the padding", QPointF(1, 1), std::nullopt},
        {"left padding", QPointF(2, 80), std::nullopt},
        {"between the slots", QPointF(169, 80), std::nullopt},
        {"bottom padding", QPointF(100, 156), std::nullopt},
        {"right padding", QPointF(336, 80), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout.linkAt(c.at), c.url);
    }
}

TEST_F(EntryViewTest, AnOverlongCaptionStaysInThreeLines) {
    const CaptureMode mode{"Extraordinarily long capture mode caption that cannot possibly fit "
                           "into three lines of this narrow cell at its full size",
                           "capture-mode-photo", "vantorelle://mode.photo"};
    const View cell = VantorelleWidgetEntryView::modeCell(mode);
    // The size of one cell in the full widget. Width: 338 less the gap of 5, halved, is 166.5, and
    // less 5 of padding on both sides is 156.5. Height: 158 less the top padding of 5 and the
    // slot's 10 is 143.
    const WidgetLayout layout(cell, QSizeF(156.5, 143), resources);
    const LayoutItem* text = nullptr;
    for (const LayoutItem& item : layout.items())
        if (item.kind == LayoutItem::Kind::text) text = &item;
    // The pointer stays null if the layout holds no text, so this has to stop the test before the
    // checks below use it.
    ASSERT_TRUE(text);
    EXPECT_LE(text->lines.size(), 3u);
    EXPECT_GE(text->textScale, 0.4);
    // A scale strictly below 1 proves that the caption really was too long and had to shrink;
    // otherwise the limit of three lines would be met without being tested.
    EXPECT_LT(text->textScale, 1);
    EXPECT_EQ(text->alignment, TextAlignment::center);
    // The 4 is the caption's padding of 2 on the left and right, which leaves 152.5 for the text.
    EXPECT_LE(text->frame.width(), 156.5 - 4);
    EXPECT_EQ(text->color, QColor(Qt::white));
}
