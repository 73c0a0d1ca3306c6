// The settings table: what the rows show for each state of the store, what
// each change writes, the copyright field's moments of storing, the version
// line.
#include "SettingsTestSupport.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "settings/SettingsButtonCell.h"
#include "settings/SettingsController.h"
#include "settings/SettingsLabelCell.h"
#include "settings/SettingsSelectorCell.h"
#include "settings/SettingsSimpleCell.h"
#include "settings/SettingsTextEditCell.h"
#include "settings/SettingsToggleCell.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QFocusEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using foundation::Dictionary;

// Builds the screen over a MemorySettings store, which records writes and saves in memory, so a
// test can check which keys a change wrote, in what order and how often. The instant animations
// and the manual scheduler leave timing to the test.
class SettingsControllerTest : public ::testing::Test {
protected:
    // The store is set before view(), because view() builds the rows. A null store is allowed and
    // gives the fallbacks. The controller doesn't keep the store alive, so a test that expects
    // writes must hold its own pointer for as long as it needs them.
    std::shared_ptr<SettingsController> makeController(std::shared_ptr<Settings> store) {
        auto controller = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
        controller->settings = store;
        controller->view()->setFrame(QRectF(0, 0, 375, 812));
        controller->tableView()->reloadData();
        return controller;
    }
    // The row must be 0 to 8, the switches of the first section. at() throws past the end of the
    // section, but a row of another type gives a null cast, which must not be dereferenced.
    static SettingsToggleCell& toggle(SettingsController& c, int row) {
        return *dynamic_cast<SettingsToggleCell*>(c.cells.at(0).at(static_cast<std::size_t>(row)));
    }
    // Row 9 is the image quality row; inserting a row above it moves this index.
    static SettingsSelectorCell& selector(SettingsController& c) {
        return *dynamic_cast<SettingsSelectorCell*>(c.cells.at(0).at(9));
    }
    // The states come in row order, so they can be compared with kFallbackSwitches position by
    // position.
    static std::vector<bool> switchStates(SettingsController& c) {
        std::vector<bool> states;
        for (int row = 0; row < 9; ++row)
            states.push_back(toggle(c, row).checkbox->isOn());
        return states;
    }
    // Stands for a user's tap. setOn sends nothing by itself, and the event goes out after the
    // state has changed, so the handler reads the new value.
    static void flip(ui::Switch& s) {
        s.setOn(!s.isOn());
        s.sendActions(ui::ControlEvent::valueChanged);
    }

    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;
};

// One entry for each switch row, from 0 to 8, in the order of the keys listed in the next test:
// "hapticFeedback" is on, for example, and "zoom", at index 4, is off. A new switch row needs its
// entry at the same position.
const std::vector<bool> kFallbackSwitches = {true, true, false, true, false, false, true, false, false};

