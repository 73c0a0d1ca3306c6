#include "imaging/PhotoMemory.h"

#include <malloc.h>

#include <memory>
#include <mutex>

namespace PhotoMemory {

namespace {

struct State {
    std::mutex mutex;
    std::size_t inFlight = 0;
    // Bumped by every start, so a release planned before it stands down.
    std::uint64_t generation = 0;
    std::shared_ptr<media::PixelBufferPool> pool;
};

// One allocator arena for the process, set before any thread starts. With
// an arena per thread, the blocks a full-size photo's strips free stay at the
// top of each worker's arena, where trimming cannot reach them; in the one
// arena they are reused from photo to photo and trimmed once idle.
const bool oneArena = [] { return mallopt(M_ARENA_MAX, 1) == 1; }();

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
    }
    pool.reset();
    // The freed blocks of a full-size photo stay in the allocator's arenas
    // (one per thread that touched them) until they are trimmed.
    malloc_trim(0);
}

} // namespace

InFlight::InFlight() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.inFlight;
    ++s.generation;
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
        std::lock_guard lock(s.mutex);
        if (!s.pool || s.pool->width() != width || s.pool->height() != height ||
            s.pool->pixelFormat() != format)
            s.pool = std::make_shared<media::PixelBufferPool>(width, height, format);
        pool = s.pool;
    }
    // Fresh pages of a 48 MP buffer cost tens of milliseconds each time.
    return pool->createPixelBuffer();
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
