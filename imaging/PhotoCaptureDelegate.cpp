#include "imaging/PhotoCaptureDelegate.h"

#include "core/Camera.h"
#include "core/DeviceModel.h"
#include "core/SettingsData.h"
#include "core/TextureCache.h"
#include "imaging/Customizer.h"
#include "imaging/PhotoMemory.h"
#include "imaging/PhotoRender.h"
#include "imaging/PhotoWriter.h"
#include "imaging/PixelBufferImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/Orientation.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/TypeIdentifiers.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>

namespace {

using foundation::Data;
using foundation::Dictionary;

std::string localizedOr(const std::string& key, const std::string& fallback) {
    std::string text = foundation::localized(key);
    return text.empty() || text == key ? fallback : text;
}

std::string lossMessage(bool noAccess, bool readOnly, const std::string* refusal) {
    if (noAccess)
        return localizedOr("PhotoNotSavedNoAccess_STR",
                           "Photo not saved: full access to the photo library was not allowed. To be asked "
                           "again, remove authorization.plist from the library folder while the program is "
                           "closed.");
    if (readOnly)
        return localizedOr("PhotoNotSavedReadOnly_STR",
                           "Photo not saved: the photo library is on a read-only disk.");
    if (refusal) {
        // The library's own reason names the folder and what is wrong with it.
        std::string text =
            localizedOr("PhotoNotSavedRefused_STR", "Photo not saved: the photo library cannot be used: %@");
        if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, *refusal);
        return text;
    }
    return localizedOr("PhotoNotSaved_STR", "Photo not saved.");
}

// An integer orientation in the 32-bit range, as the platform stores it.
std::optional<std::int64_t> storedOrientation(const Dictionary& metadata) {
    auto it = metadata.find(image::kCGImagePropertyOrientation);
    if (it == metadata.end()) return std::nullopt;
    const std::int64_t* v = it->second.ifInteger();
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return *v;
}

bool needsColorConversion(const image::ColorSpace& from, const image::ColorSpace& to) {
    using Kind = image::ColorSpace::Kind;
    if (from.kind() == Kind::deviceRGB || to.kind() == Kind::deviceRGB) return false;
    return !(from == to);
}

// Work that may run on a global queue while the caller does its own. The
// caller runs it itself when no worker has taken it by the time the result is
// needed, so nothing ever waits on a queue that is not being run (the tests'
// manual scheduler) and the work runs exactly once.
class SideTask {
public:
    explicit SideTask(std::function<void()> work) : state_(std::make_shared<State>()) {
        state_->work = std::move(work);
    }
    ~SideTask() { finish(); }
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    void start() {
        dispatch::globalQueue(dispatch::QoS::userInitiated)->async([state = state_] { run(*state); });
    }
    /// Returns once the work has run (here or on a worker).
    void finish() {
        if (run(*state_)) return;
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->phase == Phase::done; });
    }

private:
    enum class Phase { idle, running, done };
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        Phase phase = Phase::idle;
        std::function<void()> work;
    };
    /// Runs the work when nobody has taken it yet; false when somebody had.
    static bool run(State& s) {
        std::function<void()> work;
        {
            std::lock_guard lock(s.mutex);
            if (s.phase != Phase::idle) return false;
            s.phase = Phase::running;
            work = std::move(s.work);
        }
        try {
            work();
        } catch (const std::exception& e) {
            // An auxiliary image that cannot be made is left out of the file.
            std::fprintf(stderr, "Cannot render auxiliary image: %s\n", e.what());
        }
        std::lock_guard lock(s.mutex);
        s.phase = Phase::done;
        s.done.notify_all();
        return true;
    }
    std::shared_ptr<State> state_;
};

} // namespace

const std::set<MediaType> PhotoCaptureDelegate::rawFormats = {MediaType::dng,      MediaType::dng_jpg,
                                                              MediaType::dng_heic, MediaType::ldng,
                                                              MediaType::ldng_jpg, MediaType::ldng_heic};
const std::set<MediaType> PhotoCaptureDelegate::cropFormats = {MediaType::jpg, MediaType::heic};
const std::set<MediaType> PhotoCaptureDelegate::jpegFormats = {MediaType::jpg, MediaType::dng_jpg};
const std::set<MediaType> PhotoCaptureDelegate::heicFormats = {MediaType::heic, MediaType::dng_heic};