// Three different stores must give the same screen. A value of the wrong type counts as absent and
// isn't converted: "yes" doesn't turn "zoom" on, "MAX" leaves segment 3 selected, and the number 7
// shows as an empty text, not as "7".
TEST_F(SettingsControllerTest, RowsShowFallbacksWithoutStoreWhenEmptyAndForWrongTypes) {
    struct Case {
        const char* name;
        std::shared_ptr<Settings> store;
    };
    Dictionary wrong;
    for (const char* key : {"hapticFeedback", "zebraPattern", "isoShutterPriority", "histogram", "zoom",
                            "location", "stabilization", "externalLensSelector", "mirrorFrontCamera"})
        wrong[key] = "yes";
    wrong["imageQuality"] = "MAX";
    wrong["copyrightText"] = 7;
    // The array owns the stores through the loop; the controllers alone would not keep them.
    const Case cases[] = {{"no store", nullptr},
                          {"empty", std::make_shared<MemorySettings>()},
                          {"wrong types", std::make_shared<MemorySettings>(wrong)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = makeController(c.store);
        EXPECT_EQ(switchStates(*controller), kFallbackSwitches);
        EXPECT_EQ(selector(*controller).selector->selectedSegmentIndex(), 3);
        EXPECT_EQ(controller->copyrightField()->text(), "");
    }
}

TEST_F(SettingsControllerTest, RowsShowStoredValues) {
    // Each stored value differs from its fallback (on, off, segment 3, empty text), so a row that
    // ignored the store would fail.
    auto store = std::make_shared<MemorySettings>(Dictionary{
        {"hapticFeedback", false}, {"zoom", true}, {"imageQuality", 4}, {"copyrightText", "© Ana"}});
    auto controller = makeController(store);
    EXPECT_FALSE(toggle(*controller, 0).checkbox->isOn());
    EXPECT_TRUE(toggle(*controller, 4).checkbox->isOn());
    EXPECT_TRUE(toggle(*controller, 1).checkbox->isOn()) << "absent key: the row's own fallback";
    EXPECT_EQ(selector(*controller).selector->selectedSegmentIndex(), 4);
    EXPECT_EQ(controller->copyrightField()->text(), QString::fromUtf8("© Ana"));
}

// Other tests reach rows by position, so this shape is a contract: a row added or moved in the
// first section also changes toggle, selector and kFallbackSwitches.
TEST_F(SettingsControllerTest, TableShape) {
    auto controller = makeController(nullptr);
    // ASSERT, because the lines below index into the three sections.
    ASSERT_EQ(controller->cells.size(), 3u);
    EXPECT_EQ(controller->cells[0].size(), 12u);
    EXPECT_EQ(controller->cells[1].size(), 3u);
    EXPECT_EQ(controller->cells[2].size(), 1u);
    EXPECT_NE(dynamic_cast<SettingsSimpleCell*>(controller->cells[0][11]), nullptr) << "language row last";
    for (auto* cell : controller->cells[1])
        EXPECT_NE(dynamic_cast<SettingsButtonCell*>(cell), nullptr);
    EXPECT_NE(dynamic_cast<SettingsLabelCell*>(controller->cells[2][0]), nullptr);
    ui::TableView& table = *controller->tableView();
    EXPECT_EQ(table.numberOfSections(), 3);
    EXPECT_EQ(table.headerView(0)->text(), "GENERAL");
    EXPECT_EQ(table.headerView(1)->text(), "SUPPORT");
    EXPECT_EQ(table.headerView(2)->text(), "");
    EXPECT_FALSE(table.allowsSelection());
    EXPECT_EQ(controller->title(), "Settings");
    EXPECT_TRUE(controller->prefersStatusBarHidden());
    ASSERT_EQ(controller->navigationItem().leftItems.size(), 1u);
    EXPECT_EQ(controller->navigationItem().leftItems[0].title, "Done");
}

// A screen closed before its table ever reloaded still frees every cell.
TEST_F(SettingsControllerTest, CellsGoWithTheScreenBeforeTheTableReloads) {
    auto controller = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
    controller->view();
    // A QPointer turns null when its object is destroyed, so the rows can be checked after the
    // controller has gone without touching freed memory.
    std::vector<QPointer<ui::TableViewCell>> cells;
    for (const auto& section : controller->cells)
        for (ui::TableViewCell* cell : section) {
            cells.emplace_back(cell);
            EXPECT_FALSE(cell->isVisible()) << "shown only once the table places it";
        }
    // 12 + 3 + 1 rows. Without this check an empty list would pass the loop below.
    ASSERT_EQ(cells.size(), 16u);
    controller.reset();
    for (const auto& cell : cells)
        EXPECT_TRUE(cell.isNull());
}

TEST_F(SettingsControllerTest, EachHandlerWritesItsKey) {
    auto store = std::make_shared<MemorySettings>();
    auto controller = makeController(store);
    // In row order, since the loop uses one index for both the row and its key.
    const char* keys[] = {
        "hapticFeedback", "zebraPattern",  "isoShutterPriority",   "histogram",        "zoom",
        "location",       "stabilization", "externalLensSelector", "mirrorFrontCamera"};
    for (int row = 0; row < 9; ++row) {
        SCOPED_TRACE(keys[row]);
        ui::Switch& s = *toggle(*controller, row).checkbox;
        // Both calls are silent and leave the switch on whatever its fallback was, so each row
        // sends exactly one event, with the value true.
        s.setOn(false);
        s.setOn(true);
        s.sendActions(ui::ControlEvent::valueChanged);
        EXPECT_EQ(store->object(keys[row]), foundation::Value(true));
        EXPECT_EQ(store->writes.back(), keys[row]);
    }
    // One save for each of the nine events. Turning the lens selector on, at row 7, must not add
    // the second save that turning it off causes.
    EXPECT_EQ(store->saves, 9);
}

TEST_F(SettingsControllerTest, ExternalLensSelectorOffAlsoResetsTheLensAndSavesTwice) {
    auto store =
        std::make_shared<MemorySettings>(Dictionary{{"externalLensSelector", true}, {"externalLens", 3}});
    auto controller = makeController(store);
    ui::Switch& s = *toggle(*controller, 7).checkbox;
    // flip inverts the state, so the switch must start on for the first flip to turn it off.
    ASSERT_TRUE(s.isOn());
    flip(s);
    // The order counts: first the selector's own key, then the lens, which goes from 3 back to 1.
    // Each write has its own save, hence 2.
    EXPECT_EQ(store->writes, (std::vector<std::string>{"externalLensSelector", "externalLens"}));
    EXPECT_EQ(store->saves, 2);
    EXPECT_EQ(store->object("externalLensSelector"), foundation::Value(false));
    EXPECT_EQ(store->object("externalLens"), foundation::Value(1));

    flip(s);
    // The two writes from turning it off and one more, so a lens chosen earlier isn't reset when
    // the selector comes on.
    EXPECT_EQ(store->writes.size(), 3u) << "turning it on writes only the selector";
    EXPECT_EQ(store->object("externalLens"), foundation::Value(1));
}

TEST_F(SettingsControllerTest, ImageQualityStoresTheSegmentIndexByTap) {
    auto store = std::make_shared<MemorySettings>();
    auto controller = makeController(store);
    ui::View* root = controller->view();
    root->show();
    ui::SegmentedControl& seg = *selector(*controller).selector;
    // The row lies below the first screenful: scroll it up with the wheel
    // (sent to the table: a synthesised wheel event is not passed up from
    // the row under the pointer as the window system's are).
    ui::TableView& table = *controller->tableView();
    // An angle delta of -120 is one wheel notch downwards in Qt. The limit of 40 ends the loop
    // even if the table stops moving before the row is in view; the ASSERT below then reports it.
    for (int notch = 0; notch < 40 && table.rectForRow({0, 9}).bottom() > table.bounds().height(); ++notch) {
        QWheelEvent wheel(QPointF(100, 400), QPointF(100, 400), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&table, &wheel);
    }
    ASSERT_LE(table.rectForRow({0, 9}).bottom(), table.bounds().height()) << table.contentOffset();
    // Neither index is the fallback 3, so each tap is a real change. Index 0 also shows that the
    // first segment is stored as a number and not treated as no choice.
    for (int index : {4, 0}) {
        uitest::tap(&seg, seg.segmentRect(index).center());
        EXPECT_EQ(store->object("imageQuality"), foundation::Value(index));
    }
    EXPECT_EQ(store->saves, 2);
}

// Works through key events on the inner QLineEdit, so the field's own signals decide when to
// store. Clearing must write an empty string, which differs in the store from a missing key
// although both show as an empty field.
TEST_F(SettingsControllerTest, CopyrightStoredOnReturnClearedAsEmptyString) {
    auto store = std::make_shared<MemorySettings>(Dictionary{{"copyrightText", "old"}});
    auto controller = makeController(store);
    controller->view()->show();
    QLineEdit* edit = controller->copyrightField()->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "Ana Ruiz");
    EXPECT_TRUE(store->writes.empty()) << "typing alone stores nothing";
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(store->object("copyrightText"), foundation::Value("Ana Ruiz"));

    // Asks for the focus again, so the second edit doesn't depend on what Return did to it.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(store->object("copyrightText"), foundation::Value("")) << "never an absent value";
    // One write for each Return: the end of editing that goes with it must not store the same text
    // again.
    EXPECT_EQ(store->writes.size(), 2u);
}

