// The actions on the current photo: share, favourite, delete, hand-off and
// the capture-data panel.

#include "MediaBrowser/PreviewController.h"

#include "controls/MessageBox.h"
#include "MediaBrowser/PreviewControllerInfoView.h"
#include "platform/foundation/Bundle.h"
#include "platform/image/ImageSource.h"
#include "platform/ui/Animation.h"
#include "platform/ui/UrlOpener.h"

#include <chrono>
#include <system_error>

using photos::AssetResourceType;

// Share -----------------------------------------------------------------------------

void PreviewController::shareCurrentAsset() {
    closeDepthControls();
    const auto item = currentItem();
    if (!item) return;
    // The photo as it was tapped, whatever the library does meanwhile.
    photos::AssetPtr asset = assetForItem(*item);
    // The work goes from here to serialQueue_ for the file copy and back to mainQueue_ for the
    // share. The copy is removed on both ways out: when there is no button to anchor to, and in
    // the callback handed to share().
    if (!asset) return;
    const photos::AssetResource* photo = asset->resource(AssetResourceType::photo);
    // The photo resource is required even when a fullSizePhoto exists, because copyName() builds
    // the name from both paths.
    if (!photo) return;
    const photos::AssetResource* shared = asset->resource(AssetResourceType::fullSizePhoto);
    if (!shared) shared = photo;
    const std::string name = ShareManager::copyName(photo->filePath(), shared->filePath());
    if (!ShareManager::isPlainName(name)) return;
    const auto folder = ShareManager::sharedFolder();
    if (!folder) return;
    std::weak_ptr<PreviewController> weak = weakSelf();
    // The source path is captured by value, so the copying needs neither the asset nor the
    // controller to outlive this call.
    serialQueue_->async([weak, source = shared->filePath(), folder = *folder, name, main = mainQueue_] {
        auto copy = ShareManager::makeCopy(source, folder, name);
        if (!copy) return;
        main->async([weak, copy = *copy] {
            auto self = weak.lock();
            ui::TabBarButton* anchor =
                self && self->tabBar_ ? self->tabBar_->buttonWithTag(shareTag) : nullptr;
            // The anchor is null when the controller is gone, the tab bar is missing or it has no
            // button with shareTag. Nothing is shared then, so no callback would remove the copy
            // later.
            if (!anchor) {
                ShareManager::removeSharedCopy(copy);
                return;
            }
            // The callback holds just the path of the copy, so the clean-up works without the
            // controller.
            self->shareManager_.share({QUrl::fromLocalFile(QString::fromStdString(copy.string()))}, anchor,
                                      self.get(),
                                      [copy](auto&&...) { ShareManager::removeSharedCopy(copy); });
        });
    });
}

// Favourite and delete -------------------------------------------------------------------

bool PreviewController::refuseChangeIfReadOnly() {
    if (!library_ || !library_->isReadOnly() || !noticeLabel_) return false;
    const std::string text = foundation::localized("LibraryReadOnly_STR");
    // A lookup that gives nothing or the key itself counts as a missing translation, and the
    // English text stands in.
    noticeLabel_->setText(text.empty() || text == "LibraryReadOnly_STR"
                              ? std::string("The photo library is on a read-only disk: its photos can be "
                                            "viewed but not changed or deleted.")
                              : text);
    noticeLabel_->setHidden(false);
    layoutParts();
    // Said again at each refusal, so that the tap shows why nothing happened.
    if (noticeTimer_) noticeTimer_->invalidate();
    // The earlier timer is stopped first because it would hide the repeated notice too soon. With
    // a reading time of 5 seconds and refusals at 0 and 3, the notice stays until 8 instead of
    // vanishing at 5.
    noticeTimer_ =
        dispatch::Timer::scheduled(dispatch::seconds(MessageBox::readingTime(noticeLabel_->text())), false,
                                   [weak = weakSelf()](dispatch::Timer&) {
                                       if (const auto self = weak.lock())
                                           if (self->noticeLabel_) self->noticeLabel_->setHidden(true);
                                   });
    return true;
}

