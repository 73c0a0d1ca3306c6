#pragma once
// The one owner of the capture session, its four outputs and the
// synchronizer, the two camera sides, the device and photo-output observers
// and every photo capture in flight. The root view controller makes it once
// (CameraController::create), sets `delegate` and `settings`, and keeps it
// for the life of the app.
//
// Threads. The controller is reached from the main queue (the interface),
// the serial queue (device work, switching, captures, face metadata), the
// video queue (frames, tracking) and the platform's own threads (device
// observation, photo callbacks). Every field more than one of them touches
// is a guarded value (SyncType) or sits behind a lock of its own; fields
// documented as one queue's belong to that queue alone.
//
// Device changes. Every change of a capture device's configuration runs on
// the serial queue: an operation called from elsewhere is run there (the
// caller waits, so what it stored is complete when it returns); called from
// the serial queue it runs at once; from the video queue it is queued, so a
// frame never waits for device work.
//
// The source is split by topic: CameraController.cpp (construction, links,
// observer bindings), ...Session.cpp, ...Switching.cpp, ...Capture.cpp
// (shutter, self-timer, capture start), ...Frames.cpp (frame road),
// ...Tracking.cpp, ...Manual.cpp (value dispatch), ...Exposure.cpp,
// ...WhiteBalance.cpp, ...Focus.cpp, ...Zoom.cpp (zoom, flash, torch, focus
// peaking), ...Apply.cpp (a side's manual settings into a device),
// ...Options.cpp (option lists and states), ...Observers.cpp (the device
// observers' handlers and the offered formats).

#include "controls/options/CropType.h"
#include "controls/options/FlashType.h"
#include "controls/options/Geometry.h"
#include "controls/options/ManualSettingType.h"
#include "controls/options/MediaType.h"
#include "controls/options/TimerType.h"
#include "controls/options/TouchStateType.h"
#include "core/Camera.h"
#include "core/CameraControllerDelegate.h"
#include "core/CameraType.h"
#include "core/CaptureDeviceObserver.h"
#include "core/DeviceConfigurationLock.h"
#include "core/DeviceData.h"
#include "core/DeviceDataManager.h"
#include "core/FocusingModeType.h"
#include "core/HistogramCalculating.h"
#include "core/PhotoCaptureDelegateFactory.h"
#include "core/PhotoOutputObserver.h"
#include "core/Settings.h"
#include "core/SyncType.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/DataOutputSynchronizer.h"
#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/MetadataOutput.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/capture/PhotoSettings.h"
#include "platform/capture/VideoDataOutput.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Cancellable.h"
#include "platform/foundation/Published.h"
#include "platform/media/MediaTime.h"
#include "platform/sensors/Heading.h"
#include "platform/sensors/Location.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vision {
class SequenceRequestHandler;
class DetectedObjectObservation;
class TrackObjectRequest;
} // namespace vision

