#pragma once
// The portrait editing of the photo review, as the review's controller owns
// it: the depth panel's delegate, which loads an earlier edit's settings,
// renders previews of the effect into the current page, and saves or reverts
// the edit through the photo library's content editing.
//
// Main queue only, except where said. The effect lives on the review's serial
// queue with the asset it was made for; previews are rendered there, in
// request order, and a preview that finishes after the panel closed or the
// page changed is dropped. Aperture drags and zooms coalesce: while a render
// runs only the newest request waits. A zoomed page's preview is rendered at
// the zoomed scale (up to the full size), so the blur is judged as it is
// saved, not enlarged from the screen-size preview. The portrait item's close, and the end of an
// apply or reset, reload the page from the library and drop the effect; the
// other closes (share, favourite, delete, a swipe coming to rest, a refused
// content-editing input) only hide the panel: the page keeps its preview and
// the effect stays, so an apply still under way saves what it was asked to.

#include "MediaBrowser/PortraitAdjustment.h"
#include "MediaBrowser/PortraitEffect.h"
#include "MediaBrowser/PreviewControllerPortraitView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PhotoLibrary.h"

#include <QImage>
#include <QPointer>
#include <QSize>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace MediaBrowser {

/// The review's page under the centre of its visible area.
struct PortraitPage {
    int item = -1;
    photos::AssetPtr asset;
};

/// What the review gives the portrait editing. Called on the main queue.
class PortraitEditingHost {
public:
    virtual ~PortraitEditingHost() = default;
    /// The current page; nothing when no item lies under the centre.
    virtual std::optional<PortraitPage> currentPortraitPage() = 0;
    /// Shows the image in the page's cell; a null image shows an empty page.
    virtual void displayPortraitPreview(int item, const QImage& image) = 0;
    /// Reloads the page's item so that it shows the library's current version.
    virtual void reloadPortraitPage(int item) = 0;
    /// Moves the panel to where its tag says (PreviewControllerPortraitView::frameFor,
    /// animated over showDuration) and sets the tab bar's portrait icon
    /// (portraitIconName).
    virtual void showDepthControls() = 0;
};

class PortraitEditing : public PreviewControllerPortraitViewDelegate {
public:
    /// Makes an effect (on the serial queue); tests hand in their own.
    using EffectFactory =
        std::function<std::shared_ptr<PortraitEffect>(const std::filesystem::path&, bool useMatte)>;

    struct Options {
        /// The adjustment format identifier (the app's bundle identifier).
        std::string formatIdentifier;
        /// The page's size in pixels: previews are rendered to fit it.
        QSize previewSize{1170, 1170};
        /// The review's serial queue ("media-browser-serial-queue").
        dispatch::QueuePtr serialQueue;
        std::shared_ptr<photos::PhotoLibrary> library;
        EffectFactory makeEffect;
    };

    /// Becomes the panel's delegate. Panel and host must outlive it.
    PortraitEditing(PreviewControllerPortraitView* panel, PortraitEditingHost* host, Options options);
    ~PortraitEditing() override;
    PortraitEditing(const PortraitEditing&) = delete;
    PortraitEditing& operator=(const PortraitEditing&) = delete;

    /// The tab bar's portrait item: shows the panel (loading the settings and
    /// rendering the first preview) or closes it.
    void togglePortrait();
    /// Hides the panel when it is shown (share, favourite, delete, the end of
    /// a swipe), without reloading the page or dropping the effect.
    void closePanel();
    bool isPanelShown() const { return panel_ && panel_->tag() == PreviewControllerPortraitView::shownTag; }

    /// Reads the current photo's edit, or the defaults, into the panel.
    void loadAdjustment();
    bool canHandleAdjustmentData(const photos::AdjustmentData& data) const {
        return PortraitAdjustment::canHandleAdjustmentData(data, options_.formatIdentifier);
    }

    /// The page's zoom changed: `pixelScale` is the screen pixels per photo
    /// pixel, 0 at the fitted zoom. The preview follows at that scale.
    void zoomChanged(double pixelScale);
    /// The scale previews are rendered at now (0: the screen-size preview).
    double previewScale() const { return previewScale_; }
    /// `pixelScale` rounded up to the steps previews are rendered at (half
    /// stops of two, at most 1; 0 stays 0).
    static double renderScaleFor(double pixelScale);

    // The panel's delegate.
    void apertureChanged() override;
    void renderPortraitEffect(bool useMatte) override;
    void resetAdjustment() override;
    void applyAdjustment() override;

    /// Writes a rendering of `original` as a JPEG: the original's Exif, TIFF
    /// and GPS with orientation 1, the rendering's size and colour space
    /// (device RGB when it has none), no auxiliary images. Any thread.
    static bool writeRenderedJpeg(const cv::Mat& rendered, const std::optional<image::ColorSpace>& colorSpace,
                                  const std::filesystem::path& original,
                                  const std::filesystem::path& destination, std::string* error = nullptr);

private:
    struct EffectSlot; // the serial queue's
    void startRender(const PortraitPage& page, std::optional<std::filesystem::path> newEffect, bool useMatte);
    void renderFinished(const PortraitPage& page, int generation, const QImage& image);
    void finish(int item);
    /// A change's completion: says on stderr (after `failure`) why a change
    /// the library did not record failed, then finishes on the main queue.
    photos::PhotoLibrary::ChangeCompletion finishAfterChange(std::weak_ptr<int> alive, int item,
                                                             const char* failure);
    /// The panel hidden; late previews of this opening are dropped.
    void hidePanel();
    /// The portrait item's close: hidden, the page reloaded, the effect dropped.
    void hide();
    void dropEffect();

    QPointer<PreviewControllerPortraitView> panel_;
    PortraitEditingHost* host_;
    Options options_;
    std::shared_ptr<EffectSlot> slot_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int generation_ = 0;
    int rendersInFlight_ = 0;
    bool renderWaiting_ = false;
    double previewScale_ = 0;
};

} // namespace MediaBrowser
