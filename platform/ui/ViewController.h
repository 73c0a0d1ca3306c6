#pragma once
// A screen: a view controller owns its root view (made on first use), hears
// the appearance calls of the container that shows it and lays its view out.
// The container (the navigation controller, the window) sends the calls in
// the order the camera code expects: on first show did-load, will-appear,
// will-layout, did-appear. Size changes come through a transition
// coordinator whose completions run once the new size is laid out.
//
// Main thread only. Held by shared_ptr: containers own their children.

#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/View.h"

#include <QPointer>
#include <QSizeF>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class NavigationController;

/// A button of the navigation bar: its title and what a click does.
struct BarButtonItem {
    std::string title;
    std::function<void()> action;
    /// An image asset shown instead of the title (empty: the title).
    std::string imageName = {};
    /// Drawn in bold, as the system's "Done" item is.
    bool prominent = false;
    /// The system's "Done" item, titled in the main bundle's language.
    static BarButtonItem done(std::function<void()> action);
    /// The Done item's title in a language ("de", "pt-BR", "zh-Hans"); English
    /// for a language the interface does not offer.
    static std::string doneTitle(const std::string& language);
};

/// What the navigation bar shows while a screen is on top.
struct NavigationItem {
    std::string title;
    std::vector<BarButtonItem> leftItems;
    std::vector<BarButtonItem> rightItems;
    bool hidesBackButton = false;
};

/// Handed to viewWillTransitionToSize: collects what runs once the new size
/// has been laid out.
class TransitionCoordinator {
public:
    using Block = std::function<void()>;
    /// `alongside` runs right away (there is no animation of the change),
    /// `completion` once the new size has been laid out.
    void animateAlongsideTransition(Block alongside, Block completion);
    /// The container runs the completions (once).
    void complete();

private:
    std::vector<Block> completions_;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    /// The root view, loaded (loadView, then viewDidLoad) on first use.
    View* view();
    bool isViewLoaded() const { return view_ != nullptr; }

    const std::string& title() const { return navigationItem_.title; }
    void setTitle(std::string title) { navigationItem_.title = std::move(title); }
    NavigationItem& navigationItem() { return navigationItem_; }
    const NavigationItem& navigationItem() const { return navigationItem_; }

    /// The navigation controller this screen is on, or null.
    NavigationController* navigationController() const;
    /// The container that holds this screen (a navigation controller), or null.
    ViewController* parentViewController() const { return parent_; }
    void setParentViewController(ViewController* parent) { parent_ = parent; }

    virtual bool prefersStatusBarHidden() const { return false; }

    // Appearance, sent by the container --------------------------------------
    /// will-appear or will-disappear, once per transition.
    void beginAppearanceTransition(bool appearing, bool animated);
    /// did-appear or did-disappear for the transition begun last.
    void endAppearanceTransition();
    bool isVisible() const { return visible_; }
    /// The window's size changes: viewWillTransitionToSize, then the new
    /// size is set and laid out, then the coordinator's completions.
    void transitionToSize(QSizeF size, View* resized = nullptr);

protected:
    /// Makes the root view (a plain view by default).
    virtual void loadView();
    void setView(View* view);

    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void viewWillTransitionToSize(QSizeF size, TransitionCoordinator& coordinator);

private:
    friend class ControllerView;
    friend class NavigationController;
    QPointer<View> view_;
    ViewController* parent_ = nullptr;
    NavigationItem navigationItem_;
    bool appearing_ = false;
    bool animated_ = false;
    bool inTransition_ = false;
    bool visible_ = false;
};

/// Sets the interface orientation as the platform does when a screen forces
/// one (the camera screen forces portrait), and counts the requests.
void requestInterfaceOrientation(InterfaceOrientation orientation);
int interfaceOrientationRequestCount();

} // namespace ui
