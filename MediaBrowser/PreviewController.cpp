// The screen's construction, layout, bars and review prompt.

#include "MediaBrowser/PreviewController.h"

#include "MediaBrowser/MediaBrowserConstants.h"
#include "MediaBrowser/PreviewControllerCell.h"
#include "MediaBrowser/PreviewControllerInfoView.h"
#include "MediaBrowser/PreviewControllerPortraitView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/ImageSource.h"
#include "platform/image/TypeIdentifiers.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/StoreReview.h"
#include "platform/ui/SystemColors.h"
#include "platform/ui/UrlOpener.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <cmath>

PreviewController::PreviewController() : PreviewController(Environment{}) {}

// Members are built in the order the class declares them: env_ comes before library_, which reads
// it, and serialQueue_ before imageCache_, which takes it. Reordering those fields would hand one
// of them an unset value.
PreviewController::PreviewController(Environment environment)
    : env_(std::move(environment)), library_(env_.library ? env_.library : photos::PhotoLibrary::shared()),
      serialQueue_(dispatch::makeSerialQueue(serialQueueLabel)), mainQueue_(dispatch::mainQueue()),
      imageCache_(std::make_unique<PageImageCache>(serialQueue_)) {
    if (!env_.hasActiveWindow)
        env_.hasActiveWindow = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    // The fallback gives an empty string when the bundle has no such key or its value is not a
    // string, so callers must expect an empty page address.
    if (!env_.companionPage)
        env_.companionPage = [] {
            const foundation::Dictionary& info = foundation::Bundle::main().infoDictionary();
            const auto it = info.find("CompanionStorePageURL");
            return it != info.end() && it->second.ifString() ? *it->second.ifString() : std::string();
        };
}

// The library was registered with a bare pointer to this object, so the observation must end here
// if it still runs. That is the case when the review goes away after a presented sheet made
// viewDidDisappear keep it.
PreviewController::~PreviewController() {
    if (noticeTimer_) noticeTimer_->invalidate();
    if (observing_ && library_) library_->unregisterChangeObserver(this);
}

// Works only while a shared_ptr owns the controller, so neither the constructor nor the destructor
// may call it or weakSelf.
std::shared_ptr<PreviewController> PreviewController::self() {
    return std::static_pointer_cast<PreviewController>(shared_from_this());
}

std::weak_ptr<PreviewController> PreviewController::weakSelf() {
    return self();
}

// Life cycle -----------------------------------------------------------------

void PreviewController::viewDidLoad() {
    screenScale_ = ui::DeviceEnvironment::current().scale();
    // The parts must exist before the next steps: the read-only notice is written into a label
    // made here, and the fetched photos go to the pager made here.
    setupViews();
    if (library_ && library_->isReadOnly()) refuseChangeIfReadOnly();
    // Observing first: a change that lands while the fetch runs is applied to
    // its result once it is in place.
    if (library_) {
        library_->registerChangeObserver(this);
        observing_ = true;
    }
    loadAssets();
}

void PreviewController::viewWillAppear(bool animated) {
    if (auto* navigation = navigationController()) {
        navigation->setNavigationBarHidden(false, animated);
        // The navigation bar belongs to the navigation controller and not to this screen, so the
        // button and the bar's colours are set at each appearance as well as at loading.
        setupNavigationBar();
    }
}

void PreviewController::viewDidAppear(bool) {
    // The bar's buttons are new each time the review comes to the top.
    updateHandOffAvailability();
    requestReviewIfNeeded();
    // The arrow keys page while the review is on top.
    if (collectionView_) collectionView_->setFocus(Qt::OtherFocusReason);
}

void PreviewController::viewDidDisappear(bool) {
    // A sheet presented over the review (sharing) hides it without its
    // leaving: the library's changes must still reach the pages, or an edit,
    // a favourite or a deletion made after it never shows. Only leaving the
    // screen ends the observation.
    if (auto* navigation = navigationController(); navigation && navigation->presentedViewController())
        return;
    if (observing_ && library_) library_->unregisterChangeObserver(this);
    // Cleared so that the destructor does not unregister a second time.
    observing_ = false;
}

