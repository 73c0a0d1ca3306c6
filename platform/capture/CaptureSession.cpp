/*
 * Keeps the lists of inputs and outputs, links them by connections, and pushes rendered camera
 * frames to the outputs. A change to the lists or the preset updates state under mutex_, then
 * touches the device and rebuilds connections with the lock released. Once started, a timer on the
 * session's queue, or a direct caller, enters deliverFrame, which copies the lists, renders one
 * frame and hands it to a synchronizer or to the outputs themselves. frameMutex_ is held for a
 * whole frame, so stopping or removing a camera can wait for it. Where both locks are needed,
 * frameMutex_ is taken first; taking it while holding mutex_ could deadlock.
 */
#include "platform/capture/CaptureSession.h"

#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/MetadataOutput.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/capture/VideoDataOutput.h"
#include "platform/capture/VirtualSensor.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/NotificationCenter.h"

#include <typeinfo>

namespace capture {

namespace {
// The cast on the pointer gives null for another kind of scheduler. The constructor asks once, so
// a scheduler installed later does not change the session's default.
bool underManualScheduler() {
    return dynamic_cast<dispatch::ManualScheduler*>(&dispatch::Scheduler::current()) != nullptr;
}

// Gives null both for a null input and for an input that is not a CaptureDeviceInput; callers use
// that to tell cameras from other inputs.
CaptureDevicePtr deviceOf(const CaptureInputPtr& input) {
    auto d = std::dynamic_pointer_cast<CaptureDeviceInput>(input);
    return d ? d->device() : nullptr;
}
} // namespace

std::shared_ptr<CaptureSession> CaptureSession::create() {
    // The constructor is private, so std::make_shared could not reach it. The session must be
    // owned by a shared_ptr because addInput and startTimer call weak_from_this().
    return std::shared_ptr<CaptureSession>(new CaptureSession);
}

CaptureSession::CaptureSession()
    : queue_(dispatch::makeSerialQueue("vantorelle.capture.session")),
      automaticFrames_(!underManualScheduler()) {}

CaptureSession::~CaptureSession() {
    // The timer goes first so that no new tick is scheduled while the outputs and sensors are
    // being detached. Outputs can outlive the session, so their pointer back to it has to be
    // cleared.
    stopTimer();
    for (auto& o : outputList_) {
        o->setConnections({});
        o->setSession(nullptr);
    }
    for (auto& i : inputList_)
        if (auto d = deviceOf(i)) d->sensor().setSession({});
}

SessionPreset CaptureSession::sessionPreset() const {
    std::lock_guard lock(mutex_);
    return preset_;
}

bool CaptureSession::canSetSessionPreset(SessionPreset preset) const {
    auto device = currentDevice();
    if (!device || preset == SessionPreset::inputPriority) return true;
    // The profile's index is capped at the last format: index 5 with three formats looks at format
    // 2. The photo preset is possible when that format lists at least one photo size.
    if (preset == SessionPreset::photo)
        return !device->formats()[std::min(device->profile().photoFormat, device->formats().size() - 1)]
                    ->supportedMaxPhotoDimensions()
                    .empty();
    return true;
}

void CaptureSession::setSessionPreset(SessionPreset preset) {
    if (!canSetSessionPreset(preset))
        throw CaptureException("setSessionPreset: the camera cannot do this preset");
    {
        // The preset is stored before it is applied, because applyPresetToDevice reads it back
        // through sessionPreset().
        std::lock_guard lock(mutex_);
        preset_ = preset;
    }
    applyPresetToDevice();
    rebuildConnections();
}

void CaptureSession::applyPresetToDevice() {
    auto device = currentDevice();
    SessionPreset preset = sessionPreset();
    if (!device || preset == SessionPreset::inputPriority) return;
    // Presets other than photo and inputPriority share the high format, so medium and hd1280x720
    // configure the device alike. Wide colour is passed as true for photo alone, and then only if
    // the session's setting allows it.
    device->applyPreset(preset == SessionPreset::photo ? device->profile().photoFormat
                                                       : device->profile().highFormat,
                        preset == SessionPreset::photo && automaticallyConfiguresCaptureDeviceForWideColor());
}

bool CaptureSession::automaticallyConfiguresCaptureDeviceForWideColor() const {
    std::lock_guard lock(mutex_);
    return wideColor_;
}

void CaptureSession::setAutomaticallyConfiguresCaptureDeviceForWideColor(bool on) {
    {
        std::lock_guard lock(mutex_);
        wideColor_ = on;
    }
    applyPresetToDevice();
}

bool CaptureSession::automaticallyConfiguresApplicationAudioSession() const {
    std::lock_guard lock(mutex_);
    return audioSession_;
}

void CaptureSession::setAutomaticallyConfiguresApplicationAudioSession(bool on) {
    std::lock_guard lock(mutex_);
    audioSession_ = on;
}

void CaptureSession::beginConfiguration() {
    // The wait gives up one level of the recursive mutex_. Calling this with mutex_ already held
    // would keep it locked during the wait, and the other thread could never finish its commit.
    std::unique_lock lock(mutex_);
    const auto self = std::this_thread::get_id();
    // Blocks of the same thread nest; another thread's is committed first.
    configurationEnded_.wait(lock, [&] { return configurationDepth_ == 0 || configuringThread_ == self; });
    configuringThread_ = self;
    ++configurationDepth_;
}

void CaptureSession::commitConfiguration() {
    {
        std::lock_guard lock(mutex_);
        if (configurationDepth_ == 0)
            throw CaptureException("commitConfiguration without beginConfiguration");
        // An inner commit just lowers the depth. With two begins the depth goes 1, 2; the first
        // commit brings it to 1 and returns, and the second does the work below.
        if (configurationDepth_ > 1) {
            --configurationDepth_;
            return;
        }
    }
    // The block stays open until its changes are in place, so a start that
    // waits on it finds them made; it ends even when they fail.
    const auto end = [this] {
        std::lock_guard lock(mutex_);
        configurationDepth_ = 0;
        configuringThread_ = {};
        configurationEnded_.notify_all();
    };
    try {
        applyPresetToDevice();
        rebuildConnections();
    } catch (...) {
        end();
        throw;
    }
    end();
}

CaptureSession::Configuration::Configuration(CaptureSession& session) : session_(session) {
    session_.beginConfiguration();
}

CaptureSession::Configuration::~Configuration() {
    // A destructor is noexcept by default, so an exception leaving it would end the program, even
    // outside any unwinding.
    try {
        session_.commitConfiguration();
    } catch (const std::exception&) {
        // A commit that fails leaves the block ended and the session as the
        // failed change left it; configuration errors go no further.
    }
}

bool CaptureSession::isConfiguring() const {
    std::lock_guard lock(mutex_);
    return configurationDepth_ > 0;
}

bool CaptureSession::canAddInput(const CaptureInputPtr& input) const {
    if (!input) return false;
    std::lock_guard lock(mutex_);
    if (std::find(inputList_.begin(), inputList_.end(), input) != inputList_.end()) return false;
    // The predicate runs with mutex_ held. As the mutex is recursive, it may query the session on
    // this thread, but it must not wait for another thread that needs the session.
    if (inputRefusal_ && inputRefusal_(*input)) return false;
    // One camera at a time.
    if (deviceOf(input))
        for (auto& i : inputList_)
            if (deviceOf(i)) return false;
    return true;
}

void CaptureSession::addInput(const CaptureInputPtr& input) {
    if (!canAddInput(input))
        throw CaptureException("addInput: the session cannot add this input (ask canAddInput first)");
    // The list is copied under the lock and published last, so observers of inputs run without
    // mutex_ and find the connections already built.
    std::vector<CaptureInputPtr> now;
    {
        std::lock_guard lock(mutex_);
        inputList_.push_back(input);
        now = inputList_;
    }
    if (auto d = deviceOf(input)) d->sensor().setSession(weak_from_this());
    applyPresetToDevice();
    rebuildConnections();
    inputs.set(now);
}

void CaptureSession::removeInput(const CaptureInputPtr& input) {
    std::vector<CaptureInputPtr> now;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(inputList_.begin(), inputList_.end(), input);
        // An input that is not in the list changes nothing and publishes nothing.
        if (it == inputList_.end()) return;
        inputList_.erase(it);
        now = inputList_;
    }
    if (auto d = deviceOf(input)) {
        // The input has already left the list, so later frames will not pick this camera. Holding
        // frameMutex_ lets a frame in progress finish before the sensor is purged. That mutex is
        // not recursive, so this must not be called from within deliverFrame on the same thread.
        std::lock_guard frame(frameMutex_);
        d->sensor().setSession({});
        d->sensor().purge();
    }
    rebuildConnections();
    inputs.set(now);
}

