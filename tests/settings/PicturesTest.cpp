// Pictures of the settings screens in English, German and Japanese, for a
// person to look at; each also checks that the language's texts are shown.
#include "SettingsTestSupport.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "settings/SettingsController.h"
#include "settings/SettingsLanguageController.h"
#include "settings/SettingsToggleCell.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class PicturesTest : public ::testing::TestWithParam<std::string> {
protected:
    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;
};

TEST_P(PicturesTest, SettingsAndLanguageScreens) {
    ScopedLanguage language(GetParam());
    ASSERT_EQ(foundation::Bundle::main().language(), GetParam());

    auto settings = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
    settings->settings = std::make_shared<MemorySettings>();
    settings->view()->setFrame(QRectF(0, 0, 375, 812));
    settings->tableView()->reloadData();
    // The texts as a reader of each language sees them (the first row and
    // the language screen's tenth).
    struct Texts {
        const char* haptics;
        const char* japanese;
    };
    const std::map<std::string, Texts> texts = {{"en", {"Haptic Feedback", "Japanese"}},
                                                {"de", {"Haptisches Feedback", "Japanisch"}},
                                                {"ja", {"触覚フィードバック", "日本語"}}};
    const Texts& want = texts.at(GetParam());
    auto* first = dynamic_cast<SettingsToggleCell*>(settings->cells[0][0]);
    EXPECT_EQ(first->title->text().toStdString(), want.haptics);
    settings->tableView()->sizeToContent();
    writePicture(*settings->tableView(), "settings-" + GetParam());

    auto languages = std::make_shared<SettingsLanguageController>();
    languages->view()->setFrame(QRectF(0, 0, 375, 812));
    languages->tableView()->reloadData();
    EXPECT_EQ(languages->tableView()->cellForRow({0, 9})->textLabel()->text().toStdString(), want.japanese);
    writePicture(*languages->view(), "language-" + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Languages, PicturesTest, ::testing::Values("en", "de", "ja"),
                         [](const auto& info) { return info.param; });

} // namespace