void PreviewController::toggleFavorite() {
    closeDepthControls();
    // The read-only check comes before the request for authorization, so access is not asked for
    // when the library cannot be changed.
    if (refuseChangeIfReadOnly()) return;
    const auto item = currentItem();
    if (!item || !library_) return;
    photos::AssetPtr asset = assetForItem(*item);
    if (!asset) return;
    std::weak_ptr<PreviewController> weak = weakSelf();
    auto library = library_;
    auto main = mainQueue_;
    // The callback holds what the change needs, library and asset, so the change goes ahead even
    // if the preview closes before the answer. Just the button update depends on the weak
    // controller.
    library->requestAuthorization([weak, library, asset, main](photos::AuthorizationStatus status) {
        if (status != photos::AuthorizationStatus::authorized) return;
        const bool favorite = !asset->isFavorite();
        // Waiting for the change lets the fetch below read the new state. The captured asset is
        // still the object from the tap, so the button is updated from the refetched one.
        auto error = library->performChangesAndWait([asset, favorite](photos::ChangeRequests& requests) {
            requests.changeRequestForAsset(*asset).setFavorite(favorite);
        });
        if (error) return;
        auto refetched =
            library->fetchAssets(std::vector<std::string>{asset->localIdentifier()}).firstObject();
        if (!refetched) return;
        main->async([weak, refetched] {
            if (auto self = weak.lock()) self->updateFavoriteButton(*refetched);
        });
    });
}

void PreviewController::deleteCurrentAsset() {
    closeDepthControls();
    if (refuseChangeIfReadOnly()) return;
    const auto item = currentItem();
    if (!item || !library_) return;
    // The tapped photo, even when the library moves the pages before the answer.
    photos::AssetPtr asset = assetForItem(*item);
    if (!asset) return;
    auto library = library_;
    auto main = mainQueue_;
    // The controller is not captured at all, so the deletion does not depend on the preview still
    // being open when the answer comes.
    library->requestAuthorization([library, asset, main](photos::AuthorizationStatus status) {
        if (status != photos::AuthorizationStatus::authorized) return;
        main->async([library, asset] {
            library->performChanges(
                [asset](photos::ChangeRequests& requests) { requests.deleteAsset(*asset); });
        });
    });
}

// Hand-off ------------------------------------------------------------------------------

void PreviewController::openInQuorbelite() {
    ui::UrlOpener& opener = env_.urlOpener ? *env_.urlOpener : ui::UrlOpener::shared();
    // The companion is there when something opens its scheme: the photo goes
    // to it by its local identifier.
    if (opener.canOpen(QUrl(QString::fromLatin1(companionScheme)))) {
        // Once something answers to the companion's scheme, this branch is final: with no current
        // photo, or an address that cannot be opened, the page below is not tried.
        const auto item = currentItem();
        photos::AssetPtr asset = item ? assetForItem(*item) : nullptr;
        if (!asset) return;
        // Opened as written: a parsed URL would lower-case the identifier,
        // which sits in its host.
        const QString address =
            QString::fromLatin1(companionAssetPrefix) + QString::fromStdString(asset->localIdentifier());
        const QUrl url(address, QUrl::StrictMode);
        if (url.isValid() && opener.canOpen(url)) opener.open(address);
        return;
    }
    const QUrl page(QString::fromStdString(env_.companionPage ? env_.companionPage() : std::string()),
                    QUrl::StrictMode);
    if (page.isValid() && !page.isRelative() && opener.canOpen(page)) opener.open(page);
}

// Capture-data panel -----------------------------------------------------------------------