TEST_F(SettingsControllerTest, CopyrightStoredWhenTheWindowDeactivates) {
    auto store = std::make_shared<MemorySettings>();
    auto controller = makeController(store);
    controller->view()->show();
    QLineEdit* edit = controller->copyrightField()->lineEdit();
    QTest::keyClicks(edit, "Ana");
    EXPECT_TRUE(store->writes.empty());
    // Sends the event Qt delivers when another window becomes active, so no second window is
    // needed. sendEvent runs the handlers before it returns, so the event can live on the stack
    // and the store can be read on the next line.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(edit, &out);
    EXPECT_EQ(store->object("copyrightText"), foundation::Value("Ana"));
    EXPECT_EQ(store->writes.size(), 1u);
}

TEST_F(SettingsControllerTest, CopyrightStoredWhenTheWindowCloses) {
    auto store = std::make_shared<MemorySettings>();
    auto controller = makeController(store);
    controller->view()->show();
    QTest::keyClicks(controller->copyrightField()->lineEdit(), "Ana");
    controller->view()->close();
    EXPECT_EQ(store->object("copyrightText"), foundation::Value("Ana"));
    // Closing a window can end editing in more than one way, yet the text must be stored once.
    EXPECT_EQ(store->writes.size(), 1u);
}

TEST_F(SettingsControllerTest, CopyrightStoredWhenTheScreenIsPopped) {
    auto store = std::make_shared<MemorySettings>();
    auto root = std::make_shared<ui::ViewController>();
    auto nav = std::make_shared<ui::NavigationController>(root);
    nav->view()->setFrame(QRectF(0, 0, 375, 812));
    // No window shows this navigation controller, so the test reports its appearance by hand
    // before pushing a screen.
    nav->beginAppearanceTransition(true, false);
    nav->endAppearanceTransition();
    auto controller = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
    controller->settings = store;
    nav->pushViewController(controller, false);
    // Finishes the push before the field is edited, so the pop starts from a settled screen.
    scheduler->runUntilIdle();
    controller->copyrightField()->lineEdit()->insert("Ana\nRuiz"); // as a paste does
    EXPECT_TRUE(store->writes.empty());
    controller->popView();
    // A second of scheduler time lets the pop and whatever it queued finish before the result is
    // read.
    scheduler->advance(dispatch::seconds(1));
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_EQ(store->object("copyrightText"), foundation::Value("Ana Ruiz"));
    EXPECT_EQ(store->writes.size(), 1u) << "stored once";
}

