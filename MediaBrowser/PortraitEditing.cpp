/*
 * Runs the portrait edit across two queues. The panel, the host and the counters are used on the
 * main queue, while the effect slot is read and written in blocks on the serial queue, so making,
 * rendering, saving and dropping an effect keep the order in which they were queued. A preview
 * goes from startRender() to the serial queue and back to renderFinished(), where the generation
 * and the page decide whether it is shown. Apply and reset go through the library's changes and
 * end in finish(). Work that comes back later checks a weak alive_ before it uses this object.
 */
#include "MediaBrowser/PortraitEditing.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace MediaBrowser {

// An effect and the photo it was made from. Queued blocks share ownership of the slot, so it can
// outlive the editor. The identifier keeps one photo's effect from being rendered or saved for
// another.
struct PortraitEditing::EffectSlot {
    std::shared_ptr<PortraitEffect> effect;
    std::string assetIdentifier;
};

namespace {
std::optional<std::filesystem::path> photoPath(const photos::Asset& asset) {
    const photos::AssetResource* photo = asset.resource(photos::AssetResourceType::photo);
    if (!photo) return std::nullopt;
    return photo->filePath();
}
} // namespace

PortraitEditing::PortraitEditing(PreviewControllerPortraitView* panel, PortraitEditingHost* host,
                                 Options options)
    : panel_(panel), host_(host), options_(std::move(options)), slot_(std::make_shared<EffectSlot>()) {
    if (!options_.serialQueue) options_.serialQueue = dispatch::makeSerialQueue("media-browser-serial-queue");
    if (!options_.makeEffect) {
        // Captured by value: the factory is copied into blocks on the serial queue and must not
        // reach back into this object.
        const QSize size = options_.previewSize;
        options_.makeEffect = [size](const std::filesystem::path& url, bool useMatte) {
            return std::make_shared<PortraitEffect>(url, useMatte, size);
        };
    }
    if (panel_) panel_->setDelegate(this);
}

PortraitEditing::~PortraitEditing() {
    // Another delegate may have been set since, and that one must stay. The QPointer is null if
    // the panel was destroyed first.
    if (panel_ && panel_->delegate() == this) panel_->setDelegate(nullptr);
}

void PortraitEditing::togglePortrait() {
    if (!panel_) return;
    const bool show = panel_->tag() != PreviewControllerPortraitView::shownTag;
    // The first preview shows the page fitted.
    if (show) previewScale_ = 0;
    // The tag changes before the host is called, because the host places the panel by its tag.
    panel_->setTag(show ? PreviewControllerPortraitView::shownTag : PreviewControllerPortraitView::hiddenTag);
    host_->showDepthControls();
    if (show) {
        // The settings come first: the render takes the mask choice and the aperture from the
        // panel.
        loadAdjustment();
        renderPortraitEffect(panel_->useMatte());
    } else {
        hide();
    }
}

void PortraitEditing::closePanel() {
    if (isPanelShown()) hidePanel();
}

void PortraitEditing::hidePanel() {
    // Late previews of this opening must not land on the page.
    ++generation_;
    if (panel_ && panel_->tag() != PreviewControllerPortraitView::hiddenTag) {
        panel_->setTag(PreviewControllerPortraitView::hiddenTag);
        host_->showDepthControls();
    }
}

// Hiding comes before the reload, so a preview still under way already has an old generation and
// cannot cover the reloaded page.
void PortraitEditing::hide() {
    hidePanel();
    if (auto page = host_->currentPortraitPage()) host_->reloadPortraitPage(page->item);
    dropEffect();
}

void PortraitEditing::dropEffect() {
    // Queued behind the renders asked for earlier, which therefore still find their effect. The
    // block holds the slot, not this object.
    options_.serialQueue->async([slot = slot_] { *slot = EffectSlot{}; });
}