std::shared_ptr<PhotoCaptureDelegate>
PhotoCaptureDelegate::create(CaptureData captureData, PhotoCaptureCallbacks callbacks, Services services) {
    auto delegate = std::make_shared<PhotoCaptureDelegate>(Passkey{}, std::move(captureData),
                                                           std::move(callbacks), std::move(services));
    delegate->refuseAtPressIfTheLibraryWill();
    return delegate;
}

PhotoCaptureDelegate::PhotoCaptureDelegate(Passkey, CaptureData captureData, PhotoCaptureCallbacks callbacks,
                                           Services services)
    : captureData_(std::move(captureData)), callbacks_(std::move(callbacks)), services_(std::move(services)),
      colorSpace_(captureData_.colorSpace == CaptureColorSpace::displayP3 ? image::ColorSpace::displayP3()
                                                                          : image::ColorSpace::deviceRGB()) {
    // One render context per capture, serving all its photos; none without a GPU.
    if (gpu::Device::systemDefault()) ciContext_.emplace(image::ContextOptions{colorSpace_});
    inFlight_ = std::make_unique<PhotoMemory::InFlight>();
    shutterTime_ = services_.clock ? services_.clock() : foundation::wallClockNow();
}

int PhotoCaptureDelegate::maxImageCount() const {
    std::lock_guard lock(mutex_);
    return maxImageCount_;
}

int PhotoCaptureDelegate::currentImageCount() const {
    std::lock_guard lock(mutex_);
    return currentImageCount_;
}

bool PhotoCaptureDelegate::isCompleted() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

std::shared_ptr<Settings> PhotoCaptureDelegate::settings() const {
    if (services_.settings) return services_.settings;
    return sharedSettings();
}

double PhotoCaptureDelegate::mirrorScale() const {
    if (!captureData_.isFrontCamera) return 1;
    auto store = settings();
    return store && store->boolValue("mirrorFrontCamera", false) ? -1 : 1;
}

int PhotoCaptureDelegate::orientationOf(const capture::CapturePhoto& photo) {
    const auto stored = storedOrientation(photo.metadata());
    if (stored && image::fromRaw<image::Orientation>(*stored)) return static_cast<int>(*stored);
    return 1;
}

double PhotoCaptureDelegate::mirrorScaleOf(const capture::CapturePhoto& photo) const {
    // A photo that says nothing of its orientation is left as it came:
    // neither turned nor mirrored.
    return storedOrientation(photo.metadata()) ? mirrorScale() : 1;
}

// Platform callbacks ---------------------------------------------------------

void PhotoCaptureDelegate::willCapturePhoto(capture::PhotoOutput&,
                                            const capture::ResolvedPhotoSettings& settings) {
    {
        std::lock_guard lock(mutex_);
        maxImageCount_ = settings.expectedPhotoCount;
    }
    // The render's buffer is made while the sensor renders, not after it.
    const capture::Dimensions& size = settings.photoDimensions;
    const bool rendered =
        captureData_.format != MediaType::ldng_heic && captureData_.format != MediaType::ldng_jpg;
    if (rendered && ciContext_ && size.width > 0 && size.height > 0) {
        const image::Rect crop = photoCropRect(size.width, size.height);
        PhotoMemory::prepareOutputBuffer(static_cast<int>(crop.width), static_cast<int>(crop.height));
    }
    if (callbacks_.willCapturePhoto) callbacks_.willCapturePhoto();
}

void PhotoCaptureDelegate::didFinishProcessingPhoto(capture::PhotoOutput&, const capture::CapturePhoto& photo,
                                                    const std::optional<capture::CaptureError>&) {
    {
        std::lock_guard lock(mutex_);
        ++deliveredImageCount_;
    }
    dispatchPhoto(photo);
}

