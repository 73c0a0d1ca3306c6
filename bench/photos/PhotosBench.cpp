// The photo library at the size of a well-used phone: 100,000 assets.
//
//  - open + fetch the user library newest first (and the default order with
//    its last object, as the photo review reads it), against a bare SQLite
//    scan of the same index; the same after an unclean shutdown, with the
//    integrity check alone beside it;
//  - one creation commit, against writing and flushing the same bytes (the
//    file copy every commit includes);
//  - change details for one insertion into a 100,000-asset result.
//
// The library is built once (about a minute) in $VANTORELLE_BENCH_DATA or
// beside the executable, and reused by later runs.

#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace photos;

constexpr std::size_t libraryAssets = 100000;

// A valid, tiny baseline JPEG header (the library reads only headers):
// start of image, a frame header of 4032 x 3024, end of image.
std::vector<std::uint8_t> tinyJpeg(std::uint8_t salt) {
    return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x0B, 0xD0, 0x0F, 0xC0, 0x03, 0x01, 0x22,
            0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xFE, 0x00, 0x03, salt, 0xFF, 0xD9};
}

// A photo-sized payload for the creation commit: 3 MB, like a HEIC from the camera.
const std::vector<std::uint8_t>& photoPayload() {
    static const std::vector<std::uint8_t> payload = [] {
        auto head = tinyJpeg(7);
        std::vector<std::uint8_t> p(head.begin(), head.end() - 2);
        p.resize(3 * 1024 * 1024, 0x55);
        p.push_back(0xFF);
        p.push_back(0xD9);
        return p;
    }();
    return payload;
}

fs::path dataFolder() {
    if (const char* d = std::getenv("VANTORELLE_BENCH_DATA"); d && *d) return fs::path(d) / "photos-100k";
    return fs::read_symlink("/proc/self/exe").parent_path() / "photos-100k";
}

std::shared_ptr<SettablePhotoLibraryPrompt> prompt() {
    static auto p = std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::authorized, true);
    return p;
}

std::shared_ptr<PhotoLibrary> openLibrary(const fs::path& root) {
    PhotoLibrary::Options options;
    options.rootPath = root;
    options.prompt = prompt();
    return PhotoLibrary::open(options);
}

FetchResult<Asset> userLibrary(PhotoLibrary& library, bool newestFirst) {
    auto collections = library.fetchAssetCollections(AssetCollectionType::smartAlbum,
                                                     AssetCollectionSubtype::smartAlbumUserLibrary);
    FetchOptions options;
    options.predicate = Predicate::mediaTypeEquals(AssetMediaType::image);
    options.includeAssetSourceTypes = AssetSourceType::userLibrary | AssetSourceType::syncedFromComputer;
    if (newestFirst) options.sortDescriptors = {SortDescriptor::creationDate(false)};
    return library.fetchAssets(*collections.firstObject(), options);
}

/// The 100,000-asset library, built on first use.
const fs::path& bigLibrary() {
    static const fs::path root = [] {
        fs::path r = dataFolder();
        auto library = openLibrary(r);
        if (!library) {
            std::fprintf(stderr, "cannot open %s\n", r.c_str());
            std::exit(1);
        }
        std::promise<void> granted;
        library->requestAuthorization([&](AuthorizationStatus) { granted.set_value(); });
        granted.get_future().wait();
        std::size_t have = userLibrary(*library, false).count();
        if (have < libraryAssets) {
            std::fprintf(stderr, "building a %zu-asset library in %s (once)...\n", libraryAssets, r.c_str());
            const Date start = Date(std::chrono::seconds(1500000000));
            for (std::size_t done = have; done < libraryAssets;) {
                std::size_t batch = std::min<std::size_t>(2000, libraryAssets - done);
                auto error = library->performChangesAndWait([&](ChangeRequests& changes) {
                    for (std::size_t i = 0; i < batch; ++i) {
                        auto& request = changes.creationRequestForAsset();
                        request.addResource(AssetResourceType::photo, tinyJpeg(static_cast<std::uint8_t>(i)));
                        // Seven years of photos, a little out of order.
                        std::size_t n = done + i;
                        request.setCreationDate(start +
                                                std::chrono::seconds((n * 2203) % libraryAssets * 2200));
                    }
                });
                if (error) {
                    std::fprintf(stderr, "building failed: %s\n", error->message.c_str());
                    std::exit(1);
                }
                done += batch;
            }
        }
        library->queue()->sync([] {});
        return r;
    }();
    return root;
}

/// Opens the library and fetches it newest first, once per iteration; the
/// closing is not part of the figure. `unclean`: as a killed process leaves it.
void openAndFetchNewestFirst(benchmark::State& state, bool unclean) {
    const fs::path& root = bigLibrary();
    for (auto _ : state) {
        if (unclean) {
            state.PauseTiming();
            std::fclose(std::fopen((root / "library.open").c_str(), "w"));
            state.ResumeTiming();
        }
        auto library = openLibrary(root);
        auto result = userLibrary(*library, true);
        auto newest = result.firstObject();
        benchmark::DoNotOptimize(newest);
        if (result.count() < libraryAssets) state.SkipWithError("library too small");
        state.PauseTiming();
        library.reset();
        state.ResumeTiming();
    }
}

