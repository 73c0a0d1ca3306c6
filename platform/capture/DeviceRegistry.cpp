/*
 * Holds the active profile, the capture devices built from it and the scenes they look at, behind
 * one process-wide object. Construction loads the default profile, so the registry is usable
 * before configure() applies arguments and environment. Each profile change goes through
 * useProfile(), which replaces the profile and rebuilds the devices under one lock, so readers
 * never see one without the other. The mutex is not recursive: refuse(), useProfile() and
 * useStandardScene() take it themselves and must be called without it.
 */
#include "platform/capture/DeviceRegistry.h"

#include "platform/capture/VirtualSensor.h"
#include "platform/sensors/HardwareIdentifier.h"

#include <cstdio>
#include <cstdlib>

namespace capture {

DeviceRegistry& DeviceRegistry::shared() {
    // Never deleted, so code that runs while other statics are destroyed can still use the
    // registry.
    static DeviceRegistry* registry = new DeviceRegistry; // lives to the end of the process
    return *registry;
}

DeviceRegistry::DeviceRegistry() {
    backScene_ = Scene::standard(DevicePosition::back);
    frontScene_ = Scene::standard(DevicePosition::front);
    std::string error;
    auto file = DeviceProfile::directory() / (std::string(DeviceProfile::defaultName()) + ".json");
    auto profile = DeviceProfile::load(file, &error);
    if (profile) {
        profile_ = std::move(*profile);
    } else {
        profile_ = DeviceProfile::builtInDefault();
        std::fprintf(stderr, "vantorelle: device profile refused: %s; using the built-in default\n",
                     error.c_str());
        lastError_ = error;
    }
    // No lock is needed here, as no other thread can hold the object before its constructor ends.
    buildDevices();
}

void DeviceRegistry::refuse(const std::string& message) {
    std::fprintf(stderr, "vantorelle: %s\n", message.c_str());
    std::lock_guard lock(mutex_);
    lastError_ = message;
}

bool DeviceRegistry::configure(int argc, const char* const* argv) {
    std::optional<std::string> device, scene;
    if (const char* env = std::getenv("VANTORELLE_DEVICE"); env && *env) device = env;
    if (const char* env = std::getenv("VANTORELLE_SCENE"); env && *env) scene = env;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const std::string& option) -> std::optional<std::string> {
            // Taking the next argument moves the loop's own index, so a value is not read again as
            // an option. An option that comes last without a value gives nothing and is ignored.
            // For "--device=pad" the second form cuts 8 + 1 characters and leaves "pad".
            if (a == option && i + 1 < argc) return std::string(argv[++i]);
            if (a.rfind(option + "=", 0) == 0) return a.substr(option.size() + 1);
            return std::nullopt;
        };
        if (auto v = value("--device"))
            device = v;
        else if (auto s = value("--scene"))
            scene = s;
    }
    bool ok = true;
    // The call stands before "&& ok", here and for the scene, so that a refused profile does not
    // keep the scene from being applied.
    if (device) ok = selectProfile(*device) && ok;
    if (scene) {
        // "a.png,d.png" splits at the first comma into image and depth; without a comma substr(0,
        // npos) takes the whole text.
        auto comma = scene->find(',');
        std::filesystem::path image = scene->substr(0, comma);
        std::optional<std::filesystem::path> depth;
        if (comma != std::string::npos) depth = scene->substr(comma + 1);
        ok = useSceneFile(image, depth) && ok;
    }
    return ok;
}

bool DeviceRegistry::selectProfile(const std::string& nameOrPath) {
    std::filesystem::path file = nameOrPath;
    bool isPath = nameOrPath.find('/') != std::string::npos || file.extension() == ".json";
    if (!isPath) file = DeviceProfile::directory() / (nameOrPath + ".json");
    std::string error;
    auto profile = DeviceProfile::load(file, &error);
    if (!profile) {
        if (!isPath && !std::filesystem::exists(file)) {
            std::string known;
            for (auto& n : availableProfileNames())
                known += (known.empty() ? "" : ", ") + n;
            error = file.string() + ": no such device profile (known: " + known + ")";
        }
        refuse("device profile refused: " + error + "; using the default profile");
        DeviceProfile fallback;
        std::string defaultError;
        auto def = DeviceProfile::load(DeviceProfile::directory() /
                                           (std::string(DeviceProfile::defaultName()) + ".json"),
                                       &defaultError);
        useProfile(def ? *def : DeviceProfile::builtInDefault());
        // refuse() stored the message with its prefix; this replaces it with the bare reason. The
        // lock comes only now because refuse() and useProfile() each take it.
        std::lock_guard lock(mutex_);
        lastError_ = error;
        return false;
    }
    useProfile(std::move(*profile));
    return true;
}

void DeviceRegistry::useProfile(DeviceProfile profile) {
    std::lock_guard lock(mutex_);
    profile_ = std::move(profile);
    buildDevices();
}

// The caller holds mutex_, except in the constructor. The devices are new objects, so a pointer
// fetched before a profile change is no longer among those devices() returns.
void DeviceRegistry::buildDevices() {
    // The device-model table names the profiled device, not the machine.
    sensors::setHardwareIdentifierOverride(profile_.modelIdentifier);
    devices_.clear();
    for (auto& camera : profile_.cameras)
        devices_.push_back(std::make_shared<CaptureDevice>(camera));
}

DeviceProfile DeviceRegistry::profile() const {
    std::lock_guard lock(mutex_);
    return profile_;
}

std::vector<CaptureDevicePtr> DeviceRegistry::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

CaptureDevicePtr DeviceRegistry::device(const std::string& uniqueID) const {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_)
        if (d->uniqueID() == uniqueID) return d;
    return nullptr;
}

bool DeviceRegistry::useSceneFile(const std::filesystem::path& image,
                                  const std::optional<std::filesystem::path>& depth) {
    std::string error;
    // The image is read before the lock is taken, so other callers do not wait for the file.
    auto scene = Scene::fromImageFile(image, depth, &error);
    if (!scene) {
        refuse("scene refused: " + error + "; using the standard scene");
        useStandardScene();
        std::lock_guard lock(mutex_);
        lastError_ = error;
        return false;
    }
    std::lock_guard lock(mutex_);
    imageScene_ = scene;
    return true;
}

void DeviceRegistry::useStandardScene() {
    std::lock_guard lock(mutex_);
    imageScene_.reset();
}

ScenePtr DeviceRegistry::scene(DevicePosition position) const {
    std::lock_guard lock(mutex_);
    if (imageScene_) return imageScene_;
    return position == DevicePosition::front ? frontScene_ : backScene_;
}

std::string DeviceRegistry::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::vector<std::string> DeviceRegistry::availableProfileNames() {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (auto& entry : std::filesystem::directory_iterator(DeviceProfile::directory(), ec))
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace capture
