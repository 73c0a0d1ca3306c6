#pragma once
// The rendering behind the virtual sensor (internal to the capture layer).
//
// Video: a SceneRenderer keeps the scene at the format's size in camera
// colour (exposure 1), zoomed and defocused for the present lens position;
// each frame then only exposes, adds noise, clips, balances and encodes.
// Photos: renderPhotoStrips renders a full-size frame in horizontal strips
// straight from the scene, so a 12-megapixel frame never needs more than a
// few strips of working memory.

#include "platform/capture/ColorModel.h"
#include "platform/capture/DeviceProfile.h"
#include "platform/capture/Scene.h"
#include "platform/media/PixelBuffer.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace capture {

/// One frame's exposure and colour: everything the per-pixel work needs.
struct ExposureParams {
    float scale = 1; ///< scene radiance to sensor value (ISO x duration x constant)
    float gains[3] = {1, 1, 1};
    float noiseFloor = 0;                       ///< read noise (sensor units)
    float noiseSlope = 0;                       ///< shot noise per unit of signal
    float ccm[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; ///< balanced camera -> output RGB
    std::uint64_t seed = 1;
};

/// The light on the scene.
struct Lighting {
    color::Vec3 ambient{1, 1, 1}; ///< linear RGB irradiance on a white surface
    color::Vec3 led{0, 0, 0};     ///< torch + flash irradiance at 1 m, falling with distance squared
};

struct Optics {
    double fieldOfView = 69.4;
    float focalLength = 5.7f; ///< mm
    float aperture = 1.8f;
    float pixelPitch = 0.0019f; ///< mm at `pitchWidth` pixels across
    int pitchWidth = 4032;
    float minimumFocusDistance = 0.12f;
    float response[3] = {0.55f, 1.0f, 0.7f};
};

/// Sensor value of scene radiance 1 at ISO 100 and 1 s.
constexpr float kExposureConstant = 1.2f;

/// Blur sigma in pixels (at `width` pixels across) of a point at `depth`
/// metres when the lens focuses at `focusDiopters`.
float defocusSigma(const Optics& optics, int width, float depth, float focusDiopters, double zoom);
/// Diopters the lens focuses at for a lens position (0 nearest, 1 infinity).
float focusDiopters(const Optics& optics, float lensPosition);
/// Lens position that focuses at `depth` metres.
float lensPositionFor(const Optics& optics, float depth);

class SceneRenderer {
public:
    SceneRenderer(int width, int height, Optics optics);

    int width() const { return width_; }
    int height() const { return height_; }
    const Optics& optics() const { return optics_; }

    struct View {
        float lensPosition = 1;
        double zoom = 1;
        float torchLevel = 0;
        int turns = 0; ///< the scene turned as Scene::render turns it
    };
    /// Brings the working images up to date for the scene and view (cheap
    /// when nothing changed).
    void prepare(const Scene& scene, const View& view);

    /// Camera-colour radiance, exposure 1, zoomed and defocused (CV_32FC3).
    const cv::Mat& raw() const { return defocused_; }
    /// Zoomed depth in metres (CV_32FC1) and matte (CV_8UC1) at full working size.
    const cv::Mat& depth() const { return zoomedDepth_; }
    const cv::Mat& matte() const { return zoomedMatte_; }
    /// Faces in the zoomed view (normalised).
    const std::vector<SceneFace>& faces() const { return faces_; }

    /// Metering: average luminance (output RGB with the gains) around `point`,
    /// centre-weighted, at exposure 1.
    double meterLuminance(Point point, const ExposureParams& colour) const;
    /// Depth (metres) around `point`: the nearest of the middle values, so a
    /// face edge is not missed.
    float depthAt(Point point) const;
    /// Camera colour of the light averaged over the view, and of the whole
    /// view's average surface (for grey-world gains).
    color::Vec3 averageLightCamera() const { return averageLight_; }
    color::Vec3 averageCamera() const { return averageCamera_; }