void PortraitEditing::loadAdjustment() {
    if (!panel_) return;
    auto page = host_->currentPortraitPage();
    if (!page || !page->asset) return;
    const PortraitSettings settings =
        PortraitAdjustment::load(*page->asset, panel_->hasDepth(), options_.formatIdentifier);
    panel_->setAperture(settings.aperture);
    panel_->setUseMatte(settings.useMatte);
    panel_->updateTints();
}

// Does not wait for a running render as apertureChanged() does. A new mask needs a new effect, so
// the photo's path goes along and the serial queue places the work after what is already running.
void PortraitEditing::renderPortraitEffect(bool useMatte) {
    auto page = host_->currentPortraitPage();
    if (!page || !page->asset) return;
    auto path = photoPath(*page->asset);
    if (!path) return;
    startRender(*page, path, useMatte);
}

// Rounds up to a power of the square root of two. For 0.3, twice the logarithm is about -3.47, the
// ceiling is -3, and two to the -1.5 gives about 0.354. Subtracting 1e-9 keeps a value already on
// a step, such as 0.5, from being lifted to the next one by rounding error. An input of 1.5 would
// step to 2 and is capped at 1.
double PortraitEditing::renderScaleFor(double pixelScale) {
    // Written as a negation so that NaN gives 0 as well.
    if (!(pixelScale > 0)) return 0;
    // Half stops of two: a pinch renders a few times, not at every step.
    const double stepped = std::exp2(std::ceil(2 * std::log2(pixelScale) - 1e-9) / 2);
    return std::min(1.0, stepped);
}

void PortraitEditing::zoomChanged(double pixelScale) {
    const double scale = renderScaleFor(pixelScale);
    // Zooms within one step need no new render: 0.36 and 0.49 both come out as 0.5.
    if (scale == previewScale_) return;
    previewScale_ = scale;
    if (isPanelShown()) apertureChanged();
}

void PortraitEditing::apertureChanged() {
    auto page = host_->currentPortraitPage();
    if (!page || !page->asset) return;
    // Only the newest request waits; it reads the aperture when it starts.
    if (rendersInFlight_ > 0) {
        // A flag is enough: ten drag steps during one render lead to a single further render,
        // started by renderFinished() with the aperture of that moment.
        renderWaiting_ = true;
        return;
    }
    // Without a path the effect already in the slot is used again, and the mask argument has no
    // influence.
    startRender(*page, std::nullopt, false);
}

void PortraitEditing::startRender(const PortraitPage& page, std::optional<std::filesystem::path> newEffect,
                                  bool useMatte) {
    if (!panel_) return;
    // Aperture, scale and generation are copied here on the main queue, since the serial block
    // must not read the panel or the members. That block only passes the object pointer on to the
    // main-queue block, which checks alive_ before using it.
    const double aperture = panel_->aperture();
    const double scale = previewScale_;
    const int generation = generation_;
    ++rendersInFlight_;
    std::weak_ptr<int> alive = alive_;
    options_.serialQueue->async([this, alive, slot = slot_, make = options_.makeEffect, page, newEffect,
                                 useMatte, aperture, scale, generation] {
        if (newEffect) *slot = EffectSlot{make(*newEffect, useMatte), page.asset->localIdentifier()};
        QImage image;
        // An empty slot, or one made for another photo, leaves the image null. The result is
        // posted all the same, because renderFinished() has to count the render down.
        if (slot->effect && slot->assetIdentifier == page.asset->localIdentifier())
            image = slot->effect->apply(aperture, scale);
        dispatch::mainQueue()->async([this, alive, page, generation, image] {
            if (alive.lock()) renderFinished(page, generation, image);
        });
    });
}

