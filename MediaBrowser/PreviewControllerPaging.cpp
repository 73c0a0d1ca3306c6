// The fetch, the pages and the library's changes.

#include "MediaBrowser/PreviewController.h"

#include "MediaBrowser/PreviewControllerCell.h"
#include "MediaBrowser/PreviewControllerInfoView.h"

#include <QPointer>

#include <algorithm>
#include <set>

using photos::AssetResourceType;

// Gives nothing when the asset has no resource of this type, so callers can chain fallbacks the
// way pageFile does.
std::optional<std::filesystem::path> PreviewController::resourceFileURL(const photos::Asset& asset,
                                                                        AssetResourceType type) {
    if (const photos::AssetResource* resource = asset.resource(type)) return resource->filePath();
    return std::nullopt;
}

namespace {

/// The file a page shows: the edit's rendering, else the original.
std::optional<std::filesystem::path> pageFile(const photos::Asset& asset) {
    if (auto file = PreviewController::resourceFileURL(asset, AssetResourceType::fullSizePhoto)) return file;
    return PreviewController::resourceFileURL(asset, AssetResourceType::photo);
}

/// The photo's size for the zoom: its longer side as the library has it, in
/// the shape of the decoded picture (a RAW file's preview may differ in shape
/// from its sensor data).
QSizeF zoomSize(const QImage& image, QSizeF photo) {
    // An undecodable picture gives an empty size, which showPage hands to the image view together
    // with the null image.
    if (image.isNull()) return {};
    const QSizeF decoded(image.size());
    // A side of zero would make the ratio below divide by zero, so a photo without a known size
    // zooms at its decoded size.
    if (photo.isEmpty()) return decoded;
    const double shape = (decoded.width() / decoded.height()) / (photo.width() / photo.height());
    // Shapes within two per cent count as equal, which absorbs the rounding of a small decode:
    // 1024 x 768 for a 4032 x 3024 photo returns 4032 x 3024. A 1600 x 1200 decode of a 6000 x
    // 4000 photo has the ratio 0.89, so it is scaled by 6000 / 1600 = 3.75 to 6000 x 4500.
    if (std::abs(shape - 1) < 0.02) return photo;
    const double scale =
        std::max(photo.width(), photo.height()) / std::max(decoded.width(), decoded.height());
    return decoded * scale;
}

} // namespace

// Turns a page number into an index of the fetch result, which runs the other way: of 5 assets,
// item 0 is index 4 and item 4 is index 0. Items past either end give null, which prefetchAround
// relies on for the neighbours of the first and last page.
photos::AssetPtr PreviewController::assetForItem(int item) const {
    const auto count = static_cast<long long>(assets_.count());
    // Signed arithmetic keeps an empty result at index -1 for item 0; with an unsigned count it
    // would wrap to a huge index.
    const long long index = count - 1 - item;
    if (item < 0 || index < 0) return nullptr;
    return assets_.objectAt(static_cast<std::size_t>(index));
}

// The page under the middle of the visible area, so halfway through a swipe it is whichever page
// covers the centre. Callers must cope with having no page.
std::optional<int> PreviewController::currentItem() const {
    if (!collectionView_) return std::nullopt;
    return collectionView_->indexForItemAt(collectionView_->bounds().center());
}

// Fetch ----------------------------------------------------------------------------

