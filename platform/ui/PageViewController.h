#pragma once
// A screen that pages horizontally through view controllers asked of a data
// source (held weakly), with page dots at the bottom. A horizontal drag of
// a third of the width (at most 120 points) turns to the page before or
// after; where the data source has none, nothing changes. Main thread
// only.

#include "platform/ui/ViewController.h"

#include <memory>
#include <vector>

namespace ui {

class PageViewController;

class PageViewControllerDataSource {
public:
    virtual ~PageViewControllerDataSource() = default;
    virtual std::shared_ptr<ViewController> viewControllerBefore(PageViewController&,
                                                                 ViewController& page) = 0;
    virtual std::shared_ptr<ViewController> viewControllerAfter(PageViewController&,
                                                                ViewController& page) = 0;
    /// The number of dots; 0 shows none.
    virtual int presentationCount(PageViewController&) { return 0; }
    virtual int presentationIndex(PageViewController&) { return 0; }
};

enum class PageViewNavigationDirection { forward, reverse };

class PageViewController : public ViewController {
public:
    static constexpr double dotsHeight = 37;
    static constexpr double turnFraction = 1.0 / 3;

    PageViewController() = default;
    ~PageViewController() override;

    void setDataSource(PageViewControllerDataSource* dataSource) { dataSource_ = dataSource; }
    PageViewControllerDataSource* dataSource() const { return dataSource_; }

    /// The page shown (the first of `controllers`).
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                            PageViewNavigationDirection direction, bool animated);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return shown_; }

    /// A swipe to the next page or the previous one; false when there is none.
    bool turnForward();
    bool turnBack();
    /// The dot marked now.
    int currentDot() const { return dot_; }

protected:
    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    friend class PagerView;
    bool show(std::shared_ptr<ViewController> page, int dotStep);
    void layoutPages();

    PageViewControllerDataSource* dataSource_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> shown_;
    int dot_ = 0;
    bool dotsKnown_ = false;
};

} // namespace ui
