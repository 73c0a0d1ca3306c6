// The help pager over its storyboard, and the orientation delegate.
#include "SettingsTestSupport.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "settings/HelpPageViewController.h"
#include "settings/NavigationControllerDelegate.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

// Runs the help pager on a manual scheduler, so queued work and time move only when a test says
// so.
class HelpPagerTest : public ::testing::Test {
protected:
    // The storyboard is set before the view is first asked for, because loading the view is what
    // builds the pages. Passing false leaves it null, for the case with no pages.
    std::shared_ptr<HelpPageViewController> pager(bool withStoryboard = true) {
        auto p = std::make_shared<HelpPageViewController>();
        if (withStoryboard) p->storyboard = ui::Storyboard::named("Help");
        return p;
    }
    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;
};

TEST_F(HelpPagerTest, FivePagesFromTheStoryboardFirstShown) {
    auto p = pager();
    ASSERT_NE(p->storyboard, nullptr);
    p->view()->setFrame(QRectF(0, 0, 375, 812));
    ASSERT_EQ(p->pages.size(), 5u);
    // All five pages exist from the start, but the pager shows one at a time.
    ASSERT_EQ(p->viewControllers().size(), 1u);
    EXPECT_EQ(p->viewControllers()[0], p->pages[0]);
    EXPECT_EQ(p->presentationCount(*p), 5);
    EXPECT_EQ(p->presentationIndex(*p), 0);
    writePicture(*p->view(), "help-pager-en");
}

TEST_F(HelpPagerTest, DataSourceAtFirstLastAndUnknownPage) {
    auto p = pager();
    // Asked for only to load the view; until then there are no pages to index.
    p->view();
    // The order does not wrap round: the first page has nothing before it and the last nothing
    // after. A controller that is not one of the pages has no neighbours either.
    EXPECT_EQ(p->viewControllerBefore(*p, *p->pages[0]), nullptr);
    EXPECT_EQ(p->viewControllerAfter(*p, *p->pages[0]), p->pages[1]);
    EXPECT_EQ(p->viewControllerBefore(*p, *p->pages[4]), p->pages[3]);
    EXPECT_EQ(p->viewControllerAfter(*p, *p->pages[4]), nullptr);
    ui::ViewController stranger;
    EXPECT_EQ(p->viewControllerBefore(*p, stranger), nullptr);
    EXPECT_EQ(p->viewControllerAfter(*p, stranger), nullptr);
}

TEST_F(HelpPagerTest, SwipesTurnPagesAndStopAtTheEnds) {
    auto p = pager();
    p->view()->setFrame(QRectF(0, 0, 375, 812));
    p->view()->show();
    EXPECT_FALSE(p->turnBack()) << "nothing before the first page";
    ui::View* root = p->view();
    // A drag of 200 points to the left, over half the 375-point width, turns one page forward.
    uitest::press(root, {300, 400});
    uitest::move(root, {200, 400});
    uitest::release(root, {100, 400});
    EXPECT_EQ(p->viewControllers()[0], p->pages[1]);
    EXPECT_EQ(p->currentDot(), 1);
    // From page 1 three turns reach page 4, the last index of five. The fourth turn must return
    // false and leave both the page and the dot where they are.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(p->turnForward());
    EXPECT_FALSE(p->turnForward()) << "nothing after the last page";
    EXPECT_EQ(p->viewControllers()[0], p->pages[4]);
    EXPECT_EQ(p->currentDot(), 4);
}

TEST_F(HelpPagerTest, WithoutStoryboardNoPages) {
    auto p = pager(false);
    p->view()->setFrame(QRectF(0, 0, 375, 812));
    EXPECT_TRUE(p->pages.empty());
    EXPECT_TRUE(p->viewControllers().empty());
    // With no pages the count is 0 and turning is refused, rather than reaching into an empty
    // list.
    EXPECT_EQ(p->presentationCount(*p), 0);
    EXPECT_FALSE(p->turnForward());
}

TEST_F(HelpPagerTest, BlackBarWhileShownHiddenAfter) {
    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    nav->view()->setFrame(QRectF(0, 0, 375, 812));
    // The stack is told by hand that it has appeared, since the test puts it in no window.
    nav->beginAppearanceTransition(true, false);
    nav->endAppearanceTransition();
    // The bar is hidden before the push, so seeing it afterwards is the pager's doing, and finding
    // it hidden at the end shows that the earlier state came back.
    nav->setNavigationBarHidden(true, false);
    auto p = pager();
    nav->pushViewController(p, false);
    scheduler->runUntilIdle();
    EXPECT_FALSE(nav->isNavigationBarHidden());
    EXPECT_TRUE(nav->navigationBar()->isBlackStyle());
    ASSERT_EQ(p->navigationItem().leftItems.size(), 1u);
    EXPECT_EQ(p->navigationItem().leftItems[0].title, "Close");
    // Calls the Close item's action directly, then gives the pop a second of scheduler time to
    // finish.
    p->navigationItem().leftItems[0].action();
    scheduler->advance(dispatch::seconds(1));
    EXPECT_NE(nav->topViewController(), p);
    EXPECT_TRUE(nav->isNavigationBarHidden());
}