void PreviewController::loadAssets() {
    if (!library_) return;
    std::weak_ptr<PreviewController> weak = weakSelf();
    auto library = library_;
    auto serial = serialQueue_;
    auto main = mainQueue_;
    // The block works on copies of the library and the queues and holds the controller only
    // weakly, so the fetch can run on the serial queue, or after a late permission answer, without
    // touching the controller. The controller is locked again only on the main queue.
    auto fetch = [weak, library, serial, main, afterFetch = env_.afterFetch] {
        serial->async([weak, library, main, afterFetch] {
            auto collections =
                library->fetchAssetCollections(photos::AssetCollectionType::smartAlbum,
                                               photos::AssetCollectionSubtype::smartAlbumUserLibrary);
            auto album = collections.firstObject();
            photos::FetchResult<photos::Asset> result;
            if (album) {
                photos::FetchOptions options;
                options.includeAssetSourceTypes = static_cast<photos::AssetSourceType>(5);
                options.predicate = photos::Predicate::mediaTypeEquals(photos::AssetMediaType::image);
                result = library->fetchAssets(*album, options);
            }
            if (afterFetch) afterFetch();
            // Without an album an empty result is still placed, because placeAssets also sets
            // assetsPlaced_, and until then handleChange only stores changes.
            main->async([weak, result, found = album != nullptr] {
                if (auto self = weak.lock())
                    self->placeAssets(found ? result : photos::FetchResult<photos::Asset>());
            });
        });
    };
    // Asked while nobody has answered yet; without read access the pager stays empty.
    if (library->authorizationStatus() == photos::AuthorizationStatus::notDetermined)
        library->requestAuthorization([fetch](photos::AuthorizationStatus) { fetch(); });
    else
        fetch();
}

// Installs the fetched result and brings the controls into line with it. assets_ must be in place
// before reloadData, since the pager's item count and cells are read from it.
void PreviewController::placeAssets(photos::FetchResult<photos::Asset> assets) {
    assets_ = std::move(assets);
    assetsPlaced_ = true;
    collectionView_->reloadData();
    updateActionAvailability();
    if (!assets_.empty()) {
        // Title number 1, the last object and item 0 all mean the same page, because items run in
        // the reverse order of the result.
        updateTitle(1);
        if (auto newest = assets_.lastObject()) {
            updateFavoriteButton(*newest);
            updateDepthAvailability(newest);
        }
        prefetchAround(0);
    }
    // The stored change is taken out first, and assetsPlaced_ is already true here, so
    // handleChange applies it instead of storing it again.
    if (auto pending = std::exchange(pendingChange_, nullptr)) handleChange(pending);
}

// Pages ------------------------------------------------------------------------------

int PreviewController::numberOfItems(ui::CollectionView&) {
    return static_cast<int>(assets_.count());
}

QSizeF PreviewController::sizeForItem(ui::CollectionView&, int) {
    return pageSize();
}

ui::CollectionViewCell* PreviewController::cellForItem(ui::CollectionView& view, int item) {
    // showPage casts its cell without a check, so the type is tested here; a cell of another type
    // is replaced by a plain empty one.
    auto* cell = dynamic_cast<PreviewControllerCell*>(view.dequeueReusableCell(reuseIdentifier));
    if (!cell) return ui::make<ui::CollectionViewCell>();
    showPage(cell, item);
    return cell;
}

