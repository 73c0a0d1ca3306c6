// The application's life-cycle calls and the navigation stack's appearance
// order, on the manual clock with instant animations.

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/InterfaceLanguage.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// A view controller that writes its name and the event into a log shared with the delegate and the
// other screens, so the order between two screens can be read from one list. The log is held by
// reference and has to outlive the screen.
class Screen : public ui::ViewController {
public:
    Screen(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

protected:
    void viewDidLoad() override { log_.push_back(name_ + " did-load"); }
    void viewWillAppear(bool) override { log_.push_back(name_ + " will-appear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + " did-appear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + " will-disappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + " did-disappear"); }
    void viewWillLayoutSubviews() override {
        if (logLayout) log_.push_back(name_ + " will-layout");
    }

public:
    // Layout is logged only while this is set. Otherwise further layout passes could add entries
    // to the exact lists the tests compare.
    bool logLayout = false;

private:
    std::string name_;
    Log& log_;
};

// Logs the life-cycle calls and builds the window when launching finishes. The window, root screen
// and navigation controller are null until then, so a test has to call launch() before it uses
// them.
class Delegate : public ui::ApplicationDelegate {
public:
    explicit Delegate(Log& log) : log_(log) {}
    bool willFinishLaunching(ui::Application&, const ui::LaunchOptions& options) override {
        log_.push_back("will-finish" + (options.url ? " " + *options.url : std::string()));
        return true;
    }
    bool didFinishLaunching(ui::Application&, const ui::LaunchOptions&) override {
        // Logged before the window is built, so the entries of the root screen's loading come
        // after it.
        log_.push_back("did-finish");
        window = std::make_unique<ui::Window>();
        root = std::make_shared<Screen>("A", log_);
        root->logLayout = true;
        nav = std::make_shared<ui::NavigationController>(root);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        // Off again once the window is shown, so only layout done inside makeKeyAndVisible() is
        // recorded.
        root->logLayout = false;
        return true;
    }
    bool openURL(ui::Application&, const std::string& url) override {
        log_.push_back("open " + url);
        return true;
    }
    void willResignActive(ui::Application&) override { log_.push_back("will-resign"); }
    void didEnterBackground(ui::Application&) override { log_.push_back("entered-background"); }
    void willEnterForeground(ui::Application&) override { log_.push_back("will-enter-foreground"); }
    void didBecomeActive(ui::Application&) override { log_.push_back("became-active"); }
    void willTerminate(ui::Application&) override { log_.push_back("will-terminate"); }

    std::unique_ptr<ui::Window> window;
    std::shared_ptr<Screen> root;
    std::shared_ptr<ui::NavigationController> nav;

private:
    Log& log_;
};

// Gives each test a fresh application and delegate. The delegate, its screens and the notification
// observers all write to one log, which a test clears after launch() to see only its own steps.
class ApplicationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        application = std::make_unique<ui::Application>(delegate);
        // Notifications go into the same log as the delegate's calls, so the lists also show that
        // the call comes before the notification.
        for (const char* name :
             {ui::Application::didBecomeActiveNotification, ui::Application::didEnterBackgroundNotification})
            tokens.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
                name, nullptr,
                [this](const foundation::Notification& n) { log.push_back("posted " + n.name); }));
    }
    void TearDown() override {
        // The observers capture the fixture, so they go first. The window belongs to the delegate,
        // which lives on past this method, so it is reset by hand to go before the application.
        tokens.clear();
        delegate->window.reset();
        application.reset();
    }
    void launch() {
        ui::LaunchOptions options;
        options.url = "vantorelle://mode.selfie";
        application->launch(options);
        // Runs the work queued on the manual clock, so that the root's first appearance is over
        // when a test goes on.
        scheduler->runUntilIdle();
    }

    // Members are destroyed in reverse order: declared first, the scheduler is there before the
    // application and outlives it.
    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;
    Log log;
    // Stands below the log, because the delegate and its screens keep a reference to it.
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>(log);
    std::unique_ptr<ui::Application> application;
    foundation::CancellableSet tokens;
};

