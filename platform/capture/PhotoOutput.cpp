/*
 * Takes a capture from the shutter press to the delegate's last callback, and keeps what the
 * output offers in step with the connected camera. capturePhoto checks the settings, freezes the
 * moment in a Capture and puts it in waiting_. startNextRender passes one capture at a time to the
 * render queue, where render makes the pixels; deliverPhoto then builds the photos for the
 * delegate and finishDelivery ends the capture. A limit on rendered photos still awaiting delivery
 * holds further renders back. mutex_ guards the switches, the waiting list and the counters, and
 * is released before delegates are called or offers published.
 */
#include "platform/capture/PhotoOutput.h"

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/PhotoMetadata.h"
#include "platform/capture/VirtualSensor.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/PixelView.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <sstream>

namespace capture {

namespace {

// A front camera without a flash of its own lights its subject with the
// screen, and takes every flash mode as a camera with a flash does.
bool lightsWithTheScreen(const CaptureDevice& d) {
    return !d.hasFlash() && d.position() == DevicePosition::front;
}

// Guards defaultDims(), which all photo outputs of the process share, so the per-output mutex_
// would not do. Being a local static, it is made on first use, whichever thread comes first.
std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}
// Hands out a reference to the shared value: read or write it only with defaultsMutex() held.
Dimensions& defaultDims() {
    static Dimensions d;
    return d;
}

// One side is widened before the multiplication, so the product is worked out in 64 bits.
std::int64_t area(Dimensions d) {
    return std::int64_t(d.width) * d.height;
}

template <class T> bool contains(const std::vector<T>& v, const T& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

std::string dims(Dimensions d) {
    return std::to_string(d.width) + " x " + std::to_string(d.height);
}

// Keeps the aspect ratio by taking the smaller of the two scales, then rounds each side down to an
// even number, no less than 2. A 4000 x 3000 photo in a 500 x 500 box has s = min(0.125,
// 0.1666...), giving 500 x 375, which becomes 500 x 374. A box larger than the source scales up.
// Any side of zero or less gives empty dimensions.
Dimensions fitInside(Dimensions src, int w, int h) {
    if (src.width <= 0 || src.height <= 0 || w <= 0 || h <= 0) return {};
    double s = std::min(double(w) / src.width, double(h) / src.height);
    return {std::max(2, int(src.width * s) / 2 * 2), std::max(2, int(src.height * s) / 2 * 2)};
}

// Always makes a new buffer, which inSRGB relies on when it converts in place. The attachments are
// carried over because the color tag among them tells inSRGB which space the pixels are in.
media::PixelBufferPtr scaledBGRA(const media::PixelBufferPtr& src, Dimensions d) {
    auto out = media::PixelBuffer::create(d.width, d.height, media::PixelFormat::bgra32);
    media::PixelBufferLock a(*src, media::LockFlags::readOnly);
    media::PixelBufferLock b(*out);
    cv::resize(src->planeMat(0), out->planeMat(0), cv::Size(d.width, d.height), 0, 0, cv::INTER_AREA);
    out->attachments() = src->attachments();
    return out;
}

// A DNG's preview stays in sRGB whatever space the processed photo is in.
media::PixelBufferPtr inSRGB(media::PixelBufferPtr bgra) {
    // Only a buffer tagged P3_D65 is converted. One with another tag, or with no string there,
    // goes back untouched and is taken to be sRGB already.
    auto& primaries = bgra->attachments()["ColorPrimaries"];
    if (!primaries.ifString() || *primaries.ifString() != "P3_D65") return bgra;
    media::PixelBufferLock lock(*bgra);
    // The pixels are overwritten in place, so the caller must pass a buffer of its own. render
    // passes a freshly scaled copy; the rendered photo itself is still to be delivered in its own
    // color space.
    image::convertPixels({bgra->width(), bgra->height(), bgra->bytesPerRow(),
                          static_cast<std::uint8_t*>(bgra->baseAddress()), image::PixelFormat::bgra8},
                         image::ColorSpace::displayP3(), image::ColorSpace::sRGB());
    // The tag must change with the pixels: left at P3_D65 it would misdescribe them, and a second
    // call would convert them again.
    primaries = "ITU_R_709_2";
    return bgra;
}

// The largest whole factor that divides both sides of `src` and leaves at
// least twice `d` on each; 1 when there is none.
int blockFactor(Dimensions src, Dimensions d) {
    // Guards the divisions below; fitInside gives empty dimensions for an empty box or source.
    if (d.width <= 0 || d.height <= 0) return 1;
    // Starts at the largest factor that leaves twice `d` and counts down to one that divides both
    // sides. For 8064 x 6048 scaled to 800 x 600 it starts at min(8064 / 1600, 6048 / 1200) = 5,
    // which does not divide 8064, and settles on 4, leaving 2016 x 1512.
    for (int k = std::min(src.width / (2 * d.width), src.height / (2 * d.height)); k >= 2; --k)
        if (src.width % k == 0 && src.height % k == 0) return k;
    return 1;
}

// A preview is scaled in two steps: a whole-factor block average first (a
// 48 MP photo in a few tens of milliseconds), then the area resize, now on a
// small picture. Straight from the photo, the area resize alone takes a
// fifth of a second.
media::PixelBufferPtr previewBGRA(const media::PixelBufferPtr& src, Dimensions d) {
    const int k = blockFactor({src->width(), src->height()}, d);
    if (k < 2) return scaledBGRA(src, d);
    auto out = media::PixelBuffer::create(d.width, d.height, media::PixelFormat::bgra32);
    media::PixelBufferLock a(*src, media::LockFlags::readOnly);
    media::PixelBufferLock b(*out);
    cv::Mat level;
    // k divides both sides, so each pixel of `level` is the average of a whole k x k block, with
    // no blocks cut at the edges. The second resize has at least two pixels of `level` per output
    // pixel in each direction.
    cv::resize(src->planeMat(0), level, cv::Size(src->width() / k, src->height() / k), 0, 0, cv::INTER_AREA);
    cv::resize(level, out->planeMat(0), cv::Size(d.width, d.height), 0, 0, cv::INTER_AREA);
    out->attachments() = src->attachments();
    return out;
}

media::PixelBufferPtr convertPreview(const media::PixelBufferPtr& bgra, media::PixelFormat format) {
    // BGRA comes back as the same buffer, not a copy, so the result may share its pixels with the
    // argument.
    if (format == media::PixelFormat::bgra32) return bgra;
    auto out = media::PixelBuffer::create(bgra->width(), bgra->height(), format);
    media::PixelBufferLock a(*bgra, media::LockFlags::readOnly);
    media::PixelBufferLock b(*out);
    cv::Mat src = bgra->planeMat(0), yuv;
    // I420 needs even sides, as its chroma planes have half the width and height. fitInside sees
    // to that for previews.
    cv::cvtColor(src, yuv, cv::COLOR_BGRA2YUV_I420); // BT.601 full swing
    const int w = bgra->width(), h = bgra->height();
    const bool video = format == media::PixelFormat::yuv420BiPlanarVideoRange;
    cv::Mat yp = out->planeMat(0), cp = out->planeMat(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = yuv.at<std::uint8_t>(y, x);
            yp.at<std::uint8_t>(y, x) = std::uint8_t(video ? 16 + v * 219 / 255 : v);
        }
    // The I420 matrix is one block of bytes: h rows of luma, then the whole U plane, then the
    // whole V plane. At 640 x 480, U starts at byte 307200 and V 320 * 240 = 76800 bytes later, at
    // 384000.
    const std::uint8_t* u = yuv.ptr<std::uint8_t>(h);
    const std::uint8_t* vv = u + (w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            int cu = u[y * (w / 2) + x], cv_ = vv[y * (w / 2) + x];
            if (video) {
                cu = 128 + (cu - 128) * 224 / 255;
                cv_ = 128 + (cv_ - 128) * 224 / 255;
            }
            // The bi-planar formats keep both chroma values in one plane, U first and then V,
            // where I420 has a plane for each.
            cp.at<cv::Vec2b>(y, x) = cv::Vec2b(std::uint8_t(cu), std::uint8_t(cv_));
        }
    return out;
}

} // namespace

// Three serial queues: work on one keeps its order, while a render, the callbacks and an encode
// may run beside each other. queue_ carries the callbacks, except those that finishDelivery makes
// from encodeQueue_.
PhotoOutput::PhotoOutput()
    : queue_(dispatch::makeSerialQueue("vantorelle.capture.photo-output")),
      renderQueue_(dispatch::makeSerialQueue("vantorelle.capture.photo-render")),
      encodeQueue_(dispatch::makeSerialQueue("vantorelle.capture.photo-encode")) {}

PhotoOutput::~PhotoOutput() = default;

// Empty until some output has refreshed its offers with a camera connected. After that it holds
// the first supported size of the camera seen last, and losing the camera does not clear it.
Dimensions PhotoOutput::defaultPhotoDimensions() {
    std::lock_guard lock(defaultsMutex());
    return defaultDims();
}

static CaptureDevicePtr connectedDevice(const PhotoOutput& o) {
    auto c = o.connection(MediaType::video);
    return c ? c->device() : nullptr;
}

static bool photoPreset(const PhotoOutput& o) {
    auto* s = o.session();
    return s && s->sessionPreset() == SessionPreset::photo;
}

std::vector<CodecType> PhotoOutput::availablePhotoCodecTypes() const {
    auto d = connectedDevice(*this);
    if (!d) return {};
    if (d->profile().supportsHEVC) return {CodecType::hevc, CodecType::jpeg};
    return {CodecType::jpeg};
}

std::vector<media::PixelFormat> PhotoOutput::availablePhotoPixelFormatTypes() const {
    if (!connectedDevice(*this)) return {};
    return {media::PixelFormat::yuv420BiPlanarVideoRange, media::PixelFormat::yuv420BiPlanarFullRange,
            media::PixelFormat::bgra32};
}

// RAW is offered only with the session's photo preset. The linear kind also needs its switch, read
// under mutex_, so refreshOffers calls this with the lock released and after it has settled the
// switch.
std::vector<media::PixelFormat> PhotoOutput::availableRawPhotoPixelFormatTypes() const {
    auto d = connectedDevice(*this);
    if (!d || !photoPreset(*this)) return {};
    std::vector<media::PixelFormat> out;
    if (d->profile().supportsBayerRAW) out.push_back(media::PixelFormat::bayer16RGGB);
    if (d->profile().supportsLinearRAW && isLinearRAWEnabled())
        out.push_back(media::PixelFormat::linearRGBA16);
    return out;
}

bool PhotoOutput::isBayerRAWPixelFormat(media::PixelFormat format) {
    return media::isBayer(format);
}
bool PhotoOutput::isLinearRAWPixelFormat(media::PixelFormat format) {
    return format == media::PixelFormat::linearRGBA16;
}

bool PhotoOutput::isLinearRAWEnabled() const {
    std::lock_guard lock(mutex_);
    return linearRAWEnabled_;
}

void PhotoOutput::setLinearRAWEnabled(bool enabled) {
    // Turning the switch off is accepted even without support; only turning it on is checked,
    // against the value refreshOffers last published.
    if (enabled && !isLinearRAWSupported.value())
        throw CaptureException("setLinearRAWEnabled: the linear RAW kind is not supported here");
    {
        std::lock_guard lock(mutex_);
        if (linearRAWEnabled_ == enabled) return;
        linearRAWEnabled_ = enabled;
    }
    // The linear kind can decide whether DNG is offered at all, so the offers are worked out
    // again. This runs outside the block above because refreshOffers takes mutex_ itself.
    refreshOffers();
}

std::vector<FlashMode> PhotoOutput::supportedFlashModes() const {
    auto d = connectedDevice(*this);
    if (!d) return {};
    if (d->hasFlash() || lightsWithTheScreen(*d))
        return {FlashMode::off, FlashMode::on, FlashMode::automatic};
    return {FlashMode::off};
}

// Depends on the camera, the session preset and the active depth format, so it can turn false
// after delivery was enabled; refreshOffers then switches delivery off.
bool PhotoOutput::isDepthDataDeliverySupported() const {
    auto d = connectedDevice(*this);
    return d && photoPreset(*this) && d->activeDepthDataFormat() != nullptr;
}

bool PhotoOutput::isDepthDataDeliveryEnabled() const {
    std::lock_guard lock(mutex_);
    return depthEnabled_;
}

void PhotoOutput::setDepthDataDeliveryEnabled(bool enabled) {
    if (enabled && !isDepthDataDeliverySupported())
        throw CaptureException("setDepthDataDeliveryEnabled: depth data delivery is not supported");
    std::lock_guard lock(mutex_);
    depthEnabled_ = enabled;
    // The matte needs depth delivery, so it goes off along with it. Turning depth on again does
    // not bring the matte back.
    if (!enabled) matteEnabled_ = false;
}

// Counts depth delivery being enabled as part of support, so depth has to be switched on before
// the matte.
bool PhotoOutput::isPortraitEffectsMatteDeliverySupported() const {
    auto d = connectedDevice(*this);
    if (!d || !isDepthDataDeliveryEnabled()) return false;
    auto f = d->activeFormat();
    return f && f->isPortraitEffectsMatteStillImageDeliverySupported();
}

bool PhotoOutput::isPortraitEffectsMatteDeliveryEnabled() const {
    std::lock_guard lock(mutex_);
    return matteEnabled_;
}

void PhotoOutput::setPortraitEffectsMatteDeliveryEnabled(bool enabled) {
    if (enabled && !isPortraitEffectsMatteDeliverySupported())
        throw CaptureException("setPortraitEffectsMatteDeliveryEnabled: not supported (it needs depth data "
                               "delivery enabled first)");
    std::lock_guard lock(mutex_);
    matteEnabled_ = enabled;
}

QualityPrioritization PhotoOutput::maxPhotoQualityPrioritization() const {
    std::lock_guard lock(mutex_);
    return maxQuality_;
}

void PhotoOutput::setMaxPhotoQualityPrioritization(QualityPrioritization q) {
    std::lock_guard lock(mutex_);
    maxQuality_ = q;
}

bool PhotoOutput::isHighResolutionCaptureEnabled() const {
    std::lock_guard lock(mutex_);
    return highResolution_;
}

void PhotoOutput::setHighResolutionCaptureEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    highResolution_ = enabled;
}

