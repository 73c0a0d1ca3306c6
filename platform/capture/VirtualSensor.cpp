#include "platform/capture/VirtualSensor.h"

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/ColorModel.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/capture/SceneRenderer.h"
#include "platform/media/HalfFloat.h"
#include "platform/sensors/DeviceTurn.h"
#include "platform/sensors/MotionBackend.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace capture {

namespace {

struct PoolKey {
    int width, height;
    media::PixelFormat format;
    bool operator<(const PoolKey& o) const {
        return std::tie(width, height, format) < std::tie(o.width, o.height, o.format);
    }
};

// Camera buffers carry padding at the end of each row.
const media::PixelBufferAttributes kCameraBuffers{64, 64};

// The light of a screen used as the flash, against an LED flash's.
constexpr float kScreenFlashLevel = 0.03f;

// The photo's own metering view: small, it only has to say how bright the scene is.
constexpr int kMeterWidth = 192, kMeterHeight = 144;

// APEX brightness of the exposure point: Bv = Av + Tv - Sv at the exposure
// used, moved by the stops the point lies from mid grey at that exposure.
double apexBrightness(double aperture, double seconds, double iso, double luminance) {
    const double av = 2 * std::log2(aperture), tv = -std::log2(seconds), sv = std::log2(iso / 3.125);
    const double exposure = iso / 100.0 * seconds * kExposureConstant;
    // No darker than a meter can tell: twelve stops under mid grey.
    const double stops = std::log2(std::max(luminance * exposure, 0.18 / 4096) / 0.18);
    return av + tv - sv + stops;
}

Optics opticsFor(const CameraProfile& p, const CaptureDeviceFormat& f) {
    Optics o;
    o.fieldOfView = f.videoFieldOfView();
    o.focalLength = p.focalLength;
    o.aperture = p.lensAperture;
    o.pixelPitch = p.pixelPitch;
    int widest = 0;
    for (auto& fd : p.formats)
        for (auto& d : fd.supportedMaxPhotoDimensions)
            widest = std::max(widest, int(d.width));
    o.pitchWidth = widest > 0 ? widest : f.videoDimensions().width;
    o.minimumFocusDistance = p.minimumFocusDistance;
    for (int i = 0; i < 3; ++i)
        o.response[i] = p.sensorResponse[i];
    return o;
}

ExposureParams exposureFor(const CaptureDevice::State& s, const CameraProfile& p, std::uint64_t seed) {
    ExposureParams e;
    e.scale = float(s.iso / 100.0 * s.exposureSeconds * kExposureConstant);
    e.gains[0] = s.gains.redGain;
    e.gains[1] = s.gains.greenGain;
    e.gains[2] = s.gains.blueGain;
    // Noise grows with the analogue gain.
    double gain = std::max(0.25, s.iso / 100.0);
    e.noiseFloor = float(0.0008 * std::pow(gain, 0.9));
    e.noiseSlope = float(0.004 * std::sqrt(gain));
    color::Mat3 m = color::rgbFromBalancedCameraMatrix();
    if (s.colorSpace == ColorSpace::p3D65) {
        auto p3 = color::p3FromSRGB();
        color::Mat3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    r[i][j] += p3[i][k] * m[k][j];
        m = r;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            e.ccm[i * 3 + j] = float(m[i][j]);
    e.seed = seed;
    (void)p;
    return e;
}

// A meter reads each frame, and photon and read noise make no two readings
// of a still scene quite alike: about 0.2 % at base ISO, more as the gain
// rises. Far below what the automatic exposure acts on, but every frame
// reports a fresh offset, as a real device does.
double meterVariation(std::uint64_t seed, double iso) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double sigma = 0.002 * std::sqrt(std::max(0.25, iso / 100.0));
    return 1.0 + std::clamp(normal(rng), -3.0, 3.0) * sigma;
}

foundation::Value colorPrimariesName(ColorSpace cs) {
    switch (cs) {
    case ColorSpace::p3D65:
        return "P3_D65";
    case ColorSpace::hlgBT2020:
        return "ITU_R_2020";
    case ColorSpace::sRGB:
        break;
    }
    return "ITU_R_709_2";
}

void rotateInto(media::PixelBuffer& src, media::PixelBuffer& dst, VideoOrientation o, bool mirrored) {
    std::size_t planes = std::max<std::size_t>(1, src.planeCount());
    for (std::size_t p = 0; p < planes; ++p) {
        cv::Mat s = src.planeMat(p), d = dst.planeMat(p);
        cv::Mat tmp;
        switch (o) {
        case VideoOrientation::portrait:
            cv::rotate(s, tmp, cv::ROTATE_90_CLOCKWISE);
            break;
        case VideoOrientation::portraitUpsideDown:
            cv::rotate(s, tmp, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        case VideoOrientation::landscapeLeft:
            cv::rotate(s, tmp, cv::ROTATE_180);
            break;
        case VideoOrientation::landscapeRight:
            tmp = s;
            break;
        }
        if (mirrored) cv::flip(tmp, tmp, 1);
        tmp.copyTo(d);
    }
}

} // namespace

struct SensorPools {
    std::map<PoolKey, std::unique_ptr<media::PixelBufferPool>> pools;
    media::PixelBufferPool& get(int w, int h, media::PixelFormat f) {
        auto& p = pools[PoolKey{w, h, f}];
        if (!p) p = std::make_unique<media::PixelBufferPool>(w, h, f, kCameraBuffers, 0, 15);
        return *p;
    }
};

VirtualSensor::VirtualSensor(CaptureDevice& device)
    : device_(device), pools_(std::make_unique<SensorPools>()) {}

VirtualSensor::~VirtualSensor() = default;

ScenePtr VirtualSensor::scene() const {
    std::lock_guard lock(mutex_);
    if (scene_) return scene_;
    return DeviceRegistry::shared().scene(device_.position());
}

void VirtualSensor::setScene(ScenePtr scene) {
    std::lock_guard lock(mutex_);
    scene_ = std::move(scene);
}

void VirtualSensor::setSession(std::weak_ptr<CaptureSession> session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
}

media::MediaTime VirtualSensor::lastFrameTime() const {
    std::lock_guard lock(mutex_);
    return media::MediaTime(frameIndexTicks_, 600);
}

double VirtualSensor::lastMeteredLuminance() const {
    std::lock_guard lock(mutex_);
    return lastMetered_;
}

void VirtualSensor::purge() {
    std::lock_guard r(renderMutex_);
    video_.reset();
    meter_.reset();
    pools_ = std::make_unique<SensorPools>();
}

bool VirtualSensor::step() {
    std::shared_ptr<CaptureSession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_.lock();
    }
    return session && session->deliverFrame();
}