TEST(NavigationControllerDelegate, PortraitWhileLocked) {
    NavigationControllerDelegate delegate;
    EXPECT_TRUE(delegate.isLockedToPortrait);
    EXPECT_EQ(delegate.supportedInterfaceOrientations(), std::set{ui::InterfaceOrientation::portrait});
    delegate.isLockedToPortrait = false;
    EXPECT_EQ(delegate.supportedInterfaceOrientations().size(), 4u);
    // Unlocking widens what is supported to four orientations, but the preferred one stays
    // portrait.
    EXPECT_EQ(delegate.preferredInterfaceOrientationForPresentation(), ui::InterfaceOrientation::portrait);
}

TEST(Storyboard, MissingOrBrokenFilesGiveNoStoryboard) {
    testfolders::ScopedFolder folder("vantorelle-storyboard");
    std::string error;
    EXPECT_EQ(ui::Storyboard::load(folder.path() / "absent.json", &error), nullptr);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before load reads it. The JSON stops inside an open array.
    std::ofstream(folder.path() / "broken.json") << "{\"pages\": [";
    EXPECT_EQ(ui::Storyboard::load(folder.path() / "broken.json", &error), nullptr);
    EXPECT_NE(error, "");
    auto help = ui::Storyboard::named("Help");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->instantiateViewController("HelpPage9"), nullptr);
    auto a = help->instantiateViewController("HelpPage1");
    auto b = help->instantiateViewController("HelpPage1");
    // Both pointers are still held, so different addresses mean different objects. Two nulls would
    // compare equal and fail here.
    EXPECT_NE(a, b) << "a new screen each time";
}

// The help storyboard names its pager by class, as an interface file does;
// the pager it makes finds its five pages in that same storyboard.
TEST(Storyboard, TheHelpStoryboardMakesItsPagerByClassName) {
    dispatch::ScopedManualScheduler scheduler;
    auto help = ui::Storyboard::named("Help");
    ASSERT_NE(help, nullptr);
    // The pager must come out the same whether it is made as the initial screen or asked for by
    // name.
    for (auto screen :
         {help->instantiateInitialViewController(), help->instantiateViewController("HelpPager")}) {
        auto* pager = dynamic_cast<HelpPageViewController*>(screen.get());
        ASSERT_NE(pager, nullptr);
        // Nobody assigns the storyboard here, unlike in the fixture's helper: making the screen
        // has to hand it over, or the pager would find no pages.
        EXPECT_EQ(pager->storyboard, help);
        pager->view()->setFrame(QRectF(0, 0, 375, 812));
        ASSERT_EQ(pager->pages.size(), 5u);
        EXPECT_EQ(pager->pages[0]->title(), "Take a photo");
        EXPECT_EQ(pager->viewControllers().at(0), pager->pages[0]);
    }
}

// An interface file names the navigation controller's delegate among its
// objects; the class is found by that name.
TEST(Storyboard, AnInterfaceFileMakesTheNavigationDelegateByClassName) {
    testfolders::ScopedFolder folder("vantorelle-storyboard");
    std::ofstream(folder.path() / "s.json") << R"({"pages": {}, "objects": {
        "NavigationDelegate": {"class": "NavigationControllerDelegate"},
        "Stranger": {"class": "NoSuchObject"}}})";
    auto storyboard = ui::Storyboard::load(folder.path() / "s.json");
    ASSERT_NE(storyboard, nullptr);
    const auto made = storyboard->instantiateObject("NavigationDelegate");
    const auto delegate = std::dynamic_pointer_cast<NavigationControllerDelegate>(made);
    ASSERT_NE(delegate, nullptr);
    EXPECT_TRUE(delegate->isLockedToPortrait);
    // The first object is still held by made, so its address cannot be reused and the comparison
    // is sound.
    EXPECT_NE(storyboard->instantiateObject("NavigationDelegate"), made) << "a new object each time";
    // Two ways to get null: Stranger is listed but its class is unknown, while Absent is not
    // listed at all.
    EXPECT_EQ(storyboard->instantiateObject("Stranger"), nullptr);
    EXPECT_EQ(storyboard->instantiateObject("Absent"), nullptr);
    // Objects and pages are looked up separately, so an object's name does not find a screen.
    EXPECT_EQ(storyboard->instantiateViewController("NavigationDelegate"), nullptr) << "not a screen";
}

TEST(Storyboard, AClassNobodyRegisteredGivesNoScreen) {
    testfolders::ScopedFolder folder("vantorelle-storyboard");
    std::ofstream(folder.path() / "s.json")
        << R"({"initialViewController": "Pager", "pages": {"Pager": {"class": "NoSuchViewController"}}})";
    auto storyboard = ui::Storyboard::load(folder.path() / "s.json");
    ASSERT_NE(storyboard, nullptr);
    // The file loads and the page is listed even though its class is unknown; the failure comes
    // only when the screen is made, as a null.
    EXPECT_TRUE(storyboard->contains("Pager"));
    EXPECT_EQ(storyboard->instantiateInitialViewController(), nullptr);
}

} // namespace