Dimensions PhotoOutput::maxPhotoDimensions() const {
    std::lock_guard lock(mutex_);
    return maxDimensions_;
}

void PhotoOutput::setMaxPhotoDimensions(Dimensions d) {
    auto device = connectedDevice(*this);
    if (!device) throw CaptureException("setMaxPhotoDimensions: the photo output has no camera");
    // Checked against the format active now. If a later format lacks this size, refreshOffers
    // replaces it with that format's first.
    if (!contains(device->activeFormat()->supportedMaxPhotoDimensions(), d))
        throw CaptureException("setMaxPhotoDimensions: " + dims(d) +
                               " is not among the active format's supported maximum photo dimensions");
    std::lock_guard lock(mutex_);
    maxDimensions_ = d;
}

void PhotoOutput::connectionsChanged() {
    refreshOffers();
}

// Brings the switches and published offers in line with the current camera and preset. The order
// matters: the linear and depth switches are corrected first, as the RAW list below reads the
// linear one, and the observable values are set last, with no lock held, so that whoever watches
// them can call back into the output.
void PhotoOutput::refreshOffers() {
    auto device = connectedDevice(*this);
    std::vector<FileType> photoTypes, rawTypes;
    if (device) {
        if (device->profile().supportsHEVC) photoTypes.push_back(FileType::heic);
        photoTypes.push_back(FileType::jpg);
    }
    bool linearSupported = device && photoPreset(*this) && device->profile().supportsLinearRAW;
    {
        std::lock_guard lock(mutex_);
        if (!linearSupported) linearRAWEnabled_ = false;
        if (device) {
            // A chosen maximum that the new format still supports is kept; otherwise the first
            // supported size replaces it. A format that lists no sizes leaves the old value
            // standing.
            auto& supported = device->activeFormat()->supportedMaxPhotoDimensions();
            if (!supported.empty() && !contains(supported, maxDimensions_))
                maxDimensions_ = supported.front();
        } else {
            maxDimensions_ = {};
        }
    }
    if (!isDepthDataDeliverySupported()) {
        std::lock_guard lock(mutex_);
        depthEnabled_ = false;
        matteEnabled_ = false;
    }
    if (!availableRawPhotoPixelFormatTypes().empty()) rawTypes.push_back(FileType::dng);
    if (device) {
        auto& supported = device->activeFormat()->supportedMaxPhotoDimensions();
        std::lock_guard lock(defaultsMutex());
        defaultDims() = supported.empty() ? Dimensions{} : supported.front();
    }
    // Set only when changed, so a refresh that alters nothing does not set the values anew.
    if (isLinearRAWSupported.value() != linearSupported) isLinearRAWSupported.set(linearSupported);
    if (availablePhotoFileTypes.value() != photoTypes) availablePhotoFileTypes.set(photoTypes);
    if (availableRawPhotoFileTypes.value() != rawTypes) availableRawPhotoFileTypes.set(rawTypes);
}

