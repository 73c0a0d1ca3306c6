#pragma once
// Detected objects (faces) of each frame, delivered to a delegate on its
// queue. Bounds are in normalised device coordinates, the space of the
// points of interest. Faces are delivered with every frame that has any, and
// once more as an empty list when the last face has gone.

#include "platform/capture/CaptureOutput.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/MediaTime.h"

#include <atomic>
#include <memory>
#include <vector>

namespace capture {

class MetadataObject {
public:
    MetadataObject(MetadataObjectType type, Rect bounds, media::MediaTime time)
        : type_(type), bounds_(bounds), time_(time) {}
    virtual ~MetadataObject() = default;
    MetadataObjectType type() const { return type_; }
    Rect bounds() const { return bounds_; }
    media::MediaTime time() const { return time_; }

private:
    MetadataObjectType type_;
    Rect bounds_;
    media::MediaTime time_;
};

class FaceObject : public MetadataObject {
public:
    FaceObject(Rect bounds, media::MediaTime time, int faceID, std::optional<double> rollAngle = std::nullopt,
               std::optional<double> yawAngle = std::nullopt)
        : MetadataObject(MetadataObjectType::face, bounds, time), faceID_(faceID), roll_(rollAngle),
          yaw_(yawAngle) {}
    /// Stays the same while the face stays in view.
    int faceID() const { return faceID_; }
    bool hasRollAngle() const { return roll_.has_value(); }
    double rollAngle() const { return roll_.value_or(0); }
    bool hasYawAngle() const { return yaw_.has_value(); }
    double yawAngle() const { return yaw_.value_or(0); }

private:
    int faceID_;
    std::optional<double> roll_;
    std::optional<double> yaw_;
};

using MetadataObjectPtr = std::shared_ptr<MetadataObject>;

class MetadataOutput;

class MetadataOutputObjectsDelegate {
public:
    virtual ~MetadataOutputObjectsDelegate() = default;
    virtual void didOutputMetadataObjects(MetadataOutput& output,
                                          const std::vector<MetadataObjectPtr>& objects,
                                          CaptureConnection& connection) = 0;
};

class MetadataOutput : public CaptureOutput {
public:
    static std::shared_ptr<MetadataOutput> create() {
        return std::shared_ptr<MetadataOutput>(new MetadataOutput);
    }

    /// Empty until the output is connected to a camera that detects them.
    std::vector<MetadataObjectType> availableMetadataObjectTypes() const;
    std::vector<MetadataObjectType> metadataObjectTypes() const;
    /// Every type must be available; throws CaptureException otherwise.
    void setMetadataObjectTypes(std::vector<MetadataObjectType> types);

    void setMetadataObjectsDelegate(std::weak_ptr<MetadataOutputObjectsDelegate> delegate,
                                    dispatch::QueuePtr queue);
    std::shared_ptr<MetadataOutputObjectsDelegate> metadataObjectsDelegate() const;
    dispatch::QueuePtr metadataObjectsCallbackQueue() const;

    /// Objects outside it are not reported; the whole frame by default.
    Rect rectOfInterest() const;
    void setRectOfInterest(Rect rect);

    std::vector<MediaType> acceptedMediaTypes() const override { return {MediaType::metadata}; }

private:
    friend class CaptureSession;
    MetadataOutput() = default;
    /// Called by the session with this frame's faces (bounds in device space).
    void deliver(const std::vector<MetadataObjectPtr>& objects, const CaptureConnectionPtr& connection);
    void connectionsChanged() override;

    mutable std::mutex mutex_;
    std::vector<MetadataObjectType> types_;
    std::weak_ptr<MetadataOutputObjectsDelegate> delegate_;
    dispatch::QueuePtr queue_;
    Rect rectOfInterest_{0, 0, 1, 1};
    bool lastDeliveryHadObjects_ = false;
};

using MetadataOutputPtr = std::shared_ptr<MetadataOutput>;

} // namespace capture
