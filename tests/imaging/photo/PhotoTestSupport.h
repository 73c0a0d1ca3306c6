#pragma once
// Helpers of the photo-road tests: an in-memory settings store, a recording
// camera-controller delegate, small generated pixel buffers and photos, a
// throw-away photo library, and the outside readers (exiftool, LibRaw).

#include "core/CameraControllerDelegate.h"
#include "core/PhotoCaptureDelegateFactory.h"
#include "core/Settings.h"
#include "platform/capture/CapturePhoto.h"
#include "platform/capture/DeviceProfile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/media/PixelBuffer.h"
#include "platform/photos/Asset.h"
#include "platform/photos/AuthorizationStatus.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace photos {
class PhotoLibrary;
class SettablePhotoLibraryPrompt;
} // namespace photos

/// The software every photo names: the program and the version it is built as.
inline constexpr const char* kSoftware = "Vantorelle v" VANTORELLE_VERSION;

/// A settings store that keeps its dictionary in memory and saves nowhere.
class MemorySettings : public Settings {
public:
    MemorySettings() = default;
    explicit MemorySettings(foundation::Dictionary values) : values_(std::move(values)) {}
    foundation::Dictionary data() const override;
    std::optional<foundation::Value> object(const std::string& key) const override;
    bool set(const std::string& key, foundation::Value value) override;
    bool save() override { return true; }
    void remove(const std::string& key);

private:
    mutable std::mutex mutex_;
    foundation::Dictionary values_;
};

/// Records every call that the photo road makes on the screen, as text.
class RecordingCameraDelegate : public CameraControllerDelegate {
public:
    std::vector<std::string> calls() const;
    void clear();
    int previewCount() const;