// Gives the first reason the settings cannot be captured, or nothing when they can. It records
// nothing, so settings refused here may be corrected and used again; capturePhoto marks the
// identifier as used only after this check passes. The getters it calls take mutex_ themselves,
// hence the short lock around usedIDs_ alone.
std::optional<std::string> PhotoOutput::validate(const PhotoSettings& s) const {
    auto device = connectedDevice(*this);
    if (!device) return "the photo output has no active and enabled video connection";
    auto* session = this->session();
    if (!session || !session->isRunning.value()) return "the capture session is not running";
    {
        std::lock_guard lock(mutex_);
        if (contains(usedIDs_, s.uniqueID()))
            return "photo settings " + std::to_string(s.uniqueID()) +
                   " were already used; make new ones for each capture";
    }
    const auto& f = s.format();
    if (!f && !s.rawPhotoPixelFormatType()) return "the settings ask for neither a processed nor a RAW photo";
    if (f) {
        if (f->codec && f->pixelFormat)
            return "a processed format gives either a codec or a pixel format, not both";
        if (!f->codec && !f->pixelFormat) return "a processed format needs a codec or a pixel format";
        if (f->codec && !contains(availablePhotoCodecTypes(), *f->codec))
            return "the codec is not in availablePhotoCodecTypes";
        if (f->pixelFormat && !contains(availablePhotoPixelFormatTypes(), *f->pixelFormat))
            return "the pixel format " + media::fourCCString(*f->pixelFormat) +
                   " is not in availablePhotoPixelFormatTypes";
        // Written as a negated >= so that NaN is refused too: it fails every comparison, and a
        // plain `< 0` test would let it through.
        if (f->quality && (!(*f->quality >= 0) || *f->quality > 1))
            return "the codec quality must lie in 0 ... 1";
        if (f->quality && !f->codec) return "a quality needs a codec";
        if (auto t = s.processedFileType()) {
            if (!f->codec) return "a processed file type needs a codec";
            // HEIC must go with HEVC, and JPEG with the other codec. HEIC with JPEG gives true !=
            // false and is refused. DNG with JPEG gives false != false and would pass, which is
            // why DNG has a test of its own.
            if ((*t == FileType::heic) != (*f->codec == CodecType::hevc) || *t == FileType::dng)
                return "the processed file type does not match the codec";
        }
    } else if (s.processedFileType()) {
        return "a processed file type without a processed format";
    }
    if (auto raw = s.rawPhotoPixelFormatType()) {
        if (!contains(availableRawPhotoPixelFormatTypes(), *raw))
            return "the RAW pixel format " + media::fourCCString(*raw) +
                   " is not in availableRawPhotoPixelFormatTypes" +
                   (isLinearRAWPixelFormat(*raw) ? " (is the linear RAW kind enabled?)" : "");
        if (auto t = s.rawFileType(); t && !contains(availableRawPhotoFileTypes.value(), *t))
            return "the RAW file type is not in availableRawPhotoFileTypes";
    } else if (s.rawFileType()) {
        return "a RAW file type without a RAW pixel format";
    }
    if (!contains(supportedFlashModes(), s.flashMode()))
        return "the flash mode is not in supportedFlashModes";
    if (s.isHighResolutionPhotoEnabled() && !isHighResolutionCaptureEnabled())
        return "high-resolution photos need the photo output's high-resolution capture enabled";
    if (s.isDepthDataDeliveryEnabled() && !isDepthDataDeliveryEnabled())
        return "depth data delivery needs the photo output's depth data delivery enabled";
    if (s.isPortraitEffectsMatteDeliveryEnabled()) {
        if (!isPortraitEffectsMatteDeliveryEnabled())
            return "portrait matte delivery needs the photo output's portrait matte delivery enabled";
        if (!s.isDepthDataDeliveryEnabled())
            return "portrait matte delivery needs depth data delivery in the settings";
    }
    if (auto& p = s.previewPhotoFormat()) {
        if (!contains(s.availablePreviewPhotoPixelFormatTypes(), p->pixelFormat))
            return "the preview pixel format is not in availablePreviewPhotoPixelFormatTypes";
        if (p->width <= 0 || p->height <= 0) return "the preview needs a width and a height";
    }
    if (auto& t = s.rawEmbeddedThumbnailPhotoFormat()) {
        if (!s.rawPhotoPixelFormatType()) return "a RAW thumbnail format needs a RAW photo";
        if (!contains(s.availableRawEmbeddedThumbnailPhotoCodecTypes(), t->codec))
            return "the RAW thumbnail codec is not in availableRawEmbeddedThumbnailPhotoCodecTypes";
        if (t->width <= 0 || t->height <= 0) return "the RAW thumbnail needs a width and a height";
    }
    // Compares the enumerators as numbers, so they must stay declared from the lowest priority to
    // the highest.
    if (int(s.photoQualityPrioritization()) > int(maxPhotoQualityPrioritization()))
        return "the photo quality prioritization exceeds the photo output's maxPhotoQualityPrioritization";
    // Only an explicit size is checked. Settings without one get the format's first supported size
    // in render.
    if (s.hasExplicitMaxPhotoDimensions()) {
        Dimensions d = s.maxPhotoDimensions();
        if (!contains(device->activeFormat()->supportedMaxPhotoDimensions(), d))
            return "maxPhotoDimensions " + dims(d) +
                   " are not among the camera's supported maximum photo dimensions";
        // Sizes are compared by pixel count, not side by side: 4032 x 3024 (12192768) fits under a
        // maximum of 8064 x 6048 (48771072).
        if (area(d) > area(maxPhotoDimensions()))
            return "maxPhotoDimensions " + dims(d) + " exceed the photo output's maxPhotoDimensions " +
                   dims(maxPhotoDimensions());
    }
    return std::nullopt;
}