void PhotoCaptureDelegate::didFinishCapture(capture::PhotoOutput&, const capture::ResolvedPhotoSettings&,
                                            const std::optional<capture::CaptureError>&) {
    if (callbacks_.didFinishCapturePhoto) callbacks_.didFinishCapturePhoto();
    // A capture whose photos failed before delivery, or that delivered fewer
    // than it announced, ends here once the ones that came are counted.
    std::unique_lock lock(mutex_);
    captureFinished_ = true;
    completeIfDue(lock);
}

void PhotoCaptureDelegate::dispatchPhoto(const capture::CapturePhoto& photo) {
    // The preview is shown only once its photo is in the library.
    // Nothing thrown below may reach the platform's queue: the photo is lost
    // (and said so), the capture still completes.
    try {
        currentPreview_ = makePreviewJPEG(photo);
        if (photo.isRawPhoto())
            processRawImage(photo);
        else if (captureData_.format == MediaType::ldng_heic || captureData_.format == MediaType::ldng_jpg)
            processCompressedImage(photo);
        else
            renderProcessedImage(photo);
    } catch (const std::exception& e) {
        countLostPhoto(Loss::failed, e.what());
    }
    currentPreview_.reset();
}

std::optional<Data> PhotoCaptureDelegate::takePreview() {
    std::optional<Data> preview = std::move(currentPreview_);
    currentPreview_.reset();
    return preview;
}

std::optional<Data> PhotoCaptureDelegate::makePreviewJPEG(const capture::CapturePhoto& photo) const {
    const auto& buffer = photo.previewPixelBuffer();
    if (!buffer) return std::nullopt;
    // A wide-colour preview is turned into sRGB, the gallery button's space;
    // any other is taken as it is.
    const bool wide =
        colorSpaceOfPixelBuffer(*buffer, image::ColorSpace::deviceRGB()) == image::ColorSpace::displayP3();
    auto img =
        imageFromPixelBuffer(*buffer, wide ? image::ColorSpace::displayP3() : image::ColorSpace::deviceRGB());
    if (!img) return std::nullopt;
    const auto orientation = static_cast<image::Orientation>(orientationOf(photo));
    const image::Image shown = img->oriented(orientation).scaled(mirrorScaleOf(photo), 1);
    const image::Context context;
    return context.jpegRepresentation(shown,
                                      wide ? image::ColorSpace::sRGB() : image::ColorSpace::deviceRGB());
}

// Counting -------------------------------------------------------------------

bool PhotoCaptureDelegate::shouldCompleteLocked() {
    if (completed_) return false;
    // A capture that announced no photo still waits for one that comes.
    const bool allExpected = currentImageCount_ >= maxImageCount_ && currentImageCount_ > 0;
    const bool allArrived = captureFinished_ && currentImageCount_ >= deliveredImageCount_;
    if (!allExpected && !allArrived) return false;
    completed_ = true;
    return true;
}

void PhotoCaptureDelegate::completeIfDue(std::unique_lock<std::mutex>& lock) {
    if (!shouldCompleteLocked()) return;
    std::unique_ptr<PhotoMemory::InFlight> done = std::move(inFlight_);
    lock.unlock();
    if (callbacks_.completed) callbacks_.completed(captureData_.uniqueID);
}

void PhotoCaptureDelegate::countProcessedPhoto() {
    std::unique_lock lock(mutex_);
    ++currentImageCount_;
    completeIfDue(lock);
}

void PhotoCaptureDelegate::countLostPhoto(Loss loss, const std::string& detail) {
    std::fprintf(stderr, "Cannot write image: %s\n", detail.c_str());
    reportLoss(loss, detail);
    countProcessedPhoto();
}

// Metadata -------------------------------------------------------------------

Dictionary
PhotoCaptureDelegate::updateMetadata(Dictionary metadata, const MetadataParameters& parameters,
                                     bool withQuality,
                                     std::optional<foundation::WallTime> pressTime) const {
    MetadataContext context;
    context.location = captureData_.location;
    context.heading = captureData_.heading;
    if (withQuality) context.quality = captureData_.quality;
    context.shutterTime = pressTime.value_or(shutterTime_);
    context.now = services_.clock ? services_.clock() : foundation::wallClockNow();
    if (auto store = settings()) {
        if (auto lens = store->object("externalLens"); lens && lens->ifInteger())
            context.externalLens = *lens->ifInteger();
        if (auto text = store->object("copyrightText"); text && text->ifString())
            context.copyrightText = *text->ifString();
    }
    context.software = softwareString();
    const UIDevice::Model model = UIDevice::currentModel();
    if (model != UIDevice::Model::unrecognized) context.modelName = UIDevice::modelName(model);
    return buildPhotoMetadata(std::move(metadata), parameters, context);
}

