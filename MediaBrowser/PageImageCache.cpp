#include "MediaBrowser/PageImageCache.h"

#include "platform/image/ColorSpace.h"
#include "platform/image/ImageHeader.h"
#include "platform/image/ImageSource.h"
#include "platform/image/PixelBufferPool.h"
#include "platform/image/PixelView.h"
#include "platform/image/TypeIdentifiers.h"

#include <algorithm>
#include <cmath>

namespace {

/// Memory of pages gone from view, for the next ones: made once and never
/// destroyed, since a page's picture may outlive any cache.
const image::PixelBufferPool& pagePixels() {
    static const auto* pool = new image::PixelBufferPool(32u * 1024 * 1024);
    return *pool;
}

} // namespace

QImage PageImageCache::decode(const std::filesystem::path& file, int maxPixelSize) {
    auto source = image::ImageSource::createWithFile(file.string());
    if (!source || source->count() == 0) return {};
    image::ThumbnailOptions options;
    options.maxPixelSize = std::max(0, maxPixelSize);
    // A JPEG decodes straight to eighths of its size: the smallest eighth that
    // covers the page needs no resampling afterwards. The header's size will
    // do for that (turned or not, the longer side is the same).
    if (options.maxPixelSize > 0 && source->type() == image::kUTTypeJPEG) {
        const image::ImageHeader header = image::ImageHeader::readFile(file);
        const std::int64_t longer = std::max(header.pixelWidth, header.pixelHeight);
        for (int eighths = 1; eighths <= 8 && longer > 0; ++eighths) {
            const int scaled = static_cast<int>((longer * eighths + 7) / 8);
            if (scaled >= options.maxPixelSize) {
                options.maxPixelSize = scaled;
                break;
            }
        }
    }
    options.createWithTransform = true;
    options.pixelBuffers = &pagePixels();
    auto bitmap = source->createThumbnailAtIndex(0, options);
    if (!bitmap || bitmap->width() <= 0 || bitmap->height() <= 0) return {};
    // The source's 32-bit pixels are opaque, so they are already the
    // premultiplied form the views draw: no conversion on the main queue.
    // The image keeps the bitmap's own buffer rather than a copy of it.
    const QImage::Format format = bitmap->layout() == image::BitmapLayout::gray8
                                      ? QImage::Format_Grayscale8
                                      : QImage::Format_ARGB32_Premultiplied;
    auto* kept = new image::Bitmap(std::move(*bitmap));
    // The views draw sRGB: a wide-colour photo is shown in its own colours.
    if (format != QImage::Format_Grayscale8 && kept->colorSpace())
        image::convertPixels({kept->width(), kept->height(), kept->bytesPerRow(),
                              const_cast<std::uint8_t*>(kept->data()), image::PixelFormat::bgra8},
                             *kept->colorSpace(), image::ColorSpace::sRGB());
    return QImage(
        kept->data(), kept->width(), kept->height(), static_cast<qsizetype>(kept->bytesPerRow()), format,
        [](void* bitmap) { delete static_cast<image::Bitmap*>(bitmap); }, kept);
}

int PageImageCache::fittedPixelSize(QSizeF photo, QSizeF page, double scale) {
    const double longer = std::max(photo.width(), photo.height());
    if (longer <= 0) return 0;
    if (page.width() <= 0 || page.height() <= 0) return static_cast<int>(longer);
    const double fit =
        std::min(page.width() / photo.width(), page.height() / photo.height()) * std::max(1.0, scale);
    return static_cast<int>(std::ceil(longer * std::min(1.0, fit)));
}

bool PageImageCache::covers(int decodedSize, int maxPixelSize) {
    // A full decode serves every size; a smaller one serves sizes up to its own.
    return decodedSize == 0 || (maxPixelSize != 0 && decodedSize >= maxPixelSize);
}

PageImageCache::PageImageCache(dispatch::QueuePtr serialQueue, std::size_t budgetBytes)
    : serial_(std::move(serialQueue)), budget_(budgetBytes) {}

std::optional<QImage> PageImageCache::cached(const std::filesystem::path& file, int maxPixelSize) const {
    auto it = entries_.find(file);
    if (it == entries_.end()) return std::nullopt;
    const Entry& entry = it->second;
    if (!covers(entry.maxPixelSize, maxPixelSize)) return std::nullopt;
    return entry.image;
}

void PageImageCache::load(const std::filesystem::path& file, int maxPixelSize, Completion completion) {
    if (auto image = cached(file, maxPixelSize)) {
        entries_[file].lastUse = ++clock_;
        if (completion) completion(*image);
        return;
    }
    // A page asked for while its decode is on the way (a neighbour decoded
    // ahead, then turned to) waits for that decode instead of queueing another.
    for (auto it = pending_.lower_bound({file, 0}); it != pending_.end() && it->first.first == file; ++it)
        if (covers(it->first.second, maxPixelSize)) {
            if (completion) it->second.push_back(std::move(completion));
            return;
        }
    const std::pair<std::filesystem::path, int> key{file, maxPixelSize};
    auto& waiting = pending_[key];
    if (completion) waiting.push_back(std::move(completion));
    std::weak_ptr<bool> alive = alive_;
    serial_->async([this, alive, key] {
        QImage image = decode(key.first, key.second);
        dispatch::mainQueue()->async([this, alive, key, image] {
            if (alive.expired()) return;
            ++decodes_;
            if (!image.isNull()) insert(key.first, image, key.second);
            auto node = pending_.extract(key);
            if (node.empty()) return;
            for (const Completion& completion : node.mapped())
                completion(image);
        });
    });
}

void PageImageCache::insert(const std::filesystem::path& file, const QImage& image, int maxPixelSize) {
    auto it = entries_.find(file);
    if (it != entries_.end()) {
        bytes_ -= static_cast<std::size_t>(it->second.image.sizeInBytes());
        entries_.erase(it);
    }
    const auto size = static_cast<std::size_t>(image.sizeInBytes());
    // Least recently used first, until the new one fits.
    while (!entries_.empty() && bytes_ + size > budget_) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        bytes_ -= static_cast<std::size_t>(oldest->second.image.sizeInBytes());
        entries_.erase(oldest);
    }
    if (size > budget_) return;
    entries_[file] = Entry{image, maxPixelSize, ++clock_};
    bytes_ += size;
    peak_ = std::max(peak_, bytes_);
}

void PageImageCache::shrink(const std::filesystem::path& file, int maxPixelSize) {
    auto it = entries_.find(file);
    if (it == entries_.end() || maxPixelSize <= 0) return;
    Entry& entry = it->second;
    const QSize size = entry.image.size();
    if (std::max(size.width(), size.height()) <= maxPixelSize) return;
    bytes_ -= static_cast<std::size_t>(entry.image.sizeInBytes());
    entry.image =
        entry.image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    entry.maxPixelSize = maxPixelSize;
    bytes_ += static_cast<std::size_t>(entry.image.sizeInBytes());
}

void PageImageCache::keepOnly(const std::set<std::filesystem::path>& files) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (files.count(it->first)) {
            ++it;
            continue;
        }
        bytes_ -= static_cast<std::size_t>(it->second.image.sizeInBytes());
        it = entries_.erase(it);
    }
}
