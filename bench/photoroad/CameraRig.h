/*
 * Sets up everything a benchmark needs to take photos without a device or a user's consent.
 * BenchLibrary opens its library and blocks until authorization is answered; SimulatedCamera then
 * wires that library and a BenchSettings into a CameraController and starts the session. Build the
 * library first and let it outlive the camera, because its destructor deletes the folder the
 * photos go to. press() only queues the shutter, so a caller follows it with waitForCaptures() or
 * polls photoCount().
 */
#pragma once
// What the photo-road benchmarks share: a settings store of their own, a
// photo library in a temporary folder with access granted, and the simulated
// camera driven through the camera controller as the program drives it.

#include "core/Camera.h"
#include "core/CameraController.h"
#include "core/Settings.h"
#include "imaging/PhotoCaptureDelegate.h"
#include "imaging/PhotoCaptureDelegateMaker.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace benchrig {

class BenchSettings : public Settings {
public:
    // Returns a copy made under the lock, so a reader can go on using it while another thread
    // calls set().
    foundation::Dictionary data() const override {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::optional<foundation::Value> object(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional<foundation::Value>(it->second);
    }
    bool set(const std::string& key, foundation::Value value) override {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
        return true;
    }
    // Reports success without writing anything: the values live only as long as this object.
    bool save() override { return true; }

private:
    mutable std::mutex mutex_;
    foundation::Dictionary values_{{"imageQuality", 3}, {"copyrightText", "© Bench"}, {"externalLens", 5}};
};

// A library in a temporary folder with access granted.
struct BenchLibrary {
    std::filesystem::path root;
    std::shared_ptr<photos::SettablePhotoLibraryPrompt> prompt =
        std::make_shared<photos::SettablePhotoLibraryPrompt>(photos::AuthorizationStatus::authorized);
    std::shared_ptr<photos::PhotoLibrary> library;

    BenchLibrary() {
        static int count = 0;
        // The process id keeps benchmarks running side by side apart, the counter the libraries
        // within one process: the second one of process 4242 ends in "-4242-2". Process ids are
        // reused, hence the removal of leftovers below.
        root = std::filesystem::temp_directory_path() /
               ("vt-photoroad-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        photos::PhotoLibrary::Options options;
        options.rootPath = root;
        options.prompt = prompt;
        library = photos::PhotoLibrary::open(options);
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        // The callback refers to locals of this constructor, which must not return before it has
        // run. It notifies while holding the lock, so the waiter cannot wake and destroy the
        // condition variable in the middle of the call.
        library->requestAuthorization([&](photos::AuthorizationStatus) {
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        // Locked only after the request, so a callback that runs at once on this thread can still
        // take the mutex; the flag then makes the wait return immediately.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    ~BenchLibrary() {
        // Gives up this reference before the folder goes.
        library.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    BenchLibrary(const BenchLibrary&) = delete;
    BenchLibrary& operator=(const BenchLibrary&) = delete;

    std::size_t photoCount() const {
        // Fetched afresh on each call, so that polling sees new photos.
        auto collections = library->fetchAssetCollections(
            photos::AssetCollectionType::smartAlbum, photos::AssetCollectionSubtype::smartAlbumUserLibrary);
        return library->fetchAssets(*collections.firstObject()).count();
    }
};

/// The default profile's back wide camera, running, with photos going into
/// `library` through the program's own delegate maker.
struct SimulatedCamera {
    std::shared_ptr<BenchSettings> settings = std::make_shared<BenchSettings>();
    std::shared_ptr<CameraController> controller;
    PhotoCaptureDelegate::Services services;
    int lost = 0;
    std::mutex lostMutex;

    SimulatedCamera(BenchLibrary& library, MediaType format) {
        // The registry is shared by the whole process, and the profile stays selected after this
        // object is gone.
        capture::DeviceRegistry::shared().selectProfile("three-lens-phone");
        controller = CameraController::create();
        controller->bindCaptureObservers();
        controller->setCamera(CameraType::front, std::make_shared<Camera>(capture::DevicePosition::front));
        controller->setCamera(CameraType::back, std::make_shared<Camera>(capture::DevicePosition::back));
        controller->configureSession();
        controller->setSettings(settings);
        services.settings = settings;
        services.library = library.library;
        // Holds a pointer to this object, one reason why copying is deleted; the count has its own
        // mutex because reports may come from other threads.
        services.reportFailure = [this](const std::string&) {
            std::lock_guard lock(lostMutex);
            ++lost;
        };
        controller->setPhotoCaptureDelegateFactory(std::make_shared<PhotoCaptureDelegateMaker>(services));
        controller->isControllerActive.setIfChanged(true);
        controller->switchLens(capture::DeviceType::builtInWideAngleCamera, true);
        controller->applySavedSettings();
        // Set after the saved settings are applied, so that the constructor's argument has the
        // last word.
        controller->setCurrentFormatType(format);
        controller->startVideoSession();
    }
    ~SimulatedCamera() { controller->videoSession->stopRunning(); }
    SimulatedCamera(const SimulatedCamera&) = delete;
    SimulatedCamera& operator=(const SimulatedCamera&) = delete;

    /// A shutter press as the interface makes it, on the main queue.
    void press() {
        // The block owns a share of the controller, which keeps it alive until the press has run.
        dispatch::mainQueue()->async([c = controller] { c->shutterPressed(); });
    }
    /// Waits until the presses so far have been taken and every capture released.
    void waitForCaptures() {
        // A press just queued has no delegate yet, so the count could read zero at once; the pause
        // gives the main queue time to take it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (controller->captureDelegateCount() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

/// Resident memory of this process now, in megabytes.
inline double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    // The second field counts resident pages: 51,200 pages of 4,096 bytes are 200 MB. An
    // unreadable file gives 0.
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace benchrig