void PortraitEditing::renderFinished(const PortraitPage& page, int generation, const QImage& image) {
    // Counted down for dropped previews too; otherwise every later aperture change would be left
    // waiting.
    --rendersInFlight_;
    auto current = host_->currentPortraitPage();
    const bool samePage = current && current->item == page.item && current->asset &&
                          current->asset->localIdentifier() == page.asset->localIdentifier();
    if (generation == generation_ && samePage && isPanelShown())
        host_->displayPortraitPreview(page.item, image);
    // Renders finish in request order, so the one that brings the count to 0 is the newest, and
    // its page and generation decide whether the waiting request still applies. If not, the
    // request is discarded with the flag.
    if (rendersInFlight_ == 0 && renderWaiting_) {
        renderWaiting_ = false;
        if (samePage && generation == generation_) startRender(page, std::nullopt, false);
    }
}

// Takes the item the change was made for, which need not be the current page any more. It also
// runs after a failed change, so the page then returns to the library's version.
void PortraitEditing::finish(int item) {
    hidePanel();
    host_->reloadPortraitPage(item);
    dropEffect();
}

// Works in three stages: the library supplies an editing input, the serial queue supplies the
// effect, and the change block renders at full size, writes the JPEG and attaches the adjustment
// data. Asset, item, aperture and mask are carried along from the tap, so later drags or swipes do
// not alter what is saved.
void PortraitEditing::applyAdjustment() {
    auto page = host_->currentPortraitPage();
    if (!page || !page->asset || !panel_ || !options_.library) return;
    // The settings as they are at the tap.
    const double aperture = panel_->aperture();
    const bool useMatte = panel_->useMatte();
    const photos::AssetPtr asset = page->asset;
    const int item = page->item;
    std::weak_ptr<int> alive = alive_;
    photos::ContentEditingInputRequestOptions requestOptions;
    const std::string identifier = options_.formatIdentifier;
    requestOptions.canHandleAdjustmentData = [identifier](const photos::AdjustmentData& data) {
        return PortraitAdjustment::canHandleAdjustmentData(data, identifier);
    };
    options_.library->requestContentEditingInput(
        *asset, requestOptions,
        [this, alive, asset, item, aperture,
         useMatte](std::shared_ptr<const photos::ContentEditingInput> input,
                   const std::optional<photos::PhotosError>&) {
            // Has to come first, as the lines below use members.
            if (!alive.lock()) return;
            if (!input) {
                // Refused: the page keeps its preview and the effect stays.
                closePanel();
                return;
            }
            if (options_.library->authorizationStatus() != photos::AuthorizationStatus::authorized) return;
            auto output = std::make_shared<photos::ContentEditingOutput>(*input);
            auto original = photoPath(*asset);
            // The effect is taken through its own queue, and only when it was made for this photo.
            options_.serialQueue->async([this, alive, slot = slot_, library = options_.library, asset, item,
                                         aperture, useMatte, output, original,
                                         identifier = options_.formatIdentifier] {
                // This reference keeps the effect alive through the save, even if dropEffect()
                // empties the slot meanwhile.
                std::shared_ptr<PortraitEffect> effect;
                if (slot->assetIdentifier == asset->localIdentifier()) effect = slot->effect;
                library->performChanges(
                    [=](photos::ChangeRequests& changes) {
                        std::string error;
                        auto data =
                            PortraitAdjustment::adjustmentData(aperture, useMatte, identifier, &error);
                        // Leaving early makes no change request, so the asset stays untouched. The
                        // output is attached only once the adjustment data exists and the JPEG has
                        // been written.
                        if (!data || !effect || !effect->hasImage() || !original) return;
                        const cv::Mat rendered = effect->fullSizeRender(aperture);
                        if (!writeRenderedJpeg(rendered, effect->colorSpace(), *original,
                                               output->renderedContentPath(), &error)) {
                            std::fprintf(stderr, "Cannot write image: %s\n", error.c_str());
                            return;
                        }
                        output->setAdjustmentData(std::move(*data));
                        changes.changeRequestForAsset(*asset).setContentEditingOutput(*output);
                    },
                    finishAfterChange(alive, item, "Cannot save the edit"));
            });
        });
}

