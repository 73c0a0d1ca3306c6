/*
 * Builds small view trees and checks them by rendering to an image and sampling pixels, by reading
 * frames back, or by counting layout passes. A change of size lays a view out at once, while a
 * change of text, image or visibility is followed by settle() before frames or counts are read.
 * Counts are compared with a baseline taken after the first layout, so the passes spent on setting
 * up do not matter.
 */
#include "tests/platform/ui/UiTestSupport.h"

#include "platform/ui/Font.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/StackView.h"

using namespace ui;

namespace {

class ViewTest : public uitest::WidgetTest {};

// Takes a point in view coordinates and scales it by the image's pixel ratio: at ratio 2, (10, 10)
// reads pixel (20, 20). The point must lie inside the image.
QColor pixel(const QImage& image, double x, double y) {
    const double s = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(x * s), static_cast<int>(y * s));
}

TEST_F(ViewTest, ATransformedViewDrawsTheViewsInsideItThroughItsTransform) {
    View* square = make<View>();
    window->addSubview(square);
    square->setFrame({0, 0, 100, 100});
    View* corner = make<View>();
    square->addSubview(corner);
    corner->setFrame({0, 0, 20, 20});
    corner->setBackgroundColor(Qt::red);

    QImage before = square->renderImage(1);
    EXPECT_EQ(pixel(before, 10, 10), QColor(Qt::red));
    // The square has no background of its own, so whatever its child leaves uncovered stays
    // transparent.
    EXPECT_EQ(pixel(before, 90, 90).alpha(), 0);

    // Half a turn about the square's centre (50, 50) carries (10, 10) to (90, 90), so the red
    // child swaps corners although its own frame is untouched.
    square->setTransform(Transform::makeRotation(M_PI));
    QImage after = square->renderImage(1);
    EXPECT_EQ(pixel(after, 10, 10).alpha(), 0);
    EXPECT_EQ(pixel(after, 90, 90), QColor(Qt::red));
}

TEST_F(ViewTest, AlphaMultipliesDownTheTreeAndCornersAreRounded) {
    View* outer = make<View>();
    window->addSubview(outer);
    outer->setFrame({0, 0, 100, 100});
    // Set on the parent only; the child's white must still come out halved, 255 * 0.5 being about
    // 128.
    outer->setAlpha(0.5);
    View* inner = make<View>();
    outer->addSubview(inner);
    inner->setFrame({0, 0, 100, 100});
    inner->setBackgroundColor(Qt::white);
    inner->setCornerRadius(30);
    const QImage image = window->renderImage(1);
    // Half white over the window's black.
    EXPECT_NEAR(pixel(image, 50, 50).red(), 128, 3);
    // The corner's arc is centred on (30, 30), and (1, 1) is about 41 away from it, beyond the
    // radius of 30, so the window's black shows.
    EXPECT_EQ(pixel(image, 1, 1).red(), 0) << "outside the rounded corner";
}

TEST_F(ViewTest, ALabelDrawsOnlyTheLinesItsHeightHolds) {
    // A two-line label given the height of one, as a narrow manual-settings
    // button gives its value: one whole line, not two cut by the edges.
    auto* label = make<Label>();
    window->addSubview(label);
    label->setFont(font("AvenirNextCondensed-Regular", 12));
    label->setTextColor(Qt::white);
    label->setTextAlignment(Qt::AlignHCenter);
    label->setNumberOfLines(2);
    label->setText("1/64000");
    const double line = lineHeight(label->font());
    // The test rests on this: if the text fitted on one line at width 30, there would be no second
    // line to cut.
    ASSERT_GT(label->sizeThatFits(QSizeF(30, 0)).height(), line * 1.5) << "the text needs two lines";
    // One line height rounded up plus 3 pixels: room for a whole line and a little air, but not
    // for two. A line height of 16.4 would give 20.
    const QRect frame(20, 40, 30, static_cast<int>(std::ceil(line)) + 3);
    label->setFrame(frame);
    const QImage image = window->renderImage(1);
    // Counts the pixels of one row that are clearly lit by the white text on the black window; the
    // threshold of 60 passes over faint antialiasing. QRect's right() and bottom() are the last
    // column and row inside it, hence the <= in the loops.
    const auto ink = [&](int y) {
        int n = 0;
        for (int x = frame.left(); x <= frame.right(); ++x)
            n += pixel(image, x, y).red() > 60;
        return n;
    };
    int inside = 0;
    for (int y = frame.top(); y <= frame.bottom(); ++y)
        inside += ink(y);
    // Without this, a label that drew nothing would pass the two edge checks.
    EXPECT_GT(inside, 0);
    EXPECT_EQ(ink(frame.top()), 0) << "a line cut at the top edge";
    EXPECT_EQ(ink(frame.bottom()), 0) << "a line cut at the bottom edge";
}

