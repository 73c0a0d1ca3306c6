#include "imaging/PhotoMemory.h"

#include "platform/capture/PhotoOutput.h"
#include "platform/image/HeicHandOff.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace PhotoMemory {

namespace {

struct State {
    std::mutex mutex;
    std::size_t inFlight = 0;
    // Bumped by every start, so a release planned before it stands down.
    std::uint64_t generation = 0;
    std::shared_ptr<media::PixelBufferPool> pool;
    // The last buffer asked for, which tells how the next photo is turned
    // and how much memory it will want.
    int lastWidth = 0, lastHeight = 0;
    std::size_t lastBytes = 0;
    std::size_t made = 0; // buffers allocated since the last release
    // A buffer made ahead for the pool: queued on a background queue, then
    // being made. A queued one that is needed first is made by whoever needs
    // it; one being made is waited for, never doubled.
    enum class Preparing { none, queued, running } preparing = Preparing::none;
    std::condition_variable prepared;
    // Whether the arena has been given back since the last photo (as it is
    // at the start): the next photo's working memory is all fresh pages.
    bool trimmed = true;
};

// One allocator arena for the process, set before any thread starts. With
// an arena per thread, the blocks a full-size photo's strips free stay at the
// top of each worker's arena, where trimming cannot reach them; in the one
// arena they are reused from photo to photo and trimmed once idle.
//
// While photos are on the road the arena is not trimmed by itself either:
// it would give the strips' pages back whenever a photo's last strip frees
// them, and the next photo would fault every one of them afresh (a fresh
// page costs more than the arithmetic the strips do on it). Blocks up to the
// largest a strip needs come from the arena, not from mappings of their own,
// for the same reason; the full-size buffers, larger, are cut from its free
// top once a photo has grown it. The idle release trims it.
constexpr int kLargestArenaBlock = 32 << 20;
// Between photos the free top is given back once it passes this, as the
// allocator's own rule would have it for blocks up to kLargestArenaBlock, so
// that what the review and the rest of the program free goes back too.
constexpr int kIdleTrimThreshold = 2 * kLargestArenaBlock;
const bool oneArena = [] {
    return mallopt(M_ARENA_MAX, 1) == 1 && mallopt(M_MMAP_THRESHOLD, kLargestArenaBlock) == 1 &&
           mallopt(M_TRIM_THRESHOLD, kIdleTrimThreshold) == 1;
}();

// Set under the state's lock, so that a release and the start that follows
// it leave the threshold in their order.
void keepArenaTop(bool keep) {
    mallopt(M_TRIM_THRESHOLD, keep ? std::numeric_limits<int>::max() : kIdleTrimThreshold);
}

// Where the arena's heap starts, as near as this can tell: blocks below it
// (a mapping of their own, were the heap unable to grow) are not the arena's.
const std::uintptr_t heapFloor = reinterpret_cast<std::uintptr_t>(sbrk(0));

// Hands the arena's free pages back to the system. The allocator's own trim
// does it holding the arena's lock for as long as the kernel takes to free
// them, a page at a time on one thread: for a full-size photo's strips 0.2 s
// on a quiet machine, a second on a loaded one, while every allocation in the
// process waits (the writer starting its helper, the next photo's render).
// Here the free blocks are taken out of the arena first, each for an
// instant; their pages go back on a few threads at once with no lock held,
// and the blocks are returned. The trim that follows finds only the
// fragments between them, and the top. Asked for `wanted` bytes, it stops
// once its blocks hold that much in memory (a free block may hold none,
// given back before and not touched since), and the rest stays free in the
// arena.
void giveFreePagesBack(std::size_t wanted = std::numeric_limits<std::size_t>::max()) {
    struct Block {
        void* at;
        std::size_t size;
    };
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::vector<Block> blocks;
    std::vector<unsigned char> resident;
    // What a block holds in memory; none where that cannot be told, so that
    // then all goes, as when no amount is asked for.
    const auto residentBytes = [&](const Block& b) {
        const auto at = reinterpret_cast<std::uintptr_t>(b.at);
        const std::uintptr_t first = (at + page - 1) & ~(page - 1), end = (at + b.size) & ~(page - 1);
        if (end <= first) return std::size_t(0);
        resident.resize((end - first) / page);
        if (mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0) return std::size_t(0);
        return std::size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char c) { return c & 1; })) *
               page;
    };
    std::size_t taken = 0;
    try {
        constexpr std::size_t kMostBlocks = 1 << 14;
        blocks.reserve(256);
        resident.reserve(kLargestArenaBlock / page);
        for (const std::size_t size :
             {std::size_t(kLargestArenaBlock - (1 << 20)), std::size_t(4) << 20, std::size_t(512) << 10})
            while (taken < wanted && blocks.size() < kMostBlocks) {
                // A block the arena grew for (or that has a mapping of its
                // own) holds no page to give back: the arena has no free
                // block of this size left.
                const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
                void* block = std::malloc(size);
                if (!block) break;
                const auto at = reinterpret_cast<std::uintptr_t>(block);
                if (at < heapFloor || at + size > end) {
                    std::free(block);
                    break;
                }
                blocks.push_back({block, size});
                if (wanted != std::numeric_limits<std::size_t>::max()) taken += residentBytes(blocks.back());
            }
    } catch (const std::bad_alloc&) {
        // Those taken so far are given back; the trim does the rest.
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < blocks.size();) {
            // Clear of the allocator's words at either end, which it writes
            // as the block goes back.
            const auto at = reinterpret_cast<std::uintptr_t>(blocks[i].at);
            const std::uintptr_t first = (at + 64 + page - 1) & ~(page - 1);
            const std::uintptr_t end = (at + blocks[i].size - 64) & ~(page - 1);
            if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
        }
    };
    // The kernel frees pages about three times as fast on four threads as on
    // one; more gain little.
    const unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency() / 2));
    std::vector<std::thread> helpers;
    try {
        for (unsigned i = 1; i < threads && blocks.size() > i; ++i)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads hand them back more slowly.
    }
    work();
    for (auto& thread : helpers)
        thread.join();
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
        std::free(block->at);
    if (taken < wanted) malloc_trim(0);
}

