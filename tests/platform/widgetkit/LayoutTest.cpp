/*
 * Lays out small view trees at a given size and compares the result with frames worked out by
 * hand. Each test builds its views, keeps the ones it wants to ask about, hands the root to a
 * WidgetLayout and then queries that layout by view, by point or by its list of drawable items.
 * Views are found again through the address of their node, so the kept view still finds its frame
 * after it was passed into a stack. Text wrapping is tested on fitText() directly, without a
 * layout.
 */
#include "platform/widgetkit/WidgetLayout.h"

#include <gtest/gtest.h>

#include <limits>

using namespace widgetkit;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct LayoutTest : testing::Test {
    ExtensionResources resources{"/nonexistent"};

    // A view without a frame fails the test here but does not stop it: the caller goes on with an
    // empty rectangle, so its own comparison usually fails as well.
    QRectF frame(const WidgetLayout& l, const View& v) {
        auto f = l.frameOf(&v.node());
        EXPECT_TRUE(f) << "not laid out";
        return f.value_or(QRectF());
    }
};

// Only the width is opened without limit. The height keeps its default, and in the tests below
// such a circle still takes the full height it is offered.
FrameLimits wide() {
    FrameLimits l;
    l.maxWidth = inf;
    return l;
}

View fixed(double w, double h) {
    return Circle().frame(w, h);
}

} // namespace

TEST_F(LayoutTest, FlexibleChildrenShareWhatTheFixedOnesLeave) {
    const View a = fixed(40, 10), b = Circle().frame(wide()), c = Circle().frame(wide());
    // Two gaps of 10 and the fixed 40 leave 200 - 20 - 40 = 140, so each flexible child gets 70.
    // That puts b at 40 + 10 = 50 and c at 50 + 70 + 10 = 130.
    const View stack = HStack(VerticalAlignment::top, 10, {a, b, c});
    const WidgetLayout l(stack, QSizeF(200, 50), resources);
    EXPECT_EQ(frame(l, a), QRectF(0, 0, 40, 10));
    EXPECT_EQ(frame(l, b), QRectF(50, 0, 70, 50));
    EXPECT_EQ(frame(l, c), QRectF(130, 0, 70, 50));
}

TEST_F(LayoutTest, AnAbsentSlotTakesNoSpaceAndNoSpacing) {
    const View a = Circle().frame(wide()), b = Circle().frame(wide());
    // Modifiers and type erasure do not make an empty slot present.
    const View empty = AnyView(OptionalView(std::nullopt).padding(5));
    // Only the gap between a and b counts: (105 - 5) / 2 = 50 each, with b at 55. Were the two
    // empty slots counted, three gaps would leave 90 and each circle would be 45 wide.
    const View stack = HStack(VerticalAlignment::center, 5, {a, empty, b, OptionalView(std::nullopt)});
    const WidgetLayout l(stack, QSizeF(105, 20), resources);
    EXPECT_EQ(frame(l, a), QRectF(0, 0, 50, 20));
    EXPECT_EQ(frame(l, b), QRectF(55, 0, 50, 20));
    // An absent slot has no frame at all, which is different from having an empty one.
    EXPECT_FALSE(l.frameOf(&empty.node()));
}

TEST_F(LayoutTest, DefaultSpacingIsEightAndStacksAlignTheirChildren) {
    const View a = fixed(20, 10), b = fixed(10, 30);
    // Without a given spacing the height is 10 + 8 + 30 = 48, and the wider child sets the width
    // of 20.
    const View stack = VStack(HorizontalAlignment::trailing, std::nullopt, {a, b});
    const WidgetLayout l(stack.frame(100, 100), QSizeF(100, 100), resources);
    // The stack (20 x 48) is centred in the frame; its children align trailing.
    EXPECT_EQ(frame(l, a), QRectF(40, 26, 20, 10));
    // The stack starts at x = (100 - 20) / 2 = 40 and y = (100 - 48) / 2 = 26. Its trailing edge
    // is at 60, so the child 10 wide starts at 50, and its top is 26 + 10 + 8 = 44.
    EXPECT_EQ(frame(l, b), QRectF(50, 44, 10, 30));
}

TEST_F(LayoutTest, PaddingAndFramesPlaceTheirContent) {
    FrameLimits limits;
    limits.maxWidth = 45;
    limits.maxHeight = 60;
    const View ring = Circle();
    const View icon = ZStack(Alignment::center(), {ring}).frame(limits);
    // Padding on the top edge alone leaves 100 x 95 for the icon, which its limits hold to 45 x
    // 60. Centred there, the ring is at x = (100 - 45) / 2 = 27.5 and y = 5 + (95 - 60) / 2 =
    // 22.5.
    const View padded = icon.padding(5, Edge::top);
    const WidgetLayout l(padded, QSizeF(100, 100), resources);
    EXPECT_EQ(frame(l, padded), QRectF(0, 0, 100, 100));
    EXPECT_EQ(frame(l, ring), QRectF(27.5, 22.5, 45, 60));
}