foundation::Dictionary PreviewController::mergeProperties(foundation::Dictionary image,
                                                          const foundation::Dictionary& container) {
    // Keys found only in the container are added, and dictionaries present on both sides are
    // joined one level deep. An image of {Exif: {A: 1}} and a container of {Exif: {A: 2, B: 3}, C:
    // 4} give {Exif: {A: 1, B: 3}, C: 4}.
    for (const auto& [key, value] : container) {
        auto it = image.find(key);
        if (it == image.end()) {
            image.emplace(key, value);
            continue;
        }
        foundation::Dictionary* mine = it->second.ifDictionary();
        const foundation::Dictionary* theirs = value.ifDictionary();
        if (!mine || !theirs) continue;
        // The image's own entries win.
        foundation::Dictionary merged = *theirs;
        // The pointer mine leads into it->second, so the joined dictionary is finished before that
        // value is replaced.
        for (const auto& [k, v] : *mine)
            merged[k] = v;
        it->second = foundation::Value(std::move(merged));
    }
    return image;
}

void PreviewController::loadMetadata(photos::AssetPtr asset, MetadataCompletion completion) {
    // The completion runs on serialQueue_, not on the main queue, and it is called even for a null
    // asset or an unreadable file, then with empty metadata. A completion that touches views must
    // hop to the main queue itself, as the one in loadInfo() does.
    serialQueue_->async([asset, completion = std::move(completion)] {
        foundation::Dictionary metadata;
        const photos::AssetResource* resource =
            asset ? asset->resource(AssetResourceType::fullSizePhoto) : nullptr;
        if (!resource && asset) resource = asset->resource(AssetResourceType::photo);
        auto source = resource ? image::ImageSource::createWithFile(resource->filePath().string()) : nullptr;
        auto properties = source ? source->propertiesAtIndex(0) : std::nullopt;
        if (properties) {
            metadata = mergeProperties(std::move(*properties), source->properties());
            std::error_code error;
            // The error_code overload does not throw when the size cannot be read; no size is
            // stored then, and the other properties are still delivered.
            const auto size = std::filesystem::file_size(resource->filePath(), error);
            if (!error)
                metadata[PreviewControllerInfoView::fileSizeKey] =
                    foundation::Value(static_cast<long long>(size));
            metadata[PreviewControllerInfoView::fileTypeKey] =
                foundation::Value(resource->uniformTypeIdentifier());
        }
        completion(asset, std::move(metadata));
    });
}

void PreviewController::loadInfo(photos::AssetPtr asset) {
    std::weak_ptr<PreviewController> weak = weakSelf();
    auto main = mainQueue_;
    loadMetadata(std::move(asset), [weak, main](photos::AssetPtr asset, foundation::Dictionary metadata) {
        const photos::Date created = asset ? asset->creationDate() : photos::Date{};
        // A default-constructed Date counts as no date. lastModifiedKey carries the creation date
        // here, which the panel turns into its date and time; erasing the key makes both show a
        // dash, even if the file's own properties held it.
        if (asset && created != photos::Date{}) {
            const double seconds = std::chrono::duration<double>(created.time_since_epoch()).count();
            metadata[PreviewControllerInfoView::lastModifiedKey] =
                foundation::Value(foundation::Date::fromUnixTime(seconds));
        } else {
            metadata.erase(PreviewControllerInfoView::lastModifiedKey);
        }
        main->async([weak, metadata = std::move(metadata)] {
            if (auto self = weak.lock()) self->infoView_->apply(metadata);
        });
    });
}

void PreviewController::toggleInfo() {
    if (infoView_->tag() == panelHidden) {
        // Without a page the panel stays where it is.
        const auto item = currentItem();
        if (!item) return;
        photos::AssetPtr asset = assetForItem(*item);
        if (!asset) return;
        // The tag is the panel's open or closed state. The panel starts to open at once, and the
        // metadata follows when serialQueue_ has read the file.
        infoView_->setTag(panelShown);
        loadInfo(asset);
    } else {
        infoView_->setTag(panelHidden);
    }
    updateInfoButton();
    ui::animate(panelDuration, [this] { layoutParts(); });
}