// The own render path ----------------------------------------------------------

media::PixelBufferPtr PhotoCaptureDelegate::makeMetalPixelBuffer(double width, double height,
                                                                 media::PixelFormat pixelFormat) {
    if (!(width >= 1) || !(height >= 1) || width > 100000 || height > 100000) return nullptr;
    // Recycled while photos follow one another, given back once they stop.
    return PhotoMemory::outputBuffer(static_cast<int>(width), static_cast<int>(height), pixelFormat);
}

image::Rect PhotoCaptureDelegate::photoCropRect(double width, double height) const {
    const image::Rect whole{0, 0, width, height};
    if (!cropFormats.count(captureData_.format) || captureData_.crop == CropType::unknown) return whole;
    const Rect aspect = cropAspectSize(captureData_.crop, false);
    const double a = aspect.width, b = aspect.height;
    if (!(a > 0) || !(b > 0)) return whole;
    const double s = std::min(width / a, height / b);
    const double w = std::floor(a * s + 1e-6), h = std::floor(b * s + 1e-6);
    return image::Rect{std::round((width - w) / 2), std::round((height - h) / 2), w, h};
}

// A render whose rows are drawn band by band by the thread that finishes it
// while the encoder, on a thread of its own, takes them from the top. The
// encoder only waits for rows, so it never takes the drawing over and
// leaves it unshared; the drawing runs exactly once, and on no queue.
class PhotoCaptureDelegate::BandedDrawing : public image::RowsArriving,
                                            public std::enable_shared_from_this<BandedDrawing> {
public:
    /// Rows a band holds: enough threads share each band; the first is
    /// smaller, so the encoder soon has rows.
    static constexpr int firstBand = 128;
    static constexpr int band = 512;

    /// `draw` draws every band, calling drawn() after each; false on failure.
    explicit BandedDrawing(std::function<bool(BandedDrawing&)> draw) : draw_(std::move(draw)) {}
    ~BandedDrawing() override { finish(); }

    void drawn(int rows) {
        std::lock_guard lock(mutex_);
        rows_ = rows;
        changed_.notify_all();
    }
    bool waitForRows(int rows) const override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return rows_ >= rows || phase_ == Phase::done; });
        return rows_ >= rows;
    }
    /// Draws the picture unless that has been done; whether it drew the whole.
    bool finish() const {
        run();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return phase_ == Phase::done; });
        return succeeded_;
    }

private:
    enum class Phase { idle, running, done };
    void run() const {
        std::function<bool(BandedDrawing&)> draw;
        {
            std::lock_guard lock(mutex_);
            if (phase_ != Phase::idle) return;
            phase_ = Phase::running;
            draw = std::move(draw_);
        }
        const bool ok = draw(const_cast<BandedDrawing&>(*this));
        std::lock_guard lock(mutex_);
        phase_ = Phase::done;
        succeeded_ = ok;
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable Phase phase_ = Phase::idle;
    mutable std::function<bool(BandedDrawing&)> draw_;
    mutable bool succeeded_ = false;
    int rows_ = 0;
};

PhotoCaptureDelegate::RenderResult
PhotoCaptureDelegate::renderImage(const capture::CapturePhoto& photo) const {
    return renderImage(photo, nullptr);
}