void PreviewController::viewDidLayoutSubviews() {
    // The height comes first, because layoutParts places the bar and everything above it from
    // tabBarHeight_.
    updateTabBarHeight();
    layoutParts();
}

void PreviewController::viewWillTransitionToSize(QSizeF, ui::TransitionCoordinator& coordinator) {
    // The page under the centre stays in view; the pager hides meanwhile.
    const auto kept = currentItem();
    if (!kept) return;
    collectionView_->setAlpha(0);
    std::weak_ptr<PreviewController> weak = weakSelf();
    const int item = *kept;
    // The block holds the controller weakly, so a rotation does not keep a closed review alive.
    // Inside it the order matters: layout gives the pager its new size, the reload measures pages
    // by that size, and only then can the scroll find the kept page's new position. The pager
    // becomes visible again in the completion of the last reload.
    coordinator.animateAlongsideTransition({}, [weak, item] {
        auto self = weak.lock();
        if (!self) return;
        self->view()->layoutIfNeeded();
        self->collectionView_->reloadData();
        self->collectionView_->scrollToItem(item, false);
        self->collectionView_->performBatchUpdates(
            [self, item] { self->collectionView_->reloadItems({item}); },
            [weak](bool) {
                if (auto s = weak.lock()) s->collectionView_->setAlpha(1);
            });
    });
}

// Set-up -----------------------------------------------------------------------

void PreviewController::setupViews() {
    // Creates all the parts before any of them is configured, since the set-up steps below use
    // them through the member pointers. A subclass that overrides one step can therefore count on
    // every part being there.
    collectionView_ = ui::make<ui::CollectionView>();
    depthControlsView_ = makeDepthControlsView();
    infoView_ = ui::make<PreviewControllerInfoView>();
    tabBar_ = ui::make<ui::TabBar>();
    noticeLabel_ = ui::make<ui::Label>();
    noticeLabel_->setTextColor(Qt::white);
    noticeLabel_->setBackgroundColor(QColor(0, 0, 0, 160));
    noticeLabel_->setTextAlignment(Qt::AlignCenter);
    noticeLabel_->setNumberOfLines(0);
    noticeLabel_->setHidden(true);
    view()->setBackgroundColor(Qt::black);
    // The order of adding is the stacking order, later parts on top: the pager lies lowest, the
    // two panels slide over it, the tab bar covers the hidden depth panel, and the notice stays
    // above them all.
    for (ui::View* part :
         {static_cast<ui::View*>(collectionView_), depthControlsView_, static_cast<ui::View*>(infoView_),
          static_cast<ui::View*>(tabBar_), static_cast<ui::View*>(noticeLabel_)})
        view()->addSubview(part);
    setupNavigationBar();
    setupCollectionView();
    setupTabBar();
    setupInfoView();
    setupDepthControlsView();
}

void PreviewController::setupNavigationBar() {
    std::weak_ptr<PreviewController> weak = weakSelf();
    ui::BarButtonItem handOff;
    handOff.imageName = "quorbelite-icon";
    // The action is stored in this controller's own navigation item, so a strong capture would
    // make the controller keep itself alive.
    handOff.action = [weak] {
        // Dimmed with the other actions while there is no photo.
        if (auto self = weak.lock(); self && !self->assets_.empty()) self->openInQuorbelite();
    };
    navigationItem().rightItems = {handOff};
    if (auto* navigation = navigationController()) {
        navigation->navigationBar()->setBlackStyle(false);
        navigation->setBarTintColor(Qt::white);
    }
}

void PreviewController::setupTabBar() {
    tabBar_->setTranslucent(false);
    tabBar_->setUnselectedItemTintColor(Qt::white);
    tabBar_->setDelegate(this);
    // The tags tie each item to its case in didSelectItem and are how the icon and dimming methods
    // find their button again. The titles are empty because the bar shows icons only.
    tabBar_->setItems({
        {"", ui::Image::systemNamed("square.and.arrow.up"), shareTag},
        {"", ui::Image::systemNamed("heart"), favoriteTag},
        {"", ui::Image::systemNamed("info.circle"), infoTag},
        {"", ui::Image::systemNamed("person"), portraitTag},
        {"", ui::Image::systemNamed("trash"), deleteTag},
    });
    tabBar_->setSelectedItemTag(std::nullopt);
    // No photos have been placed yet at this point, so all five items start dimmed.
    updateActionAvailability();
}