void PortraitEditing::resetAdjustment() {
    auto page = host_->currentPortraitPage();
    if (!page || !page->asset || !options_.library) return;
    if (options_.library->authorizationStatus() != photos::AuthorizationStatus::authorized) return;
    const photos::AssetPtr asset = page->asset;
    const int item = page->item;
    std::weak_ptr<int> alive = alive_;
    options_.library->performChanges(
        [asset](photos::ChangeRequests& changes) {
            changes.changeRequestForAsset(*asset).revertAssetContentToOriginal();
        },
        finishAfterChange(alive, item, "Cannot go back to the original"));
}

// The log line needs nothing from this object, so it is written even when the editor is gone; only
// finish() depends on alive_. The failure text is kept as a bare pointer and must outlive the
// change, as a string literal does.
photos::PhotoLibrary::ChangeCompletion PortraitEditing::finishAfterChange(std::weak_ptr<int> alive, int item,
                                                                          const char* failure) {
    return [this, alive = std::move(alive), item, failure](bool success,
                                                           const std::optional<photos::PhotosError>& error) {
        if (!photos::changeIsRecorded(success, error))
            std::fprintf(stderr, "%s: %s\n", failure,
                         error ? error->message.c_str() : "the library refused it");
        dispatch::mainQueue()->async([this, alive, item] {
            if (alive.lock()) finish(item);
        });
    };
}

bool PortraitEditing::writeRenderedJpeg(const cv::Mat& rendered,
                                        const std::optional<image::ColorSpace>& colorSpace,
                                        const std::filesystem::path& original,
                                        const std::filesystem::path& destinationPath, std::string* error) {
    // The pixel view below reads four bytes per pixel, so any other matrix type is turned away.
    if (rendered.empty() || rendered.type() != CV_8UC4) {
        if (error) *error = "nothing rendered";
        return false;
    }
    foundation::Dictionary properties;
    // Metadata is optional: if the original cannot be read, the JPEG is written without it. The
    // error string may then hold a reason although the result is true, so callers must go by the
    // return value.
    if (auto source = image::ImageSource::createWithFile(original.string(), {}, error))
        if (auto originalProperties = source->propertiesAtIndex(0, error))
            for (const char* key :
                 {image::kCGImagePropertyExifDictionary, image::kCGImagePropertyTIFFDictionary,
                  image::kCGImagePropertyGPSDictionary})
                if (auto it = originalProperties->find(key); it != originalProperties->end())
                    properties[key] = it->second;
    // The rendering is upright.
    properties[image::kCGImagePropertyOrientation] = 1;
    // The index operator creates an entry when the original had no TIFF dictionary; the else
    // branch takes that entry out again. An orientation such as 6 left in place would turn the
    // upright pixels once more.
    if (auto* tiff = properties[image::kCGImagePropertyTIFFDictionary].ifDictionary())
        (*tiff)[image::kCGImagePropertyTIFFOrientation] = 1;
    else
        properties.erase(image::kCGImagePropertyTIFFDictionary);

    // The row step is passed because matrix rows may be padded. The fourth byte is not kept as
    // alpha, which JPEG cannot store.
    auto bitmap = image::Bitmap::copying(image::PixelView{rendered.cols, rendered.rows, rendered.step[0],
                                                          rendered.data, image::PixelFormat::bgra8},
                                         image::BitmapLayout::bgrx8,
                                         colorSpace ? *colorSpace : image::ColorSpace::deviceRGB(), error);
    if (!bitmap) return false;
    // Written to a temporary name, flushed and renamed by the destination.
    auto destination =
        image::ImageDestination::createWithFile(destinationPath.string(), image::kUTTypeJPEG, 1, error);
    return destination && destination->addImage(*bitmap, properties, nullptr, error) &&
           destination->finalize(error);
}

} // namespace MediaBrowser
