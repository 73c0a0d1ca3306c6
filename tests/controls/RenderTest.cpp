// Pictures of the base controls for a person to look at: a row of standard
// buttons, a dialog over the camera area, and the value dial.

#include "tests/platform/ui/UiTestSupport.h"

#include "controls/BottomToolbarDialog.h"
#include "controls/CustomButton.h"
#include "controls/DialogButtons.h"
#include "controls/options/CropType.h"
#include "controls/options/FlashType.h"
#include "controls/RyxPickerController.h"
#include "controls/RyxPickerView.h"
#include "controls/ToggleButton.h"
#include "controls/TopToolbarDialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/Slider.h"
#include "platform/ui/StackView.h"

using namespace ui;

namespace {

// Renders finished layouts to image files. The only automatic check on a picture is that enough of
// it is light; the rest is left to the eye.
class RenderTest : public uitest::WidgetTest {
protected:
    void save(View* view, const std::string& name) {
        const QImage image = view->renderImage(2);
        const auto path = uitest::artifactDirectory() / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
        // Not blank: the controls drew something light on the dark ground.
        int light = 0;
        // Looks at every second pixel in both directions, a quarter of the image. More than 50
        // hits therefore stands for roughly 200 light pixels, enough to tell drawn controls from
        // an empty dark ground.
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                light += qGray(image.pixel(x, y)) > 160;
        EXPECT_GT(light, 50) << name;
    }

