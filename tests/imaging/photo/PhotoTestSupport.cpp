/*
 * Supplies the fakes, sample photos and camera rig that photo capture tests are built from. The
 * recording classes guard their lists with a mutex and hand out copies or counts, so a test can
 * read them while other threads still write. Sample photos share one metadata builder and one
 * coded pixel pattern, so a result can be checked against known values, partly through exiftool.
 * PhotoRig puts a device profile in the shared registry, then builds a controller on it; activate
 * must follow before a session runs. The registry and the hardware identifier are process-wide, so
 * they outlast a single rig or test.
 */
#include "PhotoTestSupport.h"

#include "core/Camera.h"
#include "core/CameraController.h"
#include "platform/capture/DeviceRegistry.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"
#include "platform/sensors/HardwareIdentifier.h"
#include "tests/TestFolders.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>

foundation::Dictionary MemorySettings::data() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// Returns a copy, so the result stays valid when another thread changes or removes the key. A
// missing key gives nullopt.
std::optional<foundation::Value> MemorySettings::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// A null value is refused and any earlier value under the key stays; use remove to clear a key.
bool MemorySettings::set(const std::string& key, foundation::Value value) {
    if (value.isNull()) return false;
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    return true;
}

void MemorySettings::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

std::vector<std::string> RecordingCameraDelegate::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingCameraDelegate::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Counts calls, not images: "showPreviewImage none" has the same prefix and is counted as well.
// The search is pinned to position 0, so only a real prefix matches.
int RecordingCameraDelegate::previewCount() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : calls_)
        if (c.rfind("showPreviewImage", 0) == 0) ++n;
    return n;
}

// Keeps only whether data came, not its bytes, so tests compare plain strings.
void RecordingCameraDelegate::showPreviewImage(const std::optional<foundation::Data>& preview) {
    record(preview ? "showPreviewImage data" : "showPreviewImage none");
}

// Records the icon entry alone. A missing icon or one that is not a string shows up as "?".
void RecordingCameraDelegate::sendToWatch(const foundation::Dictionary& context) {
    auto it = context.find("icon");
    record("sendToWatch " +
           (it != context.end() && it->second.ifString() ? *it->second.ifString() : std::string("?")));
}

// Takes the mutex itself, so it must not be called with the lock held.
void RecordingCameraDelegate::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// Gives each position its own colour, so a flip, rotation or shifted row shows in the values. Each
// channel keeps the low 8 bits: (300, 5) gives 44, 5, 41, 255, and the pattern repeats every 256
// pixels.
std::array<std::uint8_t, 4> codedPixel(int x, int y) {
    return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
            255};
}

media::PixelBufferPtr makeCodedBGRA(int width, int height) {
    auto buffer = media::PixelBuffer::create(width, height, media::PixelFormat::bgra32, {64, 16});
    // Held until the function returns, as the base address is written through below.
    media::PixelBufferLock lock(*buffer);
    auto* base = static_cast<std::uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < height; ++y) {
        // Steps by bytesPerRow, since a row may be padded beyond 4 * width bytes.
        std::uint8_t* row = base + y * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            const auto p = codedPixel(x, y);
            std::copy(p.begin(), p.end(), row + 4 * x);
        }
    }
    return buffer;
}

std::filesystem::path artifactDirectory() {
    return testfolders::artifactFolder("photo-road");
}

// Runs the command through the shell with its error output dropped. Gives nullopt if the pipe
// can't be opened or the exit status is not zero, so an empty string means success without output.
std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    // Reads to the end before pclose, which waits for the command; closing earlier could cut off
    // one that is still writing.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    const int status = pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

// Asks exiftool for the bare value, with -n keeping numbers unconverted. No output means the tag
// is absent and gives nullopt, while a lone line break gives an empty string.
std::optional<std::string> exifTag(const std::filesystem::path& file, const std::string& tag) {
    auto out = runCommand("exiftool -s3 -n -" + tag + " '" + file.string() + "'");
    if (!out || out->empty()) return std::nullopt;
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r'))
        out->pop_back();
    return out;
}

