// The refresh of every control from the settings and the current camera.

#include "CameraScreenSupport.h"

#include "controls/BottomToolbar.h"
#include "controls/CaptureControlsToolbar.h"
#include "controls/CustomButton.h"
#include "controls/GridView.h"
#include "controls/LevelsView.h"
#include "controls/TopToolbar.h"
#include "controls/ZoomSliderView.h"
#include "core/CameraController.h"
#include "core/SettingsData.h"
#include "imaging/Renderer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Slider.h"

#include <QCoreApplication>

namespace {

using foundation::Value;

// The image's name stands in for the icon, so the tests compare text instead of pixels. They
// expect an empty name once an icon has been cleared.
std::string iconOf(const CustomButton& button) {
    return button.imageView()->image().name();
}

// Holds the settings store and a copy of the values these tests overwrite. SetUp takes the copy
// after the launch and TearDown writes it back. A new test that writes another key has to add that
// key to the list in SetUp.
class RefreshTest : public CameraScreenTest {
protected:
    void SetUp() override {
        CameraScreenTest::SetUp();
        launchOn("three-lens-phone");
        store = sharedSettings();
        for (const char* key : {"histogram", "externalLensSelector", "zoom", "grid", "levels3D", "crop",
                                "format", "timer", "flash", "zebraPattern", "externalLens"})
            saved.emplace_back(key, store->object(key));
    }
    void TearDown() override {
        // Written back before the base class's own TearDown. A key that held nothing was saved as
        // an empty optional, so there is no value to write for it.
        for (auto& [key, value] : saved)
            if (value) store->set(key, *value);
        CameraScreenTest::TearDown();
    }
    std::string cropIcon() const { return iconOf(*ui().topToolbar->cropButton()); }
    std::string formatIcon() const { return iconOf(*ui().topToolbar->formatButton()); }
    std::string timerIcon() const {
        return iconOf(*ui().bottomToolbar->captureControlsToolbar()->timerButton());
    }
    std::string flashIcon() const {
        return iconOf(*ui().bottomToolbar->captureControlsToolbar()->flashButton());
    }
    bool zoomShown() const { return !ui().zoomSliderView->isHidden(); }

