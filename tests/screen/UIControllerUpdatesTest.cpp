// What the camera tells the screen: messages, countdown, lenses, zoom range,
// crop and flash icons, the selectors, the histogram colour and the gallery
// thumbnail.

#include "CameraScreenSupport.h"

#include "../platform/ui/UiTestSupport.h"
#include "controls/BottomToolbar.h"
#include "controls/CaptureButton.h"
#include "controls/CaptureControlsToolbar.h"
#include "controls/CustomButton.h"
#include "controls/ExternalLensDialog.h"
#include "controls/GridView.h"
#include "controls/LensSwitcher.h"
#include "controls/LevelsView.h"
#include "controls/ManualSettingsToolbar.h"
#include "controls/MessageBox.h"
#include "controls/TimerView.h"
#include "controls/TopToolbar.h"
#include "controls/ZoomSliderView.h"
#include "core/CameraController.h"
#include "core/SettingsData.h"
#include "platform/foundation/Bundle.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "tests/platform/image/ImageTestSupport.h"
#include "tests/platform/image/SampleFiles.h"
#include "tests/TestFolders.h"

namespace {

using capture::DeviceType;
using foundation::Value;

/// The root view controller's part as the interface controller sees it:
/// the real camera, and a record of the lens switches asked for.
class RecordingUIDelegate : public UIControllerDelegate {
public:
    // Shares the real camera, so the interface controller reads true camera values while its
    // requests end here. Apart from switchLens, the requests are dropped.
    explicit RecordingUIDelegate(std::shared_ptr<CameraController> camera) : camera_(std::move(camera)) {}
    std::shared_ptr<CameraController> cameraController() const override { return camera_; }
    void shutterPressed() override {}
    void switchCamera() override {}
    // Records the request without passing it on, so the camera keeps its lens however often a test
    // taps.
    void switchLens(DeviceType type) override { lensSwitches.push_back(type); }
    void setManualValue(int, ManualSettingType) override {}
    void setZoom(float) override {}
    void resetToAutomatic() override {}
    void refresh() override {}
    void showPhotoReview() override {}
    void showSettings() override {}
    std::vector<DeviceType> lensSwitches;

private:
    std::shared_ptr<CameraController> camera_;
};

// Puts the recorder in the screen's place as the interface controller's delegate. Requests from
// the controls then stop at the recorder, while the tests call the controller's update methods
// directly.
class UpdatesTest : public CameraScreenTest {
protected:
    void SetUp() override {
        CameraScreenTest::SetUp();
        launchOn("three-lens-phone");
        // The fixture keeps this reference, so the recorder lives through the test and its list
        // can be read afterwards.
        recorder = std::make_shared<RecordingUIDelegate>(screen().cameraController());
        ui().setDelegate(recorder);
        store = sharedSettings();
    }
    void TearDown() override {
        // The screen becomes the delegate again before the base class's TearDown, and before the
        // fixture lets go of the recorder.
        ui().setDelegate(screenPtr());
        CameraScreenTest::TearDown();
    }
    CaptureControlsToolbar& captureRow() const { return *ui().bottomToolbar->captureControlsToolbar(); }
    std::shared_ptr<RecordingUIDelegate> recorder;
    std::shared_ptr<SettingsData> store;
};

TEST_F(UpdatesTest, AnExposureMessageStaysTwoSecondsAfterTheLatestOne) {
    ui().showExposureModeMessage("ISO PRIORITY");
    EXPECT_FALSE(ui().exposureModeBox->isHidden());
    // The second message comes at 1.5 s, while the first is still up. Had the first one's timeout
    // stayed in force, the box would vanish at 2 s, well before the check at 3.4 s.
    advance(1.5);
    ui().showExposureModeMessage("MANUAL");
    EXPECT_EQ(ui().exposureModeBox->label()->text(), "MANUAL");
    advance(1.9);
    EXPECT_FALSE(ui().exposureModeBox->isHidden()) << "3.4 s after the first, 1.9 after the second";
    // Now 2.1 s after the second message, just past its own two seconds.
    advance(0.2);
    drain();
    EXPECT_TRUE(ui().exposureModeBox->isHidden());
}

// Each case shows a refusal, checks that it outlasts a status text's time, then takes one of three
// ways: a status text replaces it, another refusal replaces it, or it runs out. The box is hidden
// again at the end of each, ready for the next case.
TEST_F(UpdatesTest, ARefusalStaysLongEnoughToBeReadAndANewMessageReplacesIt) {
    struct Case {
        const char* name;
        const char* key;
        const char* then; ///< a status text shown over it (none: it is left to go)
    };
    // The third field has three meanings: null lets the refusal run out, a text is shown over it
    // as a status message, and an empty text asks for a second refusal.
    const Case cases[] = {
        {"no access", "PhotoNotSavedNoAccess_STR", nullptr},
        {"read-only disk", "PhotoNotSavedReadOnly_STR", nullptr},
        {"no access, then a status text", "PhotoNotSavedNoAccess_STR", "MANUAL"},
        {"read-only disk, then another refusal", "PhotoNotSavedReadOnly_STR", ""},
    };
    MessageBox& box = *ui().exposureModeBox;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = foundation::localized(c.key);
        ui().showRefusalMessage(text);
        // A second, and 60 ms for each character.
        const double shown = 1.0 + 0.06 * QString::fromStdString(text).size();
        // The steps below need a refusal longer than 3 s, which takes at least 34 characters: 1 +
        // 0.06 * 34 = 3.04. With a shorter text the check at 2.5 s would come too close to the end
        // to tell the two timeouts apart.
        ASSERT_GT(shown, UIController::exposureMessageTimeout + 1);
        advance(UIController::exposureMessageTimeout + 0.5);
        drain();
        EXPECT_FALSE(box.isHidden()) << "past the status texts' 2 s";
        EXPECT_EQ(box.label()->text().toStdString(), text);
        // The pointer is tested before the character, since the first two cases hold null.
        if (c.then && *c.then) {
            ui().showExposureModeMessage(c.then);
            EXPECT_EQ(box.label()->text(), c.then);
            // Counted from the status text. The refusal's longer time must not keep the box up for
            // it.
            advance(UIController::exposureMessageTimeout + 0.1);
            drain();
            EXPECT_TRUE(box.isHidden()) << "the status text keeps its own 2 s";
            continue;
        }
        // The status text cases have already gone on to the next round, so only the empty text
        // arrives here.
        if (c.then) {
            const std::string other = foundation::localized("PhotoNotSaved_STR");
            ui().showRefusalMessage(other);
            EXPECT_EQ(box.label()->text().toStdString(), other);
            // Worked out from the second text alone, because the time starts afresh with the new
            // message whatever was left of the first.
            const double otherShown = 1.0 + 0.06 * QString::fromStdString(other).size();
            // Stops a tenth of a second short of the end; the next step of 0.2 s passes it by a
            // tenth.
            advance(otherShown - 0.1);
            drain();
            EXPECT_FALSE(box.isHidden());
            advance(0.2);
            drain();
            EXPECT_TRUE(box.isHidden()) << "the newer message's own time";
            continue;
        }
        // Takes off the 2.5 s already gone and stops 0.1 s early. For a 4 s refusal that is 1.4 s,
        // reaching 3.9 s, and the last step ends at 4.1 s.
        advance(shown - (UIController::exposureMessageTimeout + 0.5) - 0.1);
        drain();
        EXPECT_FALSE(box.isHidden()) << "up to its reading time";
        advance(0.2);
        drain();
        EXPECT_TRUE(box.isHidden()) << "and gone after it";
    }
}

