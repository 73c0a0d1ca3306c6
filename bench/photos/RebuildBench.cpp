// Filling a lost index from the library's files: N photos under resources/,
// no index, the library opened (which rebuilds before it returns), against a
// baseline that walks the same folders and opens and reads each file's
// header once, in the same run. Medians over rounds taking turns; the
// library is not closed inside the timing. Goal: rebuild <= 1.5x baseline at
// N = 100,000.
//
//   bench_photos_rebuild [N] [rounds] [rebuild|baseline|both] [cold]
//
// The photos are tiny valid JPEGs (a frame header and nothing else: the
// rebuild reads headers only), made once per run in $VANTORELLE_BENCH_DATA
// or the temporary folder and removed at the end. The file cache is warm for
// both cases; a cold disk multiplies both by what each file's first read
// costs ("cold" drops the photos' bytes from the cache before each case, so
// that every header read goes to the disk). "rebuild" or "baseline" alone
// runs that case once, for strace.

#include "bench/Timing.h"
#include "platform/image/ImageHeader.h"
#include "platform/photos/LibraryIdentifier.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace photos;

// Start of image, a frame header of 4032 x 3024, a comment that makes the
// file its own, end of image.
std::array<std::uint8_t, 28> tinyJpeg(std::uint8_t salt) {
    return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x0B, 0xD0, 0x0F, 0xC0, 0x03, 0x01, 0x22,
            0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xFE, 0x00, 0x03, salt, 0xFF, 0xD9};
}

/// A library folder of `n` photos as the library files them, without an
/// index: the files' modification times are their creation dates.
void makeFiles(const fs::path& root, std::size_t n) {
    fs::create_directories(root / "resources");
    for (std::size_t i = 0; i < n; ++i) {
        const std::string asset = makeLibraryIdentifier();
        const fs::path bucket = root / "resources" / asset.substr(0, 2);
        fs::create_directory(bucket);
        const fs::path file = bucket / (asset + "_photo_" + makeLibraryIdentifier() + ".jpg");
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        const auto bytes = tinyJpeg(static_cast<std::uint8_t>(i));
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), std::strerror(errno));
            std::exit(1);
        }
        // Seven years of photos, a little out of order.
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(1500000000 + (i * 2203) % n * 2200), 0}};
        ::futimens(fd, times);
        ::close(fd);
    }
}

/// The index and its companions go, as when it is lost; the files and the
/// user's answer stay.
void loseIndex(const fs::path& root) {
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename() != "resources" && entry.path().filename() != "authorization.plist")
            fs::remove_all(entry.path());
}

/// The photos' bytes out of the file cache (their folders and inodes stay
/// cached), so that each header read goes to the disk.
void dropCachedData(const fs::path& root) {
    for (const auto& bucket : fs::directory_iterator(root / "resources"))
        for (const auto& file : fs::directory_iterator(bucket.path())) {
            int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
}

/// The least a rebuild must do: every bucket listed, every file opened and
/// its header read once. The number of headers recognised.
std::size_t readEveryHeader(const fs::path& root) {
    std::size_t recognised = 0;
    for (const auto& bucket : fs::directory_iterator(root / "resources"))
        for (const auto& file : fs::directory_iterator(bucket.path()))
            recognised += image::ImageHeader::readFile(file.path()).isRecognized() ? 1 : 0;
    return recognised;
}

std::shared_ptr<PhotoLibrary> rebuild(const fs::path& root) {
    PhotoLibrary::Options options;
    options.rootPath = root;
    // The library holds its prompt weakly.
    static const auto prompt =
        std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::authorized, true);
    options.prompt = prompt;
    return PhotoLibrary::open(options);
}

std::size_t assetCount(PhotoLibrary& library) {
    if (library.authorizationStatus() != AuthorizationStatus::authorized) {
        std::promise<void> granted;
        library.requestAuthorization([&](AuthorizationStatus) { granted.set_value(); });
        granted.get_future().wait();
    }
    auto collections = library.fetchAssetCollections(AssetCollectionType::smartAlbum,
                                                     AssetCollectionSubtype::smartAlbumUserLibrary);
    return library.fetchAssets(*collections.firstObject(), {}).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string only = argc > 3 ? argv[3] : "both";
    const bool cold = argc > 4 && std::string(argv[4]) == "cold";
    if (n == 0 || (only != "both" && only != "rebuild" && only != "baseline") || (argc > 4 && !cold)) {
        std::fprintf(stderr, "usage: %s [N] [rounds] [rebuild|baseline|both] [cold]\n", argv[0]);
        return 2;
    }

    // Kept for later runs in $VANTORELLE_BENCH_DATA; made and removed in
    // the temporary folder otherwise.
    const char* data = std::getenv("VANTORELLE_BENCH_DATA");
    const bool keep = data && *data;
    std::string folder = keep ? (fs::path(data) / ("photos-rebuild-" + std::to_string(n))).string()
                              : (fs::temp_directory_path() / "vantorelle-rebuild-XXXXXX").string();
    if (keep ? !fs::create_directories(folder) && !fs::is_directory(folder) : !::mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot make %s\n", folder.c_str());
        return 1;
    }
    const fs::path root = fs::path(folder) / "library";
    if (!fs::exists(fs::path(folder) / "complete")) {
        std::fprintf(stderr, "making %zu photos in %s...\n", n, root.c_str());
        fs::remove_all(root);
        makeFiles(root, n);
        if (keep) std::fclose(std::fopen((fs::path(folder) / "complete").c_str(), "w"));
    }

    // The two take turns, so that a busy moment of the machine falls on both.
    bool ok = true;
    std::vector<double> baselines, rebuilds;
    std::shared_ptr<PhotoLibrary> library;
    auto milliseconds = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (int round = 0; round < (only == "both" ? rounds : 1); ++round) {
        if (cold) dropCachedData(root);
        if (only != "rebuild")
            baselines.push_back(milliseconds([&] { ok = readEveryHeader(root) == n && ok; }));
        if (only != "baseline") {
            library.reset(); // the close is not part of the figure
            loseIndex(root);
            if (cold) dropCachedData(root);
            rebuilds.push_back(milliseconds([&] { library = rebuild(root); }));
            ok = ok && library && assetCount(*library) == n;
        }
    }
    library.reset();

    std::error_code ignored;
    if (!keep) fs::remove_all(folder, ignored);
    if (!ok) {
        std::fprintf(stderr, "the rebuild or the baseline missed photos\n");
        return 1;
    }
    const double baseline = baselines.empty() ? 0 : benchtiming::median(baselines);
    const double rebuilt = rebuilds.empty() ? 0 : benchtiming::median(rebuilds);
    if (!baselines.empty())
        std::printf("read every header of %zu photos: %9.1f ms (baseline)\n", n, baseline);
    if (!rebuilds.empty()) std::printf("rebuild the index of %zu photos: %9.1f ms", n, rebuilt);
    if (!rebuilds.empty() && !baselines.empty())
        std::printf(" (%.2fx baseline; goal 1.5x at 100,000)", rebuilt / baseline);
    std::printf("\n");
    return 0;
}
