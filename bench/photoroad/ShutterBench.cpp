// Shutter press to the photo's file in the library, through the program's
// own path on the simulated camera (48 MP JPEG, viewfinder running): three
// presses 2 s apart, then three more, each press timed to the moment its
// photo is in the library and split into its stages. Beside each, the sum of
// its parts measured alone in the same run with the viewfinder stopped: the
// full-size sensor render, and the photo road (render, encode, save) of the
// same photo. Goal: every press at most 1.5 s.

#include "CameraRig.h"

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/VirtualSensor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The result is signed: it is negative when b lies before a.
double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The moments of one capture, in the order they come.
enum Stage { made, willCapture, rendered, delivered, written, inLibrary, stageCount };
// The shutter moment's callback comes once the callback queue has delivered
// the photo before; the render has started by then.
constexpr std::array<const char*, stageCount> kStageNames{
    "to capture start", "to shutter callback", "render+preview", "to delivery", "render+encode", "save"};

// The machine's load over the last minute, as the kernel counts it.
double loadAverage() {
    // Stays at -1 when the file cannot be opened or parsed, so a printed load of -1.0 means
    // unknown. The first number in the file is the one-minute average.
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

// Shared by the main thread, the factory and the delegates' callbacks; the mutex guards all its
// fields while captures run. mark() does not check its index, so captures must be sized before the
// first press. A stage never marked keeps the clock's epoch and would print as an absurd time.
struct Timeline {
    std::mutex mutex;
    std::vector<std::array<Clock::time_point, stageCount>> captures;
    // The newest photo and its capture data are kept so that main() can send the same photo down
    // the road again by itself.
    std::optional<capture::CapturePhoto> lastPhoto;
    std::optional<CaptureData> lastData;
    void mark(std::size_t index, Stage stage) {
        std::lock_guard lock(mutex);
        captures[index][stage] = Clock::now();
    }
};

// Passes the platform's callbacks on to the program's delegate, noting when each comes.
class TimedDelegate : public capture::PhotoCaptureDelegate {
public:
    TimedDelegate(std::shared_ptr<capture::PhotoCaptureDelegate> inner, std::shared_ptr<Timeline> timeline,
                  std::size_t index)
        : inner_(std::move(inner)), timeline_(std::move(timeline)), index_(index) {}
    void willBeginCapture(capture::PhotoOutput& o, const capture::ResolvedPhotoSettings& s) override {
        inner_->willBeginCapture(o, s);
    }
    void willCapturePhoto(capture::PhotoOutput& o, const capture::ResolvedPhotoSettings& s) override {
        // Marked before the call is passed on, so the program's own work in the callback counts
        // towards the next stage, not this one.
        timeline_->mark(index_, willCapture);
        inner_->willCapturePhoto(o, s);
    }
    void didCapturePhoto(capture::PhotoOutput& o, const capture::ResolvedPhotoSettings& s) override {
        timeline_->mark(index_, rendered);
        inner_->didCapturePhoto(o, s);
    }
    void didFinishProcessingPhoto(capture::PhotoOutput& o, const capture::CapturePhoto& photo,
                                  const std::optional<capture::CaptureError>& error) override {
        timeline_->mark(index_, delivered);
        {
            // The lock gets a scope of its own because mark() takes the same mutex, which is not
            // recursive. Holding it across the inner call would also block other captures' marks.
            std::lock_guard lock(timeline_->mutex);
            timeline_->lastPhoto = photo;
        }
        inner_->didFinishProcessingPhoto(o, photo, error);
        // The inner call has returned, which ends the "render+encode" stage. The moment in the
        // library is marked separately, by the completion callback that TimedFactory wraps.
        timeline_->mark(index_, written);
    }
    void didFinishCapture(capture::PhotoOutput& o, const capture::ResolvedPhotoSettings& s,
                          const std::optional<capture::CaptureError>& error) override {
        inner_->didFinishCapture(o, s, error);
    }

private:
    std::shared_ptr<capture::PhotoCaptureDelegate> inner_;
    std::shared_ptr<Timeline> timeline_;
    std::size_t index_;
};

// Stands in for the program's delegate factory: it makes the real delegate and wraps it in a
// TimedDelegate. Captures are numbered in the order they are requested, and main() pairs number i
// with press i, so each press must lead to exactly one call, in order.
class TimedFactory : public PhotoCaptureDelegateFactory {
public:
    TimedFactory(PhotoCaptureDelegate::Services services, std::shared_ptr<Timeline> timeline)
        : services_(std::move(services)), timeline_(std::move(timeline)) {}
    std::shared_ptr<capture::PhotoCaptureDelegate>
    makePhotoCaptureDelegate(const CaptureData& data, PhotoCaptureCallbacks callbacks) override {
        std::size_t index = 0;
        {
            std::lock_guard lock(timeline_->mutex);
            index = next_++;
            timeline_->lastData = data;
        }
        // Called after the lock above is released, since mark() locks the same mutex.
        timeline_->mark(index, made);
        auto completed = callbacks.completed;
        // The original completion is copied first and still called, so whoever waits for it is
        // told as before. The lambda holds the timeline itself and not the factory, so it stays
        // valid if the factory goes first. The null check is needed because calling an empty
        // std::function throws.
        callbacks.completed = [timeline = timeline_, index, completed](std::int64_t id) {
            timeline->mark(index, inLibrary);
            if (completed) completed(id);
        };
        return std::make_shared<TimedDelegate>(
            PhotoCaptureDelegate::create(data, std::move(callbacks), services_), timeline_, index);
    }

private:
    PhotoCaptureDelegate::Services services_;
    std::shared_ptr<Timeline> timeline_;
    std::size_t next_ = 0;
};

} // namespace