// Follows one countdown from start to end. The timer view and the capture button's symbol have to
// change together, as the symbol tells the user that a press now stops the countdown.
TEST_F(UpdatesTest, TheCountdownShowsAndClearsWithTheStopSymbol) {
    ui().showCountdown(5);
    EXPECT_FALSE(ui().timerView->isHidden());
    EXPECT_EQ(ui().timerView->value(), 5);
    EXPECT_EQ(captureRow().captureButton()->imageView()->image().name(), "square.fill");
    ui().updateCountdown(4);
    EXPECT_EQ(ui().timerView->value(), 4);
    // Hiding also resets the value and empties the label, so an old number cannot flash up when
    // the next countdown begins.
    ui().hideCountdown();
    EXPECT_TRUE(ui().timerView->isHidden());
    EXPECT_EQ(ui().timerView->value(), TimerView::noValue);
    EXPECT_EQ(ui().timerView->timerLabel()->text(), "");
    EXPECT_TRUE(captureRow().captureButton()->imageView()->image().isNull());
}

TEST_F(UpdatesTest, CropAndFlashUpdatesKeepTheOffersAndSetTheIcons) {
    ui().updateCropIcon({CropType::crop_4x3, CropType::crop_1x1}, CropType::crop_1x1);
    EXPECT_EQ(ui().availableCropTypes, (std::vector{CropType::crop_4x3, CropType::crop_1x1}));
    EXPECT_EQ(ui().topToolbar->cropButton()->imageView()->image().name(), "crop-1x1");
    // An unknown crop clears the icon instead of keeping crop-1x1 from the call before.
    ui().updateCropIcon({}, CropType::unknown);
    EXPECT_TRUE(ui().topToolbar->cropButton()->imageView()->image().isNull());
    ui().updateFlashIcon({FlashType::flashOff, FlashType::torchOn}, FlashType::torchOn);
    EXPECT_EQ(ui().availableFlashTypes, (std::vector{FlashType::flashOff, FlashType::torchOn}));
    EXPECT_EQ(captureRow().flashButton()->imageView()->image().name(), "torch-on");
}

