#pragma once
// Shared pieces of the camera tests: an in-memory settings store, a delegate
// that records every call in order, and a rig that wires a camera controller
// the way the root view controller does, over a device profile.

#include "core/CameraController.h"
#include "core/Settings.h"
#include "platform/capture/DeviceProfile.h"
#include "platform/dispatch/Scheduler.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// A settings store in memory; counts saves.
class FakeSettings : public Settings {
public:
    foundation::Dictionary data() const override;
    std::optional<foundation::Value> object(const std::string& key) const override;
    bool set(const std::string& key, foundation::Value value) override;
    bool save() override;

    /// Stores without counting a save (test set-up).
    void put(const std::string& key, foundation::Value value);
    void remove(const std::string& key);
    int saveCount() const;

private:
    mutable std::mutex mutex_;
    foundation::Dictionary data_;
    int saves_ = 0;
};

/// Records each delegate call as one line, in call order, and keeps the
/// latest arguments of the calls the tests look into.
class RecordingDelegate : public CameraControllerDelegate {
public:
    void showViewfinder() override;
    void hideViewfinder() override;
    void blinkViewfinder() override;
    void showPreviewImage(const std::optional<foundation::Data>& previewJPEG) override;
    void showCountdown(int seconds) override;
    void updateCountdown(int seconds) override;
    void hideCountdown() override;
    void sendToWatch(const foundation::Dictionary& applicationContext) override;
    void updateLensSwitcher(const std::vector<capture::DeviceType>& types,
                            capture::DeviceType current) override;
    void resetFocusAndExposureAreas() override;
    void moveFocusAndExposureAreas(Point point) override;
    void showMessage(const std::string& text) override;
    void updateCropIcon(const std::vector<CropType>& allowed, CropType current) override;
    void updateFlashTypes(const std::vector<FlashType>& allowed, FlashType current) override;
    void setDeviceData(DeviceDataPtr record) override;
    void updateManualSettings(std::shared_ptr<ManualSettingsData> settings,
                              std::optional<ManualSettingType> select) override;
    void updateZoomRange(float sliderMaxZoom, bool resetSlider) override;
    void showTrackingMessage(bool tracking) override;
    void updateHistogram(const Histogram& histogram) override;
    void updateTrackedFaces(const std::vector<FaceBBoxType>& faces) override;
    void renderFrame(RenderData& frame) override;

    std::vector<std::string> calls() const;
    /// The recorded calls whose line starts with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    void clear();
    /// The picture of the latest frame handed to the viewfinder.
    media::SampleBufferPtr lastFrame() const;

    // Latest arguments.
    DeviceDataPtr deviceData;
    std::vector<CropType> allowedCrops;
    std::vector<FlashType> allowedFlash;
    std::vector<capture::DeviceType> lensTypes;
    capture::DeviceType currentLens = capture::DeviceType::builtInWideAngleCamera;
    float zoomMax = 0;
    std::optional<ManualSettingType> selectedSetting;
    std::string lastMessage;
    bool viewfinderShown = false;

private:
    void record(std::string line);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    media::SampleBufferPtr lastFrame_;
};

std::string deviceTypeList(const std::vector<capture::DeviceType>& types);

/// Loads a device profile by name ("three-lens-phone", "pad",
/// "one-lens-phone") into the registry.
capture::DeviceProfile loadProfile(const std::string& name);
/// The profile with a front wide camera added (a copy of its first front
/// camera) when it has none: a side is only reachable through its current
/// lens, which starts as wide.
capture::DeviceProfile withFrontWide(capture::DeviceProfile profile);

/// A controller wired as the root view controller wires it: bindings, the
/// two sides, the first configuration; then delegate and settings. Runs on
/// the manual scheduler the test installs first.
struct CameraRig {
    explicit CameraRig(const std::string& profileName, bool withSettings = true);
    explicit CameraRig(capture::DeviceProfile profile, bool withSettings = true);
    ~CameraRig();

    /// The activation's camera configuration (forced lens switch, saved
    /// settings, option lists, synchronizer), without starting the session.
    void activate();
    /// Drains every queue.
    void drain();

    capture::CaptureDevicePtr device() const { return controller->captureDevice.value(); }
    std::shared_ptr<Camera> back() const { return controller->camera(2); }
    std::shared_ptr<Camera> front() const { return controller->camera(1); }
    ManualSettingsData& manual() const { return *controller->currentSide()->manualSettingsData; }

    dispatch::ManualScheduler* scheduler = nullptr;
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<CameraController> controller;

private:
    void build(bool withSettings);
};