std::optional<sensors::Acceleration> VirtualSensor::readAttitude(int& turns) {
    auto gravity = sensors::motionBackend()->currentGravity();
    std::lock_guard lock(mutex_);
    // Lying flat the device keeps the turn it had.
    if (gravity)
        if (const auto q = sensors::quarterTurns(*gravity)) deviceTurns_ = *q;
    // The sensor is fixed in the device and the world stays put, so the
    // world turns the other way on it; the front camera looks the other way
    // along the axis of the turn and sees it the other way round.
    turns = device_.position() == DevicePosition::front ? (4 - deviceTurns_) % 4 : deviceTurns_;
    return gravity;
}

VirtualSensor::Frame VirtualSensor::renderFrame(const FrameRequest& request) {
    std::lock_guard r(renderMutex_);
    // Wide colour is for the photos: the viewfinder's frames stay in sRGB.
    const auto st = [&] {
        auto s = device_.state();
        if (s.colorSpace == ColorSpace::p3D65) s.colorSpace = ColorSpace::sRGB;
        return s;
    }();
    const auto& profile = device_.profile();
    const auto sc = scene();
    int turns = 0;
    readAttitude(turns);
    const Dimensions dims = st.format->videoDimensions();
    const Optics optics = opticsFor(profile, *st.format);
    if (!video_ || video_->width() != dims.width || video_->height() != dims.height ||
        video_->optics().fieldOfView != optics.fieldOfView)
        video_ = std::make_unique<SceneRenderer>(dims.width, dims.height, optics);
    video_->prepare(*sc, {st.lensPosition, st.zoomFactor, st.torchLevel, turns});

    Frame frame;
    std::int64_t ticks;
    {
        std::lock_guard lock(mutex_);
        // Frames follow one another by the frame time, or by the exposure when it is longer.
        double frameSeconds = std::max(1.0 / std::max(1.0, st.format->maxFrameRate()), st.exposureSeconds);
        ticks = std::max<std::int64_t>(1, std::llround(frameSeconds * 600));
        frameIndexTicks_ += ticks;
        frame.time = media::MediaTime(frameIndexTicks_, 600);
        ++frameIndex_;
    }
    const ExposureParams e = exposureFor(st, profile, std::uint64_t(frameIndex_) * 7919 + 17);

    // Video.
    SensorPools* pools = pools_.get();
    const bool rotated = request.orientation == VideoOrientation::portrait ||
                         request.orientation == VideoOrientation::portraitUpsideDown;
    const bool transformed = request.orientation != VideoOrientation::landscapeRight || request.mirrored;
    const int outW = rotated ? dims.height : dims.width, outH = rotated ? dims.width : dims.height;
    media::PixelBufferPtr buffer = pools->get(outW, outH, request.pixelFormat).createPixelBuffer();
    if (buffer) {
        media::PixelBufferPtr target = buffer;
        if (transformed)
            target = pools->get(dims.width, dims.height, request.pixelFormat).createPixelBuffer();
        if (target) {
            {
                media::PixelBufferLock lock(*target);
                if (media::isBiPlanarYCbCr(request.pixelFormat))
                    video_->encodeYCbCr(*target, e,
                                        request.pixelFormat == media::PixelFormat::yuv420BiPlanarVideoRange);
                else
                    video_->encodeBGRA(*target, e);
            }
            if (transformed) {
                media::PixelBufferLock a(*target, media::LockFlags::readOnly);
                media::PixelBufferLock b(*buffer);
                rotateInto(*target, *buffer, request.orientation, request.mirrored);
            }
            auto& att = buffer->attachments();
            att["ColorPrimaries"] = colorPrimariesName(st.colorSpace);
            att["YCbCrMatrix"] = "ITU_R_709_2";
            att["TransferFunction"] =
                st.colorSpace == ColorSpace::hlgBT2020 ? "ITU_R_2100_HLG" : "ITU_R_709_2";
            frame.sampleBuffer =
                media::SampleBuffer::create(buffer, frame.time, media::MediaTime(ticks, 600));
            auto& sa = frame.sampleBuffer->attachments();
            sa["ISO"] = double(st.iso);
            sa["ExposureDuration"] = st.exposureSeconds;
            sa["LensPosition"] = double(st.lensPosition);
        }
    }

    // Depth.
    if (request.wantsDepth && profile.supportsDepth) {
        if (auto depthFormat = device_.activeDepthDataFormat()) {
            auto dd = depthFormat->videoDimensions();
            // Depth maps stay in the sensor's orientation whatever the video connection says.
            media::PixelBufferPtr map =
                pools->get(dd.width, dd.height, profile.depthDataType).createPixelBuffer();
            if (map) {
                {
                    media::PixelBufferLock lock(*map);
                    video_->encodeDepth(*map, request.depthFiltered);
                }
                frame.depthData = media::DepthData::create(map,
                                                           media::isDisparity(profile.depthDataType)
                                                               ? media::DepthDataAccuracy::relative
                                                               : media::DepthDataAccuracy::absolute,
                                                           request.depthFiltered);
            }
        }
    }
    frame.faces = profile.supportsFaceMetadata ? video_->faces() : std::vector<SceneFace>{};

    // Metering for the automatic modes.
    CaptureDevice::Metering m;
    m.meteredLuminance = video_->meterLuminance(st.exposurePoint, e) * meterVariation(e.seed, st.iso);
    m.subjectLensPosition = lensPositionFor(optics, video_->depthAt(st.focusPoint));
    m.illuminantGains = color::gainsForCameraWhite(video_->averageLightCamera());
    m.grayWorldGains = color::gainsForCameraWhite(video_->averageCamera());
    m.frameTime = frame.time;
    {
        std::lock_guard lock(mutex_);
        lastMetered_ = m.meteredLuminance;
    }
    device_.frameRendered(m);
    return frame;
}