    // Builds a button in the form the option dialogs use, with the label under the icon and the
    // content limited to 60 by 60 points. The tap action is empty because the pictures need no
    // response.
    CustomButton* optionButton(const char* icon, const std::string& label) {
        auto* b = make<CustomButton>();
        b->setMaxContentViewSize({60, 60});
        b->setLabelPosition(CustomButton::LabelPosition::bottom);
        b->imageView()->setImage(Image::named(icon));
        b->textLabel()->setText(label);
        b->setSingleTapAction([](CustomButton&) {});
        return b;
    }
};

TEST_F(RenderTest, ARowOfStandardButtons) {
    auto* panel = make<View>();
    window->addSubview(panel);
    panel->setBackgroundColor(QColor(28, 28, 30));
    panel->setFrame({0, 0, 390, 180});

    auto* manual = make<StackView>();
    // Five buttons share the 390 points equally, 78 each, whatever the length of their texts.
    manual->setDistribution(StackView::Distribution::fillEqually);
    panel->addSubview(manual);
    manual->setFrame({0, 10, 390, 70});
    const std::pair<const char*, const char*> settings[] = {{"white-balance-manual", "5200K"},
                                                            {"iso", "100"},
                                                            {"ev", "0.0"},
                                                            {"shutter-speed", "1/250"},
                                                            {"focus", "50"}};
    for (const auto& [icon, text] : settings) {
        auto* b = make<CustomButton>();
        b->imageView()->setImage(Image::named(icon));
        b->textLabel()->setText(text);
        b->textLabel()->setFont(font("AvenirNextCondensed-Regular", 12));
        manual->addArrangedSubview(b);
        // White balance gets the red tint alone, while ISO below also gets a fill and a border.
        // The grey branch has to exclude white balance by name, or it would overwrite the tint set
        // here.
        if (std::string(icon) == "white-balance-manual") b->imageView()->setTintColor(QColor(255, 38, 0));
        if (std::string(icon) == "iso") {
            // The control being edited.
            b->imageView()->setTintColor(QColor(255, 38, 0));
            b->imageView()->setBackgroundColor(QColor::fromRgbF(0.3f, 0, 0, 0.1f));
            b->imageView()->setBorderColor(QColor::fromRgbF(1, 0.23f, 0.19f, 0.5f));
            b->imageView()->setBorderWidth(0.7);
        } else if (std::string(icon) != "white-balance-manual") {
            b->imageView()->setTintColor(QColor(146, 146, 146));
        }
    }

    auto* options = make<StackView>();
    options->setDistribution(StackView::Distribution::fillEqually);
    panel->addSubview(options);
    options->setFrame({0, 90, 300, 80});
    // Maps each option to its button and its state. It does not lay anything out: the stack view
    // places the buttons, and this table only changes how they look.
    DialogButtons<FlashType> flash;
    const std::pair<FlashType, const char*> modes[] = {{FlashType::flashAuto, "flash-auto"},
                                                       {FlashType::flashOn, "flash-on"},
                                                       {FlashType::flashOff, "flash-off"},
                                                       {FlashType::torchOn, "torch-on"}};
    for (const auto& [type, icon] : modes) {
        CustomButton* b = optionButton(icon, title(type));
        // The tag carries the option's raw value, which ties the button to its option.
        b->setTag(rawValue(type));
        options->addArrangedSubview(b);
        flash.buttons[type] = b;
    }
    // torchOn has a button but no entry here, so the picture also shows how an option without a
    // state is drawn.
    flash.buttonStates = {{FlashType::flashAuto, StateType::selected},
                          {FlashType::flashOn, StateType::normal},
                          {FlashType::flashOff, StateType::normal}};
    // Both calls work on the two maps filled above, so they come after the buttons and the states
    // are in place.
    flash.enableButtons();
    flash.updateStates();

    auto* toggle = make<ToggleButton>();
    panel->addSubview(toggle);
    toggle->setFrame({290, 110, 100, 40});
    toggle->setImageMargin(8);
    toggle->textLabel()->setText("3D");
    toggle->setOn();
    // Layout has to be finished before rendering, or the buttons would be drawn without their
    // final frames.
    settle();
    save(panel, "controls-buttons.png");
}

// A small crop dialog on the real base class. The base supplies the container and the sliding;
// this class fills the container with one row of options and keeps the row as large as the
// container.
class ShownCropDialog : public TopToolbarDialog {
public:
    double containerHeight() const override { return 90; }
    void setUpDialog() override {
        // The base runs first because the row is added to the main container straight afterwards.
        TopToolbarDialog::setUpDialog();
        row = make<StackView>();
        row->setDistribution(StackView::Distribution::fillEqually);
        mainContainer()->addSubview(row);
        const std::pair<CropType, const char*> crops[] = {{CropType::crop_4x3, "crop-4x3"},
                                                          {CropType::crop_16x9, "crop-16x9"},
                                                          {CropType::crop_3x2, "crop-3x2"},
                                                          {CropType::crop_1x1, "crop-1x1"}};
        for (const auto& [type, icon] : crops) {
            auto* b = make<CustomButton>();
            b->setMaxContentViewSize({60, 60});
            b->setLabelPosition(CustomButton::LabelPosition::bottom);
            b->imageView()->setImage(Image::named(icon));
            b->textLabel()->setText(title(type));
            b->setTag(rawValue(type));
            row->addArrangedSubview(b);
            // The same buttons are registered by crop type, so the test can set states from
            // outside through the options member.
            options.buttons[type] = b;
        }
    }
    void layoutSubviews() override {
        // The base lays out first, so the container has its new size when the row copies it.
        TopToolbarDialog::layoutSubviews();
        // The container's bounds are used and not its frame, because the row is positioned in the
        // container's own coordinates.
        row->setFrame(mainContainer()->bounds());
    }
    StackView* row = nullptr;
    DialogButtons<CropType> options;
};

// The counterpart at the bottom edge: a dialog that holds nothing but a slider with its own thumb
// image.
class ShownTorchDialog : public BottomToolbarDialog {
public:
    void setUpDialog() override {
        BottomToolbarDialog::setUpDialog();
        slider = make<Slider>();
        // The maximum is raised before the value is set, so that 70 lies within the range when it
        // arrives.
        slider->setMaximumValue(100);
        slider->setValue(70);
        slider->setThumbImage(Image::named("torch-thumb"));
        // Both sides of the track get the same grey, so only the thumb shows the value.
        slider->setMinimumTrackTintColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
        slider->setMaximumTrackTintColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
        mainContainer()->addSubview(slider);
    }
    void layoutSubviews() override {
        BottomToolbarDialog::layoutSubviews();
        // Centres the 40-point slider vertically: in a container 90 high it would start at 90 / 2
        // - 20 = 25. Across, it runs from 80 to 310, which leaves 80 points at each side of a
        // width of 390.
        slider->setFrame(QRectF(80, mainContainer()->bounds().height() / 2 - 20, 230, 40));
    }
    Slider* slider = nullptr;
};

TEST_F(RenderTest, DialogsShownOverTheCameraArea) {
    window->setBackgroundColor(QColor(60, 70, 80));
    auto* crop = make<ShownCropDialog>();
    window->addSubview(crop);
    crop->setFrame(window->bounds());
    // crop_3x2 is left without a state, so the picture includes an option that has a button but no
    // entry in the state map.
    crop->options.buttonStates = {{CropType::crop_4x3, StateType::selected},
                                  {CropType::crop_16x9, StateType::normal},
                                  {CropType::crop_1x1, StateType::normal}};
    crop->options.enableButtons();
    crop->options.updateStates();
    auto* torch = make<ShownTorchDialog>();
    window->addSubview(torch);
    torch->setFrame(window->bounds());
    // Both dialogs get their layout while still closed, so that the slide starts from a settled
    // position.
    settle();
    // Unhiding comes before the animation, since a hidden dialog would slide in unseen.
    crop->setHidden(false);
    torch->setHidden(false);
    animate(0.25, [&] { crop->slideIn(); });
    animate(0.15, [&] { torch->slideIn(); });
    // Lets the two slides, which differ in length, come to rest before the picture is taken.
    settle();
    save(window, "controls-dialogs.png");
}

TEST_F(RenderTest, TheValueDial) {
    auto* panel = make<View>();
    window->addSubview(panel);
    panel->setBackgroundColor(QColor(28, 28, 30));
    panel->setFrame({0, 0, 390, 50});
    auto* picker = make<RyxPickerView>();
    panel->addSubview(picker);
    picker->setFrame({0, 5, 390, 40});
    // The controller is a local object, while the picker is a subview and is not destroyed by this
    // test body. That difference in lifetime is why the pointers are cleared at the end.
    RyxPickerController controller;
    // 101 items have the indexes 0 to 100, so item 50, selected below, is exactly in the middle
    // with 50 on each side.
    controller.setCount(101);
    controller.setType(ManualSettingType::focus);
    // The controller serves as data source and as delegate, and both are connected before the
    // reload asks for the items.
    picker->setDataSource(&controller);
    picker->setDelegate(&controller);
    picker->reloadData();
    picker->setNeedsLayout();
    settle();
    // The selection waits until the dial has its size and its items, because centring an item
    // depends on both.
    picker->selectItem(50, false, false);
    auto* mark = make<ImageView>();
    picker->addSubview(mark);
    mark->setImage(Image::named("selector-tick"));
    mark->setTintColor(QColor(231, 76, 60));
    // The mark is 3 points wide, so starting at 193.5 puts its middle at 195, half of 390. With 4
    // points free above and 32 of height, 4 points also remain below in the 40-point dial.
    mark->setFrame({193.5, 4, 3, 32});
    settle();
    save(panel, "controls-dial.png");
    // Disconnects the picker before the controller goes out of scope; otherwise the picker would
    // hold pointers to a destroyed object while the fixture is taken down.
    picker->setDataSource(nullptr);
    picker->setDelegate(nullptr);
}

} // namespace
