/*
 * Shows one page at a time above a strip of dots and asks the data source for the neighbour when a
 * horizontal drag ends. PagerView, the root view, passes layout and drags to its controller and
 * reads the dot state back when painting. A first page comes from setViewControllers(); until then
 * the turns do nothing. Pages are swapped at once, without a slide, through show().
 */
#include "platform/ui/PageViewController.h"

#include <QPainter>

#include <cmath>

namespace ui {

namespace {
constexpr double kDotDiameter = 7;
constexpr double kDotSpacing = 9;
constexpr double kFlickDistance = 40;
} // namespace

/// The pager's root view: follows a horizontal drag and paints the dots.
class PagerView : public View {
public:
    explicit PagerView(PageViewController* owner) : owner_(owner) { setBackgroundColor(Qt::black); }
    // Called from the controller's destructor; the view's methods test owner_ and then do nothing.
    void detach() { owner_ = nullptr; }

    void layoutSubviews() override {
        if (owner_) {
            owner_->viewWillLayoutSubviews();
            owner_->layoutPages();
        }
    }
    void touchesEnded(const Touches& touches) override {
        if (!owner_ || touches.empty()) return;
        const double dx = touches.front().location(this).x() - touches.front().startLocation(this).x();
        // A third of the width, or a shorter flick on a wide window.
        const double needed =
            std::min(bounds().width() * PageViewController::turnFraction, kFlickDistance * 3);
        // The distance needed is 100 points at a width of 300 but 120 at 900. A shorter drag is
        // dropped; one to the left, with negative dx, goes forward.
        if (std::abs(dx) < needed) return;
        if (dx < 0)
            owner_->turnForward();
        else
            owner_->turnBack();
    }

protected:
    void draw(QPainter& painter, const QRectF& bounds) override {
        if (!owner_ || !owner_->dataSource_) return;
        const int count = owner_->dataSource_->presentationCount(*owner_);
        if (count <= 0) return;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // There is one gap fewer than dots: three take 3 * 7 + 2 * 9 = 39, so the row starts 19.5
        // left of the centre.
        const double width = count * kDotDiameter + (count - 1) * kDotSpacing;
        double x = bounds.center().x() - width / 2;
        const double y = bounds.bottom() - PageViewController::dotsHeight / 2 - kDotDiameter / 2;
        for (int i = 0; i < count; ++i) {
            painter.setBrush(i == owner_->dot_ ? QColor(Qt::white) : QColor(255, 255, 255, 77));
            painter.drawEllipse(QRectF(x, y, kDotDiameter, kDotDiameter));
            x += kDotDiameter + kDotSpacing;
        }
        painter.restore();
    }

private:
    PageViewController* owner_;
};

PageViewController::~PageViewController() {
    // The view may outlive this object, so its pointer back is cut. Testing isViewLoaded() first
    // avoids creating a view during destruction.
    if (auto* v = dynamic_cast<PagerView*>(isViewLoaded() ? view() : nullptr)) v->detach();
}

void PageViewController::loadView() {
    setView(new PagerView(this));
}

void PageViewController::viewWillLayoutSubviews() {}

// Pages stop above the dots; in a view lower than the strip their height is 0, not negative.
void PageViewController::layoutPages() {
    const QRectF b = view()->bounds();
    for (const auto& page : shown_)
        page->view()->setFrame(QRectF(0, 0, b.width(), std::max(0.0, b.height() - dotsHeight)));
}

void PageViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                            PageViewNavigationDirection, bool) {
    if (controllers.empty()) return;
    // The source gives the starting dot once; after that the dot moves only by the steps of
    // show(). Without a source the question waits for a later call.
    if (!dotsKnown_ && dataSource_) {
        dot_ = dataSource_->presentationIndex(*this);
        dotsKnown_ = true;
    }
    show(controllers.front(), 0);
}

bool PageViewController::show(std::shared_ptr<ViewController> page, int dotStep) {
    // Leaves before any change, so at either end of the pages the current page and its dot stay.
    if (!page) return false;
    View* root = view();
    // The old page finishes disappearing before the new one begins to appear, and is hidden but
    // not removed from the root view.
    for (const auto& old : shown_) {
        old->beginAppearanceTransition(false, false);
        old->view()->hide();
        old->endAppearanceTransition();
        old->setParentViewController(nullptr);
    }
    shown_ = {page};
    page->setParentViewController(this);
    page->beginAppearanceTransition(true, false);
    root->addSubview(page->view());
    page->view()->show();
    layoutPages();
    page->endAppearanceTransition();
    dot_ += dotStep;
    root->setNeedsDisplay();
    return true;
}

// The neighbour is looked up from the page on show; a null answer comes back from show() as false.
bool PageViewController::turnForward() {
    if (!dataSource_ || shown_.empty()) return false;
    return show(dataSource_->viewControllerAfter(*this, *shown_.front()), 1);
}

bool PageViewController::turnBack() {
    if (!dataSource_ || shown_.empty()) return false;
    return show(dataSource_->viewControllerBefore(*this, *shown_.front()), -1);
}

} // namespace ui
