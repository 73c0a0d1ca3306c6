// A label given the width it asked for keeps its words on their lines.
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

#include <gtest/gtest.h>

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