TEST_F(ViewTest, AFrameChangeLaysTheViewOutAtOnce) {
    struct Counting : View {
        int layouts = 0;
        void layoutSubviews() override { ++layouts; }
    };
    auto* view = make<Counting>();
    window->addSubview(view);
    view->setFrame({0, 0, 50, 50});
    // The first frame may cost more than one pass, so the later checks count from here.
    const int afterFirst = view->layouts;
    EXPECT_GE(afterFirst, 1);
    view->setCenter({100, 100});
    EXPECT_EQ(view->layouts, afterFirst) << "a move is no resize";
    // Half of 50 taken from the centre at 100 gives 75.
    EXPECT_EQ(view->frame(), QRectF(75, 75, 50, 50));
    // Resizes about the centre, which stays at (100, 100), and lays out exactly once, before the
    // call returns: there is no settle() here.
    view->setBoundsSize({60, 40});
    EXPECT_EQ(view->layouts, afterFirst + 1);
    EXPECT_EQ(view->center(), QPointF(100, 100));
}

TEST_F(ViewTest, SafeAreaInsetsAreWhereTheWindowsSafeAreaCutsIntoAView) {
    DeviceEnvironment::current().setSafeAreaInsets({47, 0, 34, 0});
    View* top = make<View>();
    window->addSubview(top);
    top->setFrame({0, 20, 390, 100});
    // The view starts at y = 20 and the safe area at 47, so 47 - 20 = 27 of its top is cut. It
    // ends at y = 120, clear of the bottom inset.
    EXPECT_EQ(safeAreaInsets(top), (EdgeInsets{27, 0, 0, 0}));
    EXPECT_EQ(safeAreaInsets(window), (EdgeInsets{47, 0, 34, 0}));
}

TEST_F(ViewTest, AVerticalStackFillsEquallyAndDropsHiddenViews) {
    auto* stack = make<StackView>();
    window->addSubview(stack);
    stack->setAxis(StackView::Axis::vertical);
    stack->setDistribution(StackView::Distribution::fillEqually);
    View* a = make<View>();
    View* b = make<View>();
    stack->addArrangedSubview(a);
    stack->addArrangedSubview(b);
    stack->setFrame({0, 0, 40, 100});
    settle();
    EXPECT_EQ(a->frame(), QRectF(0, 0, 40, 50));
    EXPECT_EQ(b->frame(), QRectF(0, 50, 40, 50));
    a->hide();
    settle();
    // The hidden view gives up its share: b moves from y = 50 to 0 and takes all 100 instead of
    // half.
    EXPECT_EQ(b->frame(), QRectF(0, 0, 40, 100));
}

TEST_F(ViewTest, ALabelWrapsToItsLinesAndMeasuresItsText) {
    auto* label = make<Label>();
    label->setText("Standard ratio label");
    label->setNumberOfLines(2);
    const QSizeF one = label->intrinsicContentSize();
    // Half the single-line width forces a second line. The height of 0 sets no limit, as the
    // result is two lines high.
    const QSizeF wrapped = label->sizeThatFits(QSizeF(one.width() / 2, 0));
    EXPECT_NEAR(wrapped.height(), 2 * lineHeight(label->font()), 1);
    EXPECT_LE(wrapped.width(), one.width() / 2 + 1);
    label->setText("");
    EXPECT_FALSE(label->hasText());
    EXPECT_EQ(label->intrinsicContentSize(), QSizeF(0, 0));
    // This label never joined the window's tree, so the test deletes it itself.
    delete label;
}

TEST_F(ViewTest, AnImageViewFitsItsImageByTheContentMode) {
    // Fitting takes the smaller scale, min(60/20, 60/10) = 3, giving 60 x 30 centred at y = 15.
    // Filling takes the larger, 6, giving 120 x 60 that overhangs by 30 on each side. Centring
    // does not scale: (60 - 20) / 2 = 20 and (60 - 10) / 2 = 25.
    EXPECT_EQ(contentRect(ContentMode::scaleAspectFit, {20, 10}, {0, 0, 60, 60}), QRectF(0, 15, 60, 30));
    EXPECT_EQ(contentRect(ContentMode::scaleAspectFill, {20, 10}, {0, 0, 60, 60}), QRectF(-30, 0, 120, 60));
    EXPECT_EQ(contentRect(ContentMode::center, {20, 10}, {0, 0, 60, 60}), QRectF(20, 25, 20, 10));
    auto* view = make<ImageView>();
    // Without an image the width is negative, meaning no size of its own, unlike the empty label's
    // zero.
    EXPECT_LT(view->intrinsicContentSize().width(), 0);
    view->setImage(Image::named("iso"));
    EXPECT_EQ(view->intrinsicContentSize(), QSizeF(24, 24));
    delete view;
}