    /// Encoders into locked buffers.
    void encodeYCbCr(media::PixelBuffer& out, const ExposureParams& e, bool videoRange) const;
    void encodeBGRA(media::PixelBuffer& out, const ExposureParams& e) const;
    /// Depth or disparity of the zoomed view; unfiltered maps have holes at
    /// edges and some noise.
    void encodeDepth(media::PixelBuffer& out, bool filtered) const;
    void encodeMatte(media::PixelBuffer& out) const;

private:
    void rebuildBase(const Scene& scene, int turns);
    void rebuildLit(const Scene& scene, float torch);
    void rebuildZoom(double zoom);
    void rebuildDefocus(float lensPosition, double zoom);

    int width_, height_;
    Optics optics_;
    color::Mat3 cameraFromRGB_;
    // base scene
    const Scene* sceneId_ = nullptr;
    std::uint64_t sceneRevision_ = 0;
    int turns_ = 0;
    SceneImage base_;
    // lit, in camera colour
    float litTorch_ = -1;
    cv::Mat lit_;
    // zoomed
    double zoom_ = -1;
    cv::Mat zoomedLit_, zoomedDepth_, zoomedMatte_;
    std::vector<SceneFace> faces_;
    // defocused
    float lens_ = -2;
    cv::Mat defocused_;
    cv::Mat planes_[3];                  ///< defocused_ as R, G, B half-float planes for the frame loop
    mutable std::vector<float> scratch_; ///< rows of the encoders (one frame at a time)
    // The noise rows' factors for the exposure `noiseKey_` (scale, gains,
    // slope, floor), each worked out when a frame first needs it.
    mutable std::vector<float> noiseRows_;
    mutable std::vector<std::uint8_t> noiseRowsReady_;
    mutable float noiseKey_[6] = {};
    cv::Mat small_, smallDepth_;
    color::Vec3 averageLight_{1, 1, 1}, averageCamera_{1, 1, 1};
    Lighting lighting_;
    std::uint64_t generation_ = 0;
    // per-size caches of depth maps
    mutable std::vector<std::pair<std::uint64_t, cv::Mat>> depthCache_;
};

/// Lighting of `scene` with a torch at `torchLevel` and a flash at `flashLevel`.
Lighting lightingFor(const Scene& scene, float torchLevel, float flashLevel);

/// Applies light to a scene image: camera-colour radiance at exposure 1.
void lightScene(const SceneImage& image, const Lighting& light, const color::Mat3& cameraFromRGB,
                cv::Mat& out);

/// Per-pixel defocus by depth (gathering from a few blur levels). Only the
/// rows `rows` of `raw` are made, into `out`, which holds just them; the
/// rows around them are what their blurs read.
void defocus(const cv::Mat& raw, const cv::Mat& depth, const Optics& optics, int fullWidth,
             float lensPosition, double zoom, cv::Mat& out, cv::Range rows = cv::Range::all());

/// A full-size photo frame. Each output may be null.
struct PhotoTargets {
    media::PixelBuffer* bgra = nullptr;   ///< processed, locked
    media::PixelBuffer* bayer = nullptr;  ///< 16-bit RGGB, black/white levels below
    media::PixelBuffer* linear = nullptr; ///< linear RGBA16 camera colour
    cv::Mat* depth = nullptr;             ///< CV_32F metres, a whole fraction (1/4) of the photo size
    cv::Mat* matte = nullptr;             ///< CV_8U, a whole fraction (1/2) of the photo size
    int blackLevel = 64;
    int whiteLevel = 4095;
    /// While this answers true (another photo still holds its full-size
    /// buffers), fewer strips are rendered at once, which bounds the memory
    /// of the two. The pixels are the same either way.
    std::function<bool()> crowded;
};
void renderPhotoStrips(const Scene& scene, const Optics& optics, int width, int height, double zoom,
                       float lensPosition, const Lighting& light, const ExposureParams& processed,
                       const ExposureParams& rawExposure, const PhotoTargets& targets, int turns = 0);

/// Whether video frames take the hand-vectorised loop where the processor
/// has it (the default) or the plain row loops; both give the same bytes.
void useVectorFrameLoop(bool enabled);
/// Whether the hand-vectorised loop is there: on every x86-64 processor with
/// AVX2, FMA and F16C, in every build.
bool hasVectorFrameLoop();

/// sRGB-style transfer curve (linear 0...1 to 0...1).
float encodeTransfer(float linear);

} // namespace capture
