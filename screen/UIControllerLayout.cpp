// The view tree, its sizes on phone and pad, the upright main container and
// the visible crop region of the viewfinder.
#include "screen/UIController.h"

#include "controls/BottomToolbar.h"
#include "controls/CropDialog.h"
#include "controls/CustomButton.h"
#include "controls/ExternalLensDialog.h"
#include "controls/FlashDialog.h"
#include "controls/GestureRecognizerView.h"
#include "controls/GridDialog.h"
#include "controls/GridView.h"
#include "controls/LayoutFunctions.h"
#include "controls/LensSwitcher.h"
#include "controls/LevelsView.h"
#include "controls/MessageBox.h"
#include "controls/PhotoFormatsDialog.h"
#include "controls/TimerDialog.h"
#include "controls/TimerView.h"
#include "controls/TopToolbar.h"
#include "controls/WhiteBalanceDialog.h"
#include "controls/ZoomSliderView.h"
#include "core/CameraController.h"
#include "core/SettingsData.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Builds the view tree and lays it out. setupViews creates the views, adds them to their
// containers and only then runs the setup methods, which expect the views to exist. On each pass
// layoutSubviews sizes and turns a portrait-shaped main container, then calls layoutMainContainer
// before layoutViewfinder, because the crop region is worked out from the viewfinder size set by
// the first. layoutViewfinder also runs by itself after a crop choice. The dialogs fill the main
// container and stay hidden and untouchable until they are shown.
bool isPhone() {
    return ui::DeviceEnvironment::current().isPhone();
}

// Width comes first, so the 16x9 crop gives 9 by 16. Only the ratio matters, as cropRegion scales
// it to the container.
QSizeF portraitAspect(CropType crop) {
    switch (crop) {
    case CropType::crop_16x9:
        return {9, 16};
    case CropType::crop_3x2:
        return {2, 3};
    case CropType::crop_1x1:
        return {1, 1};
    case CropType::crop_4x3:
    case CropType::unknown:
        break;
    }
    // The unknown crop has no aspect of its own; it shows as the sensor's.
    return {3, 4};
}

void styleSelector(CustomButton& selector, const char* symbol) {
    selector.imageView()->setImage(ui::Image::systemNamed(symbol));
    selector.setMaxContentViewSize(
        QSizeF(UIController::selectorContentSide, UIController::selectorContentSide));
    // Half the side as radius makes the content a circle, and the button around it gets the same
    // treatment below. A change of either side length carries its radius along.
    selector.contentView()->setCornerRadius(UIController::selectorContentSide / 2);
    selector.contentView()->setBorderWidth(1);
    selector.setCornerRadius(UIController::selectorSide / 2);
}

} // namespace

// Gives the largest portrait rectangle of the crop's shape that fits the container, in the
// container's own coordinates. In a 390 by 700 container, 4x3 has a scale of min(390/3, 700/4) =
// 130, so the region is 390 by 520.
QRectF UIController::cropRegion(CropType crop, QSizeF container) {
    const double w = container.width();
    const double h = container.height();
    // Written as negated comparisons so that NaN is caught as well as zero and negative sizes. The
    // result is then an empty rectangle.
    if (!(w > 0) || !(h > 0)) return {};
    const QSizeF aspect = portraitAspect(crop);
    const double s = std::min(w / aspect.width(), h / aspect.height());
    const QSizeF region(aspect.width() * s, aspect.height() * s);
    const double x = (w - region.width()) / 2;
    // The square is centred and the other crops stand on the bottom edge. In the 390 by 700
    // container the square starts at (700 - 390) / 2 = 155, and the 4x3 region at 700 - 520 = 180.
    const double y = crop == CropType::crop_1x1 ? (h - region.height()) / 2 : h - region.height();
    return QRectF(QPointF(x, y), region);
}

// The one list used both to add the dialogs and to size them. A new dialog belongs here, and also
// needs its delegate set in setupInteractions.
std::vector<ui::View*> UIController::dialogs() const {
    return {cropDialog,  photoFormatsDialog, gridDialog,        flashDialog,
            timerDialog, whiteBalanceDialog, externalLensDialog};
}

