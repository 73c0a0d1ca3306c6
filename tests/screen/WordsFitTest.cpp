// Every word of the camera screen's toolbars and option dialogs shows whole,
// in each language the program speaks, on the narrowest phone, the phone
// and the pad: no label elides its text or leaves a line out.

#include "CameraScreenSupport.h"

#include "controls/CropDialog.h"
#include "controls/ExternalLensDialog.h"
#include "controls/FlashDialog.h"
#include "controls/GridDialog.h"
#include "controls/PhotoFormatsDialog.h"
#include "controls/TimerDialog.h"
#include "controls/WhiteBalanceDialog.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Label.h"
#include "tests/InterfaceLanguage.h"

#include <QCoreApplication>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::vector<std::string> kLanguages = {"en", "it", "es",      "nl", "de", "pt",
                                             "fr", "ru", "zh-Hans", "ja", "ko"};
const std::vector<std::string> kDevices = {"one-lens-phone", "three-lens-phone", "pad"};

class WordsFit : public CameraScreenTest,
                 public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {
protected:
    const std::string& language() const { return std::get<0>(GetParam()); }
    const std::string& device() const { return std::get<1>(GetParam()); }

    /// Queues, posted events and layout until nothing is left, as the
    /// program's event loop runs them.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            drain();
            QCoreApplication::processEvents();
            ui().layoutIfNeeded();
        }
    }

    /// The texts of the labels on screen that do not show whole.
    std::vector<std::string> cutTexts() const {
        std::vector<std::string> cut;
        for (ui::Label* label : ui().findChildren<ui::Label*>()) {
            if (!label->hasText() || !label->isVisibleTo(delegate->window.get())) continue;
            if (label->bounds().isEmpty()) continue;
            if (!label->showsWholeText())
                cut.push_back("\"" + label->text().toStdString() + "\" in " +
                              std::to_string(label->bounds().width()) + " x " +
                              std::to_string(label->bounds().height()));
        }
        return cut;
    }
    /// The labels on screen that have text, to be sure the walk sees them.
    int shownTexts() const {
        int shown = 0;
        for (ui::Label* label : ui().findChildren<ui::Label*>())
            shown += label->hasText() && label->isVisibleTo(delegate->window.get());
        return shown;
    }
};

TEST_P(WordsFit, EveryToolbarAndDialogShowsItsWordsWhole) {
    testlanguage::ScopedInterfaceLanguage speaking(language());
    ASSERT_EQ(foundation::Bundle::main().language(), language());
    launchOn(device());
    advance(1);
    settle();
    EXPECT_EQ(cutTexts(), std::vector<std::string>()) << "the toolbars";
    struct Dialog {
        const char* name;
        std::function<void()> show;
        std::function<ui::View*()> view;
    };
    UIController& c = ui();
    const Dialog dialogs[] = {
        {"crop", [&] { c.showCropDialog(); }, [&] { return c.cropDialog; }},
        {"formats", [&] { c.showPhotoFormatsDialog(); }, [&] { return c.photoFormatsDialog; }},
        {"grid", [&] { c.showGridDialog(); }, [&] { return c.gridDialog; }},
        {"flash", [&] { c.showFlashDialog(); }, [&] { return c.flashDialog; }},
        {"timer", [&] { c.showTimerDialog(); }, [&] { return c.timerDialog; }},
        {"white-balance", [&] { c.showWhiteBalanceDialog(); }, [&] { return c.whiteBalanceDialog; }},
        {"external-lens", [&] { c.showExternalLensDialog(); }, [&] { return c.externalLensDialog; }},
    };
    for (const Dialog& dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        const int before = shownTexts();
        dialog.show();
        advance(1);
        settle();
        ui::View* view = dialog.view();
        ASSERT_TRUE(view);
        ASSERT_FALSE(view->isHidden());
        EXPECT_GT(shownTexts(), before) << "the dialog's words are on screen";
        EXPECT_EQ(cutTexts(), std::vector<std::string>());
        // The words most at risk, for a person to look at.
        if ((language() == "de" || language() == "ru") && std::string(dialog.name) == "formats")
            saveScreen("words-" + language() + "-" + dialog.name + "-" + device());
        view->setHidden(true);
        settle();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, WordsFit,
                         ::testing::Combine(::testing::ValuesIn(kLanguages), ::testing::ValuesIn(kDevices)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

} // namespace
