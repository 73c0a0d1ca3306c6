// The six rows: their actions' order, the press flash, where long titles
// wrap, which texts are in small capitals.
#include "SettingsTestSupport.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "settings/SettingsButtonCell.h"
#include "settings/SettingsLabelCell.h"
#include "settings/SettingsSelectorCell.h"
#include "settings/SettingsSimpleCell.h"
#include "settings/SettingsTextEditCell.h"
#include "settings/SettingsToggleCell.h"

#include <gtest/gtest.h>

namespace {

// Width in points for the rows under test, the same as the 375 that the screen tests give their
// views. The indicator check subtracts accessoryWidth from it, so it holds only for rows laid out
// at this default width.
constexpr double kWidth = 375;

// Set a row's texts before calling this. The height is asked for the same width that the frame
// then gets, so wrapped lines have their room, and the layout pass is forced because the tests
// read subview frames straight away, with no event loop in between.
void layOut(ui::TableViewCell& cell, double width = kWidth) {
    cell.setFrame(QRectF(0, 0, width, cell.heightForWidth(width)));
    cell.layoutIfNeeded();
}

// A view's frame counts from its own parent, so frames of views with different parents can't be
// compared. This moves the origin into the cell's coordinates and keeps the size. The view must be
// a descendant of the cell, as Qt's mapTo requires.
QRectF inCell(ui::TableViewCell& cell, ui::View& view) {
    return QRectF(view.mapTo(&cell, QPoint(0, 0)), view.frame().size());
}

// The manual scheduler lives as long as each test, and none of these tests advances it. The rows
// are made without a table to own them, so each test deletes its own. The checks are EXPECT rather
// than ASSERT: a failed one doesn't return early, and the deletes are still reached.
class SettingsCellsTest : public ::testing::Test {
protected:
    dispatch::ScopedManualScheduler scheduler;
};

// The order is proved from inside the action: it counts the flashes logged so far at the moment it
// runs. A count of 1 means that the cell's own handler, attached before the test's, has already
// started its flash.
TEST_F(SettingsCellsTest, PressFlashComesBeforeTheScreensActionAndRestartsOnEachPress) {
    ui::ScopedInstantAnimations instant;
    auto* cell = ui::make<SettingsButtonCell>();
    layOut(*cell);
    // Makes the last check of this test mean something: the content starts in another colour, so
    // finding cellBackgroundColor at the end must come from the presses.
    EXPECT_NE(cell->contentView()->backgroundColor(), cell->cellBackgroundColor)
        << "the table's look before a press";
    // Counts only records that change the background and last exactly flashDuration, so other
    // animations in the log don't disturb the number.
    auto flashes = [] {
        int n = 0;
        for (const ui::AnimationRecord& r : ui::animationLog())
            if (r.changed("backgroundColor") && r.duration == SettingsPressableCell::flashDuration) ++n;
        return n;
    };
    // The log is shared and may hold records from building the row or from earlier tests. It is
    // emptied once, so the later count of 2 covers both presses.
    ui::clearAnimationLog();
    // Tells an action that never ran (-1) from one that ran before any flash (0).
    int flashesSeenByAction = -1;
    cell->button->addAction(ui::ControlEvent::touchUpInside,
                            [&](ui::Control&) { flashesSeenByAction = flashes(); });
    cell->button->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_EQ(flashesSeenByAction, 1) << "the cell's own flash runs first";
    cell->button->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_EQ(flashes(), 2) << "each press starts the flash again";
    EXPECT_EQ(cell->contentView()->presentationBackgroundColor(), cell->cellBackgroundColor) << "ends dark";
    delete cell;
}

// Long enough to need more than one line beside the switch at kWidth. A shorter text would make
// the wrap check fail and leave the clearances untested.
const char* kLongGerman = "Auswahl externer Vorsatzobjektive für Weitwinkel und Tele";

TEST_F(SettingsCellsTest, LongTitleWrapsClearOfTheSwitch) {
    ui::ScopedInstantAnimations instant;
    auto* cell = ui::make<SettingsToggleCell>();
    cell->title->setText(kLongGerman);
    cell->subtitle->setText("Bietet eine Auswahl an Objektiven, die vor der Kamera angebracht sind.");
    layOut(*cell);
    const QRectF title = inCell(*cell, *cell->title);
    const QRectF box = inCell(*cell, *cell->checkbox);
    EXPECT_LE(title.right(), box.left() - SettingsToggleCell::switchGap + 0.01);
    // One line measures about 1.0 line heights and two about 2.0, so 1.5 separates them without
    // depending on the font's exact metrics.
    EXPECT_GT(title.height(), 1.5 * ui::lineHeight(cell->title->font())) << "wrapped";
    EXPECT_NEAR(box.center().y(), title.center().y(), 0.5);
    const QRectF subtitle = inCell(*cell, *cell->subtitle);
    EXPECT_NEAR(subtitle.top(), title.bottom() + 15, 0.01);
    EXPECT_NEAR(subtitle.width(), cell->layoutMarginsRect().width(), 0.01) << "across the margins";
    // Asks the label what height its text needs at the width it was given. A smaller frame would
    // cut off the last line.
    EXPECT_GE(cell->subtitle->frame().height(), cell->subtitle->sizeThatFits({subtitle.width(), 0}).height());
    EXPECT_LE(subtitle.bottom(), cell->bounds().height() - cell->layoutMargins().bottom() + 0.01);
    delete cell;
}

TEST_F(SettingsCellsTest, PressableTitlesEndInsideTheMarginAndClearOfTheIndicator) {
    ui::ScopedInstantAnimations instant;
    auto* simple = ui::make<SettingsSimpleCell>();
    auto* button = ui::make<SettingsButtonCell>();
    // The casts give both pointers one type, which the braced list needs; the loop then uses only
    // members of the shared base.
    for (SettingsPressableCell* cell :
         {static_cast<SettingsPressableCell*>(simple), static_cast<SettingsPressableCell*>(button)}) {
        cell->title->setText(kLongGerman);
        cell->subtitle->setText("Wie du jedes Bedienelement der Kamera verwendest.");
        layOut(*cell);
    }
    const double simpleMargin = simple->layoutMarginsRect().right();
    // The two kinds of row end their titles differently: 80 inside the margin here, 10 in the
    // button row. With the margin's edge at 320, for example, this title would end at 240 and the
    // subtitle at 310.
    EXPECT_NEAR(simple->title->frame().right(), simpleMargin - 80, 0.01);
    EXPECT_NEAR(simple->subtitle->frame().right(), simpleMargin - 10, 0.01);
    EXPECT_LE(simple->contentView()->frame().right(), kWidth - ui::TableViewCell::accessoryWidth + 0.01)
        << "the indicator has its own room";
    // In this row the button reaches the edge of the content view, beyond the margin; in the
    // button row it stops at the margin.
    EXPECT_NEAR(simple->button->frame().right(), simple->contentView()->bounds().right(), 0.01);
    EXPECT_NEAR(button->title->frame().right(), button->layoutMarginsRect().right() - 10, 0.01);
    EXPECT_NEAR(button->button->frame().right(), button->layoutMarginsRect().right(), 0.01);
    EXPECT_EQ(simple->accessoryType(), ui::TableViewCellAccessoryType::disclosureIndicator);
    EXPECT_EQ(button->accessoryType(), ui::TableViewCellAccessoryType::none);
    delete simple;
    delete button;
}

TEST_F(SettingsCellsTest, TextFieldTitleEndsInsideTheMargin) {
    auto* cell = ui::make<SettingsTextEditCell>();
    cell->title->setText("Copyright");
    layOut(*cell);
    EXPECT_NEAR(cell->title->frame().right(), cell->layoutMarginsRect().right() - 10, 0.01);
    EXPECT_NEAR(cell->textEdit->frame().top(), cell->title->frame().bottom() + 10, 0.01);
    delete cell;
}

TEST_F(SettingsCellsTest, SmallCapitalsOnTitlesOnly) {
    auto* toggle = ui::make<SettingsToggleCell>();
    auto* selector = ui::make<SettingsSelectorCell>();
    auto* text = ui::make<SettingsTextEditCell>();
    auto* label = ui::make<SettingsLabelCell>();
    auto* simple = ui::make<SettingsSimpleCell>();
    auto* button = ui::make<SettingsButtonCell>();
    for (ui::Label* title :
         {toggle->title, selector->title, text->title, label->title, simple->title, button->title})
        EXPECT_EQ(title->font().capitalization(), QFont::SmallCaps);
    for (ui::Label* other : {toggle->subtitle, selector->subtitle, selector->value, text->subtitle,
                             simple->subtitle, button->subtitle})
        EXPECT_EQ(other->font().capitalization(), QFont::MixedCase);
    EXPECT_EQ(text->textEdit->font().capitalization(), QFont::MixedCase);
    EXPECT_EQ(label->backgroundColor().alpha(), 0) << "the version row is transparent";
    // The six types meet only as QWidget pointers in this list. QWidget's destructor is virtual,
    // so deleting through the base destroys the whole row.
    for (QWidget* w : std::initializer_list<QWidget*>{toggle, selector, text, label, simple, button})
        delete w;
}

// Three segments but two texts: index 1 finds "second", while index 2 is past the end of values
// and must leave the label alone.
TEST_F(SettingsCellsTest, SelectorValueLabelShowsTheChosenTextOnlyWhenShown) {
    auto* cell = ui::make<SettingsSelectorCell>();
    for (const char* t : {"a", "b", "c"})
        cell->selector->insertSegment(t, cell->selector->numberOfSegments());
    cell->selector->setSelectedSegmentIndex(0);
    cell->values = {"first", "second"};
    // Selecting from code sends no event, so each choice is followed by sendActions to stand for
    // the user's tap.
    cell->selector->setSelectedSegmentIndex(1);
    cell->selector->sendActions(ui::ControlEvent::valueChanged);
    EXPECT_EQ(cell->value->text(), "second");
    cell->selector->setSelectedSegmentIndex(2);
    cell->selector->sendActions(ui::ControlEvent::valueChanged);
    EXPECT_EQ(cell->value->text(), "second") << "no text for that segment: unchanged";
    // Index 0 has a text, "first", so only the explicit hide can explain why the label keeps
    // "second".
    cell->value->hide();
    cell->selector->setSelectedSegmentIndex(0);
    cell->selector->sendActions(ui::ControlEvent::valueChanged);
    EXPECT_EQ(cell->value->text(), "second") << "hidden: unchanged";
    delete cell;
}

// Other tests build on this rule: they set a control's state silently and then send the event
// once, which would count twice if the setters sent it too.
TEST_F(SettingsCellsTest, ControlsSetFromCodeSendNothing) {
    int sent = 0;
    auto* s = ui::make<ui::Switch>();
    auto* seg = ui::make<ui::SegmentedControl>();
    auto* field = ui::make<ui::TextField>();
    s->addAction(ui::ControlEvent::valueChanged, [&](ui::Control&) { ++sent; });
    seg->addAction(ui::ControlEvent::valueChanged, [&](ui::Control&) { ++sent; });
    field->addAction(ui::ControlEvent::editingDidEnd, [&](ui::Control&) { ++sent; });
    s->setOn(true);
    seg->insertSegment("x", 0);
    seg->setSelectedSegmentIndex(0);
    field->setText("text");
    // The field was never put into editing, so ending it has nothing to report.
    field->endEditing();
    EXPECT_EQ(sent, 0);
    delete s;
    delete seg;
    delete field;
}

} // namespace