// Collects the "Name: value" lines that exiftool prints. A failed run gives an empty map, the same
// as a file without tags.
std::map<std::string, std::string> exifTags(const std::filesystem::path& file) {
    std::map<std::string, std::string> tags;
    auto out = runCommand("exiftool -S -n '" + file.string() + "'");
    if (!out) return tags;
    std::size_t pos = 0;
    while (pos < out->size()) {
        std::size_t end = out->find('\n', pos);
        // The last line may lack a line break; it then runs to the end of the text.
        if (end == std::string::npos) end = out->size();
        const std::string line = out->substr(pos, end - pos);
        pos = end + 1;
        // Splits at the first ": ", so a value may contain that pair itself. Lines without it are
        // skipped.
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        // emplace keeps the first value when a tag name comes twice.
        tags.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return tags;
}

TempFolder::TempFolder() : path_(testfolders::makeTemporaryFolder("vt-photo")) {}

// The error_code form keeps a failed delete from throwing out of the destructor; the failure is
// ignored.
TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Builds metadata laid out as the platform delivers it, with the groups under braced keys and the
// orientation at the top level.
foundation::Dictionary platformPhotoMetadata(std::optional<int> orientation, int width, int height) {
    using foundation::Array;
    using foundation::Dictionary;
    Dictionary exif{{"LensModel", "back camera 6.86mm f/1.78"},
                    {"SubjectArea", Array{width / 2, height / 2, width / 4, height / 4}},
                    {"PixelXDimension", width},
                    {"PixelYDimension", height},
                    {"ExposureTime", 1.0 / 120},
                    {"ISOSpeedRatings", Array{64}}};
    Dictionary tiff{{"Make", "Merrowfield"}, {"Model", "Platform Model"}};
    Dictionary out{{"{Exif}", exif}, {"{TIFF}", tiff}, {"{MakerApple}", Dictionary{{"8", 1}}}};
    // Without an orientation the key is left out altogether, so tests can cover a photo that lacks
    // it.
    if (orientation) out["Orientation"] = *orientation;
    return out;
}

// Makes an uncompressed photo. With null pixels it has neither a buffer nor metadata, but the
// counts are still set.
capture::CapturePhoto makeProcessedPhoto(media::PixelBufferPtr pixels, std::optional<int> orientation,
                                         int photoCount, int expected) {
    capture::CapturePhoto::Contents c;
    c.isRawPhoto = false;
    // Must come before the move on the next line, which leaves pixels null.
    if (pixels) c.metadata = platformPhotoMetadata(orientation, pixels->width(), pixels->height());
    c.pixelBuffer = std::move(pixels);
    c.photoCount = photoCount;
    c.resolvedSettings.expectedPhotoCount = expected;
    return capture::CapturePhoto(std::move(c));
}

TestLibrary::TestLibrary(photos::AuthorizationStatus answer, bool readOnlyDisk)
    : prompt_(std::make_shared<photos::SettablePhotoLibraryPrompt>(answer)) {
    photos::PhotoLibrary::Options options;
    options.rootPath = folder_.path() / "library";
    options.prompt = prompt_;
    // The predicate answers true for whatever path it is asked about, so the whole disk counts as
    // read-only.
    if (readOnlyDisk) options.isReadOnlyDisk = [](const std::filesystem::path&) { return true; };
    photos::PhotosError error;
    library_ = photos::PhotoLibrary::open(options, &error);
    // A failed open leaves library_ null and only prints the reason. The other methods use
    // library_ unchecked, so they need an open that worked.
    if (!library_) std::fprintf(stderr, "test library: %s\n", error.message.c_str());
}

TestLibrary::~TestLibrary() = default;

// Starts the request and then runs the caller's drain, which gives pending work a chance to finish
// before this returns. The answer itself is ignored here; it comes from the prompt set in the
// constructor.
void TestLibrary::authorize(const std::function<void()>& drain) {
    library_->requestAuthorization([](photos::AuthorizationStatus) {});
    drain();
}

std::vector<std::filesystem::path> TestLibrary::resourceFiles() const {
    std::vector<std::filesystem::path> files;
    const auto root = library_->rootPath() / "resources";
    // The directory iterator would throw on a missing folder, so a library without one counts as
    // having no files. The order of the returned files is unspecified.
    if (!std::filesystem::exists(root)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

// Goes through the user library smart album, and gives an empty list if that album isn't found.
std::vector<photos::AssetPtr> TestLibrary::assets() const {
    std::vector<photos::AssetPtr> out;
    auto collections = library_->fetchAssetCollections(photos::AssetCollectionType::smartAlbum,
                                                       photos::AssetCollectionSubtype::smartAlbumUserLibrary);
    auto collection = collections.firstObject();
    if (!collection) return out;
    auto result = library_->fetchAssets(*collection);
    for (std::size_t i = 0; i < result.count(); ++i)
        out.push_back(result.objectAt(i));
    return out;
}

// Makes a Bayer DNG photo with a small preview buffer beside the RAW data.
capture::CapturePhoto makeRawPhoto(std::optional<int> orientation, int width, int height, int photoCount,
                                   int expected) {
    capture::CapturePhoto::Contents c;
    c.isRawPhoto = true;
    c.pixelBuffer = media::PixelBuffer::create(width, height, media::PixelFormat::bayer16RGGB);
    {
        // The inner block ends the lock before the buffer is moved into the photo.
        media::PixelBufferLock lock(*c.pixelBuffer);
        auto* p = static_cast<std::uint16_t*>(c.pixelBuffer->baseAddress());
        // The stride counts 16-bit samples, not bytes, because p is a uint16_t pointer.
        const std::size_t stride = c.pixelBuffer->bytesPerRow() / 2;
        // Samples run from 64 to 3063 and vary with both axes: (10, 5) gives 64 + 425 = 489.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                p[y * stride + x] = static_cast<std::uint16_t>(64 + (x * 37 + y * 11) % 3000);
    }
    c.metadata = platformPhotoMetadata(orientation, width, height);
    c.fileType = capture::FileType::dng;
    c.photoCount = photoCount;
    c.resolvedSettings.expectedPhotoCount = expected;
    c.previewPixelBuffer = makePreviewBuffer();
    return capture::CapturePhoto(std::move(c));
}

// Sets encodedSource and a codec instead of a pixel buffer, which tells this photo from the
// uncompressed one. Both counts are fixed at 2, so it stands as the last photo of a two-photo
// capture.
capture::CapturePhoto makeEncodedPhoto(capture::CodecType codec, std::optional<int> orientation, int width,
                                       int height) {
    capture::CapturePhoto::Contents c;
    c.encodedSource = makeCodedBGRA(width, height);
    c.codec = codec;
    c.codecQuality = 0.9f;
    // Any codec other than hevc is labelled as jpg.
    c.fileType = codec == capture::CodecType::hevc ? capture::FileType::heic : capture::FileType::jpg;
    c.metadata = platformPhotoMetadata(orientation, width, height);
    c.photoCount = 2;
    c.resolvedSettings.expectedPhotoCount = 2;
    c.previewPixelBuffer = makePreviewBuffer();
    return capture::CapturePhoto(std::move(c));
}

// Sets only the RAW flag, so the photo arrives with no pixels, source or metadata given.
capture::CapturePhoto makeFailedPhoto(bool raw) {
    capture::CapturePhoto::Contents c;
    c.isRawPhoto = raw;
    return capture::CapturePhoto(std::move(c));
}

capture::ResolvedPhotoSettings resolvedExpecting(int count, std::int64_t uniqueID) {
    capture::ResolvedPhotoSettings r;
    r.uniqueID = uniqueID;
    r.expectedPhotoCount = count;
    return r;
}

media::PixelBufferPtr makePreviewBuffer() {
    return makeCodedBGRA(20, 15);
}

// The lambdas hold a plain pointer to this log, so it must outlive every copy of the callbacks.
// Each takes the mutex, as calls may come from different threads.
PhotoCaptureCallbacks CallbackLog::callbacks() {
    PhotoCaptureCallbacks c;
    c.willCapturePhoto = [this] {
        std::lock_guard lock(mutex);
        ++willCapture;
    };
    // A call without a preview is stored as an empty entry, so previewCount counts calls rather
    // than images.
    c.didCapturePhoto = [this](std::optional<foundation::Data> preview) {
        std::lock_guard lock(mutex);
        previews.push_back(std::move(preview));
    };
    c.didFinishCapturePhoto = [this] {
        std::lock_guard lock(mutex);
        ++finishCapture;
    };
    // Inside the lambda, completed is the log's own vector, not the callback being assigned.
    c.completed = [this](std::int64_t id) {
        std::lock_guard lock(mutex);
        completed.push_back(id);
    };
    return c;
}

// Also points at this log, so the log must outlive the sink.
std::function<void(const std::string&)> CallbackLog::messageSink() {
    return [this](const std::string& m) {
        std::lock_guard lock(mutex);
        messages.push_back(m);
    };
}

int CallbackLog::completedCount() {
    std::lock_guard lock(mutex);
    return static_cast<int>(completed.size());
}

std::size_t CallbackLog::previewCount() {
    std::lock_guard lock(mutex);
    return previews.size();
}

std::size_t CallbackLog::messageCount() {
    std::lock_guard lock(mutex);
    return messages.size();
}

namespace foundation {
// Lets GoogleTest print readable values in failures. It must stay in the namespace of Value,
// because GoogleTest finds it by argument-dependent lookup. Each case dereferences the accessor
// that matches the type just tested.
void PrintTo(const Value& value, std::ostream* os) {
    switch (value.type()) {
    case Value::Type::null:
        *os << "null";
        break;
    case Value::Type::boolean:
        *os << (*value.ifBool() ? "true" : "false");
        break;
    case Value::Type::integer:
        *os << *value.ifInteger();
        break;
    case Value::Type::real:
        *os << *value.ifReal();
        break;
    case Value::Type::string:
        *os << '"' << *value.ifString() << '"';
        break;
    case Value::Type::data:
        *os << "<" << value.ifData()->size() << " bytes>";
        break;
    case Value::Type::date:
        *os << "date " << value.ifDate()->secondsSinceReferenceDate;
        break;
    case Value::Type::array: {
        *os << "[";
        // Nested values are printed by recursion, and each element is followed by a comma, so 1
        // and 2 print as [1, 2, ].
        for (const auto& v : *value.ifArray()) {
            PrintTo(v, os);
            *os << ", ";
        }
        *os << "]";
        break;
    }
    case Value::Type::dictionary: {
        *os << "{";
        for (const auto& [k, v] : *value.ifDictionary()) {
            *os << k << ": ";
            PrintTo(v, os);
            *os << ", ";
        }
        *os << "}";
        break;
    }
    }
}
} // namespace foundation

// Keeps the capture data for the test and drops the callbacks, so the plain delegate it returns
// has no way to report back through them.
std::shared_ptr<capture::PhotoCaptureDelegate>
RecordingFactory::makePhotoCaptureDelegate(const CaptureData& data, PhotoCaptureCallbacks) {
    std::lock_guard lock(mutex_);
    captures_.push_back(data);
    return std::make_shared<capture::PhotoCaptureDelegate>();
}

std::vector<CaptureData> RecordingFactory::captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
}

// Returns a phone profile with small photos to keep tests quick to run. Selecting the base profile
// changes the shared registry, but the edited copy is not installed; pass it to PhotoRig for that.
capture::DeviceProfile smallPhotoProfile(int width, int height) {
    auto& registry = capture::DeviceRegistry::shared();
    if (!registry.selectProfile("three-lens-phone"))
        std::fprintf(stderr, "profile: %s\n", registry.lastError().c_str());
    capture::DeviceProfile profile = registry.profile();
    // Formats that list photo sizes get the given size as their only one. Formats with an empty
    // list stay empty.
    for (auto& camera : profile.cameras)
        for (auto& format : camera.formats)
            if (!format.supportedMaxPhotoDimensions.empty())
                format.supportedMaxPhotoDimensions = {capture::Dimensions{width, height}};
    return profile;
}

PhotoRig::PhotoRig(std::shared_ptr<PhotoCaptureDelegateFactory> factory,
                   std::optional<capture::DeviceProfile> profile) {
    // The profile goes into the registry before the controller and cameras are created, so
    // whatever they read from it while being built is the chosen one. A failed selection is
    // printed and the setup goes on.
    auto& registry = capture::DeviceRegistry::shared();
    if (profile)
        registry.useProfile(std::move(*profile));
    else if (!registry.selectProfile("three-lens-phone"))
        std::fprintf(stderr, "profile: %s\n", registry.lastError().c_str());
    controller = CameraController::create();
    controller->bindCaptureObservers();
    controller->setCamera(CameraType::front, std::make_shared<Camera>(capture::DevicePosition::front));
    controller->setCamera(CameraType::back, std::make_shared<Camera>(capture::DevicePosition::back));
    controller->configureSession();
    controller->setDelegate(delegate);
    controller->setSettings(settings);
    controller->setPhotoCaptureDelegateFactory(std::move(factory));
}

PhotoRig::~PhotoRig() {
    // Stops a session that a test left running before the rig's members are destroyed.
    if (controller && controller->videoSession->isRunning.value()) controller->videoSession->stopRunning();
}

// Brings the controller into its active state: lens first, then saved settings, then the device
// data, crop and flash lists, and the synchronizer. With start false all of that is done but the
// session is not started.
void PhotoRig::activate(bool start) {
    controller->isControllerActive.setIfChanged(true);
    // The lens is only switched if the current side exists and has a device input, since its
    // current input is read on the next line.
    if (const auto side = controller->currentSide(); side && side->currentDeviceInput())
        controller->switchLens(side->currentInput.value(), true);
    controller->applySavedSettings();
    controller->updateDeviceData();
    controller->updateCropTypes();
    controller->updateFlashTypes();
    controller->configureSynchronizer();
    if (start) controller->startVideoSession();
}

// The override is process-wide. The destructor does not bring back an earlier identifier, so these
// scopes must not be nested: the end of the inner one would also drop the outer one's id.
ScopedHardwareIdentifier::ScopedHardwareIdentifier(const std::string& id) {
    sensors::setHardwareIdentifierOverride(id);
}
ScopedHardwareIdentifier::~ScopedHardwareIdentifier() {
    sensors::setHardwareIdentifierOverride("");
}
