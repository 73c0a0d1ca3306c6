// The photo review against bare decodes measured in the same run:
//  - opening the review on a 10,000-photo library until the newest page (a
//    12 MP JPEG, then a 12 MP HEIC) shows, against a bare TurboJPEG / libheif
//    decode of that file at the same scale (+ 60 ms allowed);
//  - turning to a page not decoded yet (within 1.3 x the bare decode) and to
//    a prefetched one (within a 60 Hz frame);
//  - paging through 200 photos: resident memory after 200 against after 10
//    (32 MB allowed), and the decoded bytes against the cache's budget.
// Runs the program's real queues on the Qt loop, offscreen.

#include "MediaBrowser/PageImageCache.h"
#include "MediaBrowser/PreviewController.h"
#include "MediaBrowser/PreviewControllerCell.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/QtMainLoop.h"
#include "platform/ui/Window.h"
#include "tests/platform/image/SampleFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <libheif/heif.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Milliseconds on the steady clock, which setting the system time does not move. The starting
// point is arbitrary, so only the difference of two readings means anything.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Runs the Qt loop until `done` or the timeout; the milliseconds it took.
double runUntil(const std::function<bool()>& done, double timeoutMs = 20000) {
    // The condition is tested before any event runs, so one that already holds costs almost
    // nothing. A timeout returns the elapsed time like a success does, about 20000 by default.
    // With a condition that stays false, this is a plain wait that keeps the loop running.
    const double start = nowMs();
    while (!done() && nowMs() - start < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return nowMs() - start;
}

double residentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel gives the figure in kB: after the six characters of the label, stod skips the
    // blanks and stops at the unit, so "VmRSS: 204800 kB" gives 200. Without such a line the
    // result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

Bytes photoJpeg(int w, int h, std::uint8_t shade) {
    return image::test::makeJpeg(w, h, std::nullopt, shade);
}

/// The bare decode: TurboJPEG at the largest scale factor still covering `size`.
double bareJpegMs(const Bytes& jpeg, int size) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space);
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    // Starts from full size, so factors above 1 are never taken, and an image already smaller than
    // the wanted size is decoded unscaled.
    tjscalingfactor best{1, 1};
    for (int i = 0; i < count; ++i) {
        const int sw = TJSCALED(std::max(w, h), factors[i]);
        // Cross-multiplying compares the two fractions without rounding. For a 4032-pixel side and
        // a wanted size of 1200, 1/4 gives 1008 and is too small, while 3/8 gives 1512 and wins
        // over 1/2.
        if (sw >= size && factors[i].num * best.denom < best.num * factors[i].denom) best = factors[i];
    }
    const int sw = TJSCALED(w, best), sh = TJSCALED(h, best);
    // Allocated and zeroed before the clock starts, so the figure holds the decompression alone.
    // Four bytes per pixel match TJPF_BGRX, and the pitch of 0 below means rows without padding.
    std::vector<unsigned char> out(static_cast<std::size_t>(sw) * sh * 4);
    const double start = nowMs();
    tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), sw, 0, sh, TJPF_BGRX, 0);
    const double ms = nowMs() - start;
    tjDestroy(tj);
    return ms;
}

