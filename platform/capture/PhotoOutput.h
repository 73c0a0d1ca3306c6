#pragma once
// Still photos. The lists of what the output offers (codecs, file types, RAW
// formats) are empty until a camera feeds the output, then follow that
// camera and the session preset; the observable ones publish when they change.
//
// A capture calls its delegate on the output's own serial queue, in this
// order: willBeginCapture, willCapturePhoto (the shutter moment),
// didCapturePhoto, one didFinishProcessingPhoto per photo (the RAW photo
// before the processed one), didFinishCapture. The delegate is held weakly.
// Captures come one after another, each one's callbacks together, in the
// order they were started, with one exception: a processed photo the output
// encodes itself (the JPEG or HEIC companion of a RAW photo) and the
// didFinishCapture after it come one at a time on the output's encode queue,
// so that the next capture's delivery does not wait for the encode.
//
// A photo shows the shutter press: capturePhoto reads, before it returns,
// everything the photo depends on (the device's state, the attitude, the
// scene's time, the wall clock), and the render, however late it runs,
// renders from that.
//
// The sensor renders on a queue of its own, one photo at a time, so that a
// capture's render runs while the callback queue is still delivering the
// photo before it. A render starts only while fewer than
// maxPhotosAwaitingDelivery rendered photos wait for (or are in) their
// delivery, which bounds what a burst holds.

#include "platform/capture/CaptureOutput.h"
#include "platform/capture/CapturePhoto.h"
#include "platform/capture/PhotoSettings.h"
#include "platform/capture/Property.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/WallClock.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace capture {

class PhotoOutput;

class PhotoCaptureDelegate {
public:
    virtual ~PhotoCaptureDelegate() = default;
    virtual void willBeginCapture(PhotoOutput& output, const ResolvedPhotoSettings& settings) {}
    virtual void willCapturePhoto(PhotoOutput& output, const ResolvedPhotoSettings& settings) {}
    virtual void didCapturePhoto(PhotoOutput& output, const ResolvedPhotoSettings& settings) {}
    virtual void didFinishProcessingPhoto(PhotoOutput& output, const CapturePhoto& photo,
                                          const std::optional<CaptureError>& error) {}
    virtual void didFinishCapture(PhotoOutput& output, const ResolvedPhotoSettings& settings,
                                  const std::optional<CaptureError>& error) {}
};

class PhotoOutput : public CaptureOutput {
public:
    static std::shared_ptr<PhotoOutput> create() { return std::shared_ptr<PhotoOutput>(new PhotoOutput); }
    ~PhotoOutput() override;

    // What the output offers ------------------------------------------------
    std::vector<CodecType> availablePhotoCodecTypes() const;
    std::vector<media::PixelFormat> availablePhotoPixelFormatTypes() const;
    /// Bayer formats always (when the camera has RAW); the linear kind only
    /// while isLinearRAWEnabled.
    std::vector<media::PixelFormat> availableRawPhotoPixelFormatTypes() const;
    Property<std::vector<FileType>, PhotoOutput> availablePhotoFileTypes;    ///< "availablePhotoFileTypes"
    Property<std::vector<FileType>, PhotoOutput> availableRawPhotoFileTypes; ///< "availableRawPhotoFileTypes"

    static bool isBayerRAWPixelFormat(media::PixelFormat format);
    static bool isLinearRAWPixelFormat(media::PixelFormat format);

    /// The linear (demosaiced) RAW kind.
    Property<bool, PhotoOutput> isLinearRAWSupported{false};
    bool isLinearRAWEnabled() const;
    /// Throws when enabling while not supported.
    void setLinearRAWEnabled(bool enabled);

    std::vector<FlashMode> supportedFlashModes() const;

    // Depth and matte --------------------------------------------------------
    bool isDepthDataDeliverySupported() const;
    bool isDepthDataDeliveryEnabled() const;
    /// Throws when enabling while not supported. Turning it off turns the
    /// matte off as well.
    void setDepthDataDeliveryEnabled(bool enabled);
    /// Needs depth data delivery enabled and a camera that makes mattes.
    bool isPortraitEffectsMatteDeliverySupported() const;
    bool isPortraitEffectsMatteDeliveryEnabled() const;
    void setPortraitEffectsMatteDeliveryEnabled(bool enabled);

