// What the camera tells the screen: the shutter, the new photo's preview, the
// countdown, the lenses, crops, flash modes and zoom range on offer, the
// exposure-mode notices; and the selectors and the histogram colour.
#include "screen/UIController.h"

#include "controls/BottomToolbar.h"
#include "controls/CaptureButton.h"
#include "controls/CaptureControlsToolbar.h"
#include "controls/CustomButton.h"
#include "controls/ExternalLensDialog.h"
#include "controls/LayoutFunctions.h"
#include "controls/LensSwitcher.h"
#include "controls/MessageBox.h"
#include "controls/TimerView.h"
#include "controls/TopToolbar.h"
#include "controls/ZoomSliderView.h"
#include "core/CameraController.h"
#include "core/SharedQueues.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/PixelView.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/Animation.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

#include <algorithm>
#include <cmath>

using capture::DeviceType;

namespace {

// Keeps the order of first appearance and drops repeats: wide, dual, wide, telephoto filtered for
// single lenses gives wide, telephoto. The repeats matter because updateLensSwitcher counts the
// result, and one lens listed twice would bring up a switcher with nothing to switch.
std::vector<DeviceType> filtered(const std::vector<DeviceType>& types, bool (*keep)(DeviceType)) {
    std::vector<DeviceType> result;
    for (DeviceType type : types)
        if (keep(type) && std::find(result.begin(), result.end(), type) == result.end())
            result.push_back(type);
    return result;
}

bool contains(const std::vector<DeviceType>& types, DeviceType type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

} // namespace

// No type is both a single lens and a depth camera; updateLensSwitcher treats a type that is
// neither as having nothing to offer.
bool UIController::isSingleLens(DeviceType type) {
    return type == DeviceType::builtInUltraWideCamera || type == DeviceType::builtInWideAngleCamera ||
           type == DeviceType::builtInTelephotoCamera;
}

bool UIController::isDepthCamera(DeviceType type) {
    return type == DeviceType::builtInDualWideCamera || type == DeviceType::builtInDualCamera ||
           type == DeviceType::builtInTrueDepthCamera;
}

std::vector<DeviceType> UIController::singleLenses(const std::vector<DeviceType>& types) {
    return filtered(types, &isSingleLens);
}

std::vector<DeviceType> UIController::depthCameras(const std::vector<DeviceType>& types) {
    return filtered(types, &isDepthCamera);
}

// The preference lies in the order of this loop and not in the order of the list: TrueDepth, then
// dual, then dual-wide. No depth camera gives an empty result.
std::optional<DeviceType> UIController::depthTarget(const std::vector<DeviceType>& depths) {
    for (DeviceType type : {DeviceType::builtInTrueDepthCamera, DeviceType::builtInDualCamera,
                            DeviceType::builtInDualWideCamera})
        if (contains(depths, type)) return type;
    return std::nullopt;
}

// Viewfinder and preview -----------------------------------------------------------

void UIController::blinkViewfinder() {
    // The drop to transparent must not be animated, or the blink would turn into a slow fade out;
    // the return is.
    ui::performWithoutAnimation([this] { renderingController->setAlpha(0); });
    ui::animate(blinkDuration, [this] { renderingController->setAlpha(1); });
}

// Without an image the preview is filled from the photo library, which happens later on another
// queue, so the old picture stays for the moment.
void UIController::updatePreviewImage(const std::optional<QImage>& image) {
    if (!image) {
        fetchLastPhoto();
        return;
    }
    bottomToolbar->captureControlsToolbar()->previewButton()->imageView()->setImage(
        ui::Image::fromQImage(*image));
}

// Messages and countdown ---------------------------------------------------------------

void UIController::showExposureModeMessage(const std::string& text) {
    exposureModeBox->show(QString::fromStdString(text), exposureMessageTimeout);
}

// Uses the same box as the exposure mode notices, but the time it stays depends on the length of
// the text and not on the fixed timeout.
void UIController::showRefusalMessage(const std::string& text) {
    const QString message = QString::fromStdString(text);
    exposureModeBox->show(message, MessageBox::readingTime(message));
}

// The text is the one the label already carries, and no time limit is passed; the message is taken
// down by the call with false.
void UIController::showTrackingMessage(bool tracking) {
    if (tracking)
        trackingMessageDisplay->show(trackingMessageDisplay->label()->text());
    else
        trackingMessageDisplay->setHidden(true);
}

// The number is set before the view appears, so that the last countdown's value does not flash up.
// The square turns the capture button into a stop sign until hideCountdown clears it.
void UIController::showCountdown(int seconds) {
    timerView->setValue(seconds);
    timerView->setHidden(false);
    bottomToolbar->captureControlsToolbar()->captureButton()->imageView()->setImage(
        ui::Image::systemNamed("square.fill"));
}

void UIController::updateCountdown(int seconds) {
    timerView->setValue(seconds);
}

void UIController::hideCountdown() {
    timerView->setHidden(true);
    timerView->clear();
    bottomToolbar->captureControlsToolbar()->captureButton()->imageView()->setImage(ui::Image());
}

// Offers from the camera ------------------------------------------------------------------

void UIController::updateCropIcon(const std::vector<CropType>& allowed, CropType current) {
    availableCropTypes = allowed;
    setIcon(*topToolbar->cropButton(), iconName(current));
    // A change of crop changes the area the viewfinder fills, so its layout is redone as well as
    // the icon.
    layoutViewfinder();
}

void UIController::updateFlashIcon(const std::vector<FlashType>& allowed, FlashType current) {
    availableFlashTypes = allowed;
    setIcon(*bottomToolbar->captureControlsToolbar()->flashButton(), iconName(current));
}

// Fits the switcher to the group the current camera belongs to. With wide, ultra-wide and
// dual-wide on offer and wide current, the switcher shows two lenses and the depth selector is
// shown unselected. When dual-wide becomes current, its group has one member, so the switcher
// hides and the depth selector is selected. A camera of neither group hides both and leaves the
// stored target untouched.
void UIController::updateLensSwitcher(const std::vector<DeviceType>& types, DeviceType current) {
    const std::vector<DeviceType> singles = singleLenses(types);
    const std::vector<DeviceType> depths = depthCameras(types);
    if (isDepthCamera(current)) {
        lensSwitcher->setHidden(depths.size() < 2);
        lensSwitcher->setLenses(depths, current);
        setDepthSelectorSelected(true);
    } else if (isSingleLens(current)) {
        lensSwitcher->setHidden(singles.size() < 2);
        lensSwitcher->setLenses(singles, current);
        setDepthSelectorSelected(false);
    } else {
        lensSwitcher->setHidden(true);
        depthSelector->setHidden(true);
        return;
    }
    depthSelector->setHidden(depths.empty());
    // The tag is the TrueDepth mark that depthSelectorTapped reads. The dual camera used as
    // fallback below matters just when there are no depth cameras, and then the selector is
    // hidden.
    depthSelector->setTag(contains(depths, DeviceType::builtInTrueDepthCamera) ? 1 : 0);
    // A tap asks for a depth camera this side really has.
    depthSelectorTarget_ = depthTarget(depths).value_or(DeviceType::builtInDualCamera);
    // The switcher's width follows its lenses.
    placeLensSwitcher();
}

// Sets flag and colours together. The flag is more than looks: the marker visibility reads it to
// decide whether focus and exposure count as automatic.
void UIController::setDepthSelectorSelected(bool selected) {
    depthSelector->setSelected(selected);
    depthSelector->contentView()->setBorderColor(selected ? QColor(Qt::white) : QColor(Qt::transparent));
    depthSelector->contentView()->setBackgroundColor(selected ? QColor::fromRgbF(1, 0, 0, 0.3f)
                                                              : QColor::fromRgbF(0, 0, 0, 0.3f));
}

// Turns depth on or off by asking for another lens. Turning it off asks for the wide-angle camera;
// turning it on asks for TrueDepth when the tag is set, and otherwise for the stored target.
void UIController::depthSelectorTapped() {
    const bool selected = !depthSelector->isSelected();
    // The flag changes before the lens switch, so code that reads it during the switch already
    // sees the new state. The colours follow at the end.
    depthSelector->setSelected(selected);
    if (const auto delegate = delegate_.lock()) {
        const DeviceType type = !selected                   ? DeviceType::builtInWideAngleCamera
                                : depthSelector->tag() != 0 ? DeviceType::builtInTrueDepthCamera
                                                            : depthSelectorTarget_;
        delegate->switchLens(type);
    }
    setDepthSelectorSelected(selected);
}

// Sets the slider's range before deciding on its visibility, because zoomSliderAllowed reads the
// maximum set here.
void UIController::updateZoomSlider(float sliderMaxZoom, bool reset) {
    ui::Slider& slider = *zoomSliderView->slider();
    const auto store = settings();
    const bool readable = store && store->object("zoom") && store->object("zoom")->ifBool();
    // Written as a negation so that a NaN lands here too. A range of 1 to 1 makes
    // zoomSliderAllowed refuse the slider, which hides it.
    if (!(sliderMaxZoom > 1)) {
        slider.setMinimumValue(1);
        slider.setMaximumValue(1);
        slider.setValue(1);
    } else if (readable && store->boolValue("zoom", false)) {
        slider.setMinimumValue(1);
        slider.setMaximumValue(sliderMaxZoom);
        // A reset starts at 1, as does a missing delegate or camera; otherwise the slider takes up
        // the camera's present zoom.
        float value = 1;
        if (!reset)
            if (const auto delegate = delegate_.lock())
                if (const auto camera = delegate->cameraController()) value = camera->zoomSliderValue();
        // The value goes in after both limits, once the range that has to hold it is in place. If
        // the zoom setting is off or is not a stored Bool, the branch below returns with range and
        // visibility unchanged.
        slider.setValue(value);
    } else {
        return;
    }
    zoomSliderView->setHidden(!zoomSliderAllowed());
}

// Selectors and histogram --------------------------------------------------------------------

namespace {

ExternalLensType storedExternalLens(const Settings* store) {
    const std::int64_t raw = store ? store->integerValue("externalLens", 1) : 1;
    // The range is checked on the 64-bit number before it is narrowed: 4294967297 would become 1
    // as an int and pass for a real lens. Anything outside 0 to 1000, or without a matching lens,
    // counts as none.
    const auto lens =
        raw >= 0 && raw <= 1000 ? fromRaw<ExternalLensType>(static_cast<int>(raw)) : std::nullopt;
    return lens.value_or(ExternalLensType::none);
}

} // namespace

void UIController::updateExternalLensSelector() {
    const std::string name = lensIconName(storedExternalLens(settings().get()));
    ui::ImageView& image = *externalLensSelector->imageView();
    // A lens without an icon of its own is shown as a plain circle. The name is compared first so
    // that a repeated refresh does not set the same image again.
    if (name.empty()) {
        if (image.image().name() != "circle") image.setImage(ui::Image::systemNamed("circle"));
        return;
    }
    if (image.image().name() == name) return;
    const ui::Image asset = ui::Image::named(name);
    // An asset that cannot be loaded leaves the button empty. A loaded one becomes a template, so
    // it is drawn in the view's tint and not in its own colours.
    image.setImage(asset.isNull() ? ui::Image()
                                  : resizedImage(asset, QSizeF(externalLensIconSide, externalLensIconSide))
                                        .withRenderingMode(ui::Image::RenderingMode::alwaysTemplate));
}

void UIController::showExternalLensDialog() {
    // The current lens is set before the reload, so that the reloaded cells can mark it, and the
    // dialog is made visible before it slides in.
    externalLensDialog->setCurrentLens(storedExternalLens(settings().get()));
    externalLensDialog->lensSelector()->reloadData();
    externalLensDialog->setHidden(false);
    externalLensDialog->setUserInteractionEnabled(true);
    ui::animate(BottomToolbarDialog::showAnimationDuration, [this] { externalLensDialog->slideIn(); });
}

void UIController::updateHistogramColor() {
    const auto store = settings();
    // Without a store the histogram keeps the colour it has.
    if (!store) return;
    const QColor color = store->boolValue("zebraPattern", false) ? HistogramView::SelectedColor
                                                                 : HistogramView::NonSelectedColor;
    // A tap's white flash runs to its end before this colour shows.
    ui::performBehindRunningAnimations([&] { histogramView->setBackgroundColor(color); });
}

// Gallery thumbnail -----------------------------------------------------------------------

namespace {

void showThumbnail(QPointer<UIController> controller, const ui::Image& image) {
    // The callers run on the serial queue, while views belong to the main one. The QPointer is
    // tested inside the block, since the controller may go away while it waits.
    dispatch::mainQueue()->async([controller, image] {
        // A thumbnail for a controller that has gone is dropped.
        if (controller)
            controller->bottomToolbar->captureControlsToolbar()->previewButton()->imageView()->setImage(
                image);
    });
}

} // namespace

void UIController::fetchLastPhoto() {
    // The work runs off the main queue because requestThumbnail waits for its image. The block
    // carries a guarded pointer and does not keep the controller alive.
    serialQueue()->async([controller = guard()] {
        const auto library = photos::PhotoLibrary::shared();
        if (!library) return;
        const auto rolls = library->fetchAssetCollections(
            photos::AssetCollectionType::smartAlbum, photos::AssetCollectionSubtype::smartAlbumUserLibrary);
        const auto roll = rolls.firstObject();
        // Without a library or camera roll the preview stays as it is, whereas a roll with no
        // photos clears it.
        if (!roll) return;
        // Limits the fetch to images, so a newer video does not become the preview. No sort order
        // is set; the last asset in the library's own order is the one used.
        photos::FetchOptions options;
        options.predicate = photos::Predicate::mediaTypeEquals(photos::AssetMediaType::image);
        const auto assets = library->fetchAssets(*roll, options);
        if (assets.empty()) {
            showThumbnail(controller, ui::Image());
            return;
        }
        requestThumbnail(controller, assets.lastObject());
    });
}

void UIController::requestThumbnail(QPointer<UIController> controller, const photos::AssetPtr& asset) {
    if (!asset) return;
    const double scale = ui::DeviceEnvironment::current().scale();
    // Points become pixels, rounded up so that the thumbnail is not short of a pixel: at scale 3 a
    // side of 50 needs 150, at 2.625 it needs 132 and not 131.25.
    const int side = static_cast<int>(std::ceil(scale * thumbnailSide));
    photos::ImageRequestOptions options;
    // The request blocks its caller until the image is there, so this must not be called on the
    // main queue.
    options.isSynchronous = true;
    options.deliveryMode = photos::ImageRequestOptions::DeliveryMode::fastFormat;
    options.resizeMode = photos::ImageRequestOptions::ResizeMode::exact;
    options.version = photos::ImageRequestOptions::Version::current;
    photos::ImageManager::defaultManager().requestImage(
        *asset, side, side, photos::ImageContentMode::aspectFill, options,
        [controller, scale](std::optional<image::Bitmap> bitmap) {
            // A failed request leaves the present preview in place.
            if (!bitmap) return;
            // The first QImage merely wraps the bitmap's memory, with its row stride. The copy
            // owns its pixels, so they can be converted in place and outlive the bitmap. It may
            // pack its rows differently, which is why the conversion asks the copy for its bytes
            // per line.
            QImage pixels = QImage(bitmap->data(), bitmap->width(), bitmap->height(),
                                   static_cast<qsizetype>(bitmap->bytesPerRow()), QImage::Format_RGB32)
                                .copy();
            // The button draws sRGB: a wide-colour photo keeps its colours.
            if (bitmap->colorSpace())
                image::convertPixels({pixels.width(), pixels.height(),
                                      static_cast<std::size_t>(pixels.bytesPerLine()), pixels.bits(),
                                      image::PixelFormat::bgra8},
                                     *bitmap->colorSpace(), image::ColorSpace::sRGB());
            // Passing the scale turns pixels back into points: 150 pixels at scale 3 are drawn 50
            // points wide.
            showThumbnail(controller, ui::Image::fromQImage(pixels, scale));
        });
}
