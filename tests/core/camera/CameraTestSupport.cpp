/*
 * Gives the camera tests an in-memory settings store, a delegate that writes each callback down as
 * a line of text, and a rig that wires both to a real controller. The rig puts a device profile in
 * the shared registry, gives its devices fresh scenes, builds the two sides and configures the
 * session, then runs the queued work. Tests then call activate() to bring the controller into use
 * and compare the recorded lines. The store and the call list are guarded by mutexes, and readers
 * get copies.
 */
#include "CameraTestSupport.h"

#include "platform/capture/CaptureTypes.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/capture/Scene.h"
#include "platform/capture/VirtualSensor.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <sstream>

namespace {
// The simulated sensor renders with OpenCV, which would spread the work over
// its own thread pool: invisible to the race detector (a flood of false
// reports) and slow under it. The tests need its numbers, not its speed.
class SerialOpenCV : public ::testing::Environment {
public:
    // Zero turns OpenCV's threading off, so its functions run sequentially on the calling thread.
    void SetUp() override { cv::setNumThreads(0); }
};
// The initializer runs before main(), so the environment is registered before any test starts.
// GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const serialOpenCV = ::testing::AddGlobalTestEnvironment(new SerialOpenCV);
} // namespace

// FakeSettings ------------------------------------------------------------------

foundation::Dictionary FakeSettings::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::optional<foundation::Value> FakeSettings::object(const std::string& key) const {
    // The value is copied out while the lock is held, so a later set() cannot change what the
    // caller got.
    std::lock_guard lock(mutex_);
    const auto found = data_.find(key);
    if (found == data_.end()) return std::nullopt;
    return found->second;
}

bool FakeSettings::set(const std::string& key, foundation::Value value) {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    // A set() counts as a save of its own: one set() followed by one save() makes saveCount() 2.
    ++saves_;
    return true;
}

bool FakeSettings::save() {
    std::lock_guard lock(mutex_);
    ++saves_;
    return true;
}

void FakeSettings::put(const std::string& key, foundation::Value value) {
    // Unlike set(), this leaves the save count alone, so a test can prepare values and still count
    // only the saves made by the code under test.
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
}

void FakeSettings::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    data_.erase(key);
}

int FakeSettings::saveCount() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

// RecordingDelegate ---------------------------------------------------------------

std::string deviceTypeList(const std::vector<capture::DeviceType>& types) {
    std::string text;
    // The comma goes in front of every item but the first, so an empty list gives an empty string
    // and two kinds give a form like "wide,trueDepth".
    for (auto t : types)
        text += (text.empty() ? "" : ",") + capture::deviceTypeName(t);
    return text;
}

namespace {
// Same layout as deviceTypeList(), but with the enum's numbers: values 1 and 3 become "1,3".
template <class E> std::string rawList(const std::vector<E>& values) {
    std::string text;
    for (auto v : values)
        text += (text.empty() ? "" : ",") + std::to_string(static_cast<int>(v));
    return text;
}
} // namespace

// All callbacks below end here, so calls_ holds them in the order in which they took the lock.
void RecordingDelegate::record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
}

std::vector<std::string> RecordingDelegate::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingDelegate::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    // Works on the copy from calls(), so the lock is not held during the search. rfind() with
    // position 0 matches only at the start of the line; the prefix "showPreviewImage" finds both
    // the data and the none form.
    for (const auto& c : calls())
        if (c.rfind(prefix, 0) == 0) found.push_back(c);
    return found;
}

media::SampleBufferPtr RecordingDelegate::lastFrame() const {
    std::lock_guard lock(mutex_);
    return lastFrame_;
}

void RecordingDelegate::clear() {
    std::lock_guard lock(mutex_);
    // Only the call list is emptied. The last frame and the fields that callbacks set, such as
    // lensTypes or zoomMax, keep their values.
    calls_.clear();
}