void PreviewController::setupCollectionView() {
    collectionView_->setBackgroundColor(Qt::black);
    collectionView_->setClipsToBounds(true);
    collectionView_->setPagingEnabled(true);
    // With no gap between pages, one paging step is exactly one page width, and the pages do not
    // drift out of line after many swipes.
    collectionView_->setMinimumLineSpacing(0);
    collectionView_->registerCell(reuseIdentifier, [] { return ui::make<PreviewControllerCell>(); });
    collectionView_->setDataSource(this);
    collectionView_->setDelegate(this);
}

void PreviewController::setupInfoView() {
    // The tag is the panel's open or closed state: layoutParts and updateInfoButton read it, and
    // nothing else in the layout remembers it.
    infoView_->setTag(panelHidden);
}

ui::View* PreviewController::makeDepthControlsView() {
    return ui::make<PreviewControllerPortraitView>();
}

// Starts the portrait editing only when the panel is the portrait editor's own. With any other
// panel portraitEditing_ stays null, togglePortrait does nothing, and closeDepthControls hides the
// panel itself.
void PreviewController::setupDepthControlsView() {
    depthControlsView_->setTag(panelHidden);
    auto* panel = dynamic_cast<PreviewControllerPortraitView*>(depthControlsView_);
    if (!panel) return;
    // Previews are rendered to fit the screen in pixels.
    const ui::DeviceEnvironment& device = ui::DeviceEnvironment::current();
    // Points times scale gives pixels, and the options below round up so that a preview is not
    // short of the screen by a fraction: 375.5 points at a scale of 2.5 are 938.75 pixels, which
    // becomes 939.
    const QSizeF screen = device.screenSize() * device.scale();
    MediaBrowser::PortraitEditing::Options options;
    options.formatIdentifier = MediaBrowser::Constants::adjustmentFormatIdentifier();
    options.previewSize =
        QSize(static_cast<int>(std::ceil(screen.width())), static_cast<int>(std::ceil(screen.height())));
    // The editor shares the controller's serial queue, so its work takes its turn with the page
    // decodes instead of running beside them.
    options.serialQueue = serialQueue_;
    options.library = library_;
    // The editor gets this controller as its host by bare pointer, which holds because the
    // controller owns the editor.
    portraitEditing_ = std::make_unique<MediaBrowser::PortraitEditing>(panel, this, std::move(options));
}

// Layout -------------------------------------------------------------------------

ui::EdgeInsets PreviewController::safeInsets() const {
    // From where the view rests on the screen, not where a push's slide has
    // it right now.
    const ui::EdgeInsets screen = ui::DeviceEnvironment::current().safeAreaInsets();
    // The loaded check comes before view(), so that asking for the insets does not touch a view
    // that is not there yet; until then the screen's own insets are the answer.
    const ui::View* root = isViewLoaded() ? const_cast<PreviewController*>(this)->view() : nullptr;
    if (!root) return screen;
    const QWidget* top = root->window();
    // The height is that of the window around the view, or the view's own when it is itself the
    // window.
    const double screenHeight = top && top != root ? top->height() : root->frame().height();
    const QRectF frame = root->frame();
    ui::EdgeInsets insets = screen;
    // Only the part of an inset that still overlaps the view counts. With a top inset of 47, a
    // view starting at 0 keeps 47 and one starting at 88 gets 0. With a bottom inset of 34 on a
    // height of 844, a view ending at 820 keeps 34 - 24 = 10. Left and right pass through
    // unchanged.
    insets.top = std::max(0.0, screen.top - frame.top());
    insets.bottom = std::max(0.0, screen.bottom - (screenHeight - frame.bottom()));
    return insets;
}

void PreviewController::updateTabBarHeight() {
    const double height = safeInsets().bottom + MediaBrowser::Constants::tabBarHeight;
    // Replaced only when it changes: every layout pass lands here.
    if (height == tabBarHeight_ && tabBarHeightReplacements_ > 0) return;
    // The first pass always gets here, even if the height equals the field's initial value,
    // because the replacement count is still zero.
    tabBarHeight_ = height;
    ++tabBarHeightReplacements_;
}