VirtualSensor::Snapshot VirtualSensor::snapshot() {
    Snapshot s;
    s.state = device_.state();
    s.isFlashAvailable = device_.isFlashAvailable();
    s.scene = scene();
    s.gravity = readAttitude(s.turns);
    {
        std::lock_guard lock(mutex_);
        s.sceneTime = media::MediaTime(frameIndexTicks_, 600);
        s.frameIndex = frameIndex_;
    }
    return s;
}

VirtualSensor::Photo VirtualSensor::renderPhoto(const PhotoRequest& request, const Snapshot& moment) {
    // Only the metering and the faces share the video's working state; the
    // full-size render runs outside that lock, so video frames and a session
    // stop never wait for a photo.
    std::unique_lock r(renderMutex_);
    const auto& st = moment.state;
    const auto& profile = device_.profile();
    const auto& sc = moment.scene;
    const int turns = moment.turns;
    const int W = request.dimensions.width, H = request.dimensions.height;
    Optics optics = opticsFor(profile, *st.format);
    Photo photo;
    photo.gravity = moment.gravity;
    photo.iso = st.iso;
    photo.exposureSeconds = st.exposureSeconds;
    photo.exposureBias = st.targetBias;
    photo.gains = st.gains;
    photo.zoomFactor = st.zoomFactor;
    for (int i = 0; i < 3; ++i)
        photo.sensorResponse[i] = profile.sensorResponse[i];

    // A screen lit white is a faint flash beside an LED.
    const float flashLevel = !request.flash ? 0.0f : profile.hasFlash ? 1.0f : kScreenFlashLevel;
    Lighting light = lightingFor(*sc, st.torchLevel, flashLevel);
    ExposureParams e = exposureFor(st, profile, std::uint64_t(moment.frameIndex) * 104729 + 3);
    double flashGain = 1;
    if (request.flash) {
        // Pre-flash metering: the flash adds light, so the exposure comes down.
        SceneImage small = sc->render(160, 120, optics.fieldOfView, turns);
        cv::Mat withFlash, without;
        const auto camera = color::cameraFromRGBMatrix(optics.response);
        lightScene(small, light, camera, withFlash);
        lightScene(small, lightingFor(*sc, st.torchLevel, 0), camera, without);
        cv::Scalar a = cv::mean(withFlash), b = cv::mean(without);
        double ratio = (a[0] + a[1] + a[2]) / std::max(1e-6, b[0] + b[1] + b[2]);
        if (ratio > 1) {
            flashGain = ratio;
            // The ISO takes the flash's light; the exposure stays as set
            // unless the ISO stops at its floor, when it takes the rest.
            const double iso = st.iso / ratio, floor = st.format->minISO();
            if (iso >= floor) {
                photo.iso = float(iso);
            } else {
                photo.iso = float(floor);
                photo.exposureSeconds = std::max(st.format->minExposureDuration().seconds(),
                                                 st.exposureSeconds * (iso / floor));
            }
            auto s2 = st;
            s2.iso = photo.iso;
            s2.exposureSeconds = photo.exposureSeconds;
            e = exposureFor(s2, profile, e.seed);
        }
    }
    // Metered on the photo's own view, so a photo taken before any frame was
    // metered still tells how bright its scene was.
    if (!meter_ || meter_->optics().fieldOfView != optics.fieldOfView)
        meter_ = std::make_unique<SceneRenderer>(kMeterWidth, kMeterHeight, optics);
    meter_->prepare(*sc, {st.lensPosition, st.zoomFactor, st.torchLevel, turns});
    photo.brightnessValue = apexBrightness(optics.aperture, photo.exposureSeconds, photo.iso,
                                           meter_->meterLuminance(st.exposurePoint, e) * flashGain);
    if (video_) photo.faces = video_->faces();
    r.unlock();

    if (request.wantsProcessed)
        photo.processed = media::PixelBuffer::create(W, H, media::PixelFormat::bgra32);
    if (request.wantsBayer) photo.bayer = media::PixelBuffer::create(W, H, media::PixelFormat::bayer16RGGB);
    if (request.wantsLinear)
        photo.linear = media::PixelBuffer::create(W, H, media::PixelFormat::linearRGBA16);
    // Photo depth maps are a quarter of the photo's size, mattes half, as the sensor delivers them.
    const int dw = std::max(2, W / 4 / 2 * 2), dh = std::max(2, H / 4 / 2 * 2);
    const int mw = std::max(2, W / 2 / 2 * 2), mh = std::max(2, H / 2 / 2 * 2);
    // Only when asked for: each is a single-threaded fill of megabytes of fresh pages.
    cv::Mat depth, matte;
    if (request.wantsDepth) depth = cv::Mat(dh, dw, CV_32F, cv::Scalar(1));
    if (request.wantsMatte) matte = cv::Mat(mh, mw, CV_8U, cv::Scalar(0));
    PhotoTargets t;
    t.bgra = photo.processed.get();
    t.bayer = photo.bayer.get();
    t.linear = photo.linear.get();
    if (request.wantsDepth) t.depth = &depth;
    if (request.wantsMatte) t.matte = &matte;
    t.blackLevel = photo.blackLevel;
    t.whiteLevel = photo.whiteLevel;
    t.crowded = request.crowded;
    {
        std::vector<media::PixelBuffer*> locked;
        for (auto* b : {t.bgra, t.bayer, t.linear})
            if (b) {
                b->lockBaseAddress();
                locked.push_back(b);
            }
        renderPhotoStrips(*sc, optics, W, H, st.zoomFactor, st.lensPosition, light, e, e, t, turns);
        for (auto* b : locked)
            b->unlockBaseAddress();
    }
    if (photo.processed) photo.processed->attachments()["ColorPrimaries"] = colorPrimariesName(st.colorSpace);
    if (request.wantsDepth && profile.supportsDepth) {
        cv::Mat d = depth;
        if (request.depthFiltered) cv::GaussianBlur(d, d, cv::Size(0, 0), 1.0);
        auto map = media::PixelBuffer::create(dw, dh, profile.depthDataType);
        {
            media::PixelBufferLock lock(*map);
            const bool disparity = media::isDisparity(profile.depthDataType);
            const bool half = media::isHalfFloat(profile.depthDataType);
            for (int y = 0; y < dh; ++y) {
                auto* row =
                    static_cast<std::uint8_t*>(map->baseAddress()) + std::size_t(y) * map->bytesPerRow();
                for (int x = 0; x < dw; ++x) {
                    float v = d.at<float>(y, x);
                    if (disparity) v = 1.0f / v;
                    if (half)
                        reinterpret_cast<std::uint16_t*>(row)[x] = media::floatToHalf(v);
                    else
                        reinterpret_cast<float*>(row)[x] = v;
                }
            }
        }
        photo.depthData = media::DepthData::create(map,
                                                   media::isDisparity(profile.depthDataType)
                                                       ? media::DepthDataAccuracy::relative
                                                       : media::DepthDataAccuracy::absolute,
                                                   request.depthFiltered);
    }
    if (request.wantsMatte && profile.supportsPortraitMatte) {
        const cv::Mat& m = matte;
        auto img = media::PixelBuffer::create(mw, mh, media::PixelFormat::oneComponent8);
        {
            media::PixelBufferLock lock(*img);
            for (int y = 0; y < mh; ++y)
                std::memcpy(static_cast<std::uint8_t*>(img->baseAddress()) +
                                std::size_t(y) * img->bytesPerRow(),
                            m.ptr(y), mw);
        }
        photo.matte = media::PortraitEffectsMatte::create(img);
    }
    return photo;
}

} // namespace capture
