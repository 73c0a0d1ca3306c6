// Pictures of every option dialog open over a dark camera area, on a phone
// and on a pad, upright and turned as the screen turns them.

#include "tests/controls/DialogFixture.h"

#include "platform/ui/DeviceEnvironment.h"

#include <QPainter>

using namespace ui;

namespace {

using S = StateType;

// The parameter is true for the pad and false for the phone. The name from device() goes into each
// file name, so that the second run does not overwrite the pictures of the first.
class DialogPicturesTest : public DialogFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        window->setBackgroundColor(QColor(40, 44, 50));
        // The base set-up has already built the phone, so for a pad the idiom, screen, insets and
        // window frame are replaced together. This has to come before makeDialog, which sizes the
        // dialog from the window's bounds.
        if (GetParam()) {
            DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::pad);
            DeviceEnvironment::current().setScreenSize({1024, 1366});
            DeviceEnvironment::current().setSafeAreaInsets({24, 0, 20, 0});
            window->setFrame({0, 0, 1024, 1366});
            settle();
        }
    }

    std::string device() const { return GetParam() ? "pad" : "phone"; }

    /// The panel's part of the window, upright and turned.
    template <class D>
    void save(D* dialog, const std::string& name, const std::function<void(double)>& turn) {
        for (double angle : {0.0, M_PI_2}) {
            turn(angle);
            settle();
            // Ten points of window are kept above and below the panel, so that its edges show in
            // the picture.
            const QRectF panel = dialog->mainContainer()->frame().adjusted(0, -10, 0, 10);
            QImage image = window->renderImage(2);
            // From here on everything counts in pixels, two to a point. A panel whose top is at y
            // 0 gives a crop from -10 * 2 = -20, and the intersection cuts that back to the edge
            // of the image.
            image.setDevicePixelRatio(1);
            const QRect crop =
                QRectF(panel.topLeft() * 2, panel.size() * 2).toRect().intersected(image.rect());
            const QImage part = image.copy(crop);
            const std::string file = name + "-" + device() + (angle == 0 ? "" : "-turned") + ".png";
            const auto path = uitest::artifactDirectory() / file;
            EXPECT_TRUE(part.save(QString::fromStdString(path.string()))) << path;
            // Every second pixel of every second row is sampled. The window's colour has a grey
            // value of 43, far below 150, so bare background adds nothing and the light samples
            // must come from what the dialog drew.
            int light = 0;
            for (int y = 0; y < part.height(); y += 2)
                for (int x = 0; x < part.width(); x += 2)
                    light += qGray(part.pixel(x, y)) > 150;
            EXPECT_GT(light, 100) << file;
        }
    }
};

TEST_P(DialogPicturesTest, Crop) {
    auto* d = makeDialog<CropDialog>();
    // crop_1x1 is left out of the map, so this dialog is drawn with a crop type that has no state.
    d->setButtonStates({{CropType::crop_4x3, S::normal},
                        {CropType::crop_16x9, S::selected},
                        {CropType::crop_3x2, S::normal}});
    d->enableButtons();
    d->updateStates();
    show(d);
    save(d, "dialog-crop", [d](double a) { d->rotateButtons(a); });
}

TEST_P(DialogPicturesTest, PhotoFormats) {
    auto* d = makeDialog<PhotoFormatsDialog>();
    // The chosen formats and the button states are handed over separately and have to agree: heic
    // and dng are in both.
    d->setSelectedFormats({MediaType::heic, MediaType::dng});
    d->updateStates();
    d->setButtonStates({{MediaType::jpg, S::normal},
                        {MediaType::heic, S::selected},
                        {MediaType::dng, S::selected},
                        {MediaType::ldng, S::normal}});
    d->showButtons();
    show(d);
    save(d, "dialog-formats", [d](double a) { d->rotateButtons(a); });
}

TEST_P(DialogPicturesTest, Grid) {
    auto* d = makeDialog<GridDialog>();
    d->setButtonStates({{GridType::none, S::normal},
                        {GridType::thirds, S::selected},
                        {GridType::grid, S::normal},
                        {GridType::phi, S::normal}});
    d->levels3DStateButton()->setOn();
    d->updateStates();
    show(d);
    save(d, "dialog-grid", [d](double a) { d->rotateButtons(a); });
}

TEST_P(DialogPicturesTest, Flash) {
    auto* d = makeDialog<FlashDialog>();
    d->setButtonStates({{FlashType::flashAuto, S::normal},
                        {FlashType::flashOff, S::normal},
                        {FlashType::torchOn, S::selected}});
    d->enableButtons();
    d->setTorchLevelCurrent(60);
    d->updateStates();
    show(d);
    save(d, "dialog-flash", [d](double a) { d->rotateButtons(a); });
}

TEST_P(DialogPicturesTest, Timer) {
    auto* d = makeDialog<TimerDialog>();
    std::map<TimerType, StateType> states;
    // The states are built from the dialog's own buttons, so that none is left without one.
    for (const auto& [type, button] : d->buttons())
        states[type] = type == TimerType::sec10 ? S::selected : S::normal;
    d->setButtonStates(states);
    d->updateStates();
    show(d);
    save(d, "dialog-timer", [d](double a) { d->rotateButtons(a); });
}

TEST_P(DialogPicturesTest, WhiteBalance) {
    auto* d = makeDialog<WhiteBalanceDialog>();
    std::map<WhiteBalanceType, StateType> states;
    for (WhiteBalanceType type : d->availableTypes)
        states[type] = type == WhiteBalanceType::daylight ? S::selected : S::normal;
    d->setButtonStates(states);
    d->setTintCurrent(-40);
    d->updateStates();
    show(d);
    save(d, "dialog-white-balance", [d](double a) { d->rotateButtons(a); });
}

TEST_P(DialogPicturesTest, ExternalLens) {
    auto* d = makeDialog<ExternalLensDialog>();
    d->setCurrentLens(ExternalLensType::olloclipMacro);
    // The lens is set before the reload, so that the reloaded cells mark it.
    d->lensSelector()->reloadData();
    show(d);
    save(d, "dialog-external-lens", [d](double a) { d->rotateCells(a); });
}

INSTANTIATE_TEST_SUITE_P(PhoneAndPad, DialogPicturesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "pad" : "phone"; });

} // namespace
