// The gallery thumbnail (a 40-point square at scale 3, aspect fill, exact)
// of a 4032 by 3024 JPEG and HEIC, beside the image source's capped
// thumbnail of the same file alone. Medians of the same run.

#include "bench/Timing.h"
#include "platform/image/ImageSource.h"
#include "platform/photos/ImageManager.h"
#include "tests/platform/image/SampleFiles.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr int rounds = 15;

template <class F> double medianMilliseconds(F&& work) {
    // Drops the round number that the shared helper passes, and divides by 1000 to turn
    // microseconds into milliseconds.
    return benchtiming::medianMicroseconds(rounds, [&](int) { work(); }) / 1000;
}

} // namespace

int main() {
    std::string folder = (std::filesystem::temp_directory_path() / "vantorelle-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    constexpr int width = 4032;
    constexpr int height = 3024;
    constexpr int side = 120;
    struct File {
        const char* name;
        const char* type;
        std::vector<std::uint8_t> bytes;
    };
    // Both samples are encoded once here, outside the timed work.
    const std::vector<File> files{{"photo.jpg", "public.jpeg", image::test::makeJpeg(width, height)},
                                  {"photo.heic", "public.heic", image::test::makeHeic(width, height)}};
    for (const File& file : files) {
        const auto path = std::filesystem::path(folder) / file.name;
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // written before anything opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()),
                   static_cast<std::streamsize>(file.bytes.size()));
        photos::Asset::Fields fields;
        fields.localIdentifier = file.name;
        fields.pixelWidth = width;
        fields.pixelHeight = height;
        fields.resources.emplace_back(photos::AssetResourceType::photo, file.type, path, file.name, width,
                                      height);
        const photos::Asset asset(fields);
        photos::ImageRequestOptions options;
        // The timing covers just the call and tests what it returns, so the request has to be
        // finished by then.
        options.isSynchronous = true;
        options.resizeMode = photos::ImageRequestOptions::ResizeMode::exact;
        options.deliveryMode = photos::ImageRequestOptions::DeliveryMode::fastFormat;
        bool ok = true;
        const double thumbnail = medianMilliseconds([&] {
            // Once ok is false the && skips the request in later rounds, so the times on a line
            // marked FAILED mean nothing.
            ok = ok && photos::ImageManager::image(asset, side, side, photos::ImageContentMode::aspectFill,
                                                   options);
        });
        const double baseline = medianMilliseconds([&] {
            // The source is opened anew in each round, so the baseline pays for opening the file
            // as well as for decoding it.
            const auto source = image::ImageSource::createWithFile(path.string());
            image::ThumbnailOptions capped;
            // The cap applies to the longer side, while aspect fill needs the shorter one to reach
            // 120 pixels: 120 * 4032 / 3024 = 160, which gives a 160 by 120 thumbnail. Rounding up
            // keeps the shorter side from falling below the square for other proportions.
            capped.maxPixelSize = static_cast<int>(std::ceil(side * double(width) / height));
            capped.createWithTransform = true;
            ok = ok && source && source->createThumbnailAtIndex(0, capped);
        });
        std::printf("%s: thumbnail %.2f ms, capped thumbnail alone %.2f ms, ratio %.2f%s\n", file.name,
                    thumbnail, baseline, thumbnail / baseline, ok ? "" : " (FAILED)");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
