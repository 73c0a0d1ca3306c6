#pragma once
// One shutter press's photo capture delegate. It carries the photo's context,
// receives the platform's callbacks for that one capture, sends each
// delivered photo down its road (the app's own render, the RAW road or the
// ProRAW companion road), writes and saves the files into the photo library,
// and reports completion exactly once so the camera controller can release it.
//
// Threads: the platform's callbacks arrive one at a time on the photo
// output's callback queue, where each photo is processed synchronously;
// saving finishes on the photo library's queue. The photo counter and the
// completion latch change under one lock.

#include "controls/options/MediaType.h"
#include "core/CaptureData.h"
#include "core/PhotoCaptureDelegateFactory.h"
#include "core/Settings.h"
#include "imaging/Customizer.h"
#include "imaging/DepthProcessing.h"
#include "imaging/PhotoMemory.h"
#include "imaging/PhotoMetadata.h"
#include "platform/capture/CapturePhoto.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/foundation/PropertyList.h"
#include "platform/image/Bitmap.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Context.h"
#include "platform/media/PixelBuffer.h"
#include "platform/photos/UnnamedFile.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace photos {
class PhotoLibrary;
}

class PhotoCaptureDelegate : public capture::PhotoCaptureDelegate,
                             public std::enable_shared_from_this<PhotoCaptureDelegate> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    /// What the delegate uses besides its context. Empty members take the
    /// program's own: the shared settings store, the shared photo library,
    /// the system clock; without `reportFailure` failures go to stderr only.
    struct Services {
        std::shared_ptr<Settings> settings;
        std::shared_ptr<photos::PhotoLibrary> library;
        /// One message per capture when a photo does not reach the library.
        std::function<void(const std::string& message)> reportFailure;
        /// The wall clock; tests set any moment, far future included.
        std::function<foundation::WallTime()> clock;
    };

    static std::shared_ptr<PhotoCaptureDelegate>
    create(CaptureData captureData, PhotoCaptureCallbacks callbacks, Services services = {});
    PhotoCaptureDelegate(Passkey, CaptureData captureData, PhotoCaptureCallbacks callbacks,
                         Services services);

    // Format sets.
    /// A RAW photo is saved only for these.
    static const std::set<MediaType> rawFormats;
    /// The crop applies only to these (image, depth map and matte).
    static const std::set<MediaType> cropFormats;
    /// The own render path writes JPEG for these, HEIC for heicFormats.
    static const std::set<MediaType> jpegFormats;
    static const std::set<MediaType> heicFormats;

    const CaptureData& captureData() const { return captureData_; }
    /// The moment of the shutter press, shared by every photo of the capture.
    foundation::WallTime shutterTime() const { return shutterTime_; }
    /// The render context; absent without a GPU device.
    const std::optional<image::Context>& ciContext() const { return ciContext_; }
    const image::ColorSpace& outputColorSpace() const { return colorSpace_; }

    int maxImageCount() const;
    int currentImageCount() const;
    bool isCompleted() const;

    /// -1 for a front-camera photo while "mirrorFrontCamera" is true; read anew at each use.
    double mirrorScale() const;

    // Platform callbacks.
    void willCapturePhoto(capture::PhotoOutput& output,
                          const capture::ResolvedPhotoSettings& settings) override;
    void didFinishProcessingPhoto(capture::PhotoOutput& output, const capture::CapturePhoto& photo,
                                  const std::optional<capture::CaptureError>& error) override;
    void didFinishCapture(capture::PhotoOutput& output, const capture::ResolvedPhotoSettings& settings,
                          const std::optional<capture::CaptureError>& error) override;

    /// Sends one delivered photo down its road.
    void dispatchPhoto(const capture::CapturePhoto& photo);
    /// The small JPEG the gallery button shows, oriented and mirrored like the photo.
    std::optional<foundation::Data> makePreviewJPEG(const capture::CapturePhoto& photo) const;

    // The own render path.
    struct RenderResult {
        media::PixelBufferPtr buffer;
        foundation::Dictionary metadata;
    };
    /// The render's Metal-compatible buffer, the size cut to whole pixels;
    /// none when it cannot be made. Callable from any queue.
    static media::PixelBufferPtr makeMetalPixelBuffer(double width, double height,
                                                      media::PixelFormat pixelFormat);
    /// Crop, orientation, mirror, metadata and render; no buffer on any failure.
    RenderResult renderImage(const capture::CapturePhoto& photo) const;
    void renderProcessedImage(const capture::CapturePhoto& photo);
    /// The photo's crop rectangle in its buffer (landscape ratios, centred),
    /// the whole buffer for formats that are not cropped.
    image::Rect photoCropRect(double width, double height) const;

    /// The metadata builder over this capture's context and the settings of the moment.
    /// `pressTime`, the press the platform recorded for the photo, is its
    /// original date, so that the date and the platform's sub-second and
    /// offset texts name one instant; shutterTime() without one.
    foundation::Dictionary
    updateMetadata(foundation::Dictionary metadata, const MetadataParameters& parameters, bool withQuality,
                   std::optional<foundation::WallTime> pressTime = std::nullopt) const;

    std::optional<AuxiliaryImage> processDepth(const capture::CapturePhoto& photo, double width,
                                               double height) const;
    std::optional<AuxiliaryImage> processPortraitMatte(const capture::CapturePhoto& photo) const;

    std::optional<foundation::Data>
    writeImage(const image::Bitmap& bitmap, const foundation::Dictionary& metadata, std::string_view fileType,
               const std::optional<AuxiliaryImage>& depth, const std::optional<AuxiliaryImage>& matte) const;
    /// A photo's file: its bytes, or a file on the library's disk holding them.
    using PhotoFile = std::variant<foundation::Data, std::shared_ptr<const photos::UnnamedFile>>;
    /// Adds the file to the photo library and counts the photo when done.
    /// `preview` is shown once the photo is in the library.
    void savePhoto(PhotoFile file, bool isRaw, std::optional<foundation::Data> preview = std::nullopt);

    // The RAW and ProRAW roads.
    void processRawImage(const capture::CapturePhoto& photo);
    void processCompressedImage(const capture::CapturePhoto& photo);

    /// Counts one finished photo (saved, dropped or failed).
    void countProcessedPhoto();