bool CaptureSession::canAddOutput(const CaptureOutputPtr& output) const {
    // An output that belongs to some session, this one included, is refused before the lists are
    // looked at.
    if (!output || output->session()) return false;
    std::lock_guard lock(mutex_);
    if (outputRefusal_ && outputRefusal_(*output)) return false;
    // The exact dynamic type is compared, so a subclass counts as a kind of its own.
    for (auto& o : outputList_)
        if (typeid(*o) == typeid(*output)) return false;
    // A depth output joins beside any camera: its depth connection forms
    // only while the input is a camera that measures depth.
    return true;
}

void CaptureSession::addOutput(const CaptureOutputPtr& output) {
    if (!canAddOutput(output))
        throw CaptureException("addOutput: the session cannot add this output (ask canAddOutput first)");
    {
        std::lock_guard lock(mutex_);
        outputList_.push_back(output);
    }
    output->setSession(this);
    rebuildConnections();
}

void CaptureSession::removeOutput(const CaptureOutputPtr& output) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(outputList_.begin(), outputList_.end(), output);
        if (it == outputList_.end()) return;
        outputList_.erase(it);
    }
    // Connections and the back pointer are cleared after the output has left the list, so a later
    // rebuild cannot connect it again.
    output->setConnections({});
    output->setSession(nullptr);
}