State& state() {
    static State* s = new State; // outlives the queues' last blocks at exit
    return *s;
}

void releaseIfStill(std::uint64_t generation) {
    State& s = state();
    std::shared_ptr<media::PixelBufferPool> pool;
    {
        std::lock_guard lock(s.mutex);
        if (s.inFlight > 0 || s.generation != generation) return;
        pool = std::move(s.pool);
        s.trimmed = true;
        keepArenaTop(false);
        s.made = 0;
        if (s.preparing == State::Preparing::queued) s.preparing = State::Preparing::none;
    }
    pool.reset();
    // The freed blocks of a full-size photo stay in the arena until they are
    // given back.
    giveFreePagesBack();
}

bool fits(const media::PixelBufferPool& pool, int width, int height, media::PixelFormat format) {
    return pool.width() == width && pool.height() == height && pool.pixelFormat() == format;
}

// The first photo after the arena was trimmed finds none of its working
// memory in place: several of its buffers' worth, every page faulted anew,
// and the sensor's full-size buffer zero-filled by one thread before any
// strip starts. So its start grows the arena by that much at once, in blocks
// the arena keeps, and marks the new pages to come as huge ones (a fault
// then fills 2 MB, not 4 KB); the first of them, where the sensor's buffer
// lands, are touched here by several threads. Nothing is held: the blocks
// are free again at once, for the photo's own allocations, and go with the
// idle release like the rest.
void growArena(std::size_t photoBytes) {
    constexpr std::size_t kBlock = kLargestArenaBlock - (1 << 20);
    constexpr std::uintptr_t kHugePage = 2 << 20;
    constexpr std::size_t kPhotoBuffers = 8;
    const std::size_t count = std::min<std::size_t>(64, kPhotoBuffers * photoBytes / kBlock);
    const std::size_t touched = std::min(count, (photoBytes + photoBytes / 2) / kBlock + 1);
    if (count < 2) return; // small photos fault little
    std::vector<void*> blocks;
    blocks.reserve(count);
    const auto from = reinterpret_cast<std::uintptr_t>(sbrk(0));
    for (std::size_t i = 0; i < count; ++i) {
        void* block = std::malloc(kBlock);
        if (!block) break;
        blocks.push_back(block);
    }
    const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t first = (from + kHugePage - 1) & ~(kHugePage - 1), end = to & ~(kHugePage - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 0; i < std::min(touched, blocks.size()); ++i)
            threads.emplace_back([block = static_cast<volatile char*>(blocks[i])] {
                for (std::size_t at = 0; at < kBlock; at += 4096)
                    block[at] = 0;
            });
    } catch (const std::system_error&) {
        // Fewer threads touch fewer pages; the photo faults the rest itself.
    }
    for (auto& thread : threads)
        thread.join();
    for (void* block : blocks)
        std::free(block);
}

void prepareQueued() {
    State& s = state();
    std::shared_ptr<media::PixelBufferPool> pool;
    {
        std::lock_guard lock(s.mutex);
        if (s.preparing != State::Preparing::queued || !s.pool) return;
        s.preparing = State::Preparing::running;
        pool = s.pool;
    }
    bool made = false;
    try {
        made = pool->createPixelBuffer() != nullptr; // dropped at once: kept by the pool
    } catch (const std::bad_alloc&) {
        // The photo asks for its buffer itself when it comes.
    }
    std::lock_guard lock(s.mutex);
    if (made) ++s.made;
    s.preparing = State::Preparing::none;
    s.prepared.notify_all();
}

// A HEIC picture's encoder runs in a helper, whose memory comes on top of
// what this process keeps; the writer says when it hands a picture over. And
// once a render has drawn a photo that fills the road, what its strips freed
// waits unused until a delivery ends, while the deliveries allocate afresh
// beside it.
const bool releasedWhileWaiting =
    (image::setHeicHandOffHook(&releaseWhileWaiting),
     capture::PhotoOutput::setRendersPausedHook(+[] { releaseWhileWaiting(); }), true);

} // namespace