    void showViewfinder() override { record("showViewfinder"); }
    void hideViewfinder() override { record("hideViewfinder"); }
    void blinkViewfinder() override { record("blinkViewfinder"); }
    void showPreviewImage(const std::optional<foundation::Data>& preview) override;
    void showCountdown(int seconds) override { record("showCountdown " + std::to_string(seconds)); }
    void updateCountdown(int seconds) override { record("updateCountdown " + std::to_string(seconds)); }
    void hideCountdown() override { record("hideCountdown"); }
    void sendToWatch(const foundation::Dictionary& context) override;
    void updateLensSwitcher(const std::vector<capture::DeviceType>&, capture::DeviceType) override {}
    void resetFocusAndExposureAreas() override {}
    void moveFocusAndExposureAreas(Point) override {}
    void showMessage(const std::string& text) override { record("showMessage " + text); }
    void updateCropIcon(const std::vector<CropType>&, CropType) override {}
    void updateFlashTypes(const std::vector<FlashType>&, FlashType) override {}
    void setDeviceData(DeviceDataPtr) override {}
    void updateManualSettings(std::shared_ptr<ManualSettingsData>,
                              std::optional<ManualSettingType>) override {}
    void updateZoomRange(float, bool) override {}
    void showTrackingMessage(bool) override {}
    void updateHistogram(const Histogram&) override {}
    void updateTrackedFaces(const std::vector<FaceBBoxType>&) override {}
    void renderFrame(RenderData&) override {}

private:
    void record(std::string call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

/// A BGRA buffer whose every pixel encodes its own position, so any crop,
/// turn or mirror of it can be checked exactly: B = x, G = y, R = x ^ y
/// (each modulo 256), A = 255.
media::PixelBufferPtr makeCodedBGRA(int width, int height);
/// The pixel a coded buffer holds at (x, y).
std::array<std::uint8_t, 4> codedPixel(int x, int y);

/// The folder for files a person may want to look at.
std::filesystem::path artifactDirectory();

/// Runs a command and gives its standard output; nothing when it failed.
std::optional<std::string> runCommand(const std::string& command);

/// An exiftool tag of a file (-n: numbers as stored), or nothing.
std::optional<std::string> exifTag(const std::filesystem::path& file, const std::string& tag);
/// Every tag exiftool reads in the file, by name (-n, group-less names; the
/// first occurrence wins), in one run.
std::map<std::string, std::string> exifTags(const std::filesystem::path& file);

/// The default three-lens profile with every photo size made `width` × `height`
/// (the tests' photos stay small and fast).
capture::DeviceProfile smallPhotoProfile(int width, int height);

/// Makes the hardware identifier `id` for the object's life.
class ScopedHardwareIdentifier {
public:
    explicit ScopedHardwareIdentifier(const std::string& id);
    ~ScopedHardwareIdentifier();
};

/// A temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// The platform's metadata of a photo: orientation (when given), {Exif} with
/// a lens model and a subject area, {TIFF} with a model, {MakerApple}.
foundation::Dictionary platformPhotoMetadata(std::optional<int> orientation, int width, int height);

/// A processed photo as the output delivers it for an uncompressed format.
capture::CapturePhoto makeProcessedPhoto(media::PixelBufferPtr pixels, std::optional<int> orientation,
                                         int photoCount = 1, int expected = 1);

/// A photo library in a temporary folder, opened on the scheduler installed
/// now, with a prompt whose answer the test sets.
class TestLibrary {
public:
    /// `readOnlyDisk`: the library's disk answers that it is read-only.
    explicit TestLibrary(photos::AuthorizationStatus answer, bool readOnlyDisk = false);
    ~TestLibrary();
    const std::shared_ptr<photos::PhotoLibrary>& library() const { return library_; }
    photos::SettablePhotoLibraryPrompt& prompt() const { return *prompt_; }
    /// Asks for access now (the prompt answers); `drain` runs the queues.
    void authorize(const std::function<void()>& drain);
    /// The library's folder.
    std::filesystem::path root() const { return folder_.path() / "library"; }
    /// The files the library holds under resources/.
    std::vector<std::filesystem::path> resourceFiles() const;
    /// The user library's assets (needs read access).
    std::vector<photos::AssetPtr> assets() const;

private:
    TempFolder folder_;
    std::shared_ptr<photos::SettablePhotoLibraryPrompt> prompt_;
    std::shared_ptr<photos::PhotoLibrary> library_;
};

/// A Bayer RAW photo as the output delivers it (DNG file data available).
capture::CapturePhoto makeRawPhoto(std::optional<int> orientation, int width = 64, int height = 48,
                                   int photoCount = 1, int expected = 1);
/// A processed photo delivered encoded (the ProRAW companion).
capture::CapturePhoto makeEncodedPhoto(capture::CodecType codec, std::optional<int> orientation,
                                       int width = 64, int height = 48);
/// A failed photo: no pixels, no file data.
capture::CapturePhoto makeFailedPhoto(bool raw);
/// Resolved settings expecting `count` photos.
capture::ResolvedPhotoSettings resolvedExpecting(int count, std::int64_t uniqueID = 1);
/// A small BGRA preview buffer.
media::PixelBufferPtr makePreviewBuffer();

/// What a delegate's callbacks received.
struct CallbackLog {
    std::mutex mutex;
    int willCapture = 0;
    int finishCapture = 0;
    std::vector<std::optional<foundation::Data>> previews;
    std::vector<std::int64_t> completed;
    std::vector<std::string> messages;

    PhotoCaptureCallbacks callbacks();
    std::function<void(const std::string&)> messageSink();
    int completedCount();
    std::size_t previewCount();
    std::size_t messageCount();
};

namespace foundation {
/// Readable values in test failures.
void PrintTo(const Value& value, std::ostream* os);
} // namespace foundation

class CameraController;

/// Records the context of each capture the controller starts; the delegates
/// it hands out do nothing.
class RecordingFactory : public PhotoCaptureDelegateFactory {
public:
    std::shared_ptr<capture::PhotoCaptureDelegate>
    makePhotoCaptureDelegate(const CaptureData& data, PhotoCaptureCallbacks callbacks) override;
    std::vector<CaptureData> captures() const;

private:
    mutable std::mutex mutex_;
    std::vector<CaptureData> captures_;
};

/// A camera controller wired as the root view controller wires it, over the
/// simulated device, on the scheduler installed now.
struct PhotoRig {
    /// Over the named device profile, or over `profile` when given.
    explicit PhotoRig(std::shared_ptr<PhotoCaptureDelegateFactory> factory,
                      std::optional<capture::DeviceProfile> profile = std::nullopt);
    ~PhotoRig();
    /// The activation's camera configuration; `start` also runs the session.
    void activate(bool start);

    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::shared_ptr<RecordingCameraDelegate> delegate = std::make_shared<RecordingCameraDelegate>();
    std::shared_ptr<CameraController> controller;
};