// Places every part from the current bounds, insets and panel tags alone, so it can run at any
// layout pass, and inside an animation to slide a panel whose tag has just changed. Before
// setupViews it does nothing.
void PreviewController::layoutParts() {
    if (!tabBar_) return;
    const QRectF bounds = view()->bounds();
    const ui::EdgeInsets safe = safeInsets();
    const double safeWidth = std::max(0.0, bounds.width() - safe.left - safe.right);
    const double barTop = bounds.height() - tabBarHeight_;
    tabBar_->setFrame(QRectF(0, barTop, bounds.width(), tabBarHeight_));
    // The pager fills the space between the top inset and the bar: on a view 844 high with a bar
    // of 83 and a top inset of 47, the bar starts at 761 and the pager is 714 high.
    collectionView_->setFrame(QRectF(safe.left, safe.top, safeWidth, std::max(0.0, barTop - safe.top)));
    // Hidden, the panel sits wholly above the screen: with a top inset of 47 it starts at 47 - 300
    // = -253 and, being 180 high, ends at -73. A taller panel needs a larger offset.
    const double infoTop = safe.top + (infoView_->tag() == panelShown ? 0 : infoViewHiddenOffset);
    infoView_->setFrame(QRectF(safe.left, infoTop, safeWidth, infoViewHeight));
    depthControlsView_->setFrame(PreviewControllerPortraitView::frameFor(
        depthControlsView_->tag() == panelShown, safe.left, safeWidth, barTop));
    // The text is measured at the safe width, then given a margin above and below. A text 20 high
    // needs 32 and gets the minimum of 44; one 60 high gets 72.
    const double noticeText = noticeLabel_->sizeThatFits(QSizeF(safeWidth, 0)).height();
    noticeLabel_->setFrame(
        QRectF(safe.left, safe.top, safeWidth, std::max(noticeHeight, noticeText + 2 * noticeMargin)));
}

QSizeF PreviewController::pageSize() const {
    if (!collectionView_) return {};
    const QRectF bounds = collectionView_->bounds();
    const ui::EdgeInsets safe = safeInsets();
    // A pager 714 high with insets of 47 and 34 gives pages of 714 - 81 - 1 = 632. The page stays
    // shorter than the pager, and the floor of zero covers the passes before the pager has a real
    // height.
    return QSizeF(bounds.width(), std::max(0.0, bounds.height() - (safe.top + safe.bottom) - 1));
}

void PreviewController::updateTitle(int index) {
    // The index is printed as given, so the caller counts from 1.
    const std::string title = std::to_string(index) + " of " + std::to_string(assets_.count());
    setTitle(title);
    // The bar's label is written directly only while this screen is on top; otherwise the text
    // would replace another screen's title.
    if (auto* navigation = navigationController();
        navigation && navigation->topViewController().get() == this)
        navigation->navigationBar()->titleLabel()->setText(QString::fromStdString(title));
}

// Bar icons --------------------------------------------------------------------------

void PreviewController::updateFavoriteButton(const photos::Asset& asset) {
    ui::TabBarButton* button = tabBar_ ? tabBar_->buttonWithTag(favoriteTag) : nullptr;
    if (!button) return;
    // The filled heart is red and the outline white, both taken from the asset passed in, so after
    // a change the caller must pass the updated asset.
    button->setIcon(ui::Image::systemNamed(asset.isFavorite() ? "heart.fill" : "heart"));
    button->iconView()->setTintColor(asset.isFavorite() ? ui::SystemColors::red()
                                                        : ui::SystemColors::white());
}

void PreviewController::updateInfoButton() {
    ui::TabBarButton* button = tabBar_ ? tabBar_->buttonWithTag(infoTag) : nullptr;
    if (!button) return;
    button->setIcon(
        ui::Image::systemNamed(infoView_->tag() == panelShown ? "info.circle.fill" : "info.circle"));
}

