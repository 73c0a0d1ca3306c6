#pragma once
// The help pager: the five help pages of its storyboard, swiped through
// with dots, a Close button and the navigation bar in black while it shows.
// Made from an interface file that names it; nothing in the app creates it.
// Main queue only.

#include "platform/ui/PageViewController.h"
#include "platform/ui/Storyboard.h"

#include <memory>
#include <vector>

class HelpPageViewController : public ui::PageViewController, public ui::PageViewControllerDataSource {
public:
    static const std::vector<std::string>& pageIdentifiers();

    HelpPageViewController() = default;

    std::vector<std::shared_ptr<ui::ViewController>> pages;
    /// The storyboard it came from, or null.
    std::shared_ptr<ui::Storyboard> storyboard;

    virtual void loadPages();
    void popView();

    std::shared_ptr<ui::ViewController> viewControllerBefore(ui::PageViewController&,
                                                             ui::ViewController& page) override;
    std::shared_ptr<ui::ViewController> viewControllerAfter(ui::PageViewController&,
                                                            ui::ViewController& page) override;
    int presentationCount(ui::PageViewController&) override { return static_cast<int>(pages.size()); }
    int presentationIndex(ui::PageViewController&) override { return 0; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    int indexOf(const ui::ViewController& page) const;
};
