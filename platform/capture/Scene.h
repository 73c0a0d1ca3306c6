#pragma once
// What the virtual cameras look at, in linear light.
//
// The standard scene: a person (head and shoulders) near the camera, a colour
// chart and a patch of fine texture at middle distance, a bright lamp that
// clips, and a far wall. The front cameras see the person closer, as in a
// self-portrait. Its depth map and portrait matte follow from the geometry,
// and the face is reported by the metadata output.
//
// A scene can also come from an image file (PNG, JPEG, HEIC or a DNG's
// preview, sRGB, turned upright by its orientation) with an optional depth
// map (16-bit PNG in millimetres, or 8-bit PNG where 255 is near and 0 is
// far), so real photographs can pass through the camera; without one the
// picture's centre is a subject at 1.2 m before a plane at 5 m (the person's
// and the wall's distances), with a matte of that subject. A larger image is
// scaled once, as it is read, to kMaxSceneSide on its longer side; one whose
// decode would need more than kMaxDecodeBytes is refused.
//
// Scene images are rendered in the sensor's landscape orientation for a
// phone held upright: the world's up is the image's left edge.

#include "platform/capture/CaptureTypes.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capture {

struct SceneFace {
    Rect bounds; ///< normalised image coordinates of the rendered view
    int faceID = 1;
    double rollAngle = 0;
    double yawAngle = 0;
};

/// One view of the scene at one size, ready for the sensor.
struct SceneImage {
    cv::Mat albedo;   ///< CV_32FC3 linear RGB reflectance (0 ... 1)
    cv::Mat emission; ///< CV_32FC3 light emitted (lamps), same units as lit radiance; may be empty
    cv::Mat depth;    ///< CV_32FC1 metres
    cv::Mat matte;    ///< CV_8UC1 person 255, background 0
    std::vector<SceneFace> faces;
};

class Scene {
public:
    /// The standard scene as a camera at `position` sees it.
    static std::shared_ptr<Scene> standard(DevicePosition position);
    /// A scene from an image file (and a depth map). On failure gives null and
    /// sets `error` to a message naming the file and what is wrong.
    static std::shared_ptr<Scene> fromImageFile(const std::filesystem::path& image,
                                                const std::optional<std::filesystem::path>& depth,
                                                std::string* error = nullptr);

    /// The view of a camera whose horizontal field of view is `fieldOfView`
    /// degrees, at `width` x `height` pixels. The standard scene is framed
    /// for a 69.4 degree lens; an image scene fills exactly that view.
    /// `turns`: the view turned by that many quarter turns anticlockwise, as
    /// a sensor turned clockwise with its device sees the world that stays
    /// put (the world's up on the frame's left edge at 0, bottom at 1, right
    /// at 2, top at 3).
    SceneImage render(int width, int height, double fieldOfView, int turns = 0) const {
        return render(width, height, fieldOfView, 0, height, turns);
    }
    /// Only rows [rowBegin, rowEnd) of that view (they may reach past its
    /// edges; the scene continues there). Faces are those of the whole view.
    SceneImage render(int width, int height, double fieldOfView, int rowBegin, int rowEnd,
                      int turns = 0) const {
        SceneImage image;
        renderInto(width, height, fieldOfView, rowBegin, rowEnd, image, turns);
        return image;
    }
    /// The same into `out`, reusing its memory when the sizes match.
    void renderInto(int width, int height, double fieldOfView, int rowBegin, int rowEnd, SceneImage& out,
                    int turns = 0) const;

    /// The light on the scene: its colour temperature (kelvin) and tint, and
    /// its strength (the radiance of a white surface).
    float illuminantTemperature() const { return temperature_.load(); }
    float illuminantTint() const { return tint_.load(); }
    float illuminance() const { return illuminance_.load(); }
    /// Changes may come from any thread; renderers pick them up at their next frame.
    void setIlluminant(float temperature, float tint) {
        temperature_.store(temperature);
        tint_.store(tint);
        revision_.fetch_add(1);
    }
    void setIlluminance(float illuminance) {
        illuminance_.store(illuminance);
        revision_.fetch_add(1);
    }
    /// Bumped by every change, so renderers know to rebuild.
    std::uint64_t revision() const { return revision_.load(); }

    static constexpr double referenceFieldOfView = 69.4;
    /// The longer side of an image scene at most: a 12-megapixel photo's.
    static constexpr int kMaxSceneSide = 4032;

private:
    Scene() = default;
    /// Rows and columns of the upright view (either may reach past its edges).
    struct Region {
        int rowBegin, rowEnd, colBegin, colEnd;
    };
    void renderRegion(int width, int height, double scale, const Region& region, double frameAspect,
                      SceneImage& out) const;
    void renderStandard(int width, int height, double scale, const Region& region, SceneImage& out) const;
    void renderImage(int width, int height, double scale, const Region& region, double frameAspect,
                     SceneImage& out) const;

    bool front_ = false;
    cv::Mat imageLinear_; ///< image scenes: CV_32FC3 linear, sensor orientation
    cv::Mat imageDepth_;  ///< image scenes: CV_32FC1 metres
    cv::Mat imageMatte_;  ///< image scenes: CV_8UC1, empty when the depth came from a file
    std::atomic<float> temperature_{4300};
    std::atomic<float> tint_{0};
    std::atomic<float> illuminance_{25};
    std::atomic<std::uint64_t> revision_{1};
};

using ScenePtr = std::shared_ptr<Scene>;

} // namespace capture