// Construction -----------------------------------------------------------------

void UIController::setupViews() {
    setBackgroundColor(Qt::transparent);
    mainContainer = ui::make<ui::View>();
    mainContainer->setBackgroundColor(Qt::transparent);
    addSubview(mainContainer);

    viewfinderContainer = ui::make<ui::View>();
    bottomToolbar = ui::make<BottomToolbar>();
    topToolbar = ui::make<TopToolbar>();
    histogramView = ui::make<HistogramView>();
    zoomSliderView = ui::make<ZoomSliderView>();
    trackingMessageDisplay = ui::make<MessageBox>();
    exposureModeBox = ui::make<MessageBox>();
    // The order of adding is the stacking order: later views lie over earlier ones. The dialogs
    // are added at the very end, so they cover the toolbars too.
    for (QWidget* view :
         std::initializer_list<QWidget*>{viewfinderContainer, bottomToolbar, topToolbar, histogramView,
                                         zoomSliderView, trackingMessageDisplay, exposureModeBox})
        mainContainer->addSubview(view);

    renderingController = ui::make<RenderingController>();
    gridView = ui::make<GridView>();
    timerView = ui::make<TimerView>();
    focusArea = ui::make<ui::ImageView>();
    exposureArea = ui::make<ui::ImageView>();
    gestureRecognizerView = ui::make<GestureRecognizerView>();
    lensSwitcher = ui::make<LensSwitcher>();
    depthSelector = ui::make<CustomButton>();
    externalLensSelector = ui::make<CustomButton>();
    // The gesture view lies over the picture, grid and markers, but under the lens switcher and
    // the two selectors. Placed after them, it would take the taps meant for those buttons.
    for (QWidget* view : std::initializer_list<QWidget*>{renderingController, gridView, timerView, focusArea,
                                                         exposureArea, gestureRecognizerView, lensSwitcher,
                                                         depthSelector, externalLensSelector})
        viewfinderContainer->addSubview(view);

    viewfinderContainer->setBackgroundColor(Qt::transparent);
    setupTopToolbar(*mainContainer);
    setupBottomToolbar(*mainContainer);

    histogramView->singleTapGestureRecognizer =
        new ui::TapGestureRecognizer([view = histogramView](ui::GestureRecognizer&) { view->onTap(); });
    histogramView->addGestureRecognizer(histogramView->singleTapGestureRecognizer);
    histogramView->setCornerRadius(5);
    histogramView->setBorderWidth(1);
    histogramView->setBorderColor(Qt::transparent);
    histogramView->setBoundsSize(QSizeF(histogramWidth, histogramHeight));

    // Upper-cased after the lookup, so the translated text is what gets changed and not the key.
    trackingMessageDisplay->label()->setText(
        QString::fromStdString(foundation::localized("Tracking_STR")).toUpper());
    trackingMessageDisplay->setHidden(true);
    exposureModeBox->setHidden(true);
    for (MessageBox* box : {trackingMessageDisplay, exposureModeBox})
        box->setBoxSize(messageBoxSize);
    zoomSliderView->setBoundsSize(zoomSliderSize);
    zoomSliderView->setHidden(true);
    zoomSliderView->setDelegate(anchor_.weak<ZoomSliderViewDelegate>());

    setupRenderingController(*viewfinderContainer);

    gridView->setBackgroundColor(Qt::transparent);
    // The grid is drawn for its current size, so a new crop region has to redraw it rather than
    // stretch the old lines.
    gridView->setContentMode(ui::ContentMode::redraw);
    gridView->setGridType(GridType::thirds);
    gridView->setNeedsDisplay();
    // The level starts hidden and appears when levels3DChanged is called with true.
    gridView->levelView()->setHidden(true);

    setupTimerView(*viewfinderContainer);
    setupAreaMarkers(*viewfinderContainer);
    setupGestureRecognizerView(*viewfinderContainer);
    setupLensSwitcher(*viewfinderContainer);
    setupDepthSelector(*viewfinderContainer);
    setupExternalLensSelector(*viewfinderContainer);

    cropDialog = ui::make<CropDialog>();
    photoFormatsDialog = ui::make<PhotoFormatsDialog>();
    gridDialog = ui::make<GridDialog>();
    flashDialog = ui::make<FlashDialog>();
    timerDialog = ui::make<TimerDialog>();
    whiteBalanceDialog = ui::make<WhiteBalanceDialog>();
    externalLensDialog = ui::make<ExternalLensDialog>();
    // Done after the other views are in place, so that each dialog lands on top of them.
    for (ui::View* dialog : dialogs())
        addDialog(*dialog, *mainContainer);
}

