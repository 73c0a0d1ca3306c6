#pragma once
// A stack of screens with a navigation bar, and modal presentation over the
// top screen. The bar has a back button (the screen below's title), the top
// screen's title and its bar items; the black style draws it black with a
// white tint.
//
// Order of the calls. Push B over A: B did-load, A will-disappear, B
// will-appear, the 0.35 s slide, A did-disappear, B did-appear. Pop mirrors
// it. topViewController changes at the call. Presenting runs the same calls
// for the presented screen over the top one.
//
// Main thread only.

#include "platform/ui/ViewController.h"

#include <QColor>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QToolButton;

namespace ui {

class NavigationBar : public View {
public:
    static constexpr double barHeight = 44;
    explicit NavigationBar(QWidget* parent = nullptr);

    /// The back item's own title, for a screen below without one, in a
    /// language ("de", "pt-BR", "zh-Hans"); English for a language the
    /// interface does not offer. Like Done, the item is the system's, so its
    /// words are not in the app's string tables.
    static std::string backTitle(const std::string& language);

    /// Shows the screen's item; `backTitle` empty hides the back button.
    void show(const NavigationItem& item, const std::string& backTitle);
    void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }
    void setBlackStyle(bool black);
    bool isBlackStyle() const { return black_; }
    void setBarTintColor(const QColor& color);

    QToolButton* backButton() const { return back_; }
    QLabel* titleLabel() const { return title_; }
    /// The bar item buttons, left then right.
    std::vector<QToolButton*> itemButtons() const { return items_; }

    void layoutSubviews() override;

private:
    void restyle();
    QToolButton* back_ = nullptr;
    QLabel* title_ = nullptr;
    std::vector<QToolButton*> items_;
    std::size_t leftCount_ = 0;
    std::function<void()> backAction_;
    bool black_ = false;
    QColor tint_{Qt::white};
};

class NavigationController : public ViewController {
public:
    static constexpr double slideDuration = 0.35;

    explicit NavigationController(std::shared_ptr<ViewController> root);
    ~NavigationController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    std::shared_ptr<ViewController> topViewController() const;

    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    /// The screen taken off, or null when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    /// Pushes, animated (the platform's show for a navigation stack).
    void show(std::shared_ptr<ViewController> controller) { pushViewController(std::move(controller), true); }

    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    NavigationBar* navigationBar();

    /// A screen over the whole stack, slid up; one at a time.
    void present(std::shared_ptr<ViewController> controller, bool animated,
                 std::function<void()> completion = {});
    void dismiss(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }

    /// The dark interface style: a dark palette for every screen on the stack.
    void setDarkInterfaceStyle(bool dark);
    bool isDarkInterfaceStyle() const { return dark_; }
    /// The bar's tint (its buttons and title).
    void setBarTintColor(const QColor& color);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void viewWillTransitionToSize(QSizeF size, TransitionCoordinator& coordinator) override;

private:
    QRectF contentFrame() const;
    void refreshBar();
    void applyPalette(QWidget* view) const;
    /// Slides `incoming` in from `fromX` and `outgoing` to `toX`, then runs `done`.
    void slide(View* incoming, double fromX, View* outgoing, double toX, bool animated,
               std::function<void()> done);

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<ViewController> presented_;
    NavigationBar* bar_ = nullptr;
    bool barHidden_ = false;
    bool dark_ = false;
};

} // namespace ui