namespace {

// Both flags false is also the answer for a photo without a file resource or with a file that
// cannot be opened.
struct AuxiliaryImages {
    bool depth = false;
    bool matte = false;
};

/// What the photo's file carries, from one opening of it. A RAW file holds
/// neither and is not read at all.
AuxiliaryImages auxiliaryImages(const photos::Asset& asset) {
    const photos::AssetResource* photo = asset.resource(photos::AssetResourceType::photo);
    if (!photo || photo->uniformTypeIdentifier() == image::kUTTypeRawImage) return {};
    auto source = image::ImageSource::createWithFile(photo->filePath().string());
    if (!source) return {};
    AuxiliaryImages found;
    // Either map counts as depth, disparity being asked for first. This matches the portrait
    // effect, which falls back to the depth map when there is no disparity map.
    found.depth = source->auxiliaryDataInfoAtIndex(0, image::AuxiliaryDataType::disparity) ||
                  source->auxiliaryDataInfoAtIndex(0, image::AuxiliaryDataType::depth);
    found.matte =
        source->auxiliaryDataInfoAtIndex(0, image::AuxiliaryDataType::portraitEffectsMatte).has_value();
    return found;
}

} // namespace

// Must run whenever the photos go from none to some or back. Without a photo all five items are
// dimmed; with one, the portrait item is left alone here, since only updateDepthAvailability knows
// whether it may light up.
void PreviewController::updateActionAvailability() {
    if (!tabBar_) return;
    const bool hasPage = !assets_.empty();
    for (int tag : {shareTag, favoriteTag, infoTag, portraitTag, deleteTag}) {
        ui::TabBarButton* button = tabBar_->buttonWithTag(tag);
        if (!button) continue;
        // The portrait item follows the photo's depth once there is one.
        if (tag == portraitTag && hasPage) continue;
        button->setUserInteractionEnabled(hasPage);
        button->setAlpha(hasPage ? 1.0 : portraitDisabledAlpha);
    }
    updateHandOffAvailability();
}

QToolButton* PreviewController::handOffButton() const {
    auto* navigation = navigationController();
    // While another screen is on top, the bar shows that screen's buttons, and the index below
    // would pick one of those.
    if (!navigation || navigation->topViewController().get() != this) return nullptr;
    // The bar shows the left items, then the right ones: the hand-off is the
    // first right item.
    const std::vector<QToolButton*> buttons = navigation->navigationBar()->itemButtons();
    // With no left items the hand-off is button 0, with one left item button 1. The range check
    // covers a bar that has not built its buttons yet.
    const std::size_t index = navigationItem().leftItems.size();
    return index < buttons.size() ? buttons[index] : nullptr;
}

void PreviewController::updateHandOffAvailability() {
    QToolButton* button = handOffButton();
    if (!button) return;
    // Drawn disabled at the tab items' dimmed alpha.
    if (!button->property(dimmedIconProperty).toBool() && !button->icon().isNull()) {
        QIcon icon = button->icon();
        const QPixmap normal = icon.pixmap(button->iconSize(), QIcon::Normal);
        QPixmap dimmed(normal.size());
        // The copy takes the original's pixel ratio before painting, so that on a dense screen the
        // icon is drawn at its own size and not enlarged.
        dimmed.setDevicePixelRatio(normal.devicePixelRatio());
        dimmed.fill(Qt::transparent);
        QPainter painter(&dimmed);
        painter.setOpacity(portraitDisabledAlpha);
        painter.drawPixmap(0, 0, normal);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        // Stored as the icon's disabled picture, it replaces the grey version Qt would otherwise
        // generate.
        icon.addPixmap(dimmed, QIcon::Disabled);
        button->setIcon(icon);
        // The mark keeps later calls from dimming the icon again. A newly built button lacks it
        // and so gets its own dimmed picture.
        button->setProperty(dimmedIconProperty, true);
    }
    // Outside the block above, because the enabled state must follow the photos at each call while
    // the icon is prepared once per button.
    button->setEnabled(!assets_.empty());
}