class CameraController : public std::enable_shared_from_this<CameraController>,
                         public capture::DataOutputSynchronizerDelegate,
                         public capture::MetadataOutputObjectsDelegate {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using ObservationPtr = std::shared_ptr<const vision::DetectedObjectObservation>;

    /// Builds the state and registers for the session notifications; neither
    /// configures the session nor makes the camera sides.
    static std::shared_ptr<CameraController> create();
    explicit CameraController(Passkey);
    ~CameraController() override;
    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

    // Links (any thread) ---------------------------------------------------
    std::shared_ptr<CameraControllerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CameraControllerDelegate> delegate);
    std::shared_ptr<Settings> settings() const;
    void setSettings(std::weak_ptr<Settings> settings);
    /// The imaging layer's luma histogram, used by the frame road.
    void setHistogramCalculator(std::shared_ptr<const HistogramCalculating> calculator);
    std::shared_ptr<const HistogramCalculating> histogramCalculator() const;
    /// Makes each capture's photo capture delegate.
    void setPhotoCaptureDelegateFactory(std::shared_ptr<PhotoCaptureDelegateFactory> factory);
    std::shared_ptr<PhotoCaptureDelegateFactory> photoCaptureDelegateFactory() const;

    // Published values (deliveries on the assigning thread) ----------------
    /// What the manual controls show, snapped to the value tables; written
    /// only by the device observers' handlers, on the serial queue.
    foundation::Published<int> isoValue{0};
    /// A shutter denominator: the exposure is 1/value s.
    foundation::Published<float> shutterSpeedValue{0};
    foundation::Published<float> exposureBiasValue{0};
    foundation::Published<int> whiteBalanceValue{0};
    foundation::Published<float> lensPositionValue{0};
    /// The formats the photo output offers now (membership only, no order).
    foundation::Published<std::vector<MediaType>> availableFormats;
    /// The format in force: what the format icon shows and what is captured.
    foundation::Published<MediaType> currentFormat{MediaType::jpg};
    /// The device of the session's first input.
    foundation::Published<capture::CaptureDevicePtr> captureDevice;

    CaptureDeviceObserver captureDeviceObserver;
    PhotoOutputObserver photoOutputObserver;

    // Session and outputs ----------------------------------------------------
    const capture::CaptureSessionPtr videoSession = capture::CaptureSession::create();
    const capture::PhotoOutputPtr& photoOutput() const { return photoOutput_; }
    const capture::VideoDataOutputPtr videoOutput = capture::VideoDataOutput::create();
    const capture::DepthDataOutputPtr depthOutput = capture::DepthDataOutput::create();
    const capture::MetadataOutputPtr metaOutput = capture::MetadataOutput::create();
    /// The synchronizer over the active video (and depth) outputs, or null.
    capture::DataOutputSynchronizerPtr synchronizerOutput() const;
    DeviceDataManager deviceDataManager;

    // Camera sides -----------------------------------------------------------
    /// Puts a side in place; the root view controller does it once per side
    /// right after construction.
    void setCamera(CameraType type, std::shared_ptr<Camera> camera);
    /// The side under a CameraType raw value, or null.
    std::shared_ptr<Camera> camera(int key) const;
    /// The side in use, or null.
    std::shared_ptr<Camera> currentSide() const { return camera(currentCamera()); }

    // Guarded state (any thread) ---------------------------------------------
    /// The CameraType raw value of the side in use (2, back, at first).
    int currentCamera() const { return currentCamera_.value(); }
    CropType currentCropType() const { return currentCropType_.value(); }
    void setCurrentCropType(CropType type);
    FlashType currentFlashType() const { return currentFlashType_.value(); }
    /// Stores the choice only (setFlashType also saves it and drives the torch).
    void setCurrentFlashType(FlashType type);
    /// Percent, 0 ... 100.
    int currentTorchLevel() const { return currentTorchLevel_.value(); }
    /// Limited to 0 ... 100.
    void setCurrentTorchLevel(int level);
    TimerType currentTimerType() const { return currentTimerType_.value(); }
    /// The format the next capture uses: the user's choice, or its fallback
    /// when the photo output does not offer it (see fallbackFormat).
    MediaType currentFormatType() const { return currentFormatType_.value(); }
    /// Takes a chosen format through the fallback rule; currentFormatType and
    /// the published currentFormat follow the result, which is returned.
    MediaType setCurrentFormatType(MediaType chosen);
    bool doCalculateHistogram() const { return doCalculateHistogram_.value(); }
    std::optional<sensors::Location> location() const { return location_.value(); }
    void setLocation(std::optional<sensors::Location> location);
    std::optional<sensors::Heading> heading() const { return heading_.value(); }
    void setHeading(std::optional<sensors::Heading> heading);
    /// The object being tracked, or null.
    ObservationPtr lastObservation() const { return lastObservation_.value(); }
    void setLastObservation(ObservationPtr observation);
    /// Replaces the tracked object only while `expected` is still the one
    /// tracked (the same object); false, with nothing changed, once tracking
    /// ended or restarted meanwhile.
    bool replaceLastObservation(const ObservationPtr& expected, ObservationPtr replacement);

    SyncType<bool> isControllerActive{false};
    SyncType<bool> areDeviceObserversActive{false};
    SyncType<capture::VideoOrientation> deviceOrientation{capture::VideoOrientation::portrait};
    SyncType<bool> doUseFocusPeaking{false};
    SyncType<bool> doUseZebraPattern{false};
    SyncType<bool> doUseStabilization{false};
    SyncType<TouchStateType> focusPeakingState{TouchStateType::up};
    /// The face followed for focus, -1 for none.
    SyncType<int> trackedFaceID{-1};

    /// How a tracked target moves the points of interest; always standard.
    const FocusingModeType focusingMode = FocusingModeType::standard;

    // Main queue only: the self-timer.
    dispatch::TimerPtr countdownTimer;
    float countdownTimerValue = 0;
    /// Never scheduled.
    dispatch::TimerPtr focusPeakingStateTimer;
    bool isCountdownRunning() const { return countdownTimer && countdownTimer->isValid(); }

    /// Photo captures in flight (changed on the serial queue only).
    std::size_t captureDelegateCount() const;
    std::shared_ptr<capture::PhotoCaptureDelegate> captureDelegate(std::int64_t uniqueID) const;

    // Observer bindings --------------------------------------------------------
    /// Cancels earlier bindings, then follows the session's first device into
    /// captureDevice and the device observer, the observer's values into the
    /// handlers below, and the photo output's lists into the offered formats.
    void bindCaptureObservers();

    // Capture session ----------------------------------------------------------
    /// First configuration with the current side's current input: photo
    /// preset, the input, then the video, depth, metadata and photo outputs.
    void configureSession();
    /// Swaps the session's input (inside the caller's configuration block) and
    /// sets the photo output up for the new device. False, with the previous
    /// input back in the session, when the session refuses the new one.
    bool replaceInput(const capture::CaptureDeviceInputPtr& input);
    /// A new synchronizer over the active video output and, when its depth
    /// connection is active, the depth output; none without an active video
    /// connection.
    void configureSynchronizer();
    /// Starts the session unconditionally (activation, on a global queue).
    void startVideoSession();
    /// Resume: starts the session when active and stopped, then re-applies the
    /// manual settings.
    void startSession();
    /// Suspend: stops the session when active and running.
    void stopSession();
    void sessionStarted();
    void sessionError();
    void sessionStopped();
    void sessionInterrupted();
    void sessionResumed();

    // Switching ----------------------------------------------------------------
    void switchCamera();
    void switchLens(capture::DeviceType type, bool force);
    /// Loads the saved choices from the settings store (with their fallbacks).
    void applySavedSettings();

    // Shutter, self-timer and capture start (main queue; capture on serial) ----
    void shutterPressed();
    /// Stops a running countdown as the shutter does (hidden, the watch told);
    /// nothing without one. Main queue.
    void cancelCountdown();
    void countdownTick();
    void capturePhoto();
    std::optional<capture::ProcessedFormat> processedFormatSettings(MediaType format) const;

    // Frame road (video queue) -------------------------------------------------
    void didOutputSynchronizedDataCollection(capture::DataOutputSynchronizer& synchronizer,
                                             const capture::SynchronizedDataCollection& collection) override;
    void handleSynchronizedData(const capture::SynchronizedDataCollection& collection);
    /// The depth sample at normalised (x, y) of the map, 0 for an empty map.
    float depthAtPoint(const media::DepthData& depthData, double x, double y);

    // Tracking and face metadata -----------------------------------------------
    /// Corners in device x and tracker y (1 - device y); four zeros only clear.
    void startObjectTracking(double x1, double y1, double x2, double y2);
    /// Ends all tracking and centres the points of interest.
    void resetTracking();
    /// One tracking request on the frame's image, waited for (video queue).
    void trackObject(const std::shared_ptr<media::PixelBuffer>& image, const ObservationPtr& observation);
    /// The tracker's completion for a request started from `requested`.
    void handleTrackingResult(const vision::TrackObjectRequest& request, const ObservationPtr& requested);
    void didOutputMetadataObjects(capture::MetadataOutput& output,
                                  const std::vector<capture::MetadataObjectPtr>& objects,
                                  capture::CaptureConnection& connection) override;
    void handleFaceMetadata(const std::vector<capture::MetadataObjectPtr>& objects);

    // Manual value dispatch ----------------------------------------------------
    /// Hands a picker position to the operation of its kind on the serial queue.
    void setManualValue(int index, ManualSettingType type);
    /// The picker position of the current side's stored value of `type`.
    int indexForManualSetting(ManualSettingType type) const;
    /// Exposure and focus back to automatic (on the serial queue).
    void resetToAutomatic();
    /// Queues `operation` on the serial queue, holding the controller.
    void performOnSerialQueue(std::function<void(CameraController&)> operation);

    // Exposure -----------------------------------------------------------------
    /// Limited to the active format's exposure limits; unchanged without a device.
    double clampExposureDuration(double seconds) const;
    /// Custom exposure at the limited duration and ISO, then the stored bias.
    /// False when nothing reached the device (no device or side, no custom
    /// mode, lock refused).
    bool setCustomExposure(media::MediaTime duration, float iso);
    void setIso(int index);
    void setShutterSpeed(int index);
    void setExposureBias(int index);
    void beginManualIso();
    void beginManualShutter();
    void setAutoIso();
    void setAutoShutter();
    void setAutoExposure();
    void applyIsoPriority();
    void applyShutterPriority();
    /// The one test of "isoShutterPriority": on only with a settings store
    /// holding the Bool true.
    bool isPriorityOn() const;
    /// The automatic half of a priority mode: the present duration or ISO
    /// moved by the metered offset (a positive offset, too bright, gives less).
    static double isoPriorityDuration(double seconds, double offset);
    static double shutterPriorityIso(double iso, double offset);

    // White balance ------------------------------------------------------------
    /// Each gain limited to 1 ... the device's maximum; unchanged without a device.
    capture::WhiteBalanceGains clampWhiteBalanceGains(capture::WhiteBalanceGains gains) const;
    static capture::WhiteBalanceGains clampWhiteBalanceGains(const capture::CaptureDevice& device,
                                                             capture::WhiteBalanceGains gains);
    /// A negative temperature position keeps the stored temperature; a tint
    /// outside -150 ... 150 keeps the stored tint.
    void setWhiteBalance(int temperatureIndex, int tint);
    void beginManualWhiteBalance();
    void applyGrayCardWhiteBalance();
    void setAutoWhiteBalance();

    // Focus --------------------------------------------------------------------
    void setLensPosition(int index);
    void beginManualFocus();
    void setAutoFocus();
    /// Points in device space, each coordinate limited to 0 ... 1.
    void setPointsOfInterest(Point focusPoint, bool skipFocus, Point exposurePoint, bool skipExposure);

    // Zoom, flash, torch, focus peaking ----------------------------------------
    void setZoom(float value);
    /// The slider position that gives the present zoom: the inverse of
    /// setZoom's mapping (1 without a device or a zoom range).
    float zoomSliderValue() const;
    void setFlashType(FlashType type);
    void setTorch(bool on, int level);
    void toggleFocusPeaking();

    // Applying a side's manual settings to a device ------------------------------
    void applyManualSettings(const capture::CaptureDevicePtr& device);

    // Option lists and states --------------------------------------------------
    void updateCropTypes();
    void updateFlashTypes();
    void updateDeviceData();
    void updateManualSettingStates(bool selectEvBias);
    void updateZoomRange(bool reset);
    void updateTrackingState();
    void updateLockSupport();

    // Device observers' handlers (to the serial queue) ---------------------------
    void isoChanged(float iso);
    void exposureDurationChanged(media::MediaTime duration);
    void exposureTargetBiasChanged(float bias);
    void exposureTargetOffsetChanged();
    void lensPositionChanged(float position);
    void whiteBalanceGainsChanged(capture::WhiteBalanceGains gains);

    // Offered photo formats ----------------------------------------------------
    /// The formats offered now (DeviceDataManager::supportedFormatTypes): the
    /// one list behind the icon, the crop and zoom rules and the capture.
    std::vector<MediaType> formatsFromPhotoOutput() const;
    void updateAvailableFormats();
    /// The one fallback rule: a chosen format stands when `offered` holds it
    /// or is empty; otherwise heic when offered, else jpg.
    static MediaType fallbackFormat(MediaType chosen, const std::vector<MediaType>& offered);

    /// The bias limited to the device's own target-bias limits.
    static float clampTargetBias(const capture::CaptureDevice& device, float bias);
    /// A custom-exposure time for `seconds` at nanosecond resolution that
    /// lies within the format's exposure limits (also after rounding).
    static media::MediaTime customExposureDuration(const capture::CaptureDeviceFormat& format,
                                                   double seconds);