// The root's did-appear comes last, after the application is active, although its will-appear and
// layout come before that.
TEST_F(ApplicationFixture, LaunchCallsComeInThePlatformsOrder) {
    launch();
    const Log expected{"will-finish vantorelle://mode.selfie",
                       "did-finish",
                       "A did-load",
                       "A will-appear",
                       "A will-layout",
                       "became-active",
                       "posted " + std::string(ui::Application::didBecomeActiveNotification),
                       "A did-appear"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(application->state(), ui::ApplicationState::active);
}

TEST_F(ApplicationFixture, MinimisingIsTheBackgroundAndRestoringTheForeground) {
    launch();
    log.clear();
    delegate->window->setWindowState(Qt::WindowMinimized);
    // Delivers whatever Qt has queued for the state change before the state is read.
    QApplication::sendPostedEvents();
    EXPECT_EQ(application->state(), ui::ApplicationState::background);
    delegate->window->setWindowState(Qt::WindowNoState);
    QApplication::sendPostedEvents();
    // Only two of the four delegate calls have a "posted" entry beside them, because SetUp()
    // observes just those two notifications.
    const Log expected{"will-resign",
                       "entered-background",
                       "posted " + std::string(ui::Application::didEnterBackgroundNotification),
                       "will-enter-foreground",
                       "became-active",
                       "posted " + std::string(ui::Application::didBecomeActiveNotification)};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(application->state(), ui::ApplicationState::active);
}

TEST_F(ApplicationFixture, TerminatingGoesThroughTheBackgroundOnce) {
    launch();
    log.clear();
    application->terminate();
    // The second call must add nothing to the log.
    application->terminate();
    const Log expected{"will-resign", "entered-background",
                       "posted " + std::string(ui::Application::didEnterBackgroundNotification),
                       "will-terminate"};
    EXPECT_EQ(log, expected);
}

TEST_F(ApplicationFixture, PushAndPopRunTheAppearanceCallsAroundTheSlide) {
    launch();
    auto b = std::make_shared<Screen>("B", log);
    b->setTitle("Settings");
    log.clear();
    delegate->nav->pushViewController(b, true);
    EXPECT_EQ(delegate->nav->topViewController(), b) << "the top changes at the call";
    // The log was cleared after B was made, so did-load here shows that the view is loaded by the
    // push and not by the constructor.
    EXPECT_EQ(log, (Log{"B did-load", "A will-disappear", "B will-appear"}));
    scheduler->advance(dispatch::seconds(0.34));
    EXPECT_EQ(log.size(), 3u) << "nothing ends before the 0.35 s slide";
    // 0.34 + 0.02 = 0.36 s, just past the end of the slide, so both did- calls have now come.
    scheduler->advance(dispatch::seconds(0.02));
    EXPECT_EQ(log,
              (Log{"B did-load", "A will-disappear", "B will-appear", "A did-disappear", "B did-appear"}));
    EXPECT_EQ(delegate->nav->navigationBar()->titleLabel()->text(), QStringLiteral("Settings"));
    // Asks whether the button would show if the bar did, so the visibility of the bar and its
    // parents plays no part.
    EXPECT_TRUE(delegate->nav->navigationBar()->backButton()->isVisibleTo(delegate->nav->navigationBar()));

    log.clear();
    delegate->nav->popViewController(true);
    EXPECT_EQ(delegate->nav->topViewController(), delegate->root);
    scheduler->advance(dispatch::seconds(0.4));
    // A has no did-load this time: its view stayed loaded beneath B.
    EXPECT_EQ(log, (Log{"B will-disappear", "A will-appear", "B did-disappear", "A did-appear"}));
    EXPECT_EQ(delegate->nav->popViewController(true), nullptr) << "the root stays";
}

TEST_F(ApplicationFixture, PresentingCoversTheTopScreenUntilDismissed) {
    launch();
    auto sheet = std::make_shared<Screen>("S", log);
    log.clear();
    bool presented = false;
    delegate->nav->present(sheet, true, [&] { presented = true; });
    scheduler->advance(dispatch::seconds(0.4));
    EXPECT_TRUE(presented);
    EXPECT_EQ(delegate->nav->presentedViewController(), sheet);
    EXPECT_EQ(sheet->view()->frame(), QRectF(QPointF(0, 0), delegate->nav->view()->frame().size()));
    delegate->nav->dismiss(true);
    scheduler->advance(dispatch::seconds(0.4));
    // The log is not cleared between the two halves: the first five entries come from presenting,
    // the last four from dismissing.
    EXPECT_EQ(log, (Log{"S did-load", "A will-disappear", "S will-appear", "A did-disappear", "S did-appear",
                        "S will-disappear", "A will-appear", "S did-disappear", "A did-appear"}));
    EXPECT_EQ(delegate->nav->presentedViewController(), nullptr);
}

TEST_F(ApplicationFixture, BarItemsAndTheDoneItemRunTheirActions) {
    launch();
    auto b = std::make_shared<Screen>("B", log);
    int done = 0;
    b->navigationItem().rightItems.push_back(ui::BarButtonItem::done([&] { ++done; }));
    delegate->nav->setNavigationBarHidden(false, false);
    // Pushed without animation, so the bar's buttons are read at once, with no step of the clock.
    delegate->nav->pushViewController(b, false);
    auto buttons = delegate->nav->navigationBar()->itemButtons();
    // Stops the test here if the count is wrong, as buttons[0] is read next.
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Done"));
    EXPECT_TRUE(buttons[0]->font().bold()) << "the done item stands out";
    buttons[0]->click();
    EXPECT_EQ(done, 1);
    delegate->nav->navigationBar()->backButton()->click();
    EXPECT_EQ(delegate->nav->topViewController(), delegate->root);
}

// The back item over a screen without a title is the system's, like Done:
// it speaks the interface's language, not English beside "Fertig".
TEST_F(ApplicationFixture, TheBackItemIsInTheInterfacesLanguage) {
    // Swedish is expected to give the English words, which checks the fallback for a language
    // without its own text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en", "‹ Back"}, {"de", "‹ Zurück"},    {"ja", "‹ 戻る"}, {"fr", "‹ Retour"},
        {"zh", "‹ 返回"}, {"pt-BR", "‹ Voltar"}, {"sv", "‹ Back"}};
    testlanguage::ScopedInterfaceLanguage language;
    launch();
    for (const auto& [code, text] : cases) {
        // The language changes before the push, so each round's back item is made under the new
        // one.
        language.use(code);
        auto b = std::make_shared<Screen>("B", log);
        delegate->nav->setNavigationBarHidden(false, false);
        delegate->nav->pushViewController(b, false);
        EXPECT_EQ(delegate->nav->navigationBar()->backButton()->text().toStdString(), text) << code;
        delegate->nav->popViewController(false);
        // Finishes the pop's remaining work, so the next round starts from the root alone.
        scheduler->runUntilIdle();
    }
}

} // namespace