PhotoCaptureDelegate::RenderResult
PhotoCaptureDelegate::renderImage(const capture::CapturePhoto& photo,
                                  std::shared_ptr<BandedDrawing>* drawing) const {
    const media::PixelBufferPtr& source = photo.pixelBuffer();
    if (!source) return {};
    const double W = source->width(), H = source->height();
    const image::Rect crop = photoCropRect(W, H);
    const int orientation = orientationOf(photo);
    const double mirror = mirrorScaleOf(photo);

    PhotoTransform transform;
    transform.cropX = static_cast<int>(crop.x);
    transform.cropY = static_cast<int>(H - crop.maxY()); // image space runs up, pixel rows down
    transform.cropWidth = static_cast<int>(crop.width);
    transform.cropHeight = static_cast<int>(crop.height);
    transform.orientation = orientation;
    transform.mirrored = mirror < 0;

    MetadataParameters parameters;
    parameters.orientation = 1;
    // The written bitmap's size, after the orientation.
    parameters.outputWidth = transform.outputWidth();
    parameters.outputHeight = transform.outputHeight();
    parameters.subjectArea = SubjectAreaMapping{W,
                                                H,
                                                double(transform.cropX),
                                                double(transform.cropY),
                                                double(transform.cropWidth),
                                                double(transform.cropHeight),
                                                orientation,
                                                transform.mirrored};
    Dictionary metadata = updateMetadata(photo.metadata(), parameters, true, photo.pressTime());

    auto buffer =
        makeMetalPixelBuffer(transform.outputWidth(), transform.outputHeight(), media::PixelFormat::bgra32);
    if (!buffer) return {};
    auto texture = sharedTextureCache().texture(buffer, 0, gpu::PixelFormat::bgra8Unorm);
    if (!texture) return {};
    auto device = gpu::Device::systemDefault();
    if (!device || !ciContext_) return {};
    auto queue = device->makeCommandQueue();
    if (!queue) return {};
    auto commandBuffer = queue->makeCommandBuffer();
    if (!commandBuffer) return {};

    bool rendered = false;
    const image::ColorSpace sourceSpace = colorSpaceOfPixelBuffer(*source, colorSpace_);
    // Kept until the command buffer has run.
    std::optional<image::Image> placed;
    const bool exact = source->pixelFormat() == media::PixelFormat::bgra32 &&
                       !needsColorConversion(sourceSpace, colorSpace_);
    if (exact && drawing) {
        // The same exact pass, band by band, drawn when the caller finishes
        // the drawing, which also tells whether the whole was drawn.
        auto banded = std::make_shared<BandedDrawing>(
            [commandBuffer, texture, source, transform](BandedDrawing& progress) {
                bool ok = false;
                commandBuffer->encodeWork([&] {
                    gpu::Texture::Mapping target(*texture);
                    media::PixelBufferLock lock(*source, media::LockFlags::readOnly);
                    const cv::Mat& texels = target.mat();
                    const int height = transform.outputHeight();
                    for (int y = 0, end = 0; y < height; y = end) {
                        end = std::min(height, y + (y == 0 ? BandedDrawing::firstBand : BandedDrawing::band));
                        if (!renderPhotoTransform(static_cast<const std::uint8_t*>(source->baseAddress()),
                                                  source->bytesPerRow(), source->width(), source->height(),
                                                  transform, texels.data, texels.step[0], y, end))
                            return;
                        progress.drawn(end);
                    }
                    ok = true;
                });
                commandBuffer->commit();
                commandBuffer->waitUntilCompleted();
                return ok && commandBuffer->status() == gpu::CommandBufferStatus::completed;
            });
        *drawing = std::move(banded);
        return {buffer, std::move(metadata)};
    }
    if (exact) {
        // One exact pass: every output pixel is one camera pixel.
        commandBuffer->encodeWork([&] {
            gpu::Texture::Mapping target(*texture);
            media::PixelBufferLock lock(*source, media::LockFlags::readOnly);
            const cv::Mat& texels = target.mat();
            rendered = renderPhotoTransform(static_cast<const std::uint8_t*>(source->baseAddress()),
                                            source->bytesPerRow(), source->width(), source->height(),
                                            transform, texels.data, texels.step[0]);
        });
    } else {
        // Another colour space: the image context converts while it renders.
        // The flip belongs to the render into a texture, whose rows run
        // bottom up; a photo without orientation gets it too, so it never
        // lands upside down.
        auto img = imageFromPixelBuffer(*source, sourceSpace);
        if (!img) return {};
        placed = img->cropped(crop).oriented(static_cast<image::Orientation>(orientation)).scaled(mirror, -1);
        commandBuffer->encodeWork([&] {
            gpu::Texture::Mapping target(*texture);
            const cv::Mat& texels = target.mat();
            const image::MutablePixelView view{texels.cols, texels.rows, texels.step[0], texels.data,
                                               image::PixelFormat::bgra8};
            try {
                rendered = ciContext_->render(*placed, view, placed->extent(), colorSpace_, nullptr,
                                              image::RowOrder::bottomUp);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Cannot render image: %s\n", e.what());
                rendered = false;
            }
        });
    }
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    // A render that did not happen leaves a black buffer: not a photo.
    if (!rendered || commandBuffer->status() != gpu::CommandBufferStatus::completed) return {};
    return {buffer, std::move(metadata)};
}