// Holds one error at a time: a second call before the next capture replaces the first.
// capturePhoto takes it, so it affects a single capture.
void PhotoOutput::injectErrorForNextCapture(CaptureError error, FailingPhotos which) {
    std::lock_guard lock(mutex_);
    injected_ = std::make_pair(std::move(error), which);
}

// An empty function brings the wall clock back, as capturePhoto tests for one before calling it.
void PhotoOutput::setClock(std::function<foundation::WallTime()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// All that one capture carries between the queues. It has no lock: each stage finishes writing a
// field before it queues the work that reads it, and the shared pointer in the queued work keeps
// the capture alive until its last callback.
struct PhotoOutput::Capture {
    // Copied, not default-made: new settings would take a unique identifier.
    explicit Capture(const PhotoSettings& s) : settings(s) {}
    PhotoSettings settings;
    std::weak_ptr<PhotoCaptureDelegate> delegate;
    std::shared_ptr<CaptureDevice> device;
    // The shutter press: all the photo is rendered and described from.
    VirtualSensor::Snapshot moment;
    VideoOrientation orientation = VideoOrientation::portrait;
    bool mirrored = false;
    std::optional<std::pair<CaptureError, FailingPhotos>> injected;
    // Made on the render queue, handed to the callback queue once rendered.
    ResolvedPhotoSettings resolved;
    Dimensions photoDims;
    bool flash = false;
    VirtualSensor::Photo rendered;
    std::optional<CaptureError> renderError;
    media::PixelBufferPtr preview;
    std::shared_ptr<const DngPreview> thumbnail;
    // Set as the photos are delivered.
    int delivered = 0;
    // Handed to didFinishCapture. When both the RAW and the processed photo fail, the later
    // failure replaces the earlier.
    std::optional<CaptureError> finishError;

    // The delegate is held weakly. Once it is gone its callbacks are skipped, but the capture
    // still runs to its end, so the counters that admit the next render stay right.
    template <class F> void call(F&& f) {
        if (auto d = delegate.lock()) f(*d);
    }
};

// Throws on invalid settings before anything is recorded, and otherwise returns without waiting
// for the render.
void PhotoOutput::capturePhoto(const PhotoSettings& settings, std::weak_ptr<PhotoCaptureDelegate> delegate) {
    if (auto reason = validate(settings)) throw CaptureException("capturePhoto: " + *reason);
    auto conn = connection(MediaType::video);
    auto capture = std::make_shared<Capture>(settings);
    capture->delegate = std::move(delegate);
    capture->device = connectedDevice(*this);
    // Taken here rather than in render, since the capture may wait behind others while the scene
    // and the camera's state move on.
    capture->moment = capture->device->sensor().snapshot();
    capture->orientation = conn->videoOrientation();
    capture->mirrored = conn->isVideoMirrored();
    {
        std::lock_guard lock(mutex_);
        // A clock set with setClock runs with mutex_ held, so it must not call back into this
        // output.
        const foundation::WallTime now = clock_ ? clock_() : foundation::wallClockNow();
        // Rounded down to the millisecond that the metadata keeps: a press at 12.3456 s is
        // recorded as 12.345 s.
        capture->moment.time = std::chrono::floor<std::chrono::milliseconds>(now);
        usedIDs_.push_back(settings.uniqueID());
        // The capture's own value is still empty, so the swap both takes the pending error and
        // clears it for later captures.
        capture->injected.swap(injected_);
        waiting_.push_back(std::move(capture));
    }
    startNextRender();
}

int PhotoOutput::photosAwaitingDelivery() const {
    std::lock_guard lock(mutex_);
    return awaitingDelivery_;
}

namespace {
// Shared by all photo outputs. Atomic, so it can be changed while a render reads it; null means no
// hook.
std::atomic<PhotoOutput::RendersPausedHook> rendersPausedHook{nullptr};
} // namespace

void PhotoOutput::setRendersPausedHook(RendersPausedHook hook) {
    rendersPausedHook.store(hook);
}

// Calls the hook when the photo just rendered will fill the places for photos awaiting delivery,
// so that no further render starts until one is delivered. If the limit were 2 and one photo were
// waiting, 1 + 1 >= 2 would call it. render calls this inside its own try block: an exception let
// out of here would turn a good render into a failed photo.
void PhotoOutput::sayIfRendersPause() const noexcept {
    try {
        bool full = false;
        {
            std::lock_guard lock(mutex_);
            // This photo joins those awaiting their delivery once its previews are made.
            full = awaitingDelivery_ + 1 >= maxPhotosAwaitingDelivery;
        }
        if (auto hook = rendersPausedHook.load(); hook && full) hook();
    } catch (const std::exception&) {
        // What the render freed waits for a later release; the photo goes on.
    }
}

// Called whenever something that holds renders back may have changed: a capture was added, a
// render ended or a delivery finished. An untimely call does nothing. rendering_ is tested and set
// under one lock, so two callers cannot start two renders.
void PhotoOutput::startNextRender() {
    std::shared_ptr<Capture> next;
    {
        std::lock_guard lock(mutex_);
        if (rendering_ || waiting_.empty() || awaitingDelivery_ >= maxPhotosAwaitingDelivery) return;
        rendering_ = true;
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // Needs the output to be owned by a shared_ptr. The copy in the queued work keeps the output
    // alive until the render is over.
    auto self = std::static_pointer_cast<PhotoOutput>(shared_from_this());
    renderQueue_->async([self, next] { self->render(next); });
}

void PhotoOutput::render(const std::shared_ptr<Capture>& capture) {
    Capture& c = *capture;
    const PhotoSettings& s = c.settings;
    const auto& device = c.device;
    const auto& state = c.moment.state;
    const bool wantsRaw = s.rawPhotoPixelFormatType().has_value();
    const bool wantsProcessed = s.format().has_value();
    Dimensions photoDims = s.hasExplicitMaxPhotoDimensions() ? s.maxPhotoDimensions() : Dimensions{};
    if (photoDims.width == 0) {
        auto& supported = state.format->supportedMaxPhotoDimensions();
        photoDims = supported.empty() ? state.format->videoDimensions() : supported.front();
    }
    // Automatic flash fires only when both signs of dim light are there: ISO 800 or more and a
    // long exposure. The limit of 1/31 s lies just below 1/30, so a 1/30 s exposure counts even if
    // rounding makes it slightly shorter; 1/60 s does not.
    bool flash = s.flashMode() == FlashMode::on || (s.flashMode() == FlashMode::automatic &&
                                                    state.iso >= 800.0f && state.exposureSeconds >= 1.0 / 31);
    // Even FlashMode::on does not fire a flash that was unavailable at the press. A screen that
    // serves as the flash has no such condition.
    flash = flash && (c.moment.isFlashAvailable || lightsWithTheScreen(*device));

    ResolvedPhotoSettings& r = c.resolved;
    r.uniqueID = s.uniqueID();
    r.photoDimensions = wantsProcessed ? photoDims : Dimensions{};
    r.rawPhotoDimensions = wantsRaw ? photoDims : Dimensions{};
    if (auto& p = s.previewPhotoFormat()) r.previewDimensions = fitInside(photoDims, p->width, p->height);
    if (auto& t = s.rawEmbeddedThumbnailPhotoFormat())
        r.rawEmbeddedThumbnailDimensions = fitInside(photoDims, t->width, t->height);
    r.isFlashEnabled = flash;
    r.isDepthDataDeliveryEnabled = s.isDepthDataDeliveryEnabled();
    // Half the photo on each side, rounded down to even: 4032 gives 2016, and 4030 gives 2015,
    // then 2014.
    if (s.isPortraitEffectsMatteDeliveryEnabled())
        r.portraitEffectsMatteDimensions = {photoDims.width / 2 / 2 * 2, photoDims.height / 2 / 2 * 2};
    r.expectedPhotoCount = (wantsRaw ? 1 : 0) + (wantsProcessed ? 1 : 0);
    r.photoQualityPrioritization = s.photoQualityPrioritization();
    c.photoDims = photoDims;
    c.flash = flash;

    // The shutter moment's callbacks follow the delivery of the photo
    // before, which the callback queue may still be busy with.
    auto self = std::static_pointer_cast<PhotoOutput>(shared_from_this());
    // The callbacks read `resolved` on queue_ while the render goes on here, so it must be
    // complete before this point and left alone after it.
    queue_->async([self, capture] {
        capture->call([&](PhotoCaptureDelegate& d) { d.willBeginCapture(*self, capture->resolved); });
        capture->call([&](PhotoCaptureDelegate& d) { d.willCapturePhoto(*self, capture->resolved); });
    });

    VirtualSensor::PhotoRequest req;
    req.dimensions = photoDims;
    req.flash = flash;
    // A RAW-only capture still needs processed pixels when it has a preview or an embedded
    // thumbnail, as both are scaled from them.
    req.wantsProcessed = wantsProcessed || s.previewPhotoFormat() || s.rawEmbeddedThumbnailPhotoFormat();
    req.wantsBayer = wantsRaw && isBayerRAWPixelFormat(*s.rawPhotoPixelFormatType());
    req.wantsLinear = wantsRaw && isLinearRAWPixelFormat(*s.rawPhotoPixelFormatType());
    req.wantsDepth = s.isDepthDataDeliveryEnabled();
    req.depthFiltered = s.isDepthDataFiltered();
    req.wantsMatte = s.isPortraitEffectsMatteDeliveryEnabled();
    // The photo before may still be in its delivery, its buffers held.
    req.crowded = [this] { return photosAwaitingDelivery() > 0; };
    try {
        c.rendered = device->sensor().renderPhoto(req, c.moment);
        sayIfRendersPause();
        if (auto& p = s.previewPhotoFormat(); p && c.rendered.processed)
            c.preview =
                convertPreview(previewBGRA(c.rendered.processed, r.previewDimensions), p->pixelFormat);
        if (s.rawEmbeddedThumbnailPhotoFormat() && c.rendered.processed)
            // Coded now, beside the next render: the delivery, which a RAW burst
            // waits on, only writes it, and the pixels (a full-size preview
            // is as large as the photo) go at once.
            c.thumbnail =
                encodeDngPreview(*inSRGB(scaledBGRA(c.rendered.processed, r.rawEmbeddedThumbnailDimensions)));
    } catch (const std::exception& e) {
        // Every photo of the capture still comes, with the reason.
        c.rendered = {};
        // The failure may have come between the preview and the thumbnail, so what was already
        // made is dropped as well.
        c.preview = nullptr;
        c.thumbnail = nullptr;
        c.renderError =
            CaptureError{ErrorCode::unknown, std::string("the photo could not be rendered: ") + e.what()};
    }

    {
        std::lock_guard lock(mutex_);
        // Counted before the delivery is queued, so that finishDelivery cannot count the photo off
        // first, and before rendering_ is cleared, so that the startNextRender below sees it.
        ++awaitingDelivery_;
    }
    queue_->async([self, capture] {
        const auto& s = capture->settings;
        capture->call([&](PhotoCaptureDelegate& d) { d.didCapturePhoto(*self, capture->resolved); });
        if (s.rawPhotoPixelFormatType()) {
            self->deliverPhoto(*capture, true);
            // The RAW pixels and the DNG's coded preview are the RAW
            // photo's alone: they go before its companion is encoded, which
            // may take seconds beside the next photo's render.
            capture->rendered.bayer = capture->rendered.linear = nullptr;
            capture->thumbnail = nullptr;
        }
        // A processed photo the output encodes itself (a RAW photo's
        // companion) is encoded on a queue of its own, so that the next
        // capture's delivery does not wait for the encode.
        if (s.format() && s.format()->codec)
            self->encodeQueue_->async([self, capture] { self->finishDelivery(*capture); });
        else
            self->finishDelivery(*capture);
    });
    {
        std::lock_guard lock(mutex_);
        rendering_ = false;
    }
    startNextRender();
}

// Ends a capture, on queue_ or encodeQueue_, once its RAW photo, if any, has been delivered.
// didFinishCapture comes after a failure as well, with the error.
void PhotoOutput::finishDelivery(Capture& c) {
    if (c.settings.format()) deliverPhoto(c, false);
    c.call([&](PhotoCaptureDelegate& d) { d.didFinishCapture(*this, c.resolved, c.finishError); });
    // The photo's pixels go before the next render may start.
    c.rendered = {};
    c.preview = nullptr;
    c.thumbnail = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Matches the increment in render. It follows the release of the buffers, and the call
        // below can then start a render that the limit had held back.
        --awaitingDelivery_;
    }
    startNextRender();
}

// Builds one photo, RAW or processed, and hands it to the delegate. On failure the photo still
// comes, with its times, settings and count but without pixels or metadata, and the error beside
// it.
void PhotoOutput::deliverPhoto(Capture& c, bool raw) {
    const PhotoSettings& s = c.settings;
    const auto& device = c.device;
    const auto& profile = device->profile();
    const ResolvedPhotoSettings& r = c.resolved;
    const auto& rendered = c.rendered;
    const int exifOrientation = photoExifOrientation(device->position(), c.orientation, c.mirrored);
    CapturePhoto::Contents contents;
    contents.timestamp = c.moment.sceneTime;
    contents.pressTime = c.moment.time;
    contents.isRawPhoto = raw;
    contents.resolvedSettings = r;
    // Counts from 1 in order of delivery: with both kinds asked for, the RAW photo is 1 and the
    // processed one 2.
    contents.photoCount = ++c.delivered;
    std::optional<CaptureError> error = c.renderError;
    // A render error comes before an injected one. With FailingPhotos::raw the last test is true
    // == true for the RAW photo, which fails, and true == false for the processed one, which goes
    // through. The value for processed photos works the other way round.
    if (!error && c.injected &&
        (c.injected->second == FailingPhotos::all || (c.injected->second == FailingPhotos::raw) == raw))
        error = c.injected->first;
    if (!error) {
        // Filled by position, with three bools in a row (flash function, flash fired, RAW), so a
        // swapped pair would still compile. A RAW photo is described as sRGB, like the preview its
        // DNG embeds.
        PhotoMetadataInput in{profile,
                              c.moment.state,
                              rendered,
                              c.photoDims,
                              exifOrientation,
                              s.flashMode(),
                              profile.hasFlash || lightsWithTheScreen(*device),
                              c.flash,
                              raw,
                              raw ? ColorSpace::sRGB : c.moment.state.colorSpace,
                              c.moment.time};
        contents.metadata = makePhotoMetadata(in);
        contents.previewPixelBuffer = c.preview;
        contents.depthData = rendered.depthData;
        contents.portraitEffectsMatte = rendered.matte;
        contents.lensMake = lensMakeFor(profile);
        contents.lensModel = lensModelFor(profile);
        if (raw) {
            // The settings name a single RAW format, so render asked the sensor for only one of
            // the two kinds.
            contents.pixelBuffer = rendered.bayer ? rendered.bayer : rendered.linear;
            contents.embeddedThumbnail = c.thumbnail;
            contents.fileType = FileType::dng;
            contents.rawBlackLevel = rendered.blackLevel;
            contents.rawWhiteLevel = rendered.whiteLevel;
            contents.asShotGains = rendered.gains;
            for (int i = 0; i < 3; ++i)
                contents.sensorResponse[i] = profile.sensorResponse[i];
        } else {
            auto& f = *s.format();
            if (f.codec) {
                contents.codec = f.codec;
                contents.codecQuality = f.quality;
                contents.fileType = *f.codec == CodecType::hevc ? FileType::heic : FileType::jpg;
                // A coded photo offers no loose pixels; they go in encodedSource below. The
                // capture can give them up here because render has already made the preview and
                // the thumbnail from them.
                contents.pixelBuffer = nullptr;
                // The photo holds the picture alone, so that its encoder
                // can let it go once coded; nothing here reads it after.
                contents.encodedSource = std::move(c.rendered.processed);
                contents.colorSpace = c.moment.state.colorSpace;
            } else {
                // BGRA is handed over as rendered, without a copy; the YUV formats get a new
                // buffer.
                contents.pixelBuffer = *f.pixelFormat == media::PixelFormat::bgra32
                                           ? rendered.processed
                                           : convertPreview(rendered.processed, *f.pixelFormat);
            }
            // Embedding needs both the setting and the data, so a photo that came without depth or
            // a matte is not marked as holding one.
            contents.embedsDepth = s.embedsDepthDataInPhoto() && contents.depthData;
            contents.embedsMatte = s.embedsPortraitEffectsMatteInPhoto() && contents.portraitEffectsMatte;
        }
    } else {
        c.finishError = error;
    }
    // The photo is local and ends with this function, along with its own hold on the pixels.
    CapturePhoto photo(std::move(contents));
    c.call([&](PhotoCaptureDelegate& d) { d.didFinishProcessingPhoto(*this, photo, error); });
}

} // namespace capture