// One set of lenses on a side of the phone, the current one, and what the switcher and the depth
// selector should show for it. The last field holds one entry for each tap to make: the lens that
// tap should ask for.
struct LensCase {
    std::string name;
    std::vector<DeviceType> types;
    DeviceType current;
    bool switcherShown;
    std::size_t switcherLenses;
    bool selectorShown;
    bool selected;
    int tag;
    std::vector<DeviceType> tapsAskFor;
};

// Adds the lens table to the fixture with the recorder, so the same checks run once for each case.
class LensUpdateTest : public UpdatesTest, public ::testing::WithParamInterface<LensCase> {};

TEST_P(LensUpdateTest, TheSwitcherAndTheDepthSelectorFollowTheSide) {
    const LensCase& c = GetParam();
    ui().updateLensSwitcher(c.types, c.current);
    EXPECT_EQ(!ui().lensSwitcher->isHidden(), c.switcherShown);
    EXPECT_EQ(!ui().depthSelector->isHidden(), c.selectorShown);
    // With both hidden, the buttons' flags, the look and the taps are left unchecked. The
    // NoDepthCamera case still goes on, since its switcher shows.
    if (!c.selectorShown && !c.switcherShown) return;
    // Counts the buttons by their own hidden flags, which do not depend on the switcher's. That is
    // how the Front case has one lens counted while the switcher as a whole is hidden.
    std::size_t shown = 0;
    for (auto* button : {ui().lensSwitcher->ultraWideLensButton(), ui().lensSwitcher->wideLensButton(),
                         ui().lensSwitcher->teleLensButton(), ui().lensSwitcher->wideDualLensButton(),
                         ui().lensSwitcher->teleDualLensButton()})
        shown += button->isHidden() ? 0 : 1;
    EXPECT_EQ(shown, c.switcherLenses);
    EXPECT_EQ(ui().depthSelector->isSelected(), c.selected);
    EXPECT_EQ(ui().depthSelector->contentView()->borderColor(),
              c.selected ? QColor(Qt::white) : QColor(Qt::transparent));
    EXPECT_EQ(ui().depthSelector->tag(), c.tag);
    // No update comes between the taps and the recorder changes no lens, so the selector must
    // alternate by its own selected state.
    for (std::size_t i = 0; i < c.tapsAskFor.size(); ++i)
        ui().depthSelectorTapped();
    // The whole list is compared, so a switch asked for by updateLensSwitcher itself would fail
    // here too.
    EXPECT_EQ(recorder->lensSwitches, c.tapsAskFor);
}

