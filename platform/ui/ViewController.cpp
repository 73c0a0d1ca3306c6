/*
 * Loads a controller's root view on first use and turns its container's calls into the
 * controller's hooks. Appearance calls come as a begin/end pair, with flags stored by the begin
 * telling the end which hook to run. Layout reaches the controller through a back pointer in the
 * default root view, which the controller's destructor clears. A size change runs start to finish
 * in one call, using a coordinator that lives only for that call.
 */
#include "platform/ui/ViewController.h"

#include "platform/foundation/Bundle.h"

#include <map>

#include "platform/ui/NavigationController.h"

namespace ui {

// The root view of a controller: its layout runs the controller's layout
// calls around the view's own.
class ControllerView : public View {
public:
    explicit ControllerView(ViewController* owner) : owner_(owner) {}
    void layoutSubviews() override {
        if (!owner_) return;
        owner_->viewWillLayoutSubviews();
        owner_->viewDidLayoutSubviews();
    }
    void detach() { owner_ = nullptr; }

private:
    ViewController* owner_;
};

std::string BarButtonItem::doneTitle(const std::string& language) {
    // The toolkit's own word for its Done item in the interface's languages;
    // not in the app's string tables, as the item is the system's.
    static const std::map<std::string, std::string> titles = {
        {"en", "Done"}, {"it", "Fine"},   {"es", "OK"},   {"nl", "Gereed"}, {"de", "Fertig"}, {"pt", "OK"},
        {"fr", "OK"},   {"ru", "Готово"}, {"zh", "完成"}, {"ja", "完了"},   {"ko", "완료"}};
    // "pt-BR" is cut at index 2 to "pt" and gives "OK"; with no separator the whole string is
    // looked up.
    const std::string primary = language.substr(0, language.find_first_of("-_"));
    const auto it = titles.find(primary);
    return it != titles.end() ? it->second : titles.at("en");
}

BarButtonItem BarButtonItem::done(std::function<void()> action) {
    return BarButtonItem{doneTitle(foundation::Bundle::main().language()), std::move(action), {}, true};
}

void TransitionCoordinator::animateAlongsideTransition(Block alongside, Block completion) {
    if (alongside) alongside();
    if (completion) completions_.push_back(std::move(completion));
}

void TransitionCoordinator::complete() {
    // Emptying the member first lets a completion register another without disturbing this loop,
    // and a second call runs nothing twice.
    auto completions = std::move(completions_);
    completions_.clear();
    for (auto& c : completions)
        c();
}

ViewController::ViewController() = default;

ViewController::~ViewController() {
    if (auto* v = dynamic_cast<ControllerView*>(view_.data())) v->detach();
    // A view with a parent belongs to that parent under Qt's ownership, so only a parentless one
    // is deleted here.
    if (view_ && !view_->parent()) delete view_.data();
}

View* ViewController::view() {
    if (!view_) {
        loadView();
        // Covers a loadView override that set no view, so viewDidLoad can already call view()
        // without loading again.
        if (!view_) setView(new ControllerView(this));
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() {
    setView(new ControllerView(this));
}

void ViewController::setView(View* view) {
    view_ = view;
    if (view_) view_->ensureConstructed();
}

NavigationController* ViewController::navigationController() const {
    // The search starts at the parent, so a navigation controller does not find itself.
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
    return nullptr;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    // Forces loading, so viewDidLoad comes before viewWillAppear.
    view();
    appearing_ = appearing;
    animated_ = animated;
    inTransition_ = true;
    if (appearing) {
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
}

void ViewController::endAppearanceTransition() {
    // An end without a begin, or a repeated one, does nothing.
    if (!inTransition_) return;
    inTransition_ = false;
    visible_ = appearing_;
    if (appearing_)
        viewDidAppear(animated_);
    else
        viewDidDisappear(animated_);
}

void ViewController::viewWillTransitionToSize(QSizeF size, TransitionCoordinator& coordinator) {}

void ViewController::transitionToSize(QSizeF size, View* resized) {
    TransitionCoordinator coordinator;
    viewWillTransitionToSize(size, coordinator);
    View* target = resized ? resized : view();
    target->setFrame(QRectF(target->frame().topLeft(), size));
    // Layout must finish before the completions run, since they expect the new size.
    target->layoutIfNeeded();
    coordinator.complete();
}

namespace {
int& orientationRequests() {
    static int count = 0;
    return count;
}
} // namespace

void requestInterfaceOrientation(InterfaceOrientation orientation) {
    DeviceEnvironment::current().setInterfaceOrientation(orientation);
    ++orientationRequests();
}

int interfaceOrientationRequestCount() {
    return orientationRequests();
}

} // namespace ui
