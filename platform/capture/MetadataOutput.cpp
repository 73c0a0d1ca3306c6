/*
 * Keeps the detections of each frame that the client asked for and hands them to its delegate on
 * the delegate's queue. The requested types are checked against the connected camera when they are
 * set and trimmed again when the connections change. deliver() filters a frame's objects by type
 * and region under the mutex, then queues the callback after the mutex is released.
 */
#include "platform/capture/MetadataOutput.h"

#include "platform/capture/CaptureDevice.h"

namespace capture {

std::vector<MetadataObjectType> MetadataOutput::availableMetadataObjectTypes() const {
    auto c = connection(MediaType::metadata);
    if (!c || !c->device() || !c->device()->profile().supportsFaceMetadata) return {};
    return {MetadataObjectType::face};
}

std::vector<MetadataObjectType> MetadataOutput::metadataObjectTypes() const {
    std::lock_guard lock(mutex_);
    return types_;
}

// The whole list is checked before anything is stored, so a throw leaves the earlier types in
// force.
void MetadataOutput::setMetadataObjectTypes(std::vector<MetadataObjectType> types) {
    auto available = availableMetadataObjectTypes();
    for (auto t : types)
        if (std::find(available.begin(), available.end(), t) == available.end())
            throw CaptureException(
                "setMetadataObjectTypes: a requested type is not in availableMetadataObjectTypes");
    std::lock_guard lock(mutex_);
    types_ = std::move(types);
}

void MetadataOutput::setMetadataObjectsDelegate(std::weak_ptr<MetadataOutputObjectsDelegate> delegate,
                                                dispatch::QueuePtr queue) {
    // A null or expired delegate needs no queue, which lets a caller clear both.
    if (!delegate.expired() && !queue)
        throw CaptureException("setMetadataObjectsDelegate: a delegate needs a queue");
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

std::shared_ptr<MetadataOutputObjectsDelegate> MetadataOutput::metadataObjectsDelegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

dispatch::QueuePtr MetadataOutput::metadataObjectsCallbackQueue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

Rect MetadataOutput::rectOfInterest() const {
    std::lock_guard lock(mutex_);
    return rectOfInterest_;
}

void MetadataOutput::setRectOfInterest(Rect rect) {
    // The small excess over 1 tolerates floating-point rounding when position and size are added.
    if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 || rect.x + rect.width > 1.000001 ||
        rect.y + rect.height > 1.000001)
        throw CaptureException("setRectOfInterest: the rectangle must lie within (0, 0, 1, 1)");
    std::lock_guard lock(mutex_);
    rectOfInterest_ = rect;
}

void MetadataOutput::connectionsChanged() {
    // Types the new camera cannot detect are dropped, as the platform does.
    auto available = availableMetadataObjectTypes();
    std::lock_guard lock(mutex_);
    std::erase_if(types_, [&](MetadataObjectType t) {
        return std::find(available.begin(), available.end(), t) == available.end();
    });
}

void MetadataOutput::deliver(const std::vector<MetadataObjectPtr>& objects,
                             const CaptureConnectionPtr& connection) {
    std::weak_ptr<MetadataOutputObjectsDelegate> weak;
    dispatch::QueuePtr queue;
    std::vector<MetadataObjectPtr> selected;
    {
        std::lock_guard lock(mutex_);
        weak = delegate_;
        queue = queue_;
        for (auto& o : objects) {
            if (std::find(types_.begin(), types_.end(), o->type()) == types_.end()) continue;
            // The centre decides, with the edges counted in: for a region with x 0.5 and width
            // 0.5, a face centred at 0.5 stays and one at 0.49 is dropped, however far it reaches
            // in.
            Point c = o->bounds().center();
            if (c.x < rectOfInterest_.x || c.y < rectOfInterest_.y ||
                c.x > rectOfInterest_.x + rectOfInterest_.width ||
                c.y > rectOfInterest_.y + rectOfInterest_.height)
                continue;
            selected.push_back(o);
        }
        // Deliveries come while objects are in view, plus one empty one when they leave.
        if (selected.empty() && !lastDeliveryHadObjects_) return;
        // The flag changes even when no delegate is set, so it follows the frames and not the
        // callbacks made.
        lastDeliveryHadObjects_ = !selected.empty();
    }
    if (weak.expired() || !queue) return;
    // The block holds the output, the objects and the connection, so they outlive this call, but
    // the delegate only weakly: one that is gone by the time the block runs is skipped.
    auto self = std::static_pointer_cast<MetadataOutput>(shared_from_this());
    queue->async([weak, self, selected, connection] {
        if (auto d = weak.lock()) d->didOutputMetadataObjects(*self, selected, *connection);
    });
}

} // namespace capture
