#pragma once
// The capture session: one camera input feeding the video, depth, metadata
// and photo outputs.
//
// - Changes between beginConfiguration and commitConfiguration take effect
//   together at the commit (connections are rebuilt then).
// - canAdd... refuses an input or output that is already in a session, a
//   second camera input, a second output of the same kind, a depth output for
//   a camera without depth, and whatever setRefusal says (for tests).
// - A configuration block belongs to the thread that began it. Another
//   thread's beginConfiguration or startRunning waits until that block is
//   committed; startRunning inside the caller's own block throws.
// - startRunning and stopRunning block the caller until the camera runs or
//   has stopped. In the program the session's camera then renders 30 frames a
//   second on the session's own queue; under the manual scheduler nothing
//   runs by itself and a test calls deliverFrame() for each frame.
// - Notifications through foundation::NotificationCenter::defaultCenter(),
//   sender this session, posted on the thread that caused them:
//   didStartRunningNotification, runtimeErrorNotification (userInfo "error":
//   the message, "code": the ErrorCode), didStopRunningNotification,
//   wasInterruptedNotification (userInfo "reason"), interruptionEndedNotification.

#include "platform/capture/CaptureInput.h"
#include "platform/capture/CaptureOutput.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/capture/DataOutputSynchronizer.h"
#include "platform/capture/Property.h"
#include "platform/dispatch/Dispatch.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace capture {

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    static constexpr const char* didStartRunningNotification = "CaptureSessionDidStartRunningNotification";
    static constexpr const char* runtimeErrorNotification = "CaptureSessionRuntimeErrorNotification";
    static constexpr const char* didStopRunningNotification = "CaptureSessionDidStopRunningNotification";
    static constexpr const char* wasInterruptedNotification = "CaptureSessionWasInterruptedNotification";
    static constexpr const char* interruptionEndedNotification =
        "CaptureSessionInterruptionEndedNotification";

    static std::shared_ptr<CaptureSession> create();
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Configuration ----------------------------------------------------------
    SessionPreset sessionPreset() const;
    bool canSetSessionPreset(SessionPreset preset) const;
    /// Throws when the camera cannot do the preset.
    void setSessionPreset(SessionPreset preset);
    bool automaticallyConfiguresCaptureDeviceForWideColor() const;
    void setAutomaticallyConfiguresCaptureDeviceForWideColor(bool on);
    bool automaticallyConfiguresApplicationAudioSession() const;
    void setAutomaticallyConfiguresApplicationAudioSession(bool on);

    void beginConfiguration();
    /// Throws when there was no matching begin.
    void commitConfiguration();
    bool isConfiguring() const;

    /// A configuration block for one scope: begun at construction, committed
    /// when the scope is left, also by an exception, so that no start waits
    /// on a block left open.
    class Configuration {
    public:
        explicit Configuration(CaptureSession& session);
        ~Configuration();
        Configuration(const Configuration&) = delete;
        Configuration& operator=(const Configuration&) = delete;

    private:
        CaptureSession& session_;
    };

    // Inputs and outputs -----------------------------------------------------
    bool canAddInput(const CaptureInputPtr& input) const;
    /// Throws when canAddInput says no.
    void addInput(const CaptureInputPtr& input);
    void removeInput(const CaptureInputPtr& input);
    /// Observable ("inputs"); publishes after each change.
    Property<std::vector<CaptureInputPtr>, CaptureSession> inputs;

    bool canAddOutput(const CaptureOutputPtr& output) const;
    void addOutput(const CaptureOutputPtr& output);
    void removeOutput(const CaptureOutputPtr& output);
    std::vector<CaptureOutputPtr> outputs() const;

    /// Test hook: refuse inputs or outputs the predicate picks (canAdd... says no).
    void setInputRefusal(std::function<bool(const CaptureInput&)> refuse);
    void setOutputRefusal(std::function<bool(const CaptureOutput&)> refuse);

    /// The camera of the first device input, or null.
    CaptureDevicePtr currentDevice() const;

    // Running ----------------------------------------------------------------
    /// Throws inside the calling thread's own configuration block.
    void startRunning();
    void stopRunning();
    Property<bool, CaptureSession> isRunning{false};
    Property<bool, CaptureSession> isInterrupted{false};

    /// Renders one frame of the camera and hands it to the outputs, whose
    /// delegates run on their queues. False when the session is not running,
    /// is interrupted, or has no camera. Tests call this under the manual
    /// scheduler; in the program the session's frame timer does.
    bool deliverFrame();
    /// Frames rendered since the session was created.
    std::uint64_t frameCount() const { return frameCount_.load(); }
    /// Whether frames come by themselves (timer) while running. On by default
    /// with the threaded scheduler, off under the manual scheduler.
    void setAutomaticFrameDelivery(bool on);
    bool automaticFrameDelivery() const;

    // Simulated events -------------------------------------------------------
    /// A runtime error: the session stops and posts the error, then did-stop.
    void simulateRuntimeError(CaptureError error);
    /// Another app takes the camera: frames stop until endInterruption.
    void simulateInterruption(int reason = 1);
    void simulateInterruptionEnded();

    /// The session's own serial queue, where its frame timer runs.
    const dispatch::QueuePtr& sessionQueue() const { return queue_; }

private:
    friend class DataOutputSynchronizer;
    CaptureSession();
    void rebuildConnections();
    void registerSynchronizer(const std::shared_ptr<DataOutputSynchronizer>& synchronizer);
    void applyPresetToDevice();
    void startTimer();
    void stopTimer();
    void postNotification(const char* name, foundation::Dictionary userInfo = {});

    mutable std::recursive_mutex mutex_;
    dispatch::QueuePtr queue_;
    dispatch::TimerSourcePtr timer_;
    SessionPreset preset_ = SessionPreset::high;
    bool wideColor_ = true;
    bool audioSession_ = true;
    int configurationDepth_ = 0;
    std::thread::id configuringThread_; ///< whose block is open
    std::condition_variable_any configurationEnded_;
    bool dirty_ = false;
    std::vector<CaptureInputPtr> inputList_;
    std::vector<CaptureOutputPtr> outputList_;
    std::vector<std::weak_ptr<DataOutputSynchronizer>> synchronizers_;
    std::function<bool(const CaptureInput&)> inputRefusal_;
    std::function<bool(const CaptureOutput&)> outputRefusal_;
    bool running_ = false;
    bool interrupted_ = false;
    bool automaticFrames_;
    std::atomic<std::uint64_t> frameCount_{0};
    std::mutex frameMutex_; // one frame at a time
};

using CaptureSessionPtr = std::shared_ptr<CaptureSession>;

} // namespace capture