// Fills a cell that may have shown another photo before: it loads a decode just large enough for
// the page, then installs a zoom handler that swaps in sharper or smaller decodes of the same
// file.
void PreviewController::showPage(ui::CollectionViewCell* base, int item) {
    auto* cell = static_cast<PreviewControllerCell*>(base);
    // Reset before any load, as showsFile drops results for as long as this flag is set.
    cell->showsPortraitPreview = false;
    photos::AssetPtr asset = assetForItem(item);
    const auto file = asset ? pageFile(*asset) : std::nullopt;
    if (!asset || !file) {
        // A reused cell must lose its old picture and zoom handler here. The new identifier also
        // makes late results for the earlier photo fail showsFile.
        cell->assetIdentifier = asset ? asset->localIdentifier() : std::string();
        cell->imageView()->onZoom = nullptr;
        cell->imageView()->display(ui::Image());
        return;
    }
    const std::string identifier = asset->localIdentifier();
    cell->assetIdentifier = identifier;
    const QSizeF photo(asset->pixelWidth(), asset->pixelHeight());
    const QSizeF page = pageSize();
    // With no known pixel size the page's longer side in device pixels is used: a 390 x 844 page
    // at scale 3 asks for 2532.
    const int fitted = photo.isEmpty()
                           ? static_cast<int>(std::ceil(std::max(page.width(), page.height()) * screenScale_))
                           : PageImageCache::fittedPixelSize(photo, page, screenScale_);
    QPointer<PreviewControllerCell> target(cell);
    // A late result for a page that now shows another photo, or a preview of
    // the portrait effect, is dropped.
    auto showsFile = [target, identifier] {
        return target && target->assetIdentifier == identifier && !target->showsPortraitPreview;
    };
    imageCache_->load(*file, fitted, [target, showsFile, photo](const QImage& image) {
        if (showsFile()) target->imageView()->display(ui::Image::fromQImage(image), zoomSize(image, photo));
    });
    // Zoomed past the decode: the same page once more, sharper (at most full
    // size); back at the fitted scale the small decode serves again.
    std::weak_ptr<PreviewController> weak = weakSelf();
    // Unlike the first load, a failed decode is ignored here, so the picture already on the page
    // stays.
    auto replace = [target, showsFile](const QImage& image) {
        if (showsFile() && !image.isNull()) target->imageView()->replaceImage(ui::Image::fromQImage(image));
    };
    // The handler is kept by the cell's own image view, so it holds the controller and the cell
    // weakly; a strong reference could keep them alive through each other.
    cell->imageView()->onZoom = [weak, target, showsFile, file = *file, photo, fitted,
                                 replace](PreviewControllerImageView& v) {
        auto self = weak.lock();
        // The portrait preview is rendered anew at the zoomed scale.
        if (self && target && target->showsPortraitPreview) return self->portraitPageZoomed(v);
        if (!self || !showsFile() || photo.isEmpty()) return;
        if (v.zoomScale() <= v.minimumZoomScale()) {
            self->imageCache_->shrink(file, fitted);
            self->imageCache_->load(file, fitted, replace);
            return;
        }
        const double longer = std::max(photo.width(), photo.height());
        // The zoomed content is measured in photo pixels, so this is the longer side in device
        // pixels. For a 4032 pixel side at screen scale 2, zoom 0.3 needs 2420 pixels, while zoom
        // 0.5 needs all 4032 and asks for 0, the full size. Nothing is loaded while the fitted
        // decode is still large enough.
        const int needed = static_cast<int>(std::ceil(longer * v.zoomScale() * self->screenScale_));
        if (needed <= fitted) return;
        self->imageCache_->load(file, needed >= longer ? 0 : needed, replace);
    };
}

// Warms the cache for the pages on both sides and names the files worth keeping. The page itself
// is kept but not loaded, since showPage does that. At item 0 the left neighbour is null, leaving
// items 0 and 1.
void PreviewController::prefetchAround(int item) {
    std::set<std::filesystem::path> keep;
    const QSizeF page = pageSize();
    for (int i : {item, item - 1, item + 1}) {
        photos::AssetPtr asset = assetForItem(i);
        if (!asset || i >= static_cast<int>(assets_.count())) continue;
        auto file = pageFile(*asset);
        if (!file) continue;
        keep.insert(*file);
        const QSizeF photo(asset->pixelWidth(), asset->pixelHeight());
        // The empty callback means the result only goes to the cache. It must be the same fitted
        // size that showPage asks for; a neighbour of unknown size is kept but not loaded ahead.
        if (i != item && !photo.isEmpty())
            imageCache_->load(*file, PageImageCache::fittedPixelSize(photo, page, screenScale_), {});
    }
    imageCache_->keepOnly(keep);
}

// Page changes ------------------------------------------------------------------------

void PreviewController::didEndDecelerating(ui::CollectionView&) {
    updateCurrentPage();
}

void PreviewController::didEndDragging(ui::CollectionView&, bool willDecelerate) {
    // A release right on a page boundary never decelerates: the page is
    // reached now.
    if (!willDecelerate) updateCurrentPage();
}

// Runs when a swipe has come to rest. The title and the open info panel follow at once, the
// buttons and depth controls in a later turn of the main queue.
void PreviewController::updateCurrentPage() {
    const auto item = currentItem();
    if (!item) return;
    updateTitle(*item + 1);
    photos::AssetPtr asset = assetForItem(*item);
    if (!asset) return;
    if (infoView_->tag() == panelShown) loadInfo(asset);
    std::weak_ptr<PreviewController> weak = weakSelf();
    // The asset is captured rather than looked up again, so a library change in between cannot
    // pair this update with another item number.
    mainQueue_->async([weak, asset] {
        auto self = weak.lock();
        if (!self) return;
        self->updateFavoriteButton(*asset);
        self->updateDepthAvailability(asset);
        self->closeDepthControls();
    });
    prefetchAround(*item);
}