    // Quality and size -------------------------------------------------------
    QualityPrioritization maxPhotoQualityPrioritization() const;
    void setMaxPhotoQualityPrioritization(QualityPrioritization q);
    bool isHighResolutionCaptureEnabled() const;
    void setHighResolutionCaptureEnabled(bool enabled);
    /// Defaults to the smallest of the camera's supported maximum photo
    /// dimensions when the camera connects. Setting: must be one of them.
    Dimensions maxPhotoDimensions() const;
    void setMaxPhotoDimensions(Dimensions dimensions);

    // Capture ----------------------------------------------------------------
    /// Nothing when `settings` can be captured now, else the reason.
    std::optional<std::string> validate(const PhotoSettings& settings) const;
    /// Starts a capture. Invalid settings throw CaptureException with the
    /// reason and capture nothing; a settings object used twice, likewise.
    void capturePhoto(const PhotoSettings& settings, std::weak_ptr<PhotoCaptureDelegate> delegate);
    /// The queue the delegate callbacks run on.
    const dispatch::QueuePtr& callbackQueue() const { return queue_; }
    /// The queue the sensor renders the photos on.
    const dispatch::QueuePtr& renderQueue() const { return renderQueue_; }
    /// The queue the photos the output encodes itself are delivered on.
    const dispatch::QueuePtr& encodeQueue() const { return encodeQueue_; }

    /// Rendered photos a render may leave waiting for their delivery: one
    /// being delivered and the next one, rendered meanwhile.
    static constexpr int maxPhotosAwaitingDelivery = 2;
    /// Rendered photos whose delivery has not finished.
    int photosAwaitingDelivery() const;

    /// Called on the render queue once the sensor has drawn a photo that
    /// fills the road (with it, maxPhotosAwaitingDelivery photos await their
    /// delivery): the render's working memory is free, and no render reuses
    /// it before a delivery ends. Null for nothing; callable from any thread.
    using RendersPausedHook = void (*)();
    static void setRendersPausedHook(RendersPausedHook hook);

    /// Test hook: the next capture's photos fail with `error` (all of them,
    /// or only the RAW or only the processed one).
    enum class FailingPhotos { all, raw, processed };
    void injectErrorForNextCapture(CaptureError error, FailingPhotos which = FailingPhotos::all);
    /// Test hook: the wall clock a press reads (the system's when empty).
    void setClock(std::function<foundation::WallTime()> clock);

    std::vector<MediaType> acceptedMediaTypes() const override { return {MediaType::video}; }

    /// Smallest supported maximum photo dimensions of the camera that last
    /// connected to a photo output; what unset PhotoSettings report.
    static Dimensions defaultPhotoDimensions();

private:
    PhotoOutput();
    void connectionsChanged() override;
    void refreshOffers();
    struct Capture;
    /// Starts the next waiting capture's render when no render runs and few
    /// enough rendered photos wait. Any thread.
    void startNextRender();
    /// Calls the renders-paused hook when the photo a render has just drawn
    /// fills the road; a hook that throws costs the photo nothing.
    void sayIfRendersPause() const noexcept;
    /// Render queue: resolves the settings, renders the press's snapshot,
    /// and hands the photo to the callback queue.
    void render(const std::shared_ptr<Capture>& capture);
    /// One photo of the capture to its delegate.
    void deliverPhoto(Capture& capture, bool raw);
    /// The processed photo (when the capture has one) and the end of the
    /// capture; then the next render may start.
    void finishDelivery(Capture& capture);

    dispatch::QueuePtr queue_;
    dispatch::QueuePtr renderQueue_;
    dispatch::QueuePtr encodeQueue_;
    mutable std::mutex mutex_;
    bool linearRAWEnabled_ = false;
    bool depthEnabled_ = false;
    bool matteEnabled_ = false;
    bool highResolution_ = false;
    QualityPrioritization maxQuality_ = QualityPrioritization::balanced;
    Dimensions maxDimensions_;
    std::vector<std::int64_t> usedIDs_;
    std::optional<std::pair<CaptureError, FailingPhotos>> injected_;
    std::function<foundation::WallTime()> clock_;
    // The captures started and not yet rendering, in order.
    std::deque<std::shared_ptr<Capture>> waiting_;
    bool rendering_ = false;
    int awaitingDelivery_ = 0;
};

using PhotoOutputPtr = std::shared_ptr<PhotoOutput>;

} // namespace capture
