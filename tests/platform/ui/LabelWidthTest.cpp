// A label given the width it asked for keeps its words on their lines.
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LabelWidth, TextFitsTheWidthItMeasured) {
    ui::Label label;
    label.setNumberOfLines(0);
    int checked = 0;
    for (const char* name : {"AvenirNext-Medium", "AvenirNext-Regular", "AvenirNext-Bold"}) {
        for (double size = 9; size <= 24; size += 0.5) {
            for (const char* text :
                 {"None", "Thirds", "Grid", "Phi", "Most Compatible", "Torch Off", "100%"}) {
                label.setFont(ui::font(name, size));
                label.setText(text);
                const QSizeF fit = label.intrinsicContentSize();
                const QSizeF again = label.sizeThatFits(QSizeF(fit.width(), 0));
                EXPECT_EQ(again.height(), fit.height())
                    << name << " " << size << " \"" << text << "\" at " << fit.width();
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

} // namespace

namespace {

// What the screen checks of its words: a label says whether what it draws in
// its bounds is its whole text.
TEST(LabelWidth, SaysWhetherItDrawsItsWholeText) {
    struct Case {
        const char* name;
        const char* text;
        int lines;
        double width;       // in multiples of the one-line text's width
        double heightLines; // in lines of the font
        bool whole;
    };
    const Case cases[] = {
        {"one line with room", "Maximale Kompatibilität", 1, 1.05, 1, true},
        {"one line too narrow", "Maximale Kompatibilität", 1, 0.8, 1, false},
        {"two lines wrapped in two", "Maximale Kompatibilität", 2, 0.7, 2, true},
        {"a word longer than the width", "Maximale Kompatibilität", 2, 0.45, 2, false},
        {"two lines in the height of one", "Maximale Kompatibilität", 2, 0.7, 1, false},
        {"any number of lines, height for all", "Maximale Kompatibilität", 0, 0.7, 2, true},
        {"any number of lines, height for one", "Maximale Kompatibilität", 0, 0.7, 1, false},
        {"no text", "", 1, 0.1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Label label;
        label.setFont(ui::font("AvenirNext-Medium", 10));
        label.setText("Maximale Kompatibilität");
        const QSizeF one = label.intrinsicContentSize();
        label.setText(c.text);
        label.setNumberOfLines(c.lines);
        label.setFrame(QRectF(0, 0, std::ceil(one.width() * c.width), one.height() * c.heightLines + 0.5));
        EXPECT_EQ(label.showsWholeText(), c.whole);
    }
}

} // namespace

namespace {

// A word wider than the label (a folder's path in a message) is broken
// anywhere; a label given the height its text asks for at its width still
// draws the whole text, whatever the width.
TEST(LabelWidth, AWordBrokenAnywhereIsDrawnWhole) {
    ui::Label label;
    label.setFont(ui::font("AvenirNext-Medium", 13));
    label.setNumberOfLines(0);
    label.setText("/tmp/vantorelle-not-saved-c56AMo holds files that are not a photo library's (notes.txt)");
    std::vector<double> cut;
    for (double width = 60; width <= 240; width += 0.25) {
        const QSizeF fit = label.sizeThatFits(QSizeF(width, 0));
        label.setFrame(QRectF(0, 0, width, fit.height()));
        if (!label.showsWholeText()) cut.push_back(width);
    }
    EXPECT_EQ(cut, std::vector<double>{}) << "widths at which a line is cut";
}

} // namespace