TEST_F(LayoutTest, HitTestingFindsTheTopmostLinkThroughLayersAbove) {
    // The links have no content of their own, yet each must take its full share of the row: (210 -
    // 10) / 2 = 100 wide, with the gap running from 100 to 110.
    const View photo = Link("app://photo", EmptyView()), selfie = Link("app://selfie", EmptyView());
    const View links = HStack(VerticalAlignment::top, 10, {photo, selfie});
    // A layer drawn over the links takes no taps.
    const View cover = Circle().fill(Color::white());
    const View root = ZStack(Alignment::center(), {links, cover});
    const WidgetLayout l(root, QSizeF(210, 100), resources);
    EXPECT_EQ(frame(l, photo), QRectF(0, 0, 100, 100));
    struct Case {
        QPointF at;
        std::optional<std::string> url;
    };
    // Every ordered comparison with NaN is false, so a test that only rejects points beyond an
    // edge would let NaN through as inside.
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (const Case& c :
         {Case{{50, 50}, "app://photo"}, Case{{0, 0}, "app://photo"}, Case{{105, 50}, {}},
          Case{{110, 99}, "app://selfie"}, Case{{209.9, 0}, "app://selfie"}, Case{{211, 50}, {}},
          // No number is inside anything, however each edge compares with it.
          Case{{nan, nan}, {}}, Case{{150, nan}, {}}, Case{{inf, inf}, {}}, Case{{-inf, 50}, {}}}) {
        // Names the point in each failure, since all cases share one expectation.
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        EXPECT_EQ(l.linkAt(c.at), c.url);
    }
}

TEST_F(LayoutTest, TextWrapsThenShrinksThenIsCutOff) {
    WidgetLayout::Environment env;
    env.font = Font{"AvenirNext-Regular", 11, true};
    env.lineLimit = 3;
    env.minimumScaleFactor = 0.4;
    const QString word = "Capture";

    // The width of one word at full size is the unit for the widths below, so the test does not
    // depend on the metrics of whichever font is found.
    const TextFit one = fitText(word, env, 200);
    EXPECT_EQ(one.lines.size(), 1u);
    EXPECT_DOUBLE_EQ(one.textScale, 1);
    const double wordWidth = one.size.width();

    // Seven words, two to a line, make four lines: over the limit, so it shrinks.
    const TextFit shrunk = fitText(QString("Capture ").repeated(7).trimmed(), env, wordWidth * 2.2);
    // Two words to a line hold only six in three lines, so some line must take three. Three words
    // are wider than 2.2 word widths, hence the scale has to drop below about 2.2 / 3 = 0.73.
    EXPECT_LE(shrunk.lines.size(), 3u);
    EXPECT_LT(shrunk.textScale, 1);
    EXPECT_GE(shrunk.textScale, 0.4);
    EXPECT_LE(shrunk.size.width(), wordWidth * 2.2 + 1e-6);

    // Far too long even at 0.4: three lines, the last one ending in an ellipsis.
    const TextFit cut = fitText(QString("Capture ").repeated(40).trimmed(), env, wordWidth);
    // At 0.4 a line one word wide holds two words at most, so three lines show no more than six of
    // the forty. The check has to stop the test on failure, because back() below needs a line to
    // exist.
    ASSERT_EQ(cut.lines.size(), 3u);
    EXPECT_DOUBLE_EQ(cut.textScale, 0.4);
    EXPECT_TRUE(cut.lines.back().endsWith(QChar(0x2026))) << cut.lines.back().toStdString();
    // The advance is measured in the font the fit returned and then multiplied by its fontScale,
    // which gives the width as drawn. The small tolerance absorbs floating-point rounding.
    for (const QString& line : cut.lines)
        EXPECT_LE(textAdvance(cut.font, line) * cut.fontScale, wordWidth + 1e-6);

    // No line limit and no width: one line as it stands.
    WidgetLayout::Environment plain;
    EXPECT_EQ(fitText("a b c", plain, std::nullopt).lines.size(), 1u);
}

TEST_F(LayoutTest, EnvironmentReachesTheTextInsideLayoutModifiers) {
    const View text = Text("Selfie");
    // Colour and alignment are set outside the padding, so they must pass down through it to reach
    // the text.
    const View styled =
        text.padding(2).foregroundColor(Color::white()).multilineTextAlignment(TextAlignment::center);
    const WidgetLayout l(styled, QSizeF(100, 40), resources);
    // Padding and the two style modifiers add no items of their own; the text is the only one.
    ASSERT_EQ(l.items().size(), 1u);
    EXPECT_EQ(l.items()[0].color, QColor(Qt::white));
    EXPECT_EQ(l.items()[0].alignment, TextAlignment::center);
}

TEST_F(LayoutTest, BackgroundsAndTheContainerBackground) {
    // The two backgrounds end up in different places: the red one becomes a fill item, while the
    // blue one is reported by containerBackground() and must not appear among the items.
    const View v =
        EmptyView().frame(wide()).background(Color::rgb(1, 0, 0)).containerBackground(Color::rgb(0, 0, 1));
    const WidgetLayout l(v, QSizeF(30, 20), resources);
    ASSERT_TRUE(l.containerBackground());
    EXPECT_EQ(*l.containerBackground(), QColor(0, 0, 255));
    ASSERT_EQ(l.items().size(), 1u);
    EXPECT_EQ(l.items()[0].kind, LayoutItem::Kind::fill);
    EXPECT_EQ(l.items()[0].color, QColor(255, 0, 0));
    EXPECT_EQ(l.items()[0].frame.width(), 30);
}