// The dual, dual-wide and TrueDepth cameras go to the depth selector and the others to the
// switcher: BackWide offers four types but shows three lens buttons. A single lens leaves nothing
// to switch, so Front hides the switcher. BackDualAlone starts selected, so its first tap goes
// back to the wide camera. The tag is 1 on the front side and 0 on the back. OtherType has a
// triple camera as the current one, and neither control shows.
INSTANTIATE_TEST_SUITE_P(
    Sides, LensUpdateTest,
    ::testing::Values(LensCase{"BackWide",
                               {DeviceType::builtInWideAngleCamera, DeviceType::builtInUltraWideCamera,
                                DeviceType::builtInTelephotoCamera, DeviceType::builtInDualCamera},
                               DeviceType::builtInWideAngleCamera,
                               true,
                               3,
                               true,
                               false,
                               0,
                               {DeviceType::builtInDualCamera, DeviceType::builtInWideAngleCamera}},
                      LensCase{"BackDualAlone",
                               {DeviceType::builtInWideAngleCamera, DeviceType::builtInUltraWideCamera,
                                DeviceType::builtInTelephotoCamera, DeviceType::builtInDualCamera},
                               DeviceType::builtInDualCamera,
                               false,
                               1,
                               true,
                               true,
                               0,
                               {DeviceType::builtInWideAngleCamera}},
                      LensCase{"DualWideSide",
                               {DeviceType::builtInWideAngleCamera, DeviceType::builtInUltraWideCamera,
                                DeviceType::builtInDualWideCamera},
                               DeviceType::builtInWideAngleCamera,
                               true,
                               2,
                               true,
                               false,
                               0,
                               {DeviceType::builtInDualWideCamera}},
                      LensCase{"Front",
                               {DeviceType::builtInWideAngleCamera, DeviceType::builtInTrueDepthCamera},
                               DeviceType::builtInWideAngleCamera,
                               false,
                               1,
                               true,
                               false,
                               1,
                               {DeviceType::builtInTrueDepthCamera, DeviceType::builtInWideAngleCamera}},
                      LensCase{"NoDepthCamera",
                               {DeviceType::builtInWideAngleCamera, DeviceType::builtInUltraWideCamera},
                               DeviceType::builtInUltraWideCamera,
                               true,
                               2,
                               false,
                               false,
                               0,
                               {}},
                      LensCase{"OtherType",
                               {DeviceType::builtInWideAngleCamera, DeviceType::builtInTripleCamera},
                               DeviceType::builtInTripleCamera,
                               false,
                               0,
                               false,
                               false,
                               0,
                               {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdatesTest, TheDepthSelectorWithoutADelegateOnlyChangesItsLook) {
    ui().updateLensSwitcher({DeviceType::builtInWideAngleCamera, DeviceType::builtInDualCamera},
                            DeviceType::builtInWideAngleCamera);
    // Takes the recorder away after the selector has been set up, so the tap has nobody to ask.
    ui().setDelegate({});
    ui().depthSelectorTapped();
    EXPECT_TRUE(ui().depthSelector->isSelected());
    EXPECT_EQ(ui().depthSelector->contentView()->backgroundColor(), QColor::fromRgbF(1, 0, 0, 0.3f));
    // The recorder is still alive but no longer the delegate, so a request through a kept
    // reference would show up here.
    EXPECT_TRUE(recorder->lensSwitches.empty());
}

// The steps build on each other: a range of 5, then 10 with the camera at 3x, then an update
// ignored with zoom off, and last a range of 1.
TEST_F(UpdatesTest, TheZoomSliderRangeFollowsTheSettingAndKeepsThePresentZoom) {
    ui::Slider& slider = *ui().zoomSliderView->slider();
    const auto zoom = store->object("zoom");
    store->set("zoom", Value(true));
    ui().updateZoomSlider(5, true);
    EXPECT_FALSE(ui().zoomSliderView->isHidden());
    EXPECT_EQ(slider.maximumValue(), 5);
    EXPECT_EQ(slider.value(), 1);
    // At 3x on the slider, a refresh's range update keeps the thumb there.
    camera().setZoom(3);
    drain();
    ui().updateZoomSlider(10, false);
    EXPECT_EQ(slider.maximumValue(), 10);
    // Compared with the camera first, then with the number itself. The first check alone would
    // pass if both had fallen back to 1.
    EXPECT_NEAR(slider.value(), camera().zoomSliderValue(), 1e-6);
    EXPECT_NEAR(slider.value(), 3, 1e-3);
    // Zoom off while the camera offers 1 to 5: range and visibility stay.
    store->set("zoom", Value(false));
    ui().updateZoomSlider(5, true);
    EXPECT_EQ(slider.maximumValue(), 10);
    EXPECT_FALSE(ui().zoomSliderView->isHidden());
    // A maximum of 1 leaves no range to slide over, so this update takes effect even with the
    // setting off: it hides the slider and sets the maximum that the call before had left at 10.
    ui().updateZoomSlider(1, false);
    EXPECT_TRUE(ui().zoomSliderView->isHidden());
    EXPECT_EQ(slider.maximumValue(), 1);
    if (zoom) store->set("zoom", *zoom);
}

// Works through the screen's refresh, with zoom on and the camera already zoomed in. The refresh
// has to bring the slider to the camera, not the camera back to the slider.
TEST_F(UpdatesTest, AHistogramTapKeepsTheZoom) {
    const auto zoom = store->object("zoom");
    store->set("zoom", Value(true));
    screen().refresh();
    drain();
    camera().setZoom(3);
    drain();
    // Taken from the device itself, because its factor need not be the same number as the slider's
    // 3.
    const double factor = camera().captureDevice.value()->videoZoomFactor.value();
    ui::Slider& slider = *ui().zoomSliderView->slider();
    EXPECT_EQ(slider.value(), 1) << "the thumb has not heard of the zoom yet";
    screen().refresh();
    drain();
    // The thumb stood at 1 when this refresh began. Had its value been sent to the camera, the
    // factor would have changed.
    EXPECT_DOUBLE_EQ(camera().captureDevice.value()->videoZoomFactor.value(), factor);
    EXPECT_NEAR(slider.value(), 3, 1e-3);
    if (zoom) store->set("zoom", *zoom);
}

// Covers the selector's icon and the dialog together, as both have to cope with a stored number
// that names no lens.
TEST_F(UpdatesTest, TheExternalLensSelectorShowsTheStoredLens) {
    const auto before = store->object("externalLens");
    for (std::int64_t invalid : {0, 25}) {
        store->set("externalLens", Value(invalid));
        ui().updateExternalLensSelector();
        EXPECT_EQ(ui().externalLensSelector->imageView()->image().name(), "circle") << invalid;
        // Opened with the invalid number still stored: the dialog must fall back to none and still
        // appear and take input.
        ui().showExternalLensDialog();
        EXPECT_EQ(ui().externalLensDialog->currentLens(), ExternalLensType::none);
        EXPECT_FALSE(ui().externalLensDialog->isHidden());
        EXPECT_TRUE(ui().externalLensDialog->isUserInteractionEnabled());
    }
    store->set("externalLens", Value(std::int64_t{static_cast<int>(ExternalLensType::olloclipFisheye)}));
    ui().updateExternalLensSelector();
    // A reference to the button's own image, so it has to be read before another update replaces
    // that image.
    const ui::Image& image = ui().externalLensSelector->imageView()->image();
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSizeF(30, 30));
    // A template image is drawn in the button's tint instead of its own colours.
    EXPECT_TRUE(image.isTemplate());
    if (before) store->set("externalLens", *before);
}

TEST_F(UpdatesTest, ABlinkDarkensTheViewfinderAndBringsItBackInAQuarterSecond) {
    RenderingController& viewfinder = *ui().renderingController;
    ASSERT_EQ(viewfinder.presentationAlpha(), 1);
    // Made before the blink, so the animation waits for the clock to be moved by hand.
    uitest::ManualAnimationClock clock;
    ui().blinkViewfinder();
    // The alpha itself is already back at its final value; the darkness exists in the presentation
    // alone. Code that reads alpha during a blink still sees 1.
    EXPECT_EQ(viewfinder.alpha(), 1);
    EXPECT_EQ(viewfinder.presentationAlpha(), 0) << "dark at once";
    clock.advance(0.125);
    // Halfway the viewfinder has to be plainly between dark and light. The bounds leave the timing
    // curve open.
    EXPECT_GT(viewfinder.presentationAlpha(), 0.2);
    EXPECT_LT(viewfinder.presentationAlpha(), 0.8);
    // 0.255 s in total, just past the end.
    clock.advance(0.13);
    EXPECT_EQ(viewfinder.presentationAlpha(), 1);
}

// Gives the tests a photo library of their own in a temporary folder and makes it the shared one.
// The gallery thumbnail is then drawn from photos each test adds itself.
class ThumbnailTest : public UpdatesTest {
protected:
    void SetUp() override {
        UpdatesTest::SetUp();
        photos::PhotoLibrary::Options options;
        options.rootPath = folder.path();
        options.prompt = prompt;
        library = photos::PhotoLibrary::open(options);
        ASSERT_TRUE(library);
        // The answer itself is not looked at; the drain lets it arrive before the library is
        // shared and the first photo is added.
        library->requestAuthorization([](photos::AuthorizationStatus) {});
        drain();
        photos::PhotoLibrary::setShared(library);
    }
    void TearDown() override {
        // Drops the shared reference first, so the library is not kept open by it once the fixture
        // lets go and the folder is removed.
        photos::PhotoLibrary::setShared(nullptr);
        UpdatesTest::TearDown();
    }
    // Adds one asset with a single resource and waits for the change to be done. A failure ends
    // this helper, not the test that called it.
    void add(photos::AssetResourceType type, const std::vector<std::uint8_t>& bytes) {
        auto error = library->performChangesAndWait([&](photos::ChangeRequests& changes) {
            changes.creationRequestForAsset().addResource(type, bytes);
        });
        ASSERT_FALSE(error);
    }
    const ui::Image& gallery() const { return captureRow().previewButton()->imageView()->image(); }

    // Declared before the library because members are destroyed in reverse order: the folder has
    // to outlast the library that lives in it.
    testfolders::ScopedFolder folder{"vantorelle-thumbnails"};
    std::shared_ptr<photos::SettablePhotoLibraryPrompt> prompt =
        std::make_shared<photos::SettablePhotoLibraryPrompt>();
    std::shared_ptr<photos::PhotoLibrary> library;
};

TEST_F(ThumbnailTest, TheGalleryShowsTheLastPhotoAndClearsForVideosOnly) {
    add(photos::AssetResourceType::video, image::test::makeMp4());
    // Without a picture the controller has to look one up in the library, and the result arrives
    // on the drain. Passing a picture, as at the end of this test, sets it at once.
    ui().updatePreviewImage(std::nullopt);
    drain();
    EXPECT_TRUE(gallery().isNull()) << "videos only";

    add(photos::AssetResourceType::photo, image::test::makeJpeg(64, 48, std::nullopt, 40));
    add(photos::AssetResourceType::photo, image::test::makeJpeg(64, 48, std::nullopt, 220));
    // A video goes in last, so the newest item in the library is not the newest photo. The lookup
    // has to pass over it.
    add(photos::AssetResourceType::video, image::test::makeMp4());
    ui().updatePreviewImage(std::nullopt);
    drain();
    ASSERT_FALSE(gallery().isNull());
    const double scale = ui::DeviceEnvironment::current().scale();
    const QImage pixels = gallery().render(QSizeF(40, 40), scale);
    // The image is drawn in device pixels and rounded up: at a scale of 3, 40 points make 120
    // pixels.
    EXPECT_EQ(pixels.width(), static_cast<int>(std::ceil(scale * 40)));
    // The photos differ in blue only: the last one is the bluer.
    EXPECT_GT(qBlue(pixels.pixel(pixels.width() / 2, pixels.height() / 2)), 180) << "the last photo";

    // A plain red picture cannot be mistaken for either stored photo, and there is no drain before
    // it is read.
    QImage captured(8, 8, QImage::Format_RGB32);
    captured.fill(Qt::red);
    ui().updatePreviewImage(captured);
    EXPECT_EQ(gallery().render(QSizeF(8, 8), 1).pixelColor(4, 4), QColor(Qt::red));
}

// A wide-colour photo's thumbnail keeps its colours: a known sRGB colour
// stored in Display P3 is drawn at its sRGB value.
TEST_F(ThumbnailTest, AWideColourPhotoKeepsItsColoursInTheGallery) {
    const std::uint8_t patch[3] = {40, 170, 220}; // B, G, R
    auto destination = image::ImageDestination::createWithData(image::kUTTypeJPEG, 1);
    // Saved at full quality to keep JPEG loss small enough for the tolerance of 4 used below.
    destination->addImage(image::test::wideColourPatch(patch, 64, 48),
                          {{image::kCGImageDestinationLossyCompressionQuality, 1.0}});
    ASSERT_TRUE(destination->finalize());
    add(photos::AssetResourceType::photo, destination->data());
    ui().updatePreviewImage(std::nullopt);
    drain();
    ASSERT_FALSE(gallery().isNull());
    const QImage pixels = gallery().render(QSizeF(40, 40), 1);
    const QRgb middle = pixels.pixel(pixels.width() / 2, pixels.height() / 2);
    // The patch lists blue first, so index 0 goes with qBlue. If the Display P3 numbers were taken
    // as sRGB without conversion, the channels would come out shifted.
    EXPECT_NEAR(qBlue(middle), patch[0], 4);
    EXPECT_NEAR(qGreen(middle), patch[1], 4);
    EXPECT_NEAR(qRed(middle), patch[2], 4);
}

TEST_F(ThumbnailTest, TheFirstLibraryChangeAfterObservingBringsTheThumbnailOnce) {
    // Observation starts before the photo is added, and updatePreviewImage is not called in this
    // test, so the thumbnail can come from the library's change alone.
    ui().observePhotoLibrary();
    add(photos::AssetResourceType::photo, image::test::makeJpeg(64, 48, std::nullopt, 40));
    drain();
    ASSERT_FALSE(gallery().isNull()) << "the change brought the new photo's thumbnail";
    const double scale = ui::DeviceEnvironment::current().scale();
    // Asks for the gallery image anew on each call, so the second reading would notice a replaced
    // thumbnail.
    auto blueInTheMiddle = [&] {
        const QImage pixels = gallery().render(QSizeF(40, 40), scale);
        return qBlue(pixels.pixel(pixels.width() / 2, pixels.height() / 2));
    };
    EXPECT_LT(blueInTheMiddle(), 100);

    // The observer let go after the first change: a later photo leaves the
    // thumbnail to the capture that made it.
    add(photos::AssetResourceType::photo, image::test::makeJpeg(64, 48, std::nullopt, 220));
    drain();
    // The second photo's blue is 220, so a reading still below 100 means the thumbnail of the
    // first, with 40, has stayed.
    EXPECT_LT(blueInTheMiddle(), 100);
}

TEST_F(ThumbnailTest, ALateThumbnailForAGoneControllerIsDropped) {
    add(photos::AssetResourceType::photo, image::test::makeJpeg(64, 48));
    // Finds the asset by way of the user library album, as the request below needs the asset
    // itself.
    const auto roll = library
                          ->fetchAssetCollections(photos::AssetCollectionType::smartAlbum,
                                                  photos::AssetCollectionSubtype::smartAlbumUserLibrary)
                          .firstObject();
    ASSERT_TRUE(roll);
    const auto asset = library->fetchAssets(*roll).lastObject();
    // A copy, not a reference, so it keeps the old picture should the gallery change.
    const ui::Image before = gallery();
    auto* doomed = ui::make<UIController>();
    // The request gets a QPointer, which turns null when its object is destroyed. A plain pointer
    // would be left dangling by the delete below.
    UIController::requestThumbnail(QPointer<UIController>(doomed), asset);
    // Deleted before the drain, so the thumbnail arrives when its controller is already gone.
    delete doomed;
    drain();
    // The live screen's gallery is untouched by the other controller's image.
    EXPECT_TRUE(gallery() == before);
}

} // namespace

namespace {

// One value of each kind, given as a number and read back as the button's text, with the unit or
// form that setting uses.
TEST_F(UpdatesTest, TheCamerasValuesBecomeTheManualButtonsTexts) {
    ManualSettingsToolbar& bar = *ui().bottomToolbar->manualSettingsToolbar();
    ui().setManualValueText(ManualSettingType::iso, 400);
    // Rounded to one decimal: -0.66 becomes -0.7.
    ui().setManualValueText(ManualSettingType::evBias, -0.66);
    ui().setManualValueText(ManualSettingType::whiteBalance, 5600);
    // The number is the lower part of the fraction, so 250 reads 1/250 of a second.
    ui().setManualValueText(ManualSettingType::shutterSpeed, 250);
    EXPECT_EQ(bar.isoButton()->textLabel()->text(), "400");
    EXPECT_EQ(bar.evButton()->textLabel()->text(), "-0.7");
    EXPECT_EQ(bar.wbButton()->textLabel()->text(), "5600K");
    EXPECT_EQ(bar.shutterButton()->textLabel()->text(), "1/250");
    // A temperature not yet measured leaves the last one shown.
    ui().setManualValueText(ManualSettingType::whiteBalance, 0);
    EXPECT_EQ(bar.wbButton()->textLabel()->text(), "5600K");
}

TEST_F(UpdatesTest, GravityReachesTheLevelOnlyWhileItShows) {
    LevelsView& level = *ui().gridView->levelView();
    level.setHidden(true);
    // Starts from zero gravity, so a reading that got through while the level was hidden would be
    // seen.
    level.setGravity({});
    ui().updateLevel({0.1, -0.9, 0.2});
    EXPECT_EQ(level.gravity(), sensors::Acceleration{});
    level.setHidden(false);
    ui().updateLevel({0.1, -0.9, 0.2});
    // Compared exactly, since the reading has to pass through unchanged.
    EXPECT_EQ(level.gravity(), (sensors::Acceleration{0.1, -0.9, 0.2}));
    level.setHidden(true);
}

} // namespace