private:
    class BandedDrawing;
    /// With `drawing`, a render that can go band by band returns at once with
    /// the drawing in *drawing, drawn when it is finished; others render whole.
    RenderResult renderImage(const capture::CapturePhoto& photo,
                             std::shared_ptr<BandedDrawing>* drawing) const;
    enum class Loss { failed, noAccess, readOnly, refused };
    /// The photo did not reach the library: count it and say so once per capture.
    void countLostPhoto(Loss loss, const std::string& detail);
    /// Says at the press, not once the photo is rendered, that the library
    /// will not take it (no access, a read-only disk, a library refused);
    /// the photo is counted lost when it comes.
    void refuseAtPressIfTheLibraryWill();
    /// Says the loss in the window, once per capture.
    void reportLoss(Loss loss, const std::string& detail);
    /// The library the photos go to: the one given, else the program's.
    std::shared_ptr<photos::PhotoLibrary> photoLibrary() const;
    void submitSave(const std::shared_ptr<photos::PhotoLibrary>& library, PhotoFile file, bool isRaw,
                    std::optional<foundation::Data> preview);
    /// A RAW photo's DNG written into a file on the library's disk as it is
    /// made; none where the library will not take it or the disk has no such
    /// files, or when the writing fails (the photo then goes the bytes' way).
    std::shared_ptr<const photos::UnnamedFile> rawFileOnTheLibrarysDisk(const capture::CapturePhoto& photo,
                                                                        Customizer& customizer);
    /// Completes when every expected photo is counted, or when the capture
    /// has ended and every photo that arrived is counted. Called under the lock;
    /// returns whether this call completed the capture.
    bool shouldCompleteLocked();
    void completeIfDue(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<Settings> settings() const;
    /// The photo's orientation, 1 when it gives none that is valid.
    static int orientationOf(const capture::CapturePhoto& photo);
    /// mirrorScale for this photo: 1 when its metadata has no orientation.
    double mirrorScaleOf(const capture::CapturePhoto& photo) const;
    AuxiliaryGeometry auxiliaryGeometry(const capture::CapturePhoto& photo) const;
    /// The RAW roads' customizer: the app's metadata, with the orientation
    /// mirrored when the photo is to be.
    Customizer fileDataCustomizer(const capture::CapturePhoto& photo);
    /// The preview made at delivery, kept until the photo's save succeeds.
    std::optional<foundation::Data> takePreview();

    const CaptureData captureData_;
    const PhotoCaptureCallbacks callbacks_;
    const Services services_;
    const image::ColorSpace colorSpace_;
    std::optional<image::Context> ciContext_;
    foundation::WallTime shutterTime_;

    mutable std::mutex mutex_;
    int maxImageCount_ = 1;
    int currentImageCount_ = 0;
    int deliveredImageCount_ = 0;
    bool captureFinished_ = false;
    bool completed_ = false;
    bool failureReported_ = false;
    /// Set at the press: why the library will not take this capture's photos.
    std::optional<std::pair<Loss, std::string>> refusedAtPress_;
    // Keeps the road's memory for the next photo until this capture completes.
    std::unique_ptr<PhotoMemory::InFlight> inFlight_;

    // Callback queue only: the preview of the photo being processed.
    std::optional<foundation::Data> currentPreview_;
};