void PhotoCaptureDelegate::renderProcessedImage(const capture::CapturePhoto& photo) {
    // The depth map and the matte do not depend on the photo's pixels, only
    // on its size: they are re-rendered while the photo is.
    std::optional<AuxiliaryImage> depth, matte;
    int width = 0, height = 0;
    if (const auto& source = photo.pixelBuffer()) {
        const image::Rect crop = photoCropRect(source->width(), source->height());
        const bool swaps = orientationOf(photo) >= 5;
        width = static_cast<int>(swaps ? crop.height : crop.width);
        height = static_cast<int>(swaps ? crop.width : crop.height);
    }
    SideTask depthTask([&] { depth = processDepth(photo, width, height); });
    SideTask matteTask([&] { matte = processPortraitMatte(photo); });
    auto startAuxiliaries = [&] {
        if (photo.depthData()) depthTask.start();
        if (photo.portraitEffectsMatte()) matteTask.start();
    };
    // A JPEG is encoded from the top while the rest of the photo is still
    // being drawn; its depth map and matte are made once it is drawn, while
    // it is still being encoded, so that the drawing has every thread.
    const bool banded = jpegFormats.count(captureData_.format) > 0;
    if (!banded) startAuxiliaries();
    std::shared_ptr<BandedDrawing> drawing;
    RenderResult result = renderImage(photo, banded ? &drawing : nullptr);
    if (!result.buffer) {
        depthTask.finish();
        matteTask.finish();
        return countLostPhoto(Loss::failed, "the photo could not be rendered");
    }

    // The bitmap takes the rendered buffer itself; it goes back to its pool
    // once the file is written.
    std::optional<image::Bitmap> bitmap =
        bitmapOfRenderedBuffer(std::move(result.buffer), colorSpace_, nullptr, drawing);
    std::string_view fileType;
    if (jpegFormats.count(captureData_.format))
        fileType = image::kUTTypeJPEG;
    else if (heicFormats.count(captureData_.format))
        fileType = image::kUTTypeHEIC;
    // The file's pixels are coded (a JPEG's from the top as they are drawn)
    // while the depth map and the matte are finished.
    std::string error;
    std::optional<PhotoFileWriter> writer;
    if (bitmap && !fileType.empty())
        writer = PhotoFileWriter::start(*bitmap, result.metadata, fileType, &error);
    // A render that did not happen leaves a black buffer: not a photo.
    const bool drawn = !drawing || drawing->finish();
    if (banded) startAuxiliaries();
    depthTask.finish();
    matteTask.finish();
    if (!bitmap) return countLostPhoto(Loss::failed, "no bitmap of the rendered photo");
    if (fileType.empty())
        return countLostPhoto(Loss::failed, "no file type for format " +
                                                std::to_string(static_cast<int>(captureData_.format)));
    if (depth) addDepthMarkers(result.metadata);

    std::optional<Data> data;
    if (writer) data = writer->finish(result.metadata, depth, matte, &error);
    writer.reset();
    if (!data) std::fprintf(stderr, "Cannot write image: %s\n", error.c_str());
    bitmap.reset(); // the rendered buffer, back to its pool before the save
    if (!drawn) return countLostPhoto(Loss::failed, "the photo could not be rendered");
    if (!data) return countLostPhoto(Loss::failed, "the photo file could not be written");
    savePhoto(std::move(*data), false, takePreview());
}