// The bare HEIC decode, always at full size. Unlike the JPEG figure, it includes parsing the
// container. The context reads the caller's bytes in place, so they must stay alive until it is
// freed.
double bareHeifMs(const Bytes& heic) {
    const double start = nowMs();
    heif_context* ctx = heif_context_alloc();
    heif_context_read_from_memory_without_copy(ctx, heic.data(), heic.size(), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(ctx, &handle);
    heif_image* img = nullptr;
    heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    const double ms = nowMs() - start;
    heif_image_release(img);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    return ms;
}

// The state the measurements share: one library for the whole run, and a navigation controller and
// window that each show() replaces. The prompt is a member because the library holds it only
// weakly.
struct Bench {
    fs::path folder;
    std::shared_ptr<photos::SettablePhotoLibraryPrompt> prompt =
        std::make_shared<photos::SettablePhotoLibraryPrompt>();
    std::shared_ptr<photos::PhotoLibrary> library;
    std::shared_ptr<ui::NavigationController> navigation;
    std::unique_ptr<ui::Window> window;

    void open() {
        photos::PhotoLibrary::Options options;
        options.rootPath = folder / "library";
        options.prompt = prompt;
        library = photos::PhotoLibrary::open(options);
        bool answered = false;
        library->requestAuthorization([&](photos::AuthorizationStatus) { answered = true; });
        // The answer is awaited by running the Qt loop, not by blocking, so callbacks delivered on
        // this thread can arrive.
        runUntil([&] { return answered; });
    }

    // Adds all the files in one change, in the order given, and returns once the completion has
    // run. The ten-minute limit leaves room for batches of large photos.
    void add(const std::vector<Bytes>& files) {
        bool done = false;
        library->performChanges(
            [&](photos::ChangeRequests& r) {
                for (const auto& f : files)
                    r.creationRequestForAsset().addResource(photos::AssetResourceType::photo, f);
            },
            [&](bool, const auto&) { done = true; });
        runUntil([&] { return done; }, 600000);
    }

    std::shared_ptr<PreviewController> show() {
        PreviewController::Environment env;
        env.library = library;
        auto review = std::make_shared<PreviewController>(env);
        auto root = std::make_shared<ui::ViewController>();
        navigation = std::make_shared<ui::NavigationController>(root);
        window = std::make_unique<ui::Window>();
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        // The window gets 50 ms with the plain root controller, so its first layout and painting
        // are not mixed with the opening of the review.
        runUntil([] { return false; }, 50);
        navigation->pushViewController(review, false);
        return review;
    }

    // A page without a cell counts as not showing: the cast of a null pointer gives null. A cell
    // counts once its zoom view holds an image.
    static bool pageShows(PreviewController& review, int item) {
        auto* cell = dynamic_cast<PreviewControllerCell*>(review.collectionView()->cellForItem(item));
        return cell && !cell->imageView()->zoomView()->image().isNull();
    }
};

// The unit is the caller's, milliseconds or MB. A value equal to the limit still passes, and an
// excess only prints OVER: the exit status does not change.
void report(const char* what, double measured, double baseline, double allowed) {
    std::printf("%-58s %9.1f  baseline %9.1f  allowed %9.1f  %s\n", what, measured, baseline, allowed,
                measured <= allowed ? "ok" : "OVER");
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when constructed. The final 0 keeps
    // a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ui::installQtMainLoop();
    ui::DeviceEnvironment::current().useActiveProfile();
    const QSizeF screen = ui::DeviceEnvironment::current().screenSize();
    const double scale = ui::DeviceEnvironment::current().scale();

    Bench bench;
    // The process number keeps runs at the same time out of each other's folders.
    bench.folder = fs::temp_directory_path() / ("vantorelle-bench-review-" + std::to_string(::getpid()));
    fs::create_directories(bench.folder / "config");
    foundation::UserDefaults::setConfigDirectoryForTesting(bench.folder / "config");
    bench.open();

    std::printf("building a 10,000-photo library...\n");
    std::fflush(stdout);
    // Old photos: small files (the library reads their headers only).
    const Bytes small = photoJpeg(64, 48, 10);
    // Ten changes of 995 make 9,950 small photos; with the 205 large ones below the library holds
    // 10,155.
    for (int batch = 0; batch < 10; ++batch)
        bench.add(std::vector<Bytes>(995, small));
    // 205 twelve-megapixel photos for the paging run, the newest last.
    std::vector<Bytes> big;
    for (int i = 0; i < 205; ++i)
        big.push_back(photoJpeg(4032, 3024, static_cast<std::uint8_t>(i)));
    // Five changes of 41 photos each, which limits how many large files one change carries.
    for (int i = 0; i < 205; i += 41)
        bench.add(std::vector<Bytes>(big.begin() + i, big.begin() + std::min(205, i + 41)));
    const Bytes newest = big.back();
    const int fitted =
        PageImageCache::fittedPixelSize({4032, 3024}, {screen.width(), screen.height() - 170}, scale);

    std::printf("%-58s %9s  %8s  %8s\n", "", "ms", "", "");
    // 1. Opening until the first page shows (JPEG).
    const double bareJpeg = bareJpegMs(newest, fitted);
    auto review = bench.show();
    const double openJpeg = runUntil([&] { return Bench::pageShows(*review, 0); });
    report("open on 10,000 photos until the newest JPEG page shows", openJpeg, bareJpeg, bareJpeg + 60);

    // 2. A page not decoded yet (jumped to), then a prefetched one: the page
    // after the one the pager came to rest on.
    runUntil([] { return false; }, 500);
    ui::CollectionView* pager = review->collectionView();
    // Nothing is kept from the first pages, so the jump to page 5 has to decode.
    review->imageCache().keepOnly({});
    pager->scrollToItem(5, false);
    const double cold = runUntil([&] { return Bench::pageShows(*review, 5); });
    report("turn to a page not decoded yet", cold, bareJpeg, bareJpeg * 1.3);
    {
        // Item 9 is one of the 205 large photos, so it has the same dimensions as the file of the
        // bare decode.
        const auto file =
            PreviewController::resourceFileURL(*review->assetForItem(9), photos::AssetResourceType::photo);
        const double start = nowMs();
        PageImageCache::decode(*file, fitted);
        std::printf("  (the review's decode of one such page alone: %.1f ms; bare again: %.1f ms)\n",
                    nowMs() - start, bareJpegMs(newest, fitted));
    }
    // sendEvent delivers at once and does not take ownership, so this one event serves every page
    // turn below.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(pager, &right);
    // The turn from page 5 is animated; the pager is at rest when its offset is within half a
    // point of six page widths.
    runUntil([&] { return std::abs(pager->contentOffset() - 6 * pager->bounds().width()) < 0.5; });
    runUntil([] { return false; }, 500);
    // Moves without animation, so the figure holds no scrolling time.
    pager->scrollToItem(7, false);
    const double warm = runUntil([&] { return Bench::pageShows(*review, 7); });
    report("turn to a prefetched page", warm, 1000.0 / 60, 1000.0 / 60);

    // 3. Paging through 200 photos.
    double after10 = 0;
    // Starts at 8 because the pager stands on 7, and each key press must advance exactly one page
    // for the offset test to hold. Items 0 to 204 are the large photos, so every page visited up
    // to 200 is a twelve-megapixel one.
    for (int page = 8; page <= 200; ++page) {
        QCoreApplication::sendEvent(pager, &right);
        runUntil([&] { return std::abs(pager->contentOffset() - page * pager->bounds().width()) < 0.5; });
        runUntil([&] { return Bench::pageShows(*review, page); });
        // Read after the first pages, so what the review sets up once is in both readings and the
        // difference shows growth over 190 pages.
        if (page == 10) after10 = residentMB();
    }
    const double after200 = residentMB();
    report("resident MB after 200 pages (baseline: after 10)", after200, after10, after10 + 32);
    report("peak decoded MB (baseline: the cache budget)",
           review->imageCache().peakDecodedBytes() / 1048576.0, review->imageCache().budget() / 1048576.0,
           review->imageCache().budget() / 1048576.0);

    // 1b. HEIC as the newest photo.
    const Bytes heic = image::test::makeHeic(4032, 3024);
    // Added last, so it becomes item 0 when the review opens again.
    bench.add({heic});
    const double bareHeic = bareHeifMs(heic);
    bench.window.reset();
    bench.navigation.reset();
    // The pager pointer belongs to this review and must not be used from here on. The new review
    // starts with a cache of its own, on the library that is already open.
    review.reset();
    runUntil([] { return false; }, 100);
    review = bench.show();
    const double openHeic = runUntil([&] { return Bench::pageShows(*review, 0); });
    report("open on 10,000 photos until the newest HEIC page shows", openHeic, bareHeic, bareHeic + 60);

    bench.window.reset();
    bench.navigation.reset();
    review.reset();
    // The library goes after the views that use it and before its folder is removed.
    bench.library.reset();
    std::error_code error;
    fs::remove_all(bench.folder, error);
    return 0;
}