    std::shared_ptr<SettingsData> store;
    std::vector<std::pair<std::string, std::optional<Value>>> saved;
};

// The three values stored first are the opposite of the fallbacks: histogram hidden, a grid
// chosen, the level shown. Once the store is gone, the refresh has to undo them.
TEST_F(RefreshTest, WithoutTheStoreEveryControlTakesItsFallback) {
    store->set("histogram", Value(false));
    store->set("grid", Value(std::int64_t{3}));
    store->set("levels3D", Value(true));
    // Puts the stored values on the controls. Without this step the fallbacks could pass merely
    // because the controls had not moved from their first state.
    ui().refreshControls();
    ui().setSettings({});
    ui().refreshControls();
    EXPECT_FALSE(ui().histogramView->isHidden());
    EXPECT_TRUE(ui().externalLensSelector->isHidden());
    EXPECT_FALSE(zoomShown());
    EXPECT_EQ(ui().gridView->gridType(), GridType::none);
    EXPECT_TRUE(ui().gridView->levelView()->isHidden());
    EXPECT_EQ(cropIcon(), "crop-4x3");
    EXPECT_EQ(formatIcon(), "format-heic");
    EXPECT_EQ(timerIcon(), "timer-off");
    EXPECT_EQ(flashIcon(), "flash-auto");
    EXPECT_FALSE(ui().renderingController->renderer->isClippingWarningActive.value());
    // Gives the controller its store back, so the screen ends the test with settings again.
    ui().setSettings(store);
}

TEST_F(RefreshTest, StoredValuesDriveTheControlsAndInvalidOnesLeaveThem) {
    // One write to the store, then the look of four controls after the refresh. The rows build on
    // each other: a value written in one row stays stored for those after it, so their order
    // matters.
    struct Row {
        const char* key;
        Value value;
        std::string crop, timer, flash;
        GridType grid;
    };
    // The starting state. The first row changes the crop alone, so its timer-sec3, torch-on and
    // phi come from the 3, 5 and 4 stored here.
    store->set("crop", Value(std::int64_t{2}));
    store->set("timer", Value(std::int64_t{3}));
    store->set("flash", Value(std::int64_t{5}));
    store->set("grid", Value(std::int64_t{4}));
    ui().refreshControls();
    // An out-of-range number leaves the control as it was: crop 9 keeps crop-3x2 and grid 7 keeps
    // phi. Zero differs by key: it clears the crop and flash icons, makes the grid unknown, but
    // leaves the timer at timer-sec3. A value of the wrong type gives the same result as having no
    // store: "wide" brings crop-4x3 and true brings GridType::none.
    const std::vector<Row> rows{
        {"crop", Value(std::int64_t{3}), "crop-3x2", "timer-sec3", "torch-on", GridType::phi},
        {"crop", Value(std::int64_t{9}), "crop-3x2", "timer-sec3", "torch-on", GridType::phi},
        {"crop", Value(std::int64_t{0}), "", "timer-sec3", "torch-on", GridType::phi},
        {"crop", Value(std::string("wide")), "crop-4x3", "timer-sec3", "torch-on", GridType::phi},
        {"timer", Value(std::int64_t{0}), "crop-4x3", "timer-sec3", "torch-on", GridType::phi},
        {"timer", Value(std::int64_t{7}), "crop-4x3", "timer-sec3", "torch-on", GridType::phi},
        {"timer", Value(std::int64_t{6}), "crop-4x3", "timer-sec30", "torch-on", GridType::phi},
        {"flash", Value(std::int64_t{0}), "crop-4x3", "timer-sec30", "", GridType::phi},
        {"flash", Value(std::int64_t{6}), "crop-4x3", "timer-sec30", "", GridType::phi},
        {"flash", Value(std::int64_t{3}), "crop-4x3", "timer-sec30", "flash-off", GridType::phi},
        {"grid", Value(std::int64_t{7}), "crop-4x3", "timer-sec30", "flash-off", GridType::phi},
        {"grid", Value(std::int64_t{0}), "crop-4x3", "timer-sec30", "flash-off", GridType::unknown},
        {"grid", Value(true), "crop-4x3", "timer-sec30", "flash-off", GridType::none},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        store->set(row.key, row.value);
        ui().refreshControls();
        // Several rows share a key, so the index tells which one failed.
        const std::string what = std::string(row.key) + ", row " + std::to_string(i);
        EXPECT_EQ(cropIcon(), row.crop) << what;
        EXPECT_EQ(timerIcon(), row.timer) << what;
        EXPECT_EQ(flashIcon(), row.flash) << what;
        EXPECT_EQ(ui().gridView->gridType(), row.grid) << what;
    }
}

// Checks the choice first as a plain function of stored and offered formats, then through a
// refresh that takes the offers from the device data.
TEST_F(RefreshTest, TheFormatIconFallsBackToAnOfferedFormat) {
    struct Row {
        MediaType stored;
        std::vector<MediaType> offered;
        MediaType shown;
    };
    using M = MediaType;
    // A stored format that is offered wins, even when heic is offered too, as with png. Otherwise
    // heic is shown if offered, then jpg. With neither on offer, as with {png} or an empty list,
    // the stored format stands.
    const std::vector<Row> rows{
        {M::dng_jpg, {M::heic, M::jpg, M::dng}, M::heic},
        {M::dng_jpg, {M::jpg, M::dng}, M::jpg},
        {M::dng_jpg, {M::png}, M::dng_jpg},
        {M::png, {M::heic, M::png}, M::png},
        {M::ldng, {}, M::ldng},
    };
    for (const Row& row : rows)
        EXPECT_EQ(UIController::displayedFormat(row.stored, row.offered), row.shown)
            << static_cast<int>(row.stored);

    auto data = std::make_shared<DeviceData>();
    // The stored dng_heic is not among these and neither is heic, so the refresh has to arrive at
    // jpg.
    data->formatTypes = {M::jpg, M::dng};
    ui().currentDeviceData = data;
    store->set("format", Value(std::int64_t{static_cast<int>(M::dng_heic)}));
    ui().refreshControls();
    EXPECT_EQ(formatIcon(), iconName(M::jpg));
    // The jpg icon remains from the step before. The fallback used without a store is format-heic,
    // so this check tells leaving the icon from resetting it.
    store->set("format", Value(std::int64_t{42}));
    ui().refreshControls();
    EXPECT_EQ(formatIcon(), iconName(M::jpg)) << "an invalid format leaves the icon";
}

TEST_F(RefreshTest, TheZoomSliderShowsOnlyWithZoomOnARangeAndNeitherTheDualNorTheTrueDepthCamera) {
    store->set("zoom", Value(true));
    ui().updateZoomSlider(10, true);
    ui().refreshControls();
    EXPECT_TRUE(zoomShown());
    store->set("zoom", Value(false));
    ui().refreshControls();
    EXPECT_FALSE(zoomShown());
    // The integer 1 is not taken for true; the setting has to hold a boolean.
    store->set("zoom", Value(std::int64_t{1}));
    ui().refreshControls();
    EXPECT_FALSE(zoomShown()) << "not a Bool";
    store->set("zoom", Value(true));
    ui().updateZoomSlider(1, false);
    ui().refreshControls();
    EXPECT_FALSE(zoomShown()) << "no zoom range";
    // Gives the slider its range back; otherwise the missing range would hide it for the lenses
    // below as well.
    ui().updateZoomSlider(10, true);
    // The dual (and the TrueDepth) camera hides it; the dual-wide one does not.
    struct Lens {
        capture::DeviceType type;
        bool shown;
    };
    // Hidden and shown alternate, so from the second lens on the slider has to change and cannot
    // pass on what the lens before left.
    for (const Lens lens : {Lens{capture::DeviceType::builtInDualCamera, false},
                            Lens{capture::DeviceType::builtInDualWideCamera, true},
                            Lens{capture::DeviceType::builtInDualCamera, false},
                            Lens{capture::DeviceType::builtInWideAngleCamera, true}}) {
        camera().switchLens(lens.type, true);
        // The switch completes on a drain, so the capture device is read after it.
        drain();
        ASSERT_EQ(camera().captureDevice.value()->deviceType(), lens.type);
        ui().refreshControls();
        EXPECT_EQ(zoomShown(), lens.shown) << capture::deviceTypeName(lens.type);
        // The range update can show the slider as well, so it has to respect the lens just as the
        // refresh does.
        ui().updateZoomSlider(10, true);
        EXPECT_EQ(zoomShown(), lens.shown) << capture::deviceTypeName(lens.type) << ", update";
    }
    camera().switchCamera();
    drain();
    camera().switchLens(capture::DeviceType::builtInTrueDepthCamera, true);
    drain();
    ASSERT_EQ(camera().captureDevice.value()->deviceType(), capture::DeviceType::builtInTrueDepthCamera);
    // Here the update comes before the refresh, the reverse of the loop, so the slider must stay
    // hidden without a refresh having hidden it first.
    ui().updateZoomSlider(10, true);
    EXPECT_FALSE(zoomShown()) << "TrueDepth, update";
    ui().refreshControls();
    EXPECT_FALSE(zoomShown()) << "TrueDepth";
}

TEST_F(RefreshTest, ClippingWarningsAndTheHistogramColourFollowTheSetting) {
    Renderer& renderer = *ui().renderingController->renderer;
    // Repeats and changes in both directions: a second refresh with the same value must not flip
    // the warning.
    for (bool on : {true, true, false, false, true}) {
        store->set("zebraPattern", Value(on));
        ui().refreshControls();
        drain();
        EXPECT_EQ(renderer.isClippingWarningActive.value(), on);
        EXPECT_EQ(ui().histogramView->backgroundColor(),
                  on ? HistogramView::SelectedColor : HistogramView::NonSelectedColor);
    }
    // Each of these is the opposite of the fallback without a store, so the three results can come
    // from the stored values alone.
    store->set("histogram", Value(false));
    store->set("levels3D", Value(true));
    store->set("externalLensSelector", Value(true));
    ui().refreshControls();
    EXPECT_TRUE(ui().histogramView->isHidden());
    EXPECT_FALSE(ui().gridView->levelView()->isHidden());
    EXPECT_FALSE(ui().externalLensSelector->isHidden());
}

/// Counts the paint events of a widget tree.
class PaintCounter : public QObject {
public:
    // Filters the root and the descendants it has now, at any depth. A widget added later is not
    // counted, so the tree must be complete before the counter is made.
    explicit PaintCounter(QWidget& root) {
        root.installEventFilter(this);
        for (QWidget* child : root.findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False lets the event go on to its widget; true would swallow the paint.
        return false;
    }
};

TEST_F(RefreshTest, ARefreshThatChangesNothingPaintsNothing) {
    store->set("zebraPattern", Value(false));
    ui().refreshControls();
    // A hidden widget gets no paint events, and a count of zero would then prove nothing.
    delegate->window->show();
    QCoreApplication::processEvents();
    drain();
    // The first round paints the newly shown window, the drain may bring results that ask for
    // another paint, and this round delivers those. The counter comes after, so it starts from a
    // settled screen.
    QCoreApplication::processEvents();
    PaintCounter counter(*ui().mainContainer);
    ui().refreshControls();
    // Qt posts repaint requests to the event loop, so the count means something only after the
    // events have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    store->set("timer", Value(std::int64_t{4}));
    ui().refreshControls();
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, 0) << "the counter sees a real change";
    store->set("timer", Value(std::int64_t{1}));
}

} // namespace