void PreviewController::updateDepthAvailability(photos::AssetPtr asset) {
    if (!asset || !tabBar_) return;
    // At once, with the favourite: a page's decodes on the serial queue must
    // not keep the item lit for the photo before.
    const AuxiliaryImages found = auxiliaryImages(*asset);
    if (ui::TabBarButton* button = tabBar_->buttonWithTag(portraitTag)) {
        // One of the two is enough to open the panel; which of its choices can be used is passed
        // on separately below.
        button->setUserInteractionEnabled(found.depth || found.matte);
        button->setAlpha(button->isUserInteractionEnabled() ? 1.0 : portraitDisabledAlpha);
    }
    setDepthAvailability(found.depth, found.matte);
}

// Opens the file at each call, as hasPortraitMatte does; code that needs both answers should take
// them from one auxiliaryImages call.
bool PreviewController::hasDepthData(const photos::Asset& asset) {
    return auxiliaryImages(asset).depth;
}

bool PreviewController::hasPortraitMatte(const photos::Asset& asset) {
    return auxiliaryImages(asset).matte;
}

// Review prompt -------------------------------------------------------------------------

void PreviewController::requestReviewIfNeeded() {
    auto& defaults = foundation::UserDefaults::standard();
    const std::int64_t count = defaults.integerForKey(launchCountKey);
    const auto info = foundation::Bundle::main().infoDictionary();
    const auto it = info.find("CFBundleVersion");
    // Prompts are recorded per bundle version, so without one there is no prompt.
    if (it == info.end() || !it->second.ifString()) return;
    const std::string version = *it->second.ifString();
    const auto last = defaults.stringForKey(lastVersionKey);
    if (count < launchesBeforePrompt) return;
    if (last && *last == version) return;
    // Coming back to the screen during the delay must not queue a second request.
    if (promptPending_) return;
    promptPending_ = true;
    ui::NavigationController* navigation = navigationController();
    std::weak_ptr<ViewController> noted;
    // Held weakly, so that the waiting request does not keep a closed navigation stack alive.
    if (navigation) noted = navigation->weak_from_this();
    std::weak_ptr<PreviewController> weak = weakSelf();
    // Carried into the delayed block as a bare pointer, so a store review given through the
    // environment must outlive the delay.
    ui::StoreReview* review = env_.storeReview ? env_.storeReview : &ui::StoreReview::shared();
    auto active = env_.hasActiveWindow;
    mainQueue_->asyncAfter(dispatch::seconds(promptDelay), [weak, noted, version, review, active] {
        // Cleared before any of the exits below, so that a request dropped now can be tried at a
        // later appearance.
        if (auto self = weak.lock()) self->promptPending_ = false;
        auto held = noted.lock();
        auto* nav = dynamic_cast<ui::NavigationController*>(held.get());
        // Any review screen on top will do, not just the one that asked; this one may have been
        // replaced by another during the delay.
        if (!nav || !dynamic_cast<PreviewController*>(nav->topViewController().get())) return;
        if (!active || !active()) return;
        auto& defaults = foundation::UserDefaults::standard();
        // Another review screen may have asked meanwhile.
        if (defaults.stringForKey(lastVersionKey) == version) return;
        review->requestReview(nav->view()->window());
        // Recording the version and resetting the count go together: the next prompt needs both
        // another version and a full new run of launches.
        defaults.set(lastVersionKey, version);
        defaults.set(launchCountKey, 0);
    });
}

// Tab bar -------------------------------------------------------------------------------

void PreviewController::didSelectItem(ui::TabBar& bar, const ui::TabBarItem& item) {
    switch (item.tag) {
    case shareTag:
        shareCurrentAsset();
        break;
    case favoriteTag:
        toggleFavorite();
        break;
    case infoTag:
        toggleInfo();
        break;
    case portraitTag:
        togglePortrait();
        break;
    case deleteTag:
        deleteCurrentAsset();
        break;
    default:
        break;
    }
    // The items act as push buttons, so the selection is dropped after each tap, whatever the
    // action did.
    bar.setSelectedItemTag(std::nullopt);
}

void PreviewController::closeDepthControls() {
    if (!depthControlsView_) return;
    // The editor closes its own panel. Only without one is the tag set here, before
    // showDepthControls reads it.
    if (portraitEditing_) {
        portraitEditing_->closePanel();
        return;
    }
    depthControlsView_->setTag(panelHidden);
    showDepthControls();
}