void RecordingDelegate::showViewfinder() {
    viewfinderShown = true;
    record("showViewfinder");
}
void RecordingDelegate::hideViewfinder() {
    viewfinderShown = false;
    record("hideViewfinder");
}
void RecordingDelegate::blinkViewfinder() {
    record("blinkViewfinder");
}
void RecordingDelegate::showPreviewImage(const std::optional<foundation::Data>& previewJPEG) {
    record(previewJPEG ? "showPreviewImage(data)" : "showPreviewImage(none)");
}
void RecordingDelegate::showCountdown(int seconds) {
    record("showCountdown(" + std::to_string(seconds) + ")");
}
void RecordingDelegate::updateCountdown(int seconds) {
    record("updateCountdown(" + std::to_string(seconds) + ")");
}
void RecordingDelegate::hideCountdown() {
    record("hideCountdown");
}
void RecordingDelegate::sendToWatch(const foundation::Dictionary& context) {
    // A missing icon and one that is not a string both record "sendToWatch()". The other entries
    // of the context are not recorded.
    const auto icon = context.find("icon");
    record("sendToWatch(" +
           (icon != context.end() && icon->second.ifString() ? *icon->second.ifString() : "") + ")");
}
void RecordingDelegate::updateLensSwitcher(const std::vector<capture::DeviceType>& types,
                                           capture::DeviceType current) {
    lensTypes = types;
    currentLens = current;
    // The semicolon separates the list from the current kind, as in
    // "updateLensSwitcher(wide,trueDepth;wide)".
    record("updateLensSwitcher(" + deviceTypeList(types) + ";" + capture::deviceTypeName(current) + ")");
}
void RecordingDelegate::resetFocusAndExposureAreas() {
    record("resetFocusAndExposureAreas");
}
void RecordingDelegate::moveFocusAndExposureAreas(Point p) {
    // A stream prints 0.5 as "0.5", where std::to_string would give "0.500000", so expected lines
    // stay short.
    std::ostringstream s;
    s << "moveFocusAndExposureAreas(" << p.x << "," << p.y << ")";
    record(s.str());
}
void RecordingDelegate::showMessage(const std::string& text) {
    lastMessage = text;
    record("showMessage(" + text + ")");
}
void RecordingDelegate::updateCropIcon(const std::vector<CropType>& allowed, CropType current) {
    allowedCrops = allowed;
    record("updateCropIcon(" + rawList(allowed) + ";" + std::to_string(static_cast<int>(current)) + ")");
}
void RecordingDelegate::updateFlashTypes(const std::vector<FlashType>& allowed, FlashType current) {
    allowedFlash = allowed;
    record("updateFlashTypes(" + rawList(allowed) + ";" + std::to_string(static_cast<int>(current)) + ")");
}
// The trailing underscore keeps the parameter from hiding record(), which is called below.
void RecordingDelegate::setDeviceData(DeviceDataPtr record_) {
    deviceData = record_;
    record("setDeviceData");
}
void RecordingDelegate::updateManualSettings(std::shared_ptr<ManualSettingsData>,
                                             std::optional<ManualSettingType> select) {
    // An empty selection overwrites the earlier one, so this field reflects the latest call only.
    // The settings object itself is ignored.
    selectedSetting = select;
    record(select ? "updateManualSettings(" + std::to_string(static_cast<int>(*select)) + ")"
                  : "updateManualSettings(none)");
}
void RecordingDelegate::updateZoomRange(float sliderMaxZoom, bool resetSlider) {
    zoomMax = sliderMaxZoom;
    std::ostringstream s;
    // A maximum of 6 with a reset is recorded as "updateZoomRange(6,reset)".
    s << "updateZoomRange(" << sliderMaxZoom << "," << (resetSlider ? "reset" : "keep") << ")";
    record(s.str());
}
void RecordingDelegate::showTrackingMessage(bool tracking) {
    record(tracking ? "showTrackingMessage(1)" : "showTrackingMessage(0)");
}
void RecordingDelegate::updateHistogram(const Histogram&) {
    record("updateHistogram");
}
void RecordingDelegate::updateTrackedFaces(const std::vector<FaceBBoxType>& faces) {
    record("updateTrackedFaces(" + std::to_string(faces.size()) + ")");
}
void RecordingDelegate::renderFrame(RenderData& frame) {
    {
        // The inner block releases the lock before record() takes the same mutex. The frame is
        // stored first, so whoever sees the "renderFrame" line also finds a frame in lastFrame().
        std::lock_guard lock(mutex_);
        lastFrame_ = frame.sampleBuffer;
    }
    record("renderFrame");
}

