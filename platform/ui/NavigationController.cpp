/*
 * Keeps a stack of view controllers, shows the last one below a bar, and can lay one presented
 * controller over everything. A push or pop changes the stack first, then begins the appearance
 * calls, rebuilds the bar from the new top screen and slides the two views; the matching end calls
 * run in the slide's completion. Until the controller's view is loaded and visible, changes skip
 * those calls, and the top screen gets them together with the container. The bar rebuilds its item
 * buttons for each screen and lays them out from both edges, with the title between.
 */
#include "platform/ui/NavigationController.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Animation.h"

#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QToolButton>

#include <map>

namespace ui {

NavigationBar::NavigationBar(QWidget* parent) : View(parent) {
    back_ = new QToolButton(this);
    back_->setAutoRaise(true);
    back_->setVisible(false);
    // Looks up backAction_ at the click, so the action may be set or replaced after this
    // connection is made.
    QObject::connect(back_, &QToolButton::clicked, this, [this] {
        if (backAction_) backAction_();
    });
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    restyle();
}

std::string NavigationBar::backTitle(const std::string& language) {
    static const std::map<std::string, std::string> titles = {
        {"en", "Back"},   {"it", "Indietro"}, {"es", "Atrás"},  {"nl", "Terug"},
        {"de", "Zurück"}, {"pt", "Voltar"},   {"fr", "Retour"}, {"ru", "Назад"},
        {"zh", "返回"},   {"ja", "戻る"},     {"ko", "뒤로"}};
    // Keeps what precedes the first separator: "pt-BR" gives "pt". Without a separator
    // find_first_of returns npos, and substr keeps the whole string.
    const std::string primary = language.substr(0, language.find_first_of("-_"));
    const auto it = titles.find(primary);
    return it != titles.end() ? it->second : titles.at("en");
}

void NavigationBar::show(const NavigationItem& item, const std::string& backTitle) {
    title_->setText(QString::fromStdString(item.title));
    // A screen's own left items take the place of the back button, even when there is a screen to
    // go back to.
    const bool hasBack = !backTitle.empty() && !item.hidesBackButton && item.leftItems.empty();
    back_->setText(QStringLiteral("‹ ") + QString::fromStdString(backTitle));
    back_->setVisible(hasBack);
    for (auto* b : items_)
        delete b;
    items_.clear();
    auto add = [this](const BarButtonItem& entry) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setText(QString::fromStdString(entry.title));
        if (entry.prominent) {
            QFont font = button->font();
            font.setBold(true);
            button->setFont(font);
        }
        if (!entry.imageName.empty()) {
            const Image image = Image::named(entry.imageName);
            // An image that cannot be found leaves the button showing its title.
            if (image) {
                button->setIcon(QIcon(QPixmap::fromImage(image.render({24, 24}, 2, tint_))));
                button->setIconSize(QSize(24, 24));
                button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            }
        }
        // The action is copied into the connection, so the button does not depend on the
        // NavigationItem living on.
        QObject::connect(button, &QToolButton::clicked, this, [action = entry.action] {
            if (action) action();
        });
        // Qt keeps a child hidden when it is added to a parent already on screen, so it must be
        // shown explicitly.
        button->show();
        items_.push_back(button);
    };
    for (auto& entry : item.leftItems)
        add(entry);
    // items_ holds left and right buttons in one list; this index is the border that
    // layoutSubviews() uses to tell them apart.
    leftCount_ = item.leftItems.size();
    for (auto& entry : item.rightItems)
        add(entry);
    // The new buttons have no bar palette yet, so styling has to follow their creation.
    restyle();
    setNeedsLayout();
    layoutIfNeeded();
}

void NavigationBar::setBlackStyle(bool black) {
    black_ = black;
    restyle();
}

void NavigationBar::setBarTintColor(const QColor& color) {
    tint_ = color;
    restyle();
}

void NavigationBar::restyle() {
    setBackgroundColor(black_ ? QColor(Qt::black) : QColor(24, 24, 26));
    QPalette palette;
    palette.setColor(QPalette::ButtonText, tint_);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Button, Qt::transparent);
    back_->setPalette(palette);
    title_->setPalette(palette);
    for (auto* b : items_)
        b->setPalette(palette);
}

