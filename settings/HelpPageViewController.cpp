/*
 * Registers the help pager with the storyboard system, loads its pages from that same storyboard
 * and serves them to the page view as its own data source. Loading has to come first, because the
 * first page shown and both neighbour lookups work from the loaded list.
 */
#include "settings/HelpPageViewController.h"

#include "settings/InterfaceClass.h"

#include "platform/ui/NavigationController.h"

namespace {
// Found by the name the help storyboard gives it.
VANTORELLE_INTERFACE_CLASS_NAME(className, "HelpPageViewController");
[[maybe_unused]] const bool registered = ui::Storyboard::registerClass(className, [](auto storyboard) {
    auto pager = std::make_shared<HelpPageViewController>();
    // The pager keeps its storyboard because loadPages later makes the pages from it.
    pager->storyboard = std::move(storyboard);
    return pager;
});
} // namespace

const std::vector<std::string>& HelpPageViewController::pageIdentifiers() {
    static const std::vector<std::string> ids = {"HelpPage1", "HelpPage2", "HelpPage3", "HelpPage4",
                                                 "HelpPage5"};
    return ids;
}

void HelpPageViewController::loadPages() {
    // Without a storyboard the list stays empty, and viewDidLoad then shows no page. A page the
    // storyboard cannot make is left out, so the list may be shorter than the identifiers.
    if (!storyboard) return;
    for (const std::string& id : pageIdentifiers())
        if (auto page = storyboard->instantiateViewController(id)) pages.push_back(std::move(page));
}

void HelpPageViewController::viewDidLoad() {
    loadPages();
    setDataSource(this);
    if (!pages.empty()) setViewControllers({pages.front()}, ui::PageViewNavigationDirection::forward, true);
}

void HelpPageViewController::viewWillAppear(bool) {
    navigationItem().leftItems = {ui::BarButtonItem{"Close", [this] { popView(); }, {}}};
    if (auto* nav = navigationController()) {
        nav->setNavigationBarHidden(false, false);
        nav->navigationBar()->setBlackStyle(true);
    }
}

void HelpPageViewController::viewWillDisappear(bool) {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, false);
}

void HelpPageViewController::popView() {
    if (auto* nav = navigationController()) nav->popViewController(true);
}

// Compares by identity, not content; -1 means the page is not one of the loaded ones.
int HelpPageViewController::indexOf(const ui::ViewController& page) const {
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].get() == &page) return static_cast<int>(i);
    return -1;
}

std::shared_ptr<ui::ViewController> HelpPageViewController::viewControllerBefore(ui::PageViewController&,
                                                                                 ui::ViewController& page) {
    const int i = indexOf(page);
    // The test turns away both the first page (0) and an unknown one (-1).
    return i > 0 ? pages[static_cast<std::size_t>(i - 1)] : nullptr;
}

std::shared_ptr<ui::ViewController> HelpPageViewController::viewControllerAfter(ui::PageViewController&,
                                                                                ui::ViewController& page) {
    const int i = indexOf(page);
    // The lower bound matters: for an unknown page i + 1 is 0, which would otherwise return the
    // first page.
    return i >= 0 && i + 1 < static_cast<int>(pages.size()) ? pages[static_cast<std::size_t>(i + 1)]
                                                            : nullptr;
}