void BM_OpenAndFetchNewestFirst(benchmark::State& state) {
    openAndFetchNewestFirst(state, false);
}
BENCHMARK(BM_OpenAndFetchNewestFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_OpenAndFetchDefaultOrderLastObject(benchmark::State& state) {
    const fs::path& root = bigLibrary();
    for (auto _ : state) {
        auto library = openLibrary(root);
        auto result = userLibrary(*library, false);
        auto newest = result.lastObject();
        benchmark::DoNotOptimize(newest);
        state.PauseTiming();
        library.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAndFetchDefaultOrderLastObject)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// After an unclean shutdown (the mark of an open library left behind, as a
// kill leaves it) the opening also checks the index and matches it with
// the files under resources/.
void BM_OpenAndFetchNewestFirstAfterUncleanShutdown(benchmark::State& state) {
    openAndFetchNewestFirst(state, true);
}
BENCHMARK(BM_OpenAndFetchNewestFirstAfterUncleanShutdown)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// The integrity check alone, as SQLite runs it on the same index.
void BM_BaselineIntegrityCheck(benchmark::State& state) {
    fs::path index = bigLibrary() / "library.sqlite";
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &s, nullptr);
        bool ok = sqlite3_step(s) == SQLITE_ROW &&
                  std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok";
        if (!ok) state.SkipWithError("the index is damaged");
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_BaselineIntegrityCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Baseline: SQLite alone opening the index and reading the same rows in
// the same order, with nothing of the library around it.
void BM_BaselineBareSqliteScan(benchmark::State& state) {
    fs::path index = bigLibrary() / "library.sqlite";
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, creation_date FROM asset ORDER BY creation_date DESC, id DESC", -1,
                           &s, nullptr);
        std::vector<std::pair<std::int64_t, std::int64_t>> rows;
        while (sqlite3_step(s) == SQLITE_ROW)
            rows.emplace_back(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1));
        benchmark::DoNotOptimize(rows.data());
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_BaselineBareSqliteScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// state.range(0): 0 a header-only file (the commit alone), 1 a 3 MB photo.
void BM_CreationCommit(benchmark::State& state) {
    auto library = openLibrary(bigLibrary());
    std::vector<std::string> created;
    const auto payload = state.range(0) ? photoPayload() : tinyJpeg(9);
    for (auto _ : state) {
        auto error = library->performChangesAndWait([&](ChangeRequests& changes) {
            auto& request = changes.creationRequestForAsset();
            request.addResource(AssetResourceType::photo, payload);
            created.push_back(request.localIdentifier());
        });
        if (error) state.SkipWithError(error->message.c_str());
    }
    // Leave the library at its size for the next run.
    library->performChangesAndWait([&](ChangeRequests& changes) {
        auto assets = library->fetchAssets(created);
        for (std::size_t i = 0; i < assets.count(); ++i)
            changes.deleteAsset(*assets.objectAt(i));
    });
}
BENCHMARK(BM_CreationCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Baseline: the file copy inside every commit: the same bytes written to a
// new file in the same folder and flushed. The files stay until the end, as
// the committed ones do, so both pay the same for the disk filling up.
void BM_BaselineWriteAndFlushPayload(benchmark::State& state) {
    fs::path folder = bigLibrary() / "editing";
    const auto p = state.range(0) ? photoPayload() : tinyJpeg(9);
    std::vector<fs::path> written;
    for (auto _ : state) {
        fs::path path = folder / ("bench-" + std::to_string(written.size()));
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ssize_t n = ::write(fd, p.data(), p.size());
        benchmark::DoNotOptimize(n);
        ::fdatasync(fd);
        ::close(fd);
        written.push_back(path);
    }
    for (const auto& path : written)
        ::unlink(path.c_str());
}
BENCHMARK(BM_BaselineWriteAndFlushPayload)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// What an observer pays on its queue for one insertion into the whole library.
void BM_ChangeDetailsOneInsertion(benchmark::State& state) {
    auto library = openLibrary(bigLibrary());
    struct Keep : PhotoLibraryChangeObserver {
        std::shared_ptr<const PhotoLibraryChange> last;
        void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange> c) override { last = c; }
    } keep;
    library->registerChangeObserver(&keep);
    auto before = userLibrary(*library, true);
    std::string id;
    library->performChangesAndWait([&](ChangeRequests& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResource(AssetResourceType::photo, tinyJpeg(1));
        id = request.localIdentifier();
    });
    library->unregisterChangeObserver(&keep);
    for (auto _ : state) {
        auto details = keep.last->changeDetails(before);
        benchmark::DoNotOptimize(details);
    }
    library->performChangesAndWait([&](ChangeRequests& changes) {
        changes.deleteAsset(*library->fetchAssets(std::vector{id}).firstObject());
    });
}
BENCHMARK(BM_ChangeDetailsOneInsertion)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