std::vector<CaptureOutputPtr> CaptureSession::outputs() const {
    std::lock_guard lock(mutex_);
    return outputList_;
}

void CaptureSession::setInputRefusal(std::function<bool(const CaptureInput&)> refuse) {
    std::lock_guard lock(mutex_);
    inputRefusal_ = std::move(refuse);
}

void CaptureSession::setOutputRefusal(std::function<bool(const CaptureOutput&)> refuse) {
    std::lock_guard lock(mutex_);
    outputRefusal_ = std::move(refuse);
}

CaptureDevicePtr CaptureSession::currentDevice() const {
    std::lock_guard lock(mutex_);
    for (auto& i : inputList_)
        if (auto d = deviceOf(i)) return d;
    return nullptr;
}

// Computes each output's connections afresh from the first camera and the media types the output
// accepts. Without a camera every output ends up with an empty list. A depth output beside a
// camera without depth data also gets none, but stays in the session and is connected when a
// suitable camera is added.
void CaptureSession::rebuildConnections() {
    std::vector<CaptureOutputPtr> outs;
    CaptureDevicePtr device;
    {
        std::lock_guard lock(mutex_);
        outs = outputList_;
        for (auto& i : inputList_)
            if ((device = deviceOf(i))) break;
    }
    for (auto& o : outs) {
        std::vector<CaptureConnectionPtr> old = o->connections(), fresh;
        if (device) {
            for (MediaType t : o->acceptedMediaTypes()) {
                if (!device->hasMediaType(t)) continue;
                // An unchanged link keeps its connection (and its settings).
                CaptureConnectionPtr keep;
                // Both media type and device must match, so after a camera change the old
                // connections are dropped along with their settings.
                for (auto& c : old)
                    if (c->mediaType() == t && c->device() == device) keep = c;
                fresh.push_back(keep ? keep : std::make_shared<CaptureConnection>(t, device, o.get()));
            }
        }
        o->setConnections(std::move(fresh));
    }
}

void CaptureSession::registerSynchronizer(const std::shared_ptr<DataOutputSynchronizer>& synchronizer) {
    std::lock_guard lock(mutex_);
    // The session holds synchronizers weakly and does not keep them alive; dead entries are swept
    // here so the list does not grow with each registration.
    std::erase_if(synchronizers_, [](auto& w) { return w.expired(); });
    synchronizers_.push_back(synchronizer);
}

void CaptureSession::postNotification(const char* name, foundation::Dictionary userInfo) {
    foundation::NotificationCenter::defaultCenter().post(name, this, std::move(userInfo));
}

void CaptureSession::startTimer() {
    if (!automaticFrameDelivery()) return;
    stopTimer();
    auto timer = dispatch::makeTimerSource(queue_);
    // A strong pointer in the handler would form a cycle, session to timer to handler to session,
    // and the session would never be destroyed. Each tick holds a strong reference only while it
    // delivers its frame.
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    timer->setEventHandler([weak] {
        if (auto s = weak.lock()) s->deliverFrame();
    });
    timer->schedule(dispatch::seconds(1.0 / 30), dispatch::seconds(1.0 / 30), dispatch::seconds(0.005));
    timer->resume();
    std::lock_guard lock(mutex_);
    timer_ = timer;
}

