#pragma once
// The photo review: pages full screen through the library's images, newest
// first, with an action bar (share, favourite, info, portrait, delete), the
// capture-data panel sliding down from the top, the depth panel waiting
// behind the bar, and a navigation-bar button that hands the photo to the
// companion app. Asks for a store review when it comes into view often enough.
//
// Interface work on the main queue; the library fetch, page decodes and
// capture-data reads run on the controller's own serial queue
// "media-browser-serial-queue", in submission order. Library changes
// arrive on the library's queue and are carried to the main queue.

#include "MediaBrowser/PageImageCache.h"
#include "MediaBrowser/PortraitEditing.h"
#include "MediaBrowser/ShareManager.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/ViewController.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class UrlOpener;
class StoreReview;
} // namespace ui

class PreviewControllerInfoView;
class PreviewControllerImageView;
class QToolButton;

class PreviewController : public ui::ViewController,
                          public ui::CollectionViewDataSource,
                          public ui::CollectionViewDelegate,
                          public ui::TabBarDelegate,
                          public photos::PhotoLibraryChangeObserver,
                          public MediaBrowser::PortraitEditingHost {
public:
    /// What the screen talks to; empty members mean the program's own.
    struct Environment {
        std::shared_ptr<photos::PhotoLibrary> library;
        ui::UrlOpener* urlOpener = nullptr;
        ui::StoreReview* storeReview = nullptr;
        /// True while the program has a foreground-active window.
        std::function<bool()> hasActiveWindow;
        /// The companion app's store page, opened by the hand-off when the
        /// companion cannot be opened (the bundle's "CompanionStorePageURL").
        std::function<std::string()> companionPage;
        /// Runs on the serial queue right after the fetch has read the library,
        /// before its result is handed to the main queue (tests land a change there).
        std::function<void()> afterFetch;
    };

    static constexpr const char* reuseIdentifier = "PreviewCell";
    static constexpr const char* serialQueueLabel = "media-browser-serial-queue";
    static constexpr const char* launchCountKey = "appLaunchCount";
    static constexpr const char* lastVersionKey = "lastVersionPromptedForReview";
    static constexpr const char* companionScheme = "quorbelite://";
    static constexpr const char* companionAssetPrefix = "quorbelite://mode.asset.";
    static constexpr int launchesBeforePrompt = 20;
    static constexpr double promptDelay = 2.0;
    static constexpr double infoViewHeight = 180;
    static constexpr double infoViewHiddenOffset = -300;
    /// The notice's least height; a text of more lines makes it taller.
    static constexpr double noticeHeight = 44;
    /// Above and below the notice's text.
    static constexpr double noticeMargin = 6;
    static constexpr double panelDuration = 0.3;
    static constexpr double portraitDisabledAlpha = 0.2;
    /// Set on the hand-off button once its dimmed icon is in place.
    static constexpr const char* dimmedIconProperty = "vantorelleDimmedIcon";
    static constexpr int panelShown = 1;
    static constexpr int panelHidden = 2;

    enum Tag { shareTag = 1, favoriteTag = 2, infoTag = 3, portraitTag = 4, deleteTag = 5 };

    PreviewController();
    explicit PreviewController(Environment environment);
    ~PreviewController() override;

    // Parts, read by tests and by the portrait editor -----------------------
    ui::CollectionView* collectionView() const { return collectionView_; }
    ui::TabBar* tabBar() const { return tabBar_; }
    PreviewControllerInfoView* infoView() const { return infoView_; }
    /// The notice over the photos that says why they cannot be changed (a
    /// library on a read-only disk), whole, as many lines as it takes: at the
    /// opening and at each change refused, each time for as long as it takes
    /// to read; hidden otherwise.
    ui::Label* noticeLabel() const { return noticeLabel_; }
    /// The depth panel (the portrait editor's, made by makeDepthControlsView).
    ui::View* depthControlsView() const { return depthControlsView_; }
    /// The portrait editing behind the depth panel; null when the panel is
    /// not the portrait editor's.
    MediaBrowser::PortraitEditing* portraitEditing() const { return portraitEditing_.get(); }
    ShareManager& shareManager() { return shareManager_; }
    const photos::FetchResult<photos::Asset>& assets() const { return assets_; }
    const dispatch::QueuePtr& serialQueue() const { return serialQueue_; }
    PageImageCache& imageCache() { return *imageCache_; }
    double tabBarHeight() const { return tabBarHeight_; }
    int tabBarHeightReplacements() const { return tabBarHeightReplacements_; }

    /// The item under the centre of the pager, if any.
    std::optional<int> currentItem() const;
    /// The asset item `item` shows (newest first), or null.
    photos::AssetPtr assetForItem(int item) const;
    /// The file of the asset's first resource of the type, if any.
    static std::optional<std::filesystem::path> resourceFileURL(const photos::Asset& asset,
                                                                photos::AssetResourceType type);

    virtual void updateTitle(int index);
    virtual QSizeF pageSize() const;
    virtual void updateTabBarHeight();
    virtual void updateFavoriteButton(const photos::Asset& asset);
    virtual void updateInfoButton();
    /// The bar's actions answer only while there is a page; without one
    /// (no photos, no access) they are dimmed and take no taps.
    void updateActionAvailability();
    /// The navigation bar's hand-off button while the review is on top.
    QToolButton* handOffButton() const;
    /// The hand-off button dimmed and deaf while there is no photo.
    void updateHandOffAvailability();
    /// The portrait item and the depth panel follow what the photo's file
    /// carries, checked at once on the main queue.
    virtual void updateDepthAvailability(photos::AssetPtr asset);
    static bool hasDepthData(const photos::Asset& asset);
    static bool hasPortraitMatte(const photos::Asset& asset);
    virtual void requestReviewIfNeeded();

    virtual void shareCurrentAsset();
    virtual void toggleFavorite();
    virtual void toggleInfo();
    virtual void togglePortrait();
    virtual void deleteCurrentAsset();
    virtual void openInQuorbelite();
    /// True, with the reason shown, when the library cannot take the change
    /// the user asked for (its disk is read-only).
    bool refuseChangeIfReadOnly();
    /// Slides the depth panel to the state its tag says.
    void showDepthControls() override;

    using MetadataCompletion = std::function<void(photos::AssetPtr, foundation::Dictionary)>;
    /// Builds the capture-data dictionary on the serial queue and completes there.
    virtual void loadMetadata(photos::AssetPtr asset, MetadataCompletion completion);
    /// The image properties of the file merged with its container properties.
    static foundation::Dictionary mergeProperties(foundation::Dictionary image,
                                                  const foundation::Dictionary& container);

    // Data source and delegates ---------------------------------------------
    int numberOfItems(ui::CollectionView& view) override;
    ui::CollectionViewCell* cellForItem(ui::CollectionView& view, int item) override;
    QSizeF sizeForItem(ui::CollectionView& view, int item) override;
    void didEndDragging(ui::CollectionView& view, bool willDecelerate) override;
    void didEndDecelerating(ui::CollectionView& view) override;
    void didSelectItem(ui::TabBar& bar, const ui::TabBarItem& item) override;
    void photoLibraryDidChange(std::shared_ptr<const photos::PhotoLibraryChange> change) override;
    std::optional<MediaBrowser::PortraitPage> currentPortraitPage() override;
    void displayPortraitPreview(int item, const QImage& image) override;
    void reloadPortraitPage(int item) override;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewWillTransitionToSize(QSizeF size, ui::TransitionCoordinator& coordinator) override;

    virtual void setupViews();
    virtual void setupNavigationBar();
    virtual void setupTabBar();
    virtual void setupCollectionView();
    virtual void setupInfoView();
    virtual void setupDepthControlsView();
    /// The depth panel; the portrait editing runs behind it only when it is a
    /// PreviewControllerPortraitView.
    virtual ui::View* makeDepthControlsView();
    /// The depth panel learns what the photo offers.
    virtual void setDepthAvailability(bool hasDepth, bool hasMatte);
    virtual void loadAssets();
    virtual void applyLibraryChanges(const photos::FetchResultChangeDetails& details, int countBefore);
    /// Takes the result after the change and moves the pages to it.
    void applyChangeDetails(const photos::FetchResultChangeDetails& details);
    virtual void updateCurrentPage();
    virtual void refreshCurrentPage();
    /// Closes the depth panel (every action on the photo does first); the
    /// page keeps what it shows, a portrait preview included.
    void closeDepthControls();
    /// Lays the four parts out from the panels' tags.
    void layoutParts();
    /// The screen's safe area inside the root view.
    ui::EdgeInsets safeInsets() const;

private:
    /// A zoom of the page under the portrait preview: the preview follows it.
    void portraitPageZoomed(PreviewControllerImageView& view);
    void placeAssets(photos::FetchResult<photos::Asset> assets);
    void handleChange(const std::shared_ptr<const photos::PhotoLibraryChange>& change);
    void loadInfo(photos::AssetPtr asset);
    void showPage(ui::CollectionViewCell* cell, int item);
    void prefetchAround(int item);
    std::shared_ptr<PreviewController> self();
    std::weak_ptr<PreviewController> weakSelf();

    Environment env_;
    std::shared_ptr<photos::PhotoLibrary> library_;
    ui::Label* noticeLabel_ = nullptr;
    dispatch::TimerPtr noticeTimer_;
    ShareManager shareManager_;
    double tabBarHeight_ = 49.0;
    ui::TabBar* tabBar_ = nullptr;
    ui::CollectionView* collectionView_ = nullptr;
    PreviewControllerInfoView* infoView_ = nullptr;
    ui::View* depthControlsView_ = nullptr;
    std::unique_ptr<MediaBrowser::PortraitEditing> portraitEditing_;
    photos::FetchResult<photos::Asset> assets_;
    bool assetsPlaced_ = false;
    std::shared_ptr<const photos::PhotoLibraryChange> pendingChange_;
    dispatch::QueuePtr serialQueue_;
    dispatch::QueuePtr mainQueue_;
    std::unique_ptr<PageImageCache> imageCache_;
    bool observing_ = false;
    bool promptPending_ = false;
    int tabBarHeightReplacements_ = 0;
    double screenScale_ = 1;
};