// Works inwards from both edges: left is the next free x on the left side, right the limit still
// free on the right. The title gets what remains.
void NavigationBar::layoutSubviews() {
    const int w = width(), h = height();
    constexpr int margin = 8;
    int left = margin;
    if (back_->isVisible()) {
        back_->adjustSize();
        back_->setGeometry(left, (h - back_->height()) / 2, back_->width(), back_->height());
        left += back_->width() + margin;
    }
    int right = w - margin;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto* b = items_[i];
        // Right items are sized here too, since the loop below needs their final widths to place
        // them.
        b->adjustSize();
        if (i < leftCount_) {
            b->setGeometry(left, (h - b->height()) / 2, b->width(), b->height());
            left += b->width() + margin;
        }
    }
    // Runs from the last item to the first, so that the right group reads in list order from left
    // to right. Testing before the decrement lets the unsigned index stop at leftCount_, even when
    // that is 0.
    for (std::size_t i = items_.size(); i-- > leftCount_;) {
        auto* b = items_[i];
        right -= b->width();
        b->setGeometry(right, (h - b->height()) / 2, b->width(), b->height());
        right -= margin;
    }
    // Reserves the wider side's space on both sides, which keeps the title centred in the bar and
    // not just in the gap. With w 400, left 60 and right 392, side is 60 and the title spans 60 to
    // 340. When the buttons leave no room its width is 0, not negative.
    const int side = std::max(left, w - right);
    title_->setGeometry(side, 0, std::max(0, w - 2 * side), h);
}

// A null root is accepted and leaves the stack empty, which is why callers of topViewController()
// test for null.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) {
        root->setParentViewController(this);
        stack_.push_back(std::move(root));
    }
}

// The controllers are shared and may outlive this object, so their parent link is cleared before
// it would dangle.
NavigationController::~NavigationController() {
    for (auto& c : stack_)
        c->setParentViewController(nullptr);
    if (presented_) presented_->setParentViewController(nullptr);
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

// Asking for view() loads it if needed, and viewDidLoad() creates the bar. The call therefore has
// the side effect of loading the whole view.
NavigationBar* NavigationController::navigationBar() {
    view();
    return bar_;
}

void NavigationController::viewDidLoad() {
    bar_ = make<NavigationBar>();
    view()->addSubview(bar_);
    bar_->setBlackStyle(true);
    view()->setBackgroundColor(Qt::black);
    applyPalette(view());
    // Asking for the top screen's view loads that screen as well. Screens further down the stack
    // are not added here.
    if (auto top = topViewController()) view()->addSubview(top->view());
    refreshBar();
}

// The area for a screen: below the safe area and the bar, or the full bounds when the bar is
// hidden. In a 390 x 844 view with a top inset of 47, the bar ends at 91 and the content is 753
// high. It reads view_ directly, so it does not trigger loading; without a view the bounds are
// empty.
QRectF NavigationController::contentFrame() const {
    QRectF bounds = view_ ? QRectF(QPointF(0, 0), view_->frame().size()) : QRectF();
    if (barHidden_) return bounds;
    const double barBottom = safeAreaInsets(view_).top + NavigationBar::barHeight;
    return bounds.adjusted(0, barBottom, 0, 0);
}

void NavigationController::viewWillLayoutSubviews() {
    const QRectF bounds(QPointF(0, 0), view()->frame().size());
    bar_->setFrame(QRectF(0, safeAreaInsets(view()).top, bounds.width(), NavigationBar::barHeight));
    bar_->setVisible(!barHidden_);
    // The stacking order is restored on each layout: the bar above the screens, then the presented
    // view above the bar.
    bar_->raise();
    if (auto top = topViewController()) top->view()->setFrame(contentFrame());
    if (presented_) {
        presented_->view()->setFrame(bounds);
        presented_->view()->raise();
    }
}

// Screens hidden below the top are told of the new size too, but only the top one is laid out
// alongside the transition.
void NavigationController::viewWillTransitionToSize(QSizeF size, TransitionCoordinator& coordinator) {
    for (auto& c : stack_)
        c->viewWillTransitionToSize(size, coordinator);
    coordinator.animateAlongsideTransition({}, [this] {
        if (auto top = topViewController()) top->view()->layoutIfNeeded();
    });
}

// The container's own appearance is passed on to the top screen: the two "will" methods begin its
// transition and the two "did" methods end it. This is how a screen pushed before the stack was
// visible gets its calls.
void NavigationController::viewWillAppear(bool animated) {
    if (auto top = topViewController()) top->beginAppearanceTransition(true, animated);
}

void NavigationController::viewDidAppear(bool animated) {
    if (auto top = topViewController()) top->endAppearanceTransition();
}

void NavigationController::viewWillDisappear(bool animated) {
    if (auto top = topViewController()) top->beginAppearanceTransition(false, animated);
}

void NavigationController::viewDidDisappear(bool animated) {
    if (auto top = topViewController()) top->endAppearanceTransition();
}

void NavigationController::applyPalette(QWidget* widget) const {
    if (!dark_ || !widget) return;
    // Starts from the widget's current palette, so roles not set below keep their colours.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(28, 28, 30));
    palette.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(44, 44, 46));
    palette.setColor(QPalette::ButtonText, Qt::white);
    widget->setPalette(palette);
}