TEST_F(SettingsControllerTest, PastedLineBreaksBecomeSpaces) {
    auto store = std::make_shared<MemorySettings>();
    auto controller = makeController(store);
    ui::TextField& field = *controller->copyrightField();
    // Each line-break character is replaced by itself, so "\r\n" gives two spaces: "a\nb\r\nc"
    // becomes "a b  c". Text set from code and text inserted into the inner edit, as a paste does,
    // follow the same rule.
    field.setText("a\nb\r\nc");
    EXPECT_EQ(field.text(), "a b  c");
    field.lineEdit()->setText("");
    field.lineEdit()->insert("x\ny");
    EXPECT_EQ(field.text(), "x y");
}

TEST_F(SettingsControllerTest, ReleasedStoreWritesNothing) {
    auto store = std::make_shared<MemorySettings>(Dictionary{{"histogram", false}});
    auto controller = makeController(store);
    // The fallback here is on, so an off switch shows that the store was read while it was alive.
    EXPECT_FALSE(toggle(*controller, 3).checkbox->isOn());
    const std::weak_ptr<MemorySettings> watch = store;
    store.reset();
    // Expiry proves that the controller holds no owning pointer. ASSERT, since the calls below
    // would otherwise write to a live store and show nothing.
    ASSERT_TRUE(watch.expired());
    flip(*toggle(*controller, 3).checkbox);
    flip(*toggle(*controller, 7).checkbox);
    controller->onImageQualityChanged(*selector(*controller).selector);
    controller->onCopyrightTextChanged(*controller->copyrightField());
    SUCCEED() << "no store, no write, no crash";
}

TEST_F(SettingsControllerTest, VersionLine) {
    // Only a string version adds the "v" part. A missing key or a number leaves the name with its
    // trailing space.
    EXPECT_EQ(SettingsController::versionLine({{"CFBundleShortVersionString", "1.2"}}), "Vantorelle v1.2");
    EXPECT_EQ(SettingsController::versionLine({}), "Vantorelle ");
    EXPECT_EQ(SettingsController::versionLine({{"CFBundleShortVersionString", 3}}), "Vantorelle ");
    auto controller = makeController(nullptr);
    auto* cell = dynamic_cast<SettingsLabelCell*>(controller->cells[2][0]);
    // Compares with the function's result for the real bundle, so a new version number doesn't
    // break the test.
    EXPECT_EQ(cell->title->text().toStdString(),
              SettingsController::versionLine(foundation::Bundle::main().infoDictionary()));
}

TEST_F(SettingsControllerTest, PictureOfTheWholeTable) {
    auto controller = makeController(std::make_shared<MemorySettings>());
    ui::TableView& table = *controller->tableView();
    // Grows the table to its whole content; otherwise the picture would end with the first
    // screenful.
    table.sizeToContent();
    // Drawn at twice the size, so positions in points are doubled to find a pixel: a row starting
    // at 16 is sampled at x = (16 + 4) * 2 = 40.
    const QImage image = table.renderImage(2);
    EXPECT_GT(table.contentHeight(), 812);
    writePicture(table, "settings-en");
    // The table is black; the rows are the dark background.
    EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::black));
    const QRectF row = table.rectForRow({0, 0});
    const QColor cell =
        image.pixelColor(static_cast<int>(row.left() + 4) * 2, static_cast<int>(row.center().y()) * 2);
    // Colour channels are stored in steps of 1/255, about 0.004. 0.12 becomes 31/255 = 0.1216, for
    // example, so the tolerance of 0.005 covers the rounding.
    EXPECT_NEAR(cell.redF(), 0.11, 0.005);
    EXPECT_NEAR(cell.blueF(), 0.12, 0.005);
}

} // namespace