void CaptureSession::stopTimer() {
    dispatch::TimerSourcePtr timer;
    {
        std::lock_guard lock(mutex_);
        // Swapping the timer out under the lock means that of two concurrent stops just one
        // cancels it; the other finds null.
        timer.swap(timer_);
    }
    if (timer) timer->cancel();
}

void CaptureSession::setAutomaticFrameDelivery(bool on) {
    bool running;
    {
        std::lock_guard lock(mutex_);
        automaticFrames_ = on;
        running = running_;
    }
    // Switching on while stopped only records the wish; startRunning reads it through startTimer.
    // Switching on while running replaces any existing timer.
    if (running && on)
        startTimer();
    else if (!on)
        stopTimer();
}

bool CaptureSession::automaticFrameDelivery() const {
    std::lock_guard lock(mutex_);
    return automaticFrames_;
}

void CaptureSession::startRunning() {
    {
        std::unique_lock lock(mutex_);
        // Waiting here would never end, since the thread that has to commit the block would be the
        // one waiting.
        if (configurationDepth_ > 0 && configuringThread_ == std::this_thread::get_id())
            throw CaptureException("startRunning inside beginConfiguration/commitConfiguration");
        // A start from another queue (the activation's, on a global queue)
        // comes after the switch it ran into, never inside it.
        configurationEnded_.wait(lock, [this] { return configurationDepth_ == 0; });
        if (running_) return;
        running_ = true;
    }
    // Observers and notification receivers learn of the start before the timer is made, so they
    // are told before its first frame. A repeated start returned earlier and announces nothing.
    isRunning.set(true);
    postNotification(didStartRunningNotification);
    startTimer();
}

void CaptureSession::stopRunning() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        // Clearing running_ first makes later frames give up. A frame that had already passed that
        // check still holds frameMutex_, so locking it once below waits that frame out. The stop
        // is announced only after that.
        running_ = false;
    }
    stopTimer();
    { std::lock_guard frame(frameMutex_); } // wait for a frame in progress
    isRunning.set(false);
    postNotification(didStopRunningNotification);
}

void CaptureSession::simulateRuntimeError(CaptureError error) {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
    }
    stopTimer();
    { std::lock_guard frame(frameMutex_); }
    isRunning.set(false);
    // The code travels as its integer raw value, for example -11814 for deviceNotConnected.
    postNotification(
        runtimeErrorNotification,
        foundation::Dictionary{{"error", foundation::Value(error.message)}, {"code", int(error.code)}});
    postNotification(didStopRunningNotification);
}

void CaptureSession::simulateInterruption(int reason) {
    {
        std::lock_guard lock(mutex_);
        if (interrupted_) return;
        // running_ and the timer are left alone. Ticks go on but deliverFrame returns false, so
        // frames resume after the interruption without a new start.
        interrupted_ = true;
    }
    isInterrupted.set(true);
    postNotification(wasInterruptedNotification, foundation::Dictionary{{"reason", reason}});
}

void CaptureSession::simulateInterruptionEnded() {
    {
        std::lock_guard lock(mutex_);
        if (!interrupted_) return;
        interrupted_ = false;
    }
    isInterrupted.set(false);
    postNotification(interruptionEndedNotification);
}