int main() {
    constexpr int kRounds = 2, kPresses = 3;
    benchrig::BenchLibrary library;
    benchrig::SimulatedCamera camera(library, MediaType::jpg);
    auto timeline = std::make_shared<Timeline>();
    // One row for each of the 2 x 3 = 6 presses, made before the factory is installed.
    timeline->captures.resize(kRounds * kPresses);
    camera.controller->setPhotoCaptureDelegateFactory(
        std::make_shared<TimedFactory>(camera.services, timeline));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    std::vector<Clock::time_point> presses;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPresses; ++i) {
            // Taken before press(), so the time spent in the call itself belongs to the first
            // stage.
            const auto at = Clock::now();
            presses.push_back(at);
            camera.press();
            // Waits for a fixed moment and not a fixed pause, so the presses stay 2 s apart
            // however long press() took, as long as it took less than that.
            std::this_thread::sleep_until(at + std::chrono::seconds(2));
        }
        // The second round starts only after the first round's captures are done and a further 2 s
        // have passed, so it does not inherit their work.
        camera.waitForCaptures();
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // Counted before the parts are measured, because the road runs below save photos too and would
    // spoil the comparison with the number of presses.
    const std::size_t saved = library.photoCount();

    // The parts alone, the viewfinder stopped.
    camera.controller->videoSession->stopRunning();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto& photo = *timeline->lastPhoto;
    auto device = camera.controller->captureDevice.value();
    capture::VirtualSensor::PhotoRequest request;
    // The request copies the size and the extras of the photo just taken, so the sensor does the
    // same work as it did for the press.
    request.dimensions = {photo.pixelBuffer()->width(), photo.pixelBuffer()->height()};
    request.wantsDepth = photo.depthData() != nullptr;
    request.wantsMatte = photo.portraitEffectsMatte() != nullptr;
    std::vector<double> renderAlone, roadAlone;
    auto output = capture::PhotoOutput::create();
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        auto rendered = device->sensor().renderPhoto(request);
        renderAlone.push_back(msBetween(t0, Clock::now()));
        // Drops the rendered photo before the road is timed, so its memory is not held during that
        // measurement.
        rendered = {};

        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        PhotoCaptureCallbacks callbacks;
        callbacks.completed = [&](std::int64_t) {
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        };
        auto delegate = PhotoCaptureDelegate::create(*timeline->lastData, callbacks, camera.services);
        t0 = Clock::now();
        delegate->didFinishProcessingPhoto(*output, photo, std::nullopt);
        std::unique_lock lock(m);
        // The wait ends with the library's completion, so the road alone includes the save, like
        // the press times it is compared with.
        cv.wait(lock, [&] { return done; });
        roadAlone.push_back(msBetween(t0, Clock::now()));
    }
    // Sorting three samples puts the median at index 1. With 400 ms of render and 600 ms of road
    // the parts make 1,000 ms, and a press of 1,300 ms prints as 1.30 x.
    std::sort(renderAlone.begin(), renderAlone.end());
    std::sort(roadAlone.begin(), roadAlone.end());
    const double parts = renderAlone[1] + roadAlone[1];

    std::printf("shutter press to file in the library, %dx%d JPEG, presses 2 s apart (ms); load %.1f\n",
                photo.pixelBuffer()->width(), photo.pixelBuffer()->height(), loadAverage());
    std::printf(
        "parts alone (median of 3, viewfinder stopped): sensor render %.0f + photo road %.0f = %.0f\n",
        renderAlone[1], roadAlone[1], parts);
    std::printf("press  press->file  / parts   ");
    for (const char* name : kStageNames)
        std::printf("  %s", name);
    std::printf("\n");
    double worst = 0;
    for (std::size_t i = 0; i < presses.size(); ++i) {
        const auto& t = timeline->captures[i];
        const double total = msBetween(presses[i], t[inLibrary]);
        worst = std::max(worst, total);
        std::printf("%5zu  %11.0f  %6.2f x  ", i + 1, total, total / parts);
        // Each column is the time since the mark before it, starting at the press, so a row's
        // stages add up to its total apart from rounding. The width comes from the stage's name,
        // which keeps the figures under their headings.
        Clock::time_point previous = presses[i];
        for (int s = 0; s < stageCount; ++s) {
            std::printf("  %*.0f", int(std::string(kStageNames[s]).size()), msBetween(previous, t[s]));
            previous = t[s];
        }
        std::printf("\n");
    }
    // The goal counts as met only if the slowest press is within 1,500 ms and every photo was
    // saved. The verdict is in this line alone; the exit status is 0 either way.
    std::printf("saved %zu of %zu; slowest press %.0f ms (goal <= 1500): %s\n", saved, presses.size(), worst,
                worst <= 1500 && saved == presses.size() ? "met" : "MISSED");
    return 0;
}