InFlight::InFlight() {
    State& s = state();
    std::size_t growBy = 0;
    {
        std::lock_guard lock(s.mutex);
        ++s.inFlight;
        ++s.generation;
        if (std::exchange(s.trimmed, false)) {
            keepArenaTop(true);
            growBy = s.lastBytes;
        }
    }
    // Before the capture is asked for, so before the sensor allocates.
    if (growBy > 0) growArena(growBy);
}

InFlight::~InFlight() {
    State& s = state();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(s.mutex);
        if (--s.inFlight > 0) return;
        generation = s.generation;
    }
    dispatch::globalQueue(dispatch::QoS::utility)->asyncAfter(idleRelease, [generation] {
        releaseIfStill(generation);
    });
}

media::PixelBufferPtr outputBuffer(int width, int height, media::PixelFormat format) {
    if (width < 1 || height < 1 || width > 100000 || height > 100000) return nullptr;
    State& s = state();
    std::shared_ptr<media::PixelBufferPool> pool;
    {
        std::unique_lock lock(s.mutex);
        s.lastWidth = width;
        s.lastHeight = height;
        if (s.preparing == State::Preparing::running && s.pool && fits(*s.pool, width, height, format))
            s.prepared.wait(lock, [&] { return s.preparing != State::Preparing::running; });
        // Still queued: made here, at once, and the queued block stands down.
        if (s.preparing == State::Preparing::queued) s.preparing = State::Preparing::none;
        if (!s.pool || !fits(*s.pool, width, height, format))
            s.pool = std::make_shared<media::PixelBufferPool>(width, height, format);
        pool = s.pool;
    }
    // Fresh pages of a 48 MP buffer cost tens of milliseconds each time.
    const std::size_t before = pool->allocatedCount();
    auto buffer = pool->createPixelBuffer();
    if (buffer) {
        std::lock_guard lock(s.mutex);
        s.lastBytes = buffer->dataSize();
        s.made += pool->allocatedCount() - before;
    }
    return buffer;
}

void prepareOutputBuffer(int width, int height, media::PixelFormat format) {
    if (width < 1 || height < 1 || width > 100000 || height > 100000) return;
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        // Turned as the last photo of this size was; otherwise upright, as
        // the camera starts out held.
        const bool asBefore = s.lastWidth == width && s.lastHeight == height;
        const bool turnedBefore = s.lastWidth == height && s.lastHeight == width;
        if (turnedBefore || (!asBefore && width > height)) std::swap(width, height);
        if (s.preparing != State::Preparing::none) return;
        if (s.pool && fits(*s.pool, width, height, format)) {
            // One kept, or one on the road that comes back before it is
            // needed: no second buffer is made ahead of its photo.
            if (s.pool->allocatedCount() > 0) return;
        } else {
            s.pool = std::make_shared<media::PixelBufferPool>(width, height, format);
        }
        s.preparing = State::Preparing::queued;
    }
    dispatch::globalQueue(dispatch::QoS::utility)->async(prepareQueued);
}

std::size_t inFlightCount() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.inFlight;
}

std::size_t keptOutputBuffers() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.pool ? s.pool->allocatedCount() - s.pool->outstandingCount() : 0;
}

std::size_t outputBuffersMade() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.made;
}

void releaseWhileWaiting(std::size_t wanted) {
    State& s = state();
    bool alone = false;
    {
        std::lock_guard lock(s.mutex);
        // Alone on the road, the photo leaves the next capture none of its
        // working memory in place: that one readies it as after a release.
        // Photos behind it in a burst are rendered or rendering: what they
        // use stays, and only what they have freed goes back, which a helper
        // coding for seconds would otherwise find taken.
        alone = s.inFlight == 1;
        if (alone) s.trimmed = true;
    }
    // Off the writer's thread, which makes the picture's planes and starts
    // its helper meanwhile. Alone, nothing else waits on the release, and
    // only what the helpers want goes at once, the rest at the idle release:
    // on a virtual machine every process faults its pages more slowly for
    // seconds after one gave a gigabyte back (a 48 MP HEIC press reached its
    // file 4-8 % later giving back all its 1 GB, as soon as with no release
    // giving back 0.8 GB). In a burst the photos behind allocate meanwhile,
    // the next render its strips: the allocator's own trim holds them until
    // it ends, so that their memory does not grow beside the helper's as it
    // starts (a burst of 48 MP RAW + HEIC photos peaks some 150 MB higher
    // without), and gives back all that is free.
    dispatch::globalQueue(dispatch::QoS::utility)->async([alone, wanted] {
        if (alone)
            giveFreePagesBack(wanted);
        else
            malloc_trim(0);
    });
}

void releaseIdle() {
    State& s = state();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(s.mutex);
        generation = s.generation;
    }
    releaseIfStill(generation);
}

} // namespace PhotoMemory
