// Zooming a scroll view: to a rectangle and to a scale, animated or at once.

#include "tests/platform/ui/UiTestSupport.h"

#include "platform/ui/ScrollView.h"

using namespace ui;

namespace {

class ScrollViewTest : public uitest::WidgetTest {
protected:
    void SetUp() override {
        uitest::WidgetTest::SetUp();
        scroll = make<ScrollView>();
        scroll->setFrame(QRectF(0, 0, 200, 100));
        window->addSubview(scroll);
        content = make<View>();
        scroll->setZoomView(content);
        scroll->setZoomViewSize(QSizeF(200, 100));
        scroll->setMinimumZoomScale(1);
        scroll->setMaximumZoomScale(4);
        clearAnimationLog();
    }
    ScrollView* scroll = nullptr;
    View* content = nullptr;
};

TEST_F(ScrollViewTest, AZoomToARectangleFillsTheViewWithItAnimatedOnlyWhenAsked) {
    struct Case {
        bool animated;
        bool logged;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        scroll->setZoomScale(1, false);
        clearAnimationLog();
        scroll->zoomToRect(QRectF(50, 25, 100, 50), c.animated);
        EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
        // The rectangle's centre is the view's centre: the content moved by
        // its doubled centre less the view's.
        EXPECT_EQ(content->frame(), QRectF(-100, -50, 400, 200));
        const auto zoom = lastAnimationChanging("frame");
        EXPECT_EQ(zoom.has_value(), c.logged) << (c.animated ? "animated" : "at once");
    }
}

TEST_F(ScrollViewTest, AnAnimatedZoomScaleIsAnimated) {
    scroll->setZoomScale(3, true);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 3);
    ASSERT_TRUE(lastAnimationChanging("frame"));
    clearAnimationLog();
    scroll->setZoomScale(1, false);
    EXPECT_FALSE(lastAnimationChanging("frame"));
    EXPECT_EQ(content->frame(), QRectF(0, 0, 200, 100));
}

} // namespace