// The caller sets the panel's tag first; both the slide and the portrait icon are taken from it,
// so they cannot disagree.
void PreviewController::showDepthControls() {
    ui::animate(panelDuration, [this] { layoutParts(); });
    if (ui::TabBarButton* button = tabBar_ ? tabBar_->buttonWithTag(portraitTag) : nullptr)
        button->setIcon(ui::Image::systemNamed(
            PreviewControllerPortraitView::portraitIconName(depthControlsView_->tag() == panelShown)));
}

// Portrait editing ----------------------------------------------------------------------

void PreviewController::togglePortrait() {
    // The read-only check comes second because it also shows the notice, which has no place where
    // there is no editor to open.
    if (!portraitEditing_ || refuseChangeIfReadOnly()) return;
    portraitEditing_->togglePortrait();
    // A page still zoomed under an earlier preview (the panel closed by a
    // share or a favourite) is previewed at its zoom at once.
    if (!portraitEditing_->isPanelShown()) return;
    const auto item = currentItem();
    auto* cell = item ? dynamic_cast<PreviewControllerCell*>(collectionView_->cellForItem(*item)) : nullptr;
    // A page still showing its file has no preview to match to the zoom and is left alone.
    if (cell && cell->showsPortraitPreview) portraitPageZoomed(*cell->imageView());
}

// Depth and matte are passed on separately, so a photo with only one of them leaves the other
// choice disabled. A panel of another kind is ignored.
void PreviewController::setDepthAvailability(bool hasDepth, bool hasMatte) {
    auto* panel = dynamic_cast<PreviewControllerPortraitView*>(depthControlsView_);
    if (!panel) return;
    panel->setHasDepth(hasDepth);
    panel->setHasMatte(hasMatte);
    panel->depthButton()->setEnabled(hasDepth);
    panel->portraitButton()->setEnabled(hasMatte);
}

std::optional<MediaBrowser::PortraitPage> PreviewController::currentPortraitPage() {
    const auto item = currentItem();
    // There is no page both when nothing lies under the pager's centre and when the item there has
    // no asset.
    if (!item) return std::nullopt;
    photos::AssetPtr asset = assetForItem(*item);
    if (!asset) return std::nullopt;
    return MediaBrowser::PortraitPage{*item, std::move(asset)};
}

void PreviewController::displayPortraitPreview(int item, const QImage& image) {
    auto* cell = dynamic_cast<PreviewControllerCell*>(collectionView_->cellForItem(item));
    photos::AssetPtr asset = assetForItem(item);
    // A page that has scrolled away may have no cell by the time its preview arrives; the preview
    // is then dropped.
    if (!cell || !asset) return;
    // A later preview of the same opening keeps the page's zoom and place.
    if (cell->showsPortraitPreview && !image.isNull()) {
        cell->imageView()->replaceImage(ui::Image::fromQImage(image));
        return;
    }
    // Set first: the display's own zoom change must not bring the file back.
    cell->showsPortraitPreview = true;
    // The photo's own pixel size goes along with the image, because the preview may hold fewer
    // pixels than the photo whose page it fills.
    cell->imageView()->display(ui::Image::fromQImage(image),
                               QSizeF(asset->pixelWidth(), asset->pixelHeight()));
}

void PreviewController::portraitPageZoomed(PreviewControllerImageView& view) {
    if (!portraitEditing_) return;
    const bool fitted = view.zoomScale() <= view.minimumZoomScale();
    // Zero asks for the screen-size preview, also when a pinch goes below the minimum zoom.
    // Otherwise the zoom in points becomes one in pixels: 0.2 on a screen of scale 3 asks for 0.6
    // of the photo's size. Results above 1 are possible here; the effect limits them to full size.
    portraitEditing_->zoomChanged(fitted ? 0 : view.zoomScale() * screenScale_);
}

void PreviewController::reloadPortraitPage(int item) {
    // Only this one item is reloaded, so the neighbouring pages and the pager's position are not
    // disturbed.
    collectionView_->performBatchUpdates([this, item] { collectionView_->reloadItems({item}); });
}
