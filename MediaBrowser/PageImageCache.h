#pragma once
// The review's decoded pages: each photo file decoded at the size its page
// needs (fitted to the page at the screen's scale, or larger while zoomed),
// never on the main queue. Keeps the pages it is told to keep (the current
// one and a neighbour each side) within a byte budget, keyed by file.
//
// load(), cached() and keepOnly() on the main queue; decodes run on the
// serial queue handed in, one after another, and their results come back to
// the main queue.

#include "platform/dispatch/Dispatch.h"

#include <QImage>
#include <QPointer>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class PageImageCache {
public:
    using Completion = std::function<void(const QImage& image)>;
    static constexpr std::size_t defaultBudget = 160u * 1024 * 1024;

    explicit PageImageCache(dispatch::QueuePtr serialQueue, std::size_t budgetBytes = defaultBudget);
    PageImageCache(const PageImageCache&) = delete;
    PageImageCache& operator=(const PageImageCache&) = delete;

    /// The file decoded with its longer side at most `maxPixelSize` (0: full),
    /// upright; a null image when it cannot be read. Blocking; any thread.
    static QImage decode(const std::filesystem::path& file, int maxPixelSize);
    /// The longer side a page needs: the photo fitted into `page` points at
    /// `scale` pixels a point, never above the photo's own.
    static int fittedPixelSize(QSizeF photoSize, QSizeF page, double scale);

    /// A decode at least `maxPixelSize` large that is already here.
    std::optional<QImage> cached(const std::filesystem::path& file, int maxPixelSize) const;
    /// Hands over the cached decode at once, or decodes on the serial queue
    /// and completes on the main queue (unless the cache is gone by then). A
    /// decode already on the way that serves the size is waited for, not repeated.
    void load(const std::filesystem::path& file, int maxPixelSize, Completion completion);
    /// A decode larger than `maxPixelSize` is scaled down to it (a zoomed
    /// page going back to its fitted size gives its large decode back).
    void shrink(const std::filesystem::path& file, int maxPixelSize);
    /// Drops every decode but those of these files.
    void keepOnly(const std::set<std::filesystem::path>& files);

    std::size_t decodedBytes() const { return bytes_; }
    std::size_t peakDecodedBytes() const { return peak_; }
    std::size_t budget() const { return budget_; }
    int decodeCount() const { return decodes_; }

private:
    struct Entry {
        QImage image;
        int maxPixelSize = 0;
        unsigned long long lastUse = 0;
    };
    void insert(const std::filesystem::path& file, const QImage& image, int maxPixelSize);
    /// Whether a decode of `decodedSize` (0: full) serves a request for `maxPixelSize`.
    static bool covers(int decodedSize, int maxPixelSize);

    dispatch::QueuePtr serial_;
    std::size_t budget_;
    std::map<std::filesystem::path, Entry> entries_;
    /// Decodes queued and not back yet, by file and size, with who waits for them.
    std::map<std::pair<std::filesystem::path, int>, std::vector<Completion>> pending_;
    std::size_t bytes_ = 0;
    std::size_t peak_ = 0;
    unsigned long long clock_ = 0;
    int decodes_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