private:
    void registerSessionNotifications();
    /// Runs a device operation on the serial queue (see the header comment).
    void runDeviceWork(std::function<void()> work);
    /// The same for an operation with a result; the caller always waits.
    bool runDeviceWorkAndWait(const std::function<bool()>& work);
    /// The device's configuration lock for the caller's scope; a refusal is
    /// said once (see DeviceConfigurationLock).
    DeviceConfigurationLock lockDevice(capture::CaptureDevice& device);
    /// The serial-queue halves of the value setters: the device first, the
    /// stored values only once it has taken them. False when nothing reached
    /// the device (no device or side, no custom exposure, a refused lock).
    bool applyIso(int index, float durationSeconds);
    bool applyShutterSpeed(int index, int iso);
    bool applyExposureBias(int index);
    bool applyWhiteBalance(int temperatureIndex, int tint);
    /// Only while focus is manual, or when `starting` manual focus.
    bool applyLensPosition(int index, bool starting);
    /// flashAuto and flashOn give way to flashOff; the offers follow.
    void turnFlashOffForManualExposure();
    /// Queues `call` on the main queue with the delegate, when there is one then.
    void toDelegate(std::function<void(CameraControllerDelegate&)> call);
    /// The session notifications' two hops; the delayed show checks the
    /// session still runs when it fires.
    void hopToMain(bool show);

    void configureSessionInputsOutputs(const capture::CaptureDeviceInputPtr& input);
    /// The lens switch itself, on the serial queue; false when the session
    /// refused the new input (everything is left as it was).
    bool switchLensNow(capture::DeviceType type, bool force);
    /// Puts `format` in force: currentFormatType, and currentFormat published
    /// when it differs. Called with formatMutex_ held.
    void takeFormat(MediaType format);

    // Capture support (the photo road fills these in).
    void addCaptureDelegate(std::int64_t uniqueID, std::shared_ptr<capture::PhotoCaptureDelegate> delegate);
    void removeCaptureDelegate(std::int64_t uniqueID);

    const capture::PhotoOutputPtr photoOutput_ = capture::PhotoOutput::create();

    mutable std::mutex linksMutex_;
    std::weak_ptr<CameraControllerDelegate> delegate_;
    std::weak_ptr<Settings> settings_;
    std::shared_ptr<const HistogramCalculating> histogramCalculator_;
    std::shared_ptr<PhotoCaptureDelegateFactory> photoCaptureDelegateFactory_;

    mutable std::mutex camerasMutex_;
    std::map<int, std::shared_ptr<Camera>> cameras_;

    mutable std::mutex synchronizerMutex_;
    capture::DataOutputSynchronizerPtr synchronizerOutput_;
    /// Makes each replacement of the synchronizer one step: the old one loses
    /// its delegate and the new one is made from the connections as they are,
    /// with no other replacement in between.
    std::mutex synchronizerReplaceMutex_;

    /// Makes choosing the format in force and publishing it one step, so
    /// currentFormatType and currentFormat never disagree and deliveries come
    /// in the order of the choices. Recursive: a subscriber may choose again.
    std::recursive_mutex formatMutex_;

    SyncType<int> currentCamera_{static_cast<int>(CameraType::back)};
    SyncType<CropType> currentCropType_{CropType::crop_4x3};
    SyncType<FlashType> currentFlashType_{FlashType::flashAuto};
    SyncType<int> currentTorchLevel_{100};
    SyncType<TimerType> currentTimerType_{TimerType::off};
    SyncType<MediaType> currentFormatType_{MediaType::jpg};
    SyncType<bool> doCalculateHistogram_{true};
    SyncType<std::optional<sensors::Location>> location_{std::nullopt};
    SyncType<std::optional<sensors::Heading>> heading_{std::nullopt};
    SyncType<ObservationPtr> lastObservation_{nullptr};
    /// Makes replaceLastObservation's compare and replace one step; every
    /// write of lastObservation_ takes it.
    mutable std::mutex lastObservationMutex_;

    /// Whether a refused configuration lock has been said since the last
    /// lock that was taken.
    std::atomic<bool> lockRefusalReported_{false};

    mutable std::mutex captureDelegatesMutex_;
    std::map<std::int64_t, std::shared_ptr<capture::PhotoCaptureDelegate>> captureDelegates_;

    // Video queue only.
    media::MediaTime histogramLastUpdate_ = media::MediaTime(0, 1);
    std::shared_ptr<vision::SequenceRequestHandler> visionSequenceHandler_;
    std::vector<std::uint16_t> input_;
    std::vector<float> output_;

    // Declared last so they end first: they call into the members above.
    foundation::CancellableSet notificationTokens_;
    foundation::CancellableSet connections_;
};