bool CaptureSession::deliverFrame() {
    // An overlapping call gives up at once instead of queueing, so slow rendering skips frames
    // rather than piling them up.
    std::unique_lock frameLock(frameMutex_, std::try_to_lock);
    if (!frameLock.owns_lock()) return false; // the previous frame is still being made
    std::vector<CaptureOutputPtr> outs;
    std::vector<std::shared_ptr<DataOutputSynchronizer>> syncs;
    CaptureDevicePtr device;
    {
        // Lists and camera are copied under the lock, and rendering and delivery work on the
        // copies. The shared pointers keep the objects alive even if they are removed from the
        // session meanwhile.
        std::lock_guard lock(mutex_);
        if (!running_ || interrupted_) return false;
        outs = outputList_;
        for (auto& i : inputList_)
            if ((device = deviceOf(i))) break;
        for (auto& w : synchronizers_)
            if (auto s = w.lock()) syncs.push_back(s);
    }
    if (!device) return false;

    std::shared_ptr<VideoDataOutput> video;
    std::shared_ptr<DepthDataOutput> depth;
    std::shared_ptr<MetadataOutput> meta;
    CaptureConnectionPtr videoConn, depthConn, metaConn;
    // An output takes part only if its connection exists and is active. Photo outputs match none
    // of these branches and receive nothing from here.
    for (auto& o : outs) {
        if (auto v = std::dynamic_pointer_cast<VideoDataOutput>(o)) {
            if (auto c = v->connection(MediaType::video); c && c->isActive()) {
                video = v;
                videoConn = c;
            }
        } else if (auto d = std::dynamic_pointer_cast<DepthDataOutput>(o)) {
            if (auto c = d->connection(MediaType::depthData); c && c->isActive()) {
                depth = d;
                depthConn = c;
            }
        } else if (auto m = std::dynamic_pointer_cast<MetadataOutput>(o)) {
            if (auto c = m->connection(MediaType::metadata); c && c->isActive()) {
                meta = m;
                metaConn = c;
            }
        }
    }
    VirtualSensor::FrameRequest request;
    // Without an active video output the request keeps its default format and orientation. The
    // frame is still rendered and counted, even when no output takes part.
    if (video) {
        request.pixelFormat = video->videoPixelFormat();
        request.orientation = videoConn->videoOrientation();
        request.mirrored = videoConn->isVideoMirrored();
    }
    request.wantsDepth = depth != nullptr;
    request.depthFiltered = depth ? depth->isFilteringEnabled() : true;
    auto frame = device->sensor().renderFrame(request);
    frameCount_.fetch_add(1);

    // A synchronizer with a delegate takes the data of the outputs it covers.
    std::shared_ptr<DataOutputSynchronizer> sync;
    // If several synchronizers qualify, the last registered wins. Each candidate must cover an
    // active video or depth output.
    for (auto& s : syncs)
        if (s->delegate() && ((video && s->covers(video.get())) || (depth && s->covers(depth.get()))))
            sync = s;
    bool videoTaken = false, depthTaken = false;
    if (sync) {
        auto collection = std::make_shared<SynchronizedDataCollection>();
        for (auto& o : sync->dataOutputs()) {
            if (video && o == std::static_pointer_cast<CaptureOutput>(video)) {
                // Missing data is still entered, marked as dropped with outOfBuffers, so the
                // delegate learns of the gap.
                collection->add(o.get(),
                                std::make_shared<SynchronizedSampleBufferData>(
                                    frame.sampleBuffer, frame.sampleBuffer == nullptr,
                                    frame.sampleBuffer ? DroppedReason::none : DroppedReason::outOfBuffers));
                videoTaken = true;
            } else if (depth && o == std::static_pointer_cast<CaptureOutput>(depth)) {
                collection->add(o.get(),
                                std::make_shared<SynchronizedDepthData>(
                                    frame.depthData, frame.time, frame.depthData == nullptr,
                                    frame.depthData ? DroppedReason::none : DroppedReason::outOfBuffers));
                depthTaken = true;
            }
        }
        // A chosen synchronizer implies video or depth is set, so depth is not null when video is.
        bool discardLate =
            video ? video->alwaysDiscardsLateVideoFrames() : depth->alwaysDiscardsLateDepthData();
        // If nothing was collected or the delivery is declined, the flags are reset and the data
        // goes to the outputs' own delivery below. If the synchronizer covers video alone, depth
        // takes that path in any case.
        if (collection->count() == 0 || !sync->deliver(collection, discardLate))
            videoTaken = depthTaken = false;
    }
    if (video && !videoTaken && frame.sampleBuffer) video->deliver(frame.sampleBuffer, videoConn);
    if (depth && !depthTaken && frame.depthData) depth->deliver(frame.depthData, frame.time, depthConn);
    // Metadata goes out separately from any synchronizer. A frame without faces delivers an empty
    // list, which tells the receiver that earlier faces are gone.
    if (meta) {
        std::vector<MetadataObjectPtr> objects;
        for (auto& f : frame.faces)
            objects.push_back(
                std::make_shared<FaceObject>(f.bounds, frame.time, f.faceID, f.rollAngle, f.yawAngle));
        meta->deliver(objects, metaConn);
    }
    return true;
}

} // namespace capture