// Rig ------------------------------------------------------------------------------

capture::DeviceProfile loadProfile(const std::string& name) {
    auto& registry = capture::DeviceRegistry::shared();
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    // After a failure the caller still gets whatever profile the registry holds.
    EXPECT_TRUE(registry.selectProfile(name)) << registry.lastError();
    return registry.profile();
}

capture::DeviceProfile withFrontWide(capture::DeviceProfile profile) {
    // Makes sure that the front side has a wide camera. A profile that already has one, or has no
    // front camera at all, comes back unchanged; one with only a trueDepth camera in front gets a
    // second entry modelled on it.
    const capture::CameraProfile* first = nullptr;
    for (const auto& cam : profile.cameras) {
        if (cam.position != capture::DevicePosition::front) continue;
        if (cam.type == capture::DeviceType::builtInWideAngleCamera) return profile;
        if (!first) first = &cam;
    }
    if (!first) return profile;
    // A full copy, so position and all other fields carry over and only the kind and the names
    // differ. It also keeps push_back() from depending on first, which points into the vector that
    // may be reallocated.
    capture::CameraProfile wide = *first;
    wide.type = capture::DeviceType::builtInWideAngleCamera;
    wide.uniqueID = "front-wide";
    wide.localizedName = "Front Camera";
    profile.cameras.push_back(wide);
    return profile;
}

CameraRig::CameraRig(const std::string& profileName, bool withSettings) {
    loadProfile(profileName);
    build(withSettings);
}

CameraRig::CameraRig(capture::DeviceProfile profile, bool withSettings) {
    capture::DeviceRegistry::shared().useProfile(std::move(profile));
    build(withSettings);
}

void CameraRig::build(bool withSettings) {
    // The registry's scenes live as long as the process; a test that changes
    // the light would leave it changed for the tests after it. Each rig's
    // cameras look at a fresh scene of their own.
    for (const auto& device : capture::DeviceRegistry::shared().devices())
        device->sensor().setScene(capture::Scene::standard(device->position()));
    // Null when the current scheduler is not a manual one, and drain() then does nothing. A test
    // must therefore have its manual scheduler in place before it builds the rig, and keep it
    // until the rig is gone.
    scheduler = dynamic_cast<dispatch::ManualScheduler*>(&dispatch::Scheduler::current());
    controller = CameraController::create();
    controller->bindCaptureObservers();
    // Both sides read the registry, so they are built after the profile is chosen, and they are
    // set before configureSession() runs.
    controller->setCamera(CameraType::front, std::make_shared<Camera>(capture::DevicePosition::front));
    controller->setCamera(CameraType::back, std::make_shared<Camera>(capture::DevicePosition::back));
    controller->configureSession();
    controller->setDelegate(delegate);
    if (withSettings) controller->setSettings(settings);
    // Work queued by the steps above runs here, when the delegate and any settings are already
    // attached.
    drain();
}

CameraRig::~CameraRig() {
    // This body runs before the members are destroyed, so work still queued, including what
    // stopping the session adds, finishes while the controller and delegate exist.
    if (controller && controller->videoSession->isRunning.value()) controller->videoSession->stopRunning();
    drain();
}

void CameraRig::activate() {
    controller->isControllerActive.setIfChanged(true);
    const auto side = controller->currentSide();
    // A failed assertion leaves activate() only, not the calling test, which carries on with a
    // controller that is active but has no lens set up.
    ASSERT_TRUE(side && side->currentDeviceInput());
    // Selects the kind already in use, so the lens is set up before the saved settings, zoom range
    // and device data that follow.
    controller->switchLens(side->currentInput.value(), true);
    controller->applySavedSettings();
    controller->updateZoomRange(true);
    controller->updateDeviceData();
    controller->updateManualSettingStates(false);
    controller->updateCropTypes();
    controller->updateFlashTypes();
    controller->resetTracking();
    controller->configureSynchronizer();
    drain();
}

void CameraRig::drain() {
    // Runs until the queue is empty, including work that the queued tasks add themselves, so
    // results can be checked straight after the call.
    if (scheduler) scheduler->runUntilIdle();
}
