// The language screen: which row is current for each stored preference, what
// a choice writes, and that the choice reaches only the next start.
#include "SettingsTestSupport.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"
#include "settings/SettingsController.h"
#include "settings/SettingsLanguageController.h"
#include "settings/SettingsToggleCell.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using foundation::Array;
using foundation::UserDefaults;
using foundation::Value;

// These tests change the real "AppleLanguages" preference, which is shared by the whole process
// and by the second process started below. The fixture therefore keeps the value found before each
// test and puts it back afterwards.
class SettingsLanguageTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = UserDefaults::standard().object("AppleLanguages"); }
    void TearDown() override {
        // A key that was absent before is removed again, since storing an empty value instead
        // would not restore the same state. synchronize then runs for both cases, so the restored
        // state is written out.
        if (previous_)
            UserDefaults::standard().set("AppleLanguages", *previous_);
        else
            UserDefaults::standard().removeObject("AppleLanguages");
        UserDefaults::standard().synchronize();
    }
    // Set the preference before calling this: the current row is worked out while the screen
    // loads. The table is reloaded so that its cells can be read at once.
    std::shared_ptr<SettingsLanguageController> loaded() {
        auto controller = std::make_shared<SettingsLanguageController>();
        controller->view()->setFrame(QRectF(0, 0, 375, 812));
        controller->tableView()->reloadData();
        return controller;
    }

    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;
    std::optional<Value> previous_;
};

// Only the first entry counts, and its region is ignored: "fr-CA" finds French at row 6, while
// {"en-GB", "de"} gives row 0, not German's row 4. A language without a row, such as "sv", and a
// value that is no list of strings fall back to row 0.
TEST_F(SettingsLanguageTest, CurrentRowFromTheFirstPreferredLanguage) {
    struct Case {
        const char* name;
        // nullopt means that the key is removed, which is a different case from storing an empty
        // list.
        std::optional<Value> stored;
        int row;
    };
    const Case cases[] = {
        {"en-GB", Value(Array{"en-GB", "de"}), 0},
        {"fr-CA", Value(Array{"fr-CA"}), 6},
        {"pt-BR", Value(Array{"pt-BR"}), 5},
        {"zh-Hans", Value(Array{"zh-Hans"}), 8},
        {"sv", Value(Array{"sv"}), 0},
        {"not a list", Value("de"), 0},
        {"empty list", Value(Array{}), 0},
        {"not strings", Value(Array{3}), 0},
        {"absent", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            UserDefaults::standard().set("AppleLanguages", *c.stored);
        else
            UserDefaults::standard().removeObject("AppleLanguages");
        auto controller = loaded();
        EXPECT_EQ(controller->currentLanguageIndex, c.row);
    }
}

TEST_F(SettingsLanguageTest, CurrentRowIsRedAndTheRestWhite) {
    UserDefaults::standard().set("AppleLanguages", Array{"ja"});
    auto controller = loaded();
    ui::TableView& table = *controller->tableView();
    // ASSERT, because the rows are reached by index below. "ja" is at row 9 of 0 to 10.
    ASSERT_EQ(table.numberOfRows(0), 11);
    EXPECT_EQ(table.rectForRow({0, 1}).height(), 60);
    EXPECT_EQ(table.cellForRow({0, 9})->textLabel()->textColor(), QColor(231, 76, 60));
    EXPECT_EQ(table.cellForRow({0, 0})->textLabel()->textColor(), QColor(Qt::white));
    // The expected text comes from the same lookup the screen uses, so this holds in whatever
    // language the tests run.
    EXPECT_EQ(table.cellForRow({0, 4})->textLabel()->text().toStdString(),
              foundation::localized("German_STR"));
    EXPECT_EQ(controller->title(), foundation::localized("LanguageTitle_STR"));
}

TEST_F(SettingsLanguageTest, AChoiceWritesOneCodeAndPops) {
    auto root = std::make_shared<ui::ViewController>();
    auto nav = std::make_shared<ui::NavigationController>(root);
    nav->view()->setFrame(QRectF(0, 0, 375, 812));
    nav->beginAppearanceTransition(true, false);
    nav->endAppearanceTransition();
    for (int row : {4, 4}) { // the current row again still writes and pops
        // A fresh screen for each round, as the one before has been popped. In the second round
        // "de" is already stored, so row 4 is the current row.
        auto controller = std::make_shared<SettingsLanguageController>();
        nav->pushViewController(controller, false);
        scheduler->runUntilIdle();
        controller->didSelectRow(*controller->tableView(), {0, row});
        scheduler->advance(dispatch::seconds(1));
        EXPECT_EQ(nav->topViewController(), root);
        // The whole list is replaced: one code, with no earlier preferences kept behind it.
        EXPECT_EQ(UserDefaults::standard().object("AppleLanguages"), Value(Array{"de"}));
    }
}

TEST_F(SettingsLanguageTest, ChineseChoiceReadsTheSimplifiedTable) {
    // The short code goes in, and the bundle settles on its "zh-Hans" table.
    ScopedLanguage chinese("zh");
    EXPECT_EQ(foundation::Bundle::main().language(), "zh-Hans");
    EXPECT_EQ(foundation::localized("Chinese_STR"), "中文");
}

// The navigation bar's Done item is the system's, so it speaks the
// interface's language without an entry in the app's tables.
TEST_F(SettingsLanguageTest, TheDoneItemIsInTheInterfacesLanguage) {
    // "sv" is no language of the interface, so it gets the English title.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en", "Done"}, {"it", "Fine"},   {"es", "OK"},   {"nl", "Gereed"}, {"de", "Fertig"}, {"pt-BR", "OK"},
        {"fr", "OK"},   {"ru", "Готово"}, {"zh", "完成"}, {"ja", "完了"},   {"ko", "완료"},   {"sv", "Done"}};
    for (const auto& [code, title] : cases) {
        // Must come before the screens are made, because the item's title is chosen while a screen
        // loads.
        ScopedLanguage language(code);
        auto settings = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
        settings->view();
        auto chooser = loaded();
        for (ui::ViewController* screen : {static_cast<ui::ViewController*>(settings.get()),
                                           static_cast<ui::ViewController*>(chooser.get())}) {
            ASSERT_EQ(screen->navigationItem().leftItems.size(), 1u) << code;
            EXPECT_EQ(screen->navigationItem().leftItems[0].title, title) << code;
            EXPECT_TRUE(screen->navigationItem().leftItems[0].prominent) << code;
        }
    }
}

