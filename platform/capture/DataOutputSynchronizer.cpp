/*
 * Groups several outputs of one session and passes their joined data to one delegate on its queue.
 * create() checks the outputs and registers the new object with their session; deliver() then
 * decides for each collection whether to queue it, drop it or hand the decision back to the
 * caller. The delegate and its queue change together under the mutex, while a shared counter
 * tracks the calls not yet finished.
 */
#include "platform/capture/DataOutputSynchronizer.h"

#include "platform/capture/CaptureSession.h"

namespace capture {

SynchronizedDataPtr SynchronizedDataCollection::synchronizedData(const CaptureOutput& output) const {
    auto it = data_.find(&output);
    return it == data_.end() ? nullptr : it->second;
}

std::shared_ptr<DataOutputSynchronizer>
DataOutputSynchronizer::create(std::vector<CaptureOutputPtr> dataOutputs) {
    if (dataOutputs.empty()) throw CaptureException("DataOutputSynchronizer: needs at least one output");
    // The first entry may be null here, as the loop below is what rejects null outputs. If no
    // output has a session yet, they all match as null and nothing is registered.
    CaptureSession* session = dataOutputs.front() ? dataOutputs.front()->session() : nullptr;
    for (std::size_t i = 0; i < dataOutputs.size(); ++i) {
        if (!dataOutputs[i]) throw CaptureException("DataOutputSynchronizer: an output is null");
        if (dataOutputs[i]->session() != session)
            throw CaptureException("DataOutputSynchronizer: the outputs must belong to one session");
        for (std::size_t j = 0; j < i; ++j)
            if (dataOutputs[i] == dataOutputs[j])
                throw CaptureException("DataOutputSynchronizer: an output is repeated");
    }
    auto s = std::shared_ptr<DataOutputSynchronizer>(new DataOutputSynchronizer(std::move(dataOutputs)));
    if (session) session->registerSynchronizer(s);
    return s;
}

DataOutputSynchronizer::~DataOutputSynchronizer() = default;

void DataOutputSynchronizer::setDelegate(std::weak_ptr<DataOutputSynchronizerDelegate> delegate,
                                         dispatch::QueuePtr queue) {
    // An expired or empty delegate passes without a queue, which is how detaching works.
    if (!delegate.expired() && !queue)
        throw CaptureException("DataOutputSynchronizer::setDelegate: a delegate needs a queue");
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

std::shared_ptr<DataOutputSynchronizerDelegate> DataOutputSynchronizer::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

dispatch::QueuePtr DataOutputSynchronizer::delegateCallbackQueue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

bool DataOutputSynchronizer::covers(const CaptureOutput* output) const {
    for (auto& o : outputs_)
        if (o.get() == output) return true;
    return false;
}

bool DataOutputSynchronizer::deliver(std::shared_ptr<SynchronizedDataCollection> collection,
                                     bool discardLate) {
    std::weak_ptr<DataOutputSynchronizerDelegate> weak;
    dispatch::QueuePtr queue;
    {
        // Copied under the lock and used after it, so the mutex is not held while work is queued.
        std::lock_guard lock(mutex_);
        weak = delegate_;
        queue = queue_;
    }
    if (weak.expired() || !queue) return false;
    // With discarding on, one unfinished call is enough to drop the next collection. The result is
    // still true, so the frame counts as handled.
    if (discardLate && inFlight_->load() > 0) {
        ++dropped_;
        return true;
    }
    ++delivered_;
    // Raised before queueing, so a frame arriving before the block has started already sees it as
    // pending.
    inFlight_->fetch_add(1);
    auto inFlight = inFlight_;
    auto self = shared_from_this();
    queue->async([weak, self, collection, inFlight] {
        // The block holds the synchronizer strongly but the delegate weakly. The counter goes down
        // even if the delegate has gone, otherwise later frames would look late for good.
        if (auto d = weak.lock()) d->didOutputSynchronizedDataCollection(*self, *collection);
        inFlight->fetch_sub(1);
    });
    return true;
}

} // namespace capture