TEST_F(ViewTest, ASliderSendsValueChangedOnlyWhenDraggedNotWhenSetFromCode) {
    auto* slider = make<Slider>();
    window->addSubview(slider);
    slider->setFrame({20, 200, 228, 40});
    slider->setMaximumValue(100);
    int events = 0;
    slider->addAction(ControlEvent::valueChanged, [&](Control&) { ++events; });
    slider->setValue(50);
    EXPECT_EQ(events, 0);
    EXPECT_DOUBLE_EQ(slider->value(), 50);

    const QPointF thumb = slider->thumbRect().center();
    uitest::press(slider, thumb);
    uitest::move(slider, thumb + QPointF(50, 0));
    uitest::release(slider, thumb + QPointF(50, 0));
    EXPECT_EQ(events, 1);
    // 50 pixels moved the value by 25 of 100, so the thumb travels 200 pixels within the slider's
    // width of 228.
    EXPECT_DOUBLE_EQ(slider->value(), 75);
    // Dragging beyond the end stops at the maximum.
    uitest::press(slider, slider->thumbRect().center());
    // At 75 only 50 pixels of travel are left; 130 would amount to 65 more and reach 140 if the
    // value were not held at the maximum.
    uitest::move(slider, slider->thumbRect().center() + QPointF(130, 0));
    uitest::release(slider, slider->thumbRect().center());
    EXPECT_DOUBLE_EQ(slider->value(), 100);
}

// Counts its layout passes.
template <class Base = View> struct LayoutCounter : Base {
    int layouts = 0;
    void layoutSubviews() override {
        ++layouts;
        // The base still has to run: a StackView places its arranged views here, and without it
        // the counted stacks would arrange nothing.
        Base::layoutSubviews();
    }
};

TEST_F(ViewTest, ALabelOrImageChangeLaysOutOnlyTheSuperviewAndOnlyWhenItsSizeChanged) {
    auto* root = make<LayoutCounter<>>();
    window->addSubview(root);
    root->setFrame(window->bounds());
    auto* box = make<LayoutCounter<>>();
    root->addSubview(box);
    box->setFrame({20, 100, 200, 60});
    auto* label = make<Label>();
    box->addSubview(label);
    label->setText("10");
    auto* image = make<ImageView>();
    box->addSubview(image);
    image->setImage(Image::named("iso"));
    settle();
    const int rootBefore = root->layouts;
    const int boxBefore = box->layouts;

    const QSizeF size = label->intrinsicContentSize();
    for (int n = 10; n < 40; ++n) {
        label->setText(QString::number(n));
        // Guards the premise: were one number wider than another, a layout pass would be right and
        // the count below would mean nothing.
        ASSERT_EQ(label->intrinsicContentSize(), size) << "digits share one width";
        settle();
    }
    // Changes how the image is drawn but not its size, so it must cost no pass either.
    image->setImage(Image::named("iso").withRenderingMode(Image::RenderingMode::alwaysOriginal));
    settle();
    EXPECT_EQ(box->layouts, boxBefore) << "the same size";
    EXPECT_EQ(root->layouts, rootBefore);

    label->setText("A longer text");
    settle();
    EXPECT_EQ(box->layouts, boxBefore + 1);
    // Dropping the image takes its 24 x 24 size away, which is a change of size and costs the box
    // its second pass.
    image->setImage(Image());
    settle();
    EXPECT_EQ(box->layouts, boxBefore + 2);
    EXPECT_EQ(root->layouts, rootBefore) << "only the superview is laid out";
}

TEST_F(ViewTest, AStackWhoseSizeFollowsALabelTellsItsOwnSuperview) {
    auto* outer = make<LayoutCounter<StackView>>();
    window->addSubview(outer);
    outer->setAxis(StackView::Axis::vertical);
    outer->setFrame({0, 100, 390, 200});
    auto* inner = make<LayoutCounter<StackView>>();
    outer->addArrangedSubview(inner);
    auto* label = make<Label>();
    inner->addArrangedSubview(label);
    label->setText("Short");
    settle();
    const int outerBefore = outer->layouts;
    const int innerBefore = inner->layouts;

    label->setText("A good deal longer");
    settle();
    // Unlike the plain box with its fixed frame, the inner stack takes its size from the label, so
    // the change climbs one level further: one pass for the inner stack and one for the outer,
    // both within a single settle().
    EXPECT_EQ(inner->layouts, innerBefore + 1);
    EXPECT_EQ(outer->layouts, outerBefore + 1);
}

} // namespace