// Brings the controls up to date after a library change. Unlike updateCurrentPage it leaves the
// title and the depth controls alone and prefetches nothing.
void PreviewController::refreshCurrentPage() {
    const auto item = currentItem();
    if (!item) return;
    photos::AssetPtr asset = assetForItem(*item);
    if (!asset) return;
    updateDepthAvailability(asset);
    updateFavoriteButton(*asset);
    if (infoView_->tag() == panelShown) loadInfo(asset);
}

// Library changes ------------------------------------------------------------------------

void PreviewController::photoLibraryDidChange(std::shared_ptr<const photos::PhotoLibraryChange> change) {
    // Moves the change to the main queue, where placeAssets runs too, so the two replace assets_
    // one after the other.
    std::weak_ptr<PreviewController> weak = weakSelf();
    mainQueue_->async([weak, change] {
        if (auto self = weak.lock()) self->handleChange(change);
    });
}

void PreviewController::handleChange(const std::shared_ptr<const photos::PhotoLibraryChange>& change) {
    if (!change) return;
    if (!assetsPlaced_) {
        // The library brings an older result forward through every change it
        // missed, so the latest change is enough.
        pendingChange_ = change;
        return;
    }
    // The details are worked out against the result now on show; when there are none, assets_ and
    // the pager stay as they are.
    if (auto details = change->changeDetails(assets_)) applyChangeDetails(*details);
}

void PreviewController::applyChangeDetails(const photos::FetchResultChangeDetails& details) {
    // Read before assets_ is replaced, because removed indexes belong to the old result and need
    // its count.
    const int countBefore = collectionView_->numberOfItems();
    assets_ = details.fetchResultAfterChanges();
    updateActionAvailability();
    applyLibraryChanges(details, countBefore);
}

void PreviewController::applyLibraryChanges(const photos::FetchResultChangeDetails& details,
                                            int countBefore) {
    ui::CollectionView* pager = collectionView_;
    // Moves and changes without index lists are not translated into single page updates; the whole
    // section is reloaded instead.
    if (!details.hasIncrementalChanges() || details.hasMoves()) {
        pager->performBatchUpdates([pager] { pager->reloadSection(); });
        return;
    }
    // Items run newest first: index i of a result of n is item n - 1 - i.
    const int countAfter = static_cast<int>(assets_.count());
    // Removed indexes are turned round with the old count, the other two with the new one. If a
    // result of 5 loses index 1 and gains a newest photo at index 4, page 3 is deleted and page 0
    // inserted.
    std::vector<int> removed, inserted, changed;
    for (std::size_t r : details.removedIndexes())
        removed.push_back(countBefore - 1 - static_cast<int>(r));
    for (std::size_t n : details.insertedIndexes())
        inserted.push_back(countAfter - 1 - static_cast<int>(n));
    for (std::size_t c : details.changedIndexes())
        changed.push_back(countAfter - 1 - static_cast<int>(c));
    std::weak_ptr<PreviewController> weak = weakSelf();
    auto refresh = [weak](bool) {
        if (auto self = weak.lock()) self->refreshCurrentPage();
    };
    // Changed indexes name the result after the change, so they are reloaded
    // once removals and insertions are in place.
    auto reloadChanged = [weak, pager, changed, refresh](bool finished) {
        auto self = weak.lock();
        if (!self) return;
        if (changed.empty()) {
            refresh(finished);
            return;
        }
        pager->performBatchUpdates([pager, changed] { pager->reloadItems(changed); }, refresh);
    };
    // With no pages to add or remove there is no first batch to wait for, so the changed pages are
    // reloaded directly.
    if (removed.empty() && inserted.empty()) {
        reloadChanged(true);
        return;
    }
    pager->performBatchUpdates(
        [pager, removed, inserted] {
            if (!removed.empty()) pager->deleteItems(removed);
            if (!inserted.empty()) pager->insertItems(inserted);
        },
        reloadChanged);
}