// Run in a second process on the same config folder: the next start.
TEST(SettingsLanguageChild, TitlesInTheChosenLanguage) {
    // The variable is both the switch and the expected text: an ordinary run has none and skips.
    // This is a plain TEST, because the fixture's TearDown would rewrite the preference that the
    // parent process is testing.
    const char* expected = std::getenv("VANTORELLE_SETTINGS_CHILD");
    if (!expected) GTEST_SKIP() << "run by the test below";
    auto controller = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
    controller->view();
    auto* row = dynamic_cast<SettingsToggleCell*>(controller->cells.at(0).at(0));
    EXPECT_EQ(row->title->text().toStdString(), expected);
}

TEST_F(SettingsLanguageTest, TheNextStartReadsTheChoiceWhileRunningScreensKeepTheirTexts) {
    // Starts from no preference, and the main bundle is reset after the removal so that it doesn't
    // keep a language chosen earlier. It is not reset again after the choice below, which is why
    // the running texts must stay.
    UserDefaults::standard().removeObject("AppleLanguages");
    foundation::Bundle::resetMain();
    auto running = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
    running->view();
    const QString before = dynamic_cast<SettingsToggleCell*>(running->cells[0][0])->title->text();

    auto language = loaded();
    // Row 4 is German, the language of the text handed to the child.
    language->selectLanguage(4);
    EXPECT_EQ(dynamic_cast<SettingsToggleCell*>(running->cells[0][0])->title->text(), before);
    EXPECT_EQ(foundation::localized("HapticFeedbackTitle_STR"), before.toStdString()) << "this process stays";

    QProcess child;
    // Starts from this process's environment, so the child finds the same config folder; only the
    // expected title is added.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTORELLE_SETTINGS_CHILD", "Haptisches Feedback");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SettingsLanguageChild.TitlesInTheChosenLanguage"});
    // False if the child couldn't start or is still running after 60 seconds.
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    // The exit code is 0 for a skipped test or a filter that matches nothing too, so the output
    // must also say that one test passed. The message above reads the output only on failure, so
    // it is still there for this line.
    EXPECT_TRUE(child.readAllStandardOutput().contains("[  PASSED  ] 1 test"));
}

} // namespace