void NavigationController::setDarkInterfaceStyle(bool dark) {
    dark_ = dark;
    // Before loading, only the flag is stored; viewDidLoad() applies it later.
    if (isViewLoaded()) applyPalette(view());
}

void NavigationController::setBarTintColor(const QColor& color) {
    navigationBar()->setBarTintColor(color);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    if (barHidden_ == hidden) return;
    barHidden_ = hidden;
    // Without a view the flag is enough, since the first layout reads it.
    if (!isViewLoaded()) return;
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
}

void NavigationController::refreshBar() {
    // The bar exists only once the view has loaded; viewDidLoad() calls this again then.
    if (!bar_) return;
    auto top = topViewController();
    std::string backTitle;
    if (stack_.size() >= 2) {
        backTitle = stack_[stack_.size() - 2]->title();
        if (backTitle.empty()) backTitle = NavigationBar::backTitle(foundation::Bundle::main().language());
    }
    bar_->show(top ? top->navigationItem() : NavigationItem{}, backTitle);
    bar_->setBackAction([this] { popViewController(true); });
}

// Both views move relative to the same content frame, taken once at the start. Without animation
// the end positions are set and done runs before this returns, so callers must have finished their
// begin calls by then.
void NavigationController::slide(View* incoming, double fromX, View* outgoing, double toX, bool animated,
                                 std::function<void()> done) {
    const QRectF frame = contentFrame();
    incoming->setFrame(frame.translated(fromX, 0));
    incoming->show();
    // The incoming view goes on top and the bar above it. A pop needs the opposite order and
    // raises the leaving view again after this call.
    incoming->raise();
    if (bar_) bar_->raise();
    auto changes = [incoming, outgoing, frame, toX] {
        incoming->setFrame(frame);
        if (outgoing) outgoing->setFrame(frame.translated(toX, 0));
    };
    if (!animated) {
        changes();
        done();
        return;
    }
    // done runs whatever flag the animation reports, because it holds the end calls that balance
    // the begin calls.
    animate(slideDuration, changes, [done = std::move(done)](bool) { done(); });
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    if (!controller) return;
    // Must be read before the push, while the old screen is still the top.
    auto below = topViewController();
    controller->setParentViewController(this);
    stack_.push_back(controller);
    // No appearance calls here: viewWillAppear() and viewDidAppear() make them for whichever
    // screen is on top when the stack shows.
    if (!isViewLoaded() || !isVisible()) {
        // Not on screen yet: the controller appears with the stack.
        if (isViewLoaded()) {
            if (below) below->view()->hide();
            view()->addSubview(controller->view());
            refreshBar();
        }
        return;
    }
    View* incoming = controller->view(); // did-load
    view()->addSubview(incoming);
    if (below) below->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    refreshBar();
    view()->setNeedsLayout();
    const double width = view()->frame().width();
    // Weak references keep the running slide from holding the screens alive; one that is gone by
    // the end is skipped.
    std::weak_ptr<ViewController> weakBelow = below, weakTop = controller;
    // At a width of 390 the new screen travels from 390 to 0 while the one below drifts to -130, a
    // third as far.
    slide(incoming, width, below ? below->view() : nullptr, -width / 3, animated, [weakBelow, weakTop] {
        if (auto b = weakBelow.lock()) {
            // Hidden only now, because the old screen is still partly in sight while it slides.
            b->view()->hide();
            b->endAppearanceTransition();
        }
        if (auto t = weakTop.lock()) t->endAppearanceTransition();
    });
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    // The root stays, so below is not null from here on.
    if (stack_.size() < 2) return nullptr;
    auto leaving = stack_.back();
    stack_.pop_back();
    auto below = topViewController();
    if (!isViewLoaded() || !isVisible()) {
        leaving->setParentViewController(nullptr);
        if (isViewLoaded()) {
            leaving->view()->hide();
            below->view()->show();
            refreshBar();
        }
        return leaving;
    }
    leaving->beginAppearanceTransition(false, animated);
    below->beginAppearanceTransition(true, animated);
    refreshBar();
    const double width = view()->frame().width();
    View* outgoing = leaving->view();
    View* incoming = below->view();
    outgoing->raise();
    // The stack has let go of the leaving screen and the caller may drop the returned pointer, so
    // the closure holds it until its view is detached and its last call made. The screen below
    // needs only a weak reference, being held by the stack.
    slide(incoming, -width / 3, outgoing, width, animated, [leaving, weakBelow = std::weak_ptr(below)] {
        leaving->view()->hide();
        leaving->view()->setParent(nullptr); // the controller owns it again
        leaving->endAppearanceTransition();
        leaving->setParentViewController(nullptr);
        if (auto b = weakBelow.lock()) b->endAppearanceTransition();
    });
    // The leaving screen stays above while it slides out.
    outgoing->raise();
    return leaving;
}