AuxiliaryGeometry PhotoCaptureDelegate::auxiliaryGeometry(const capture::CapturePhoto& photo) const {
    AuxiliaryGeometry geometry;
    geometry.orientation = orientationOf(photo);
    geometry.mirrorScale = mirrorScaleOf(photo);
    geometry.crop = cropFormats.count(captureData_.format) ? captureData_.crop : CropType::unknown;
    return geometry;
}

std::optional<AuxiliaryImage> PhotoCaptureDelegate::processDepth(const capture::CapturePhoto& photo,
                                                                 double width, double height) const {
    return ::processDepth(photo.depthData(), auxiliaryGeometry(photo), width, height);
}

std::optional<AuxiliaryImage>
PhotoCaptureDelegate::processPortraitMatte(const capture::CapturePhoto& photo) const {
    return ::processPortraitMatte(photo.portraitEffectsMatte(), auxiliaryGeometry(photo));
}

std::optional<Data> PhotoCaptureDelegate::writeImage(const image::Bitmap& bitmap, const Dictionary& metadata,
                                                     std::string_view fileType,
                                                     const std::optional<AuxiliaryImage>& depth,
                                                     const std::optional<AuxiliaryImage>& matte) const {
    std::string error;
    auto data = writePhotoFile(bitmap, metadata, fileType, depth, matte, &error);
    if (!data) std::fprintf(stderr, "Cannot write image: %s\n", error.c_str());
    return data;
}

// Saving -----------------------------------------------------------------------

void PhotoCaptureDelegate::reportLoss(Loss loss, const std::string& detail) {
    bool report = false;
    {
        std::lock_guard lock(mutex_);
        report = !failureReported_;
        failureReported_ = true;
    }
    if (report && services_.reportFailure)
        services_.reportFailure(lossMessage(loss == Loss::noAccess, loss == Loss::readOnly,
                                            loss == Loss::refused ? &detail : nullptr));
}

void PhotoCaptureDelegate::refuseAtPressIfTheLibraryWill() {
    // Without a screen to tell, the save refuses on its own.
    if (!services_.reportFailure) return;
    auto library = photoLibrary();
    std::optional<std::pair<Loss, std::string>> refusal;
    if (!library) {
        const auto why = photos::PhotoLibrary::sharedOpenFailure();
        refusal.emplace(Loss::refused, why ? why->message : "the photo library cannot be opened");
    } else if (library->isReadOnly()) {
        refusal.emplace(Loss::readOnly,
                        "the photo library " + library->rootPath().string() + " is on a read-only disk");
    } else {
        switch (library->authorizationStatus()) {
        case photos::AuthorizationStatus::authorized:
        case photos::AuthorizationStatus::notDetermined: // asked at the save
            break;
        default:
            refusal.emplace(Loss::noAccess, "no access to the photo library");
        }
    }
    if (!refusal) return;
    refusedAtPress_ = refusal;
    reportLoss(refusal->first, refusal->second);
}

std::shared_ptr<photos::PhotoLibrary> PhotoCaptureDelegate::photoLibrary() const {
    return services_.library ? services_.library : photos::PhotoLibrary::shared();
}

void PhotoCaptureDelegate::savePhoto(PhotoFile file, bool isRaw, std::optional<Data> preview) {
    // What was said at the press holds: a photo said not saved is not saved.
    if (refusedAtPress_) return countLostPhoto(refusedAtPress_->first, refusedAtPress_->second);
    auto library = photoLibrary();
    if (!library) {
        const auto why = photos::PhotoLibrary::sharedOpenFailure();
        return countLostPhoto(Loss::refused, why ? why->message : "the photo library cannot be opened");
    }
    // Refused before any question about access: no answer would let it in.
    if (library->isReadOnly())
        return countLostPhoto(Loss::readOnly, "the photo library " + library->rootPath().string() +
                                                  " is on a read-only disk");

    switch (library->authorizationStatus()) {
    case photos::AuthorizationStatus::authorized:
        return submitSave(library, std::move(file), isRaw, std::move(preview));
    case photos::AuthorizationStatus::notDetermined: {
        // The first photo asks for access rather than being dropped unseen.
        auto self = shared_from_this();
        auto bytes = std::make_shared<PhotoFile>(std::move(file));
        auto kept = std::make_shared<std::optional<Data>>(std::move(preview));
        library->requestAuthorization(
            [self, library, bytes, isRaw, kept](photos::AuthorizationStatus status) {
                if (status == photos::AuthorizationStatus::authorized)
                    self->submitSave(library, std::move(*bytes), isRaw, std::move(*kept));
                else
                    self->countLostPhoto(Loss::noAccess, "no access to the photo library");
            });
        return;
    }
    default:
        return countLostPhoto(Loss::noAccess, "no access to the photo library");
    }
}

