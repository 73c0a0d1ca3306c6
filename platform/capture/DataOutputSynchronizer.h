#pragma once
// Joins the data of several outputs (video and depth) that belong to one
// frame into a collection, delivered to the delegate on its queue. While a
// synchronizer with a delegate covers an output, that output's own delegate
// gets nothing. A collection that arrives while the delegate is still busy is
// dropped when the video output discards late frames.

#include "platform/capture/CaptureOutput.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/DepthData.h"
#include "platform/media/SampleBuffer.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace capture {

class SynchronizedData {
public:
    explicit SynchronizedData(media::MediaTime timestamp) : timestamp_(timestamp) {}
    virtual ~SynchronizedData() = default;
    media::MediaTime timestamp() const { return timestamp_; }

private:
    media::MediaTime timestamp_;
};

class SynchronizedSampleBufferData : public SynchronizedData {
public:
    SynchronizedSampleBufferData(media::SampleBufferPtr sampleBuffer, bool dropped, DroppedReason reason)
        : SynchronizedData(sampleBuffer ? sampleBuffer->presentationTimeStamp() : media::MediaTime()),
          sampleBuffer_(std::move(sampleBuffer)), dropped_(dropped), reason_(reason) {}
    const media::SampleBufferPtr& sampleBuffer() const { return sampleBuffer_; }
    bool sampleBufferWasDropped() const { return dropped_; }
    DroppedReason droppedReason() const { return reason_; }

private:
    media::SampleBufferPtr sampleBuffer_;
    bool dropped_;
    DroppedReason reason_;
};

class SynchronizedDepthData : public SynchronizedData {
public:
    SynchronizedDepthData(media::DepthDataPtr depthData, media::MediaTime timestamp, bool dropped,
                          DroppedReason reason)
        : SynchronizedData(timestamp), depthData_(std::move(depthData)), dropped_(dropped), reason_(reason) {}
    const media::DepthDataPtr& depthData() const { return depthData_; }
    bool depthDataWasDropped() const { return dropped_; }
    DroppedReason droppedReason() const { return reason_; }

private:
    media::DepthDataPtr depthData_;
    bool dropped_;
    DroppedReason reason_;
};

using SynchronizedDataPtr = std::shared_ptr<SynchronizedData>;

class SynchronizedDataCollection {
public:
    void add(const CaptureOutput* output, SynchronizedDataPtr data) { data_[output] = std::move(data); }
    /// The data of `output` in this frame, or null.
    SynchronizedDataPtr synchronizedData(const CaptureOutput& output) const;
    std::size_t count() const { return data_.size(); }

private:
    std::map<const CaptureOutput*, SynchronizedDataPtr> data_;
};

class DataOutputSynchronizer;

class DataOutputSynchronizerDelegate {
public:
    virtual ~DataOutputSynchronizerDelegate() = default;
    virtual void didOutputSynchronizedDataCollection(DataOutputSynchronizer& synchronizer,
                                                     const SynchronizedDataCollection& collection) = 0;
};

class DataOutputSynchronizer : public std::enable_shared_from_this<DataOutputSynchronizer> {
public:
    /// Over outputs of one session (throws CaptureException for an empty list,
    /// a repeated output, or outputs of different sessions).
    static std::shared_ptr<DataOutputSynchronizer> create(std::vector<CaptureOutputPtr> dataOutputs);
    ~DataOutputSynchronizer();

    const std::vector<CaptureOutputPtr>& dataOutputs() const { return outputs_; }

    /// Held weakly; a null delegate (and queue) detaches it.
    void setDelegate(std::weak_ptr<DataOutputSynchronizerDelegate> delegate, dispatch::QueuePtr queue);
    std::shared_ptr<DataOutputSynchronizerDelegate> delegate() const;
    dispatch::QueuePtr delegateCallbackQueue() const;

    std::size_t deliveredCount() const { return delivered_.load(); }
    std::size_t droppedCount() const { return dropped_.load(); }

    bool covers(const CaptureOutput* output) const;

private:
    friend class CaptureSession;
    explicit DataOutputSynchronizer(std::vector<CaptureOutputPtr> outputs) : outputs_(std::move(outputs)) {}
    /// True when the collection was queued (or dropped as late); false when
    /// there is no delegate, so the outputs deliver on their own.
    bool deliver(std::shared_ptr<SynchronizedDataCollection> collection, bool discardLate);

    std::vector<CaptureOutputPtr> outputs_;
    mutable std::mutex mutex_;
    std::weak_ptr<DataOutputSynchronizerDelegate> delegate_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<std::size_t> delivered_{0};
    std::atomic<std::size_t> dropped_{0};
};

using DataOutputSynchronizerPtr = std::shared_ptr<DataOutputSynchronizer>;

} // namespace capture