void NavigationController::present(std::shared_ptr<ViewController> controller, bool animated,
                                   std::function<void()> completion) {
    // While one screen is presented another is refused: nothing changes and the completion is not
    // called.
    if (!controller || presented_) return;
    presented_ = controller;
    controller->setParentViewController(this);
    View* incoming = controller->view();
    view()->addSubview(incoming);
    applyPalette(incoming);
    auto top = topViewController();
    if (top) top->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    const QRectF bounds(QPointF(0, 0), view()->frame().size());
    // An animated presentation starts one full height down, just out of sight; otherwise the view
    // is in place at once.
    incoming->setFrame(bounds.translated(0, animated ? bounds.height() : 0));
    incoming->raise();
    // The presented controller is held strongly, so it still gets its end call if it is dismissed
    // during the slide.
    auto done = [weakTop = std::weak_ptr(top), controller, completion = std::move(completion)] {
        if (auto t = weakTop.lock()) t->endAppearanceTransition();
        controller->endAppearanceTransition();
        if (completion) completion();
    };
    if (!animated) {
        incoming->setFrame(bounds);
        done();
        return;
    }
    animate(
        slideDuration, [incoming, bounds] { incoming->setFrame(bounds); },
        [done = std::move(done)](bool) { done(); });
}

void NavigationController::dismiss(bool animated, std::function<void()> completion) {
    // Cleared before anything else, so layout no longer moves the leaving view back into place and
    // a new screen can be presented from the completion. With nothing presented the call returns
    // without running the completion.
    auto leaving = std::exchange(presented_, nullptr);
    if (!leaving) return;
    auto top = topViewController();
    leaving->beginAppearanceTransition(false, animated);
    if (top) top->beginAppearanceTransition(true, animated);
    const QRectF bounds(QPointF(0, 0), view()->frame().size());
    View* outgoing = leaving->view();
    auto done = [weakTop = std::weak_ptr(top), leaving, completion = std::move(completion)] {
        leaving->view()->hide();
        leaving->view()->setParent(nullptr); // the controller owns it again
        leaving->endAppearanceTransition();
        leaving->setParentViewController(nullptr);
        if (auto t = weakTop.lock()) t->endAppearanceTransition();
        // Runs last, when the view is detached, the parent link cleared and both transitions
        // ended.
        if (completion) completion();
    };
    if (!animated) {
        done();
        return;
    }
    animate(
        slideDuration, [outgoing, bounds] { outgoing->setFrame(bounds.translated(0, bounds.height())); },
        [done = std::move(done)](bool) { done(); });
}

} // namespace ui