void PhotoCaptureDelegate::submitSave(const std::shared_ptr<photos::PhotoLibrary>& library, PhotoFile file,
                                      bool isRaw, std::optional<Data> preview) {
    auto self = shared_from_this();
    auto bytes = std::make_shared<PhotoFile>(std::move(file));
    auto kept = std::make_shared<std::optional<Data>>(std::move(preview));
    library->performChanges(
        [bytes, isRaw](photos::ChangeRequests& changes) {
            photos::AssetResourceCreationOptions options;
            if (isRaw) options.uniformTypeIdentifier = std::string(photos::typeIdentifiers::rawImage);
            auto& request = changes.creationRequestForAsset();
            std::visit(
                [&](auto& f) {
                    request.addResource(photos::AssetResourceType::photo, std::move(f), options);
                },
                *bytes);
        },
        [self, kept](bool success, const std::optional<photos::PhotosError>& error) {
            // A photo whose row is in and whose file follows at the next
            // change is saved: counting it lost would invite a second copy.
            if (!photos::changeIsRecorded(success, error))
                return self->countLostPhoto(error && error->code == photos::PhotosError::Code::readOnly
                                                ? Loss::readOnly
                                                : Loss::failed,
                                            error ? error->message : "the library refused the photo");
            if (self->callbacks_.didCapturePhoto) self->callbacks_.didCapturePhoto(std::move(*kept));
            self->countProcessedPhoto();
        });
}

// RAW and ProRAW -----------------------------------------------------------------

Customizer PhotoCaptureDelegate::fileDataCustomizer(const capture::CapturePhoto& photo) {
    Customizer customizer;
    customizer.parent = weak_from_this();
    // The pixels stay as captured; only the orientation entry mirrors them.
    // An entry that is not there is not made up; one outside 1 ... 8 stays.
    const auto stored = storedOrientation(photo.metadata());
    if (stored && mirrorScale() < 0)
        customizer.replaceMetadata.orientation = mirroredOrientation(static_cast<int>(*stored));
    return customizer;
}

std::shared_ptr<const photos::UnnamedFile>
PhotoCaptureDelegate::rawFileOnTheLibrarysDisk(const capture::CapturePhoto& photo, Customizer& customizer) {
    if (refusedAtPress_ || !rawFormats.count(captureData_.format)) return nullptr;
    auto library = photoLibrary();
    auto file = library ? library->makeUnnamedFile() : nullptr;
    if (!file || !photo.writeFileDataRepresentation(file->descriptor(), customizer)) return nullptr;
    return file;
}

void PhotoCaptureDelegate::processRawImage(const capture::CapturePhoto& photo) {
    auto customizer = fileDataCustomizer(photo);
    // A 48 MP DNG is some 300 MB: made into its file on the library's disk,
    // it is never whole in memory beside the next photo's render.
    if (auto file = rawFileOnTheLibrarysDisk(photo, customizer))
        return savePhoto(std::move(file), true, takePreview());
    auto data = photo.fileDataRepresentation(customizer);
    if (!data) return countLostPhoto(Loss::failed, "no RAW file data");
    if (!rawFormats.count(captureData_.format)) return countProcessedPhoto();
    savePhoto(std::move(*data), true, takePreview());
}

void PhotoCaptureDelegate::processCompressedImage(const capture::CapturePhoto& photo) {
    auto customizer = fileDataCustomizer(photo);
    // Made once: a 48 MP picture goes while its HEVC is coded, beside the
    // next photo's RAW file.
    auto data = photo.takeFileDataRepresentation(customizer);
    if (!data) return countLostPhoto(Loss::failed, "no file data of the processed photo");
    savePhoto(std::move(*data), false, takePreview());
}