void UIController::setupTopToolbar(ui::View&) {
    // Its delegate and the bottom toolbar's are linked with their handlers.
}

void UIController::setupBottomToolbar(ui::View&) {
    bottomToolbar->setSettings(sharedSettings());
}

void UIController::setupRenderingController(ui::View&) {
    // Dark until the session reports that it runs.
    renderingController->setAlpha(0);
}

void UIController::setupTimerView(ui::View&) {
    timerView->setHidden(true);
    timerView->setBoundsSize(countdownSize);
    timerView->setCornerRadius(20);
    timerView->setBorderColor(Qt::white);
    timerView->setBorderWidth(1);
    timerView->setBackgroundColor(QColor::fromRgbF(1.0f, 0.15f, 0.0f, 0.4f));
}

void UIController::setupAreaMarkers(ui::View& container) {
    // Only a starting place for the hidden markers: a tap moves them to its own point.
    const QPointF middle = container.bounds().center();
    for (auto [marker, name] :
         {std::pair{focusArea, "focus-area"}, std::pair{exposureArea, "exposure-area"}}) {
        marker->setHidden(true);
        marker->setImage(ui::Image::named(name));
        marker->setBoundsSize(QSizeF(markerSide, markerSide));
        marker->setCenter(middle);
    }
}

void UIController::setupGestureRecognizerView(ui::View&) {}

void UIController::setupLensSwitcher(ui::View&) {
    lensSwitcher->setHidden(true);
    lensSwitcher->setDelegate(this);
}

void UIController::setupDepthSelector(ui::View&) {
    styleSelector(*depthSelector, "person.fill");
    depthSelector->setSingleTapAction([this](CustomButton&) { depthSelectorTapped(); });
    setDepthSelectorSelected(false);
}

void UIController::setupExternalLensSelector(ui::View&) {
    externalLensSelector->setHidden(true);
    styleSelector(*externalLensSelector, "circle");
    externalLensSelector->contentView()->setBorderColor(Qt::transparent);
    externalLensSelector->contentView()->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.3f));
    externalLensSelector->setSingleTapAction([this](CustomButton&) { showExternalLensDialog(); });
}

void UIController::addDialog(ui::View& dialog, ui::View& container) {
    // Hidden and without touch, since a dialog covers the whole container. showDialog undoes both
    // settings.
    dialog.setUserInteractionEnabled(false);
    dialog.setHidden(true);
    container.addSubview(&dialog);
}

// Layout -----------------------------------------------------------------------

void UIController::layoutSubviews() {
    const QRectF b = bounds();
    ui::Transform transform;
    if (b.width() > b.height()) {
        // Landscape-shaped bounds: turn the portrait container upright.
        switch (ui::DeviceEnvironment::current().deviceOrientation()) {
        case ui::DeviceOrientation::portrait:
            break;
        case ui::DeviceOrientation::landscapeRight:
            transform = ui::Transform::makeRotation(std::numbers::pi / 2);
            break;
        case ui::DeviceOrientation::landscapeLeft:
            transform = ui::Transform::makeRotation(-std::numbers::pi / 2);
            break;
        // Other orientations, such as lying flat, give no direction to turn to. Returning here
        // keeps the container's last rotation and all frames as they were.
        default:
            return;
        }
    }
    // Portrait-shaped bounds (the window never turns) always get the plain,
    // fitted container, whatever the device reports.
    mainContainer->setBoundsSize(QSizeF(std::min(b.width(), b.height()), std::max(b.width(), b.height())));
    // Size and centre are set instead of a frame, because a frame would be affected by the
    // rotation. Bounds of 844 by 390 give a 390 by 844 container centred at (422, 195), which
    // covers the bounds exactly once turned by 90 degrees.
    mainContainer->setCenter(b.center());
    mainContainer->setTransform(transform);
    layoutMainContainer();
    layoutViewfinder();
    // Marked and then laid out at once, so the picture follows its new frame within this pass
    // instead of a later one.
    renderingController->setNeedsLayout();
    renderingController->layoutIfNeeded();
}

