#pragma once
// Helpers shared by the capture tests: a session on a camera of the default
// profile, frame stepping under the manual scheduler, artifact paths.

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureInput.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/DeviceDiscoverySession.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/dispatch/Scheduler.h"
#include "tests/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace capture::test {

inline std::filesystem::path artifactDirectory() {
    return testfolders::artifactFolder("capture");
}

inline std::filesystem::path sourceDirectory() {
    const char* env = std::getenv("VANTORELLE_SOURCE_DIR");
    return env ? std::filesystem::path(env) : std::filesystem::path(".");
}

/// A test profile from tests/platform/capture/profiles (small formats, fast frames).
inline void useTestProfile(const std::string& name = "small-phone") {
    auto& r = DeviceRegistry::shared();
    r.useStandardScene();
    auto path = sourceDirectory() / "tests/platform/capture/profiles" / (name + ".json");
    ASSERT_TRUE(r.selectProfile(path.string())) << r.lastError();
}

/// The default profile, fresh devices for every test.
inline void useDefaultProfile() {
    auto& r = DeviceRegistry::shared();
    r.useStandardScene();
    ASSERT_TRUE(r.selectProfile("three-lens-phone")) << r.lastError();
}

inline CaptureDevicePtr camera(DeviceType type, DevicePosition position) {
    return DeviceDiscoverySession::defaultDevice(type, MediaType::video, position);
}

/// A running session on `device` with the given outputs, under the manual scheduler.
struct Rig {
    CaptureSessionPtr session = CaptureSession::create();
    CaptureDevicePtr device;
    CaptureDeviceInputPtr input;

    explicit Rig(CaptureDevicePtr d, std::vector<CaptureOutputPtr> outputs = {}) : device(std::move(d)) {
        input = CaptureDeviceInput::create(device);
        session->beginConfiguration();
        session->setSessionPreset(SessionPreset::photo);
        session->addInput(input);
        for (auto& o : outputs)
            session->addOutput(o);
        session->commitConfiguration();
    }
    void start() { session->startRunning(); }
    /// One frame, delivered and drained.
    void frame(dispatch::ManualScheduler& s) {
        ASSERT_TRUE(session->deliverFrame());
        s.runUntilIdle();
    }
    void frames(dispatch::ManualScheduler& s, int n) {
        for (int i = 0; i < n; ++i)
            frame(s);
    }
};

/// Notes every capture callback as "<unique ID> <callback>", from any queue.
struct CaptureLog : PhotoCaptureDelegate {
    std::mutex mutex;
    std::vector<std::string> calls;
    void note(std::int64_t id, const char* what) {
        std::lock_guard lock(mutex);
        calls.push_back(std::to_string(id) + " " + what);
    }
    void willBeginCapture(PhotoOutput&, const ResolvedPhotoSettings& r) override {
        note(r.uniqueID, "willBegin");
    }
    void willCapturePhoto(PhotoOutput&, const ResolvedPhotoSettings& r) override {
        note(r.uniqueID, "willCapture");
    }
    void didCapturePhoto(PhotoOutput&, const ResolvedPhotoSettings& r) override {
        note(r.uniqueID, "didCapture");
    }
    void didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& p,
                                  const std::optional<CaptureError>&) override {
        note(p.resolvedSettings().uniqueID, "didFinishProcessing");
    }
    void didFinishCapture(PhotoOutput&, const ResolvedPhotoSettings& r,
                          const std::optional<CaptureError>&) override {
        note(r.uniqueID, "didFinishCapture");
    }
    /// What the log holds when each capture of `ids` called back whole, one after another.
    static std::vector<std::string> oneAfterAnother(const std::vector<std::int64_t>& ids) {
        std::vector<std::string> out;
        for (auto id : ids)
            for (const char* what :
                 {"willBegin", "willCapture", "didCapture", "didFinishProcessing", "didFinishCapture"})
                out.push_back(std::to_string(id) + " " + what);
        return out;
    }
};

/// Takes the configuration lock for a scope (and asserts it was granted).
struct Locked {
    CaptureDevice& d;
    explicit Locked(CaptureDevice& device) : d(device) { EXPECT_TRUE(d.lockForConfiguration()); }
    ~Locked() { d.unlockForConfiguration(); }
};

} // namespace capture::test
