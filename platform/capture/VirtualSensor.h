#pragma once
// The sensor behind a virtual camera: renders the scene as the device's state
// says (exposure from ISO x duration, noise growing with ISO, clipping, white
// balance from the gains against the scene's light, defocus from the lens
// position against depth, zoom, torch and flash), meters what it rendered,
// and drives the device's automatic modes frame by frame.
//
// The scene is rendered once per format and size into the sensor's working
// images; moving the lens, the zoom or the torch rebuilds the defocused view,
// and every frame after that only exposes, adds noise, applies the gains and
// encodes into a pooled buffer, so a warm frame loop allocates nothing.
//
// A photo is taken at the shutter press and rendered later: snapshot() reads
// everything the photo depends on at the press, and renderPhoto() renders
// from it, whatever the device, the scene or the attitude did in between.

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/capture/Scene.h"
#include "platform/foundation/WallClock.h"
#include "platform/media/DepthData.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "platform/sensors/DeviceMotion.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace capture {

class CaptureSession;
class SceneRenderer;
struct SensorPools;

class VirtualSensor {
public:
    explicit VirtualSensor(CaptureDevice& device);
    ~VirtualSensor();
    VirtualSensor(const VirtualSensor&) = delete;
    VirtualSensor& operator=(const VirtualSensor&) = delete;

    /// The scene this camera looks at (the registry's scene for its side
    /// unless one was set here).
    ScenePtr scene() const;
    void setScene(ScenePtr scene);

    struct FrameRequest {
        media::PixelFormat pixelFormat = media::PixelFormat::yuv420BiPlanarFullRange;
        bool wantsDepth = false;
        bool depthFiltered = true;
        VideoOrientation orientation = VideoOrientation::landscapeRight;
        bool mirrored = false;
    };
    struct Frame {
        media::SampleBufferPtr sampleBuffer; ///< null when the pool was exhausted
        media::DepthDataPtr depthData;       ///< null without depth
        std::vector<SceneFace> faces;        ///< in device coordinates
        media::MediaTime time;
    };
    /// Renders the next frame (time advancing by one frame duration) and runs
    /// the automatic modes for it. Thread-safe; one frame at a time.
    Frame renderFrame(const FrameRequest& request);

    struct PhotoRequest {
        Dimensions dimensions;
        bool flash = false;
        bool wantsBayer = false;
        bool wantsLinear = false;
        bool wantsProcessed = true;
        bool wantsDepth = false;
        bool depthFiltered = true;
        bool wantsMatte = false;
        media::PixelFormat processedFormat = media::PixelFormat::bgra32;
        /// While this answers true (another photo still holds its full-size
        /// buffers), the render keeps to fewer threads and so to less memory.
        std::function<bool()> crowded;
    };
    struct Photo {
        media::PixelBufferPtr processed; ///< BGRA in the device's colour space
        media::PixelBufferPtr bayer;     ///< bayer16RGGB, 12-bit data
        media::PixelBufferPtr linear;    ///< linearRGBA16, camera RGB
        media::DepthDataPtr depthData;
        media::PortraitEffectsMattePtr matte;
        float iso = 100;
        double exposureSeconds = 1.0 / 60;
        float exposureBias = 0;
        double brightnessValue = 0; ///< APEX brightness of the exposure point
        WhiteBalanceGains gains;
        double zoomFactor = 1;
        std::vector<SceneFace> faces;
        int blackLevel = 64;
        int whiteLevel = 4095;
        float sensorResponse[3] = {1, 1, 1};
        /// Gravity in the device's frame as the photo was taken; nothing
        /// while the device's motion was not known.
        std::optional<sensors::Acceleration> gravity;
    };
    /// What a photo is taken with, as it was at the shutter press.
    struct Snapshot {
        CaptureDevice::State state; ///< exposure, white balance, lens, zoom, torch, colour space
        bool isFlashAvailable = false;
        ScenePtr scene;
        /// Gravity at the press, and the quarter turns the scene takes on
        /// the sensor for it (as Scene::render takes them).
        std::optional<sensors::Acceleration> gravity;
        int turns = 0;
        /// The scene's time: the last frame's media time and its number
        /// (which seeds the photo's noise).
        media::MediaTime sceneTime;
        std::int64_t frameIndex = 0;
        /// The press on the wall clock, to the millisecond; set by the
        /// photo output, which owns the clock.
        foundation::WallTime time;
    };
    /// Everything a photo depends on, now. Thread-safe; waits for no render.
    Snapshot snapshot();
    /// Renders a full-size photo frame as `moment` saw the scene (and the flash).
    Photo renderPhoto(const PhotoRequest& request, const Snapshot& moment);
    /// Renders a full-size photo frame with the present state.
    Photo renderPhoto(const PhotoRequest& request) { return renderPhoto(request, snapshot()); }

    /// Renders one frame and hands it to the session this camera feeds.
    /// False when it feeds no running session.
    bool step();

    /// Time of the last rendered frame.
    media::MediaTime lastFrameTime() const;
    /// Scene luminance at the exposure point, for exposure 1 (flash decisions).
    double lastMeteredLuminance() const;
    /// Releases the working images (they are rebuilt on demand).
    void purge();

private:
    friend class CaptureSession;
    void setSession(std::weak_ptr<CaptureSession> session);
    /// Gravity now, and the quarter turns the scene takes on this sensor
    /// (as Scene::render takes them) for the way the device is turned.
    std::optional<sensors::Acceleration> readAttitude(int& turns);

    CaptureDevice& device_;
    mutable std::mutex mutex_;
    std::mutex renderMutex_;
    ScenePtr scene_;
    std::weak_ptr<CaptureSession> session_;
    std::unique_ptr<SceneRenderer> video_;
    std::unique_ptr<SceneRenderer> meter_; ///< the photos' metering view
    std::unique_ptr<SensorPools> pools_;
    std::int64_t frameIndex_ = 0;
    std::int64_t frameIndexTicks_ = 0; ///< media time of the last frame, in 1/600 s
    double lastMetered_ = 0;
    int deviceTurns_ = 0; ///< the device's last clear turn (sensors::quarterTurns)
};

} // namespace capture