void UIController::layoutMainContainer() {
    const QRectF c = mainContainer->bounds();
    topToolbar->setFrame(QRectF(0, 0, c.width(), toolbarHeight));
    QRectF viewfinder = c;
    // A phone's bottom area is taken away from the viewfinder. On a pad the toolbar is narrower,
    // centred, and lies over a viewfinder that keeps the full height. The top toolbar lies over
    // the viewfinder on both.
    if (isPhone()) {
        // Read per pass: the bottom area depends on the window's safe frame.
        const double height = std::clamp(bottomAreaHeight(), 0.0, c.height());
        bottomToolbar->setFrame(QRectF(0, c.height() - height, c.width(), height));
        viewfinder.setHeight(c.height() - height);
    } else {
        const double width = c.width() * padBottomToolbarWidthShare;
        const double height = std::min(padBottomToolbarHeight, c.height());
        bottomToolbar->setFrame(QRectF((c.width() - width) / 2, c.height() - height, width, height));
    }
    viewfinderContainer->setFrame(viewfinder);
    for (ui::View* dialog : dialogs())
        dialog->setFrame(c);

    // Read after the frame above is set. The views below are children of the viewfinder container,
    // so they are placed in its coordinates and not in the main container's.
    const QRectF v = viewfinderContainer->bounds();
    renderingController->setFrame(v);
    gestureRecognizerView->setFrame(v);
    timerView->setBoundsSize(countdownSize);
    timerView->setCenter(v.center());
    // Has to follow both the toolbar's and the viewfinder's frames, since it reads them.
    placeLensSwitcher();
    // Both selectors share this top edge, one margin above the viewfinder's bottom: depth on the
    // right, external lens on the left.
    const double selectorTop = v.height() - overlayMargin - selectorSide;
    depthSelector->setBoundsSize(QSizeF(selectorSide, selectorSide));
    depthSelector->setCenter(
        QPointF(v.width() - overlayMargin - selectorSide / 2, selectorTop + selectorSide / 2));
    externalLensSelector->setBoundsSize(QSizeF(selectorSide, selectorSide));
    externalLensSelector->setCenter(
        QPointF(overlayMargin + selectorSide / 2, selectorTop + selectorSide / 2));
}

void UIController::placeLensSwitcher() {
    const QRectF v = viewfinderContainer->bounds();
    // On a pad the bottom toolbar lies over the viewfinder: the lenses stand
    // above it.
    const double bottom = isPhone() ? v.height() : bottomToolbar->frame().top();
    // The width comes from the switcher's contents, so it has to be placed again when those
    // change, or it will no longer be centred.
    const double width = lensSwitcher->intrinsicContentSize().width();
    // The pad's toolbar top is in main container coordinates. It can be used here because the
    // viewfinder starts at that container's origin, so the two agree.
    lensSwitcher->setFrame(QRectF((v.width() - width) / 2, bottom - overlayMargin - LensSwitcher::height,
                                  width, LensSwitcher::height));
}

void UIController::layoutViewfinder() {
    const auto delegate = delegate_.lock();
    // Without the link there is no crop to ask for, and the grid, the active area and the rotation
    // stay as they are.
    if (!delegate) return;
    const auto camera = delegate->cameraController();
    // With a link but no camera yet, the region is laid out as 4x3.
    const CropType crop = camera ? camera->currentCropType() : CropType::crop_4x3;
    const QRectF region = cropRegion(crop, viewfinderContainer->bounds().size());
    gridView->setFrame(region);
    // The grid and the gestures share one region. handleLongPress also checks its square against
    // this rectangle before it starts to follow an object.
    gestureRecognizerView->setActiveRect(region);
    // Run last, with the orientation unchanged, when the new region is already in place.
    rotateInterface(currentOrientation, true);
}
