#pragma once
// The cameras of the device the program runs as, made from a device profile,
// and the scenes they look at.
//
// The profile is chosen by the command-line option "--device NAME|PATH", else
// by the environment variable VANTORELLE_DEVICE, else the default
// ("three-lens-phone"). NAME is a file stem in resources/devices/. A profile
// that cannot be read is refused with a message on stderr naming the file and
// what is wrong, and the default is used.
//
// The active profile's model identifier is the hardware identifier the
// device-model table reads (sensors::hardwareIdentifier()).
//
// The scene is the standard one unless "--scene IMAGE[,DEPTH]" or
// VANTORELLE_SCENE=IMAGE[,DEPTH] names an image file; a file that cannot be
// read is refused the same way and the standard scene is used.

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/DeviceProfile.h"
#include "platform/capture/Scene.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace capture {

class DeviceRegistry {
public:
    static DeviceRegistry& shared();

    /// Applies "--device" / "--scene" from the arguments, else the
    /// environment variables. Returns false when something was refused (the
    /// message is in lastError() and on stderr).
    bool configure(int argc, const char* const* argv);

    /// Selects a profile by name or path. False (default profile in use,
    /// message in lastError()) when it cannot be read.
    bool selectProfile(const std::string& nameOrPath);
    /// Uses `profile` as it is (tests).
    void useProfile(DeviceProfile profile);
    DeviceProfile profile() const;

    /// Every camera of the profile, in profile order.
    std::vector<CaptureDevicePtr> devices() const;
    CaptureDevicePtr device(const std::string& uniqueID) const;

    /// Scenes: the image scene for both sides, or the standard one per side.
    bool useSceneFile(const std::filesystem::path& image, const std::optional<std::filesystem::path>& depth);
    void useStandardScene();
    ScenePtr scene(DevicePosition position) const;

    std::string lastError() const;
    /// Names of the profile files found in resources/devices.
    static std::vector<std::string> availableProfileNames();

private:
    DeviceRegistry();
    void buildDevices();
    void refuse(const std::string& message);

    mutable std::mutex mutex_;
    DeviceProfile profile_;
    std::vector<CaptureDevicePtr> devices_;
    ScenePtr imageScene_;
    ScenePtr backScene_;
    ScenePtr frontScene_;
    std::string lastError_;
};

} // namespace capture
