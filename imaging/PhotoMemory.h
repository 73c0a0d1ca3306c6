#pragma once
// The memory of the photo road between shots. A full-size photo passes
// through buffers of hundreds of megabytes (the render's output, the
// sensor's working strips, the encoders'); while photos follow one another
// they are reused, and once the last photo of a run is in the library and
// none has followed for `idleRelease`, they are given back to the system, so
// the program returns to its viewfinder-only footprint. The process keeps
// one allocator arena (set as it starts), so that trimming reaches them.
//
// Threads: every function may be called from any thread.

#include "platform/dispatch/Dispatch.h"
#include "platform/media/PixelBuffer.h"

#include <chrono>
#include <cstddef>
#include <limits>

namespace PhotoMemory {

/// How long the road's memory is kept after the last photo.
constexpr dispatch::Duration idleRelease = std::chrono::milliseconds(1500);

/// One photo capture on the road, from its start to its completion. The
/// first to start after a release readies the allocator for a photo the
/// size of the last one, before the sensor allocates.
class InFlight {
public:
    InFlight();
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

/// An output buffer of the render, recycled while photos of one size and
/// format follow one another; null for a size out of range.
media::PixelBufferPtr outputBuffer(int width, int height,
                                   media::PixelFormat format = media::PixelFormat::bgra32);

/// A photo of `width` x `height` (before its orientation) is on its way:
/// unless a buffer for it is kept, one is made on a background queue now,
/// while the sensor renders, turned as the last photo's was. A fresh 48 MP
/// buffer is a quarter of a second of first-touched pages, which would
/// otherwise come after the sensor, on the way to the file.
void prepareOutputBuffer(int width, int height, media::PixelFormat format = media::PixelFormat::bgra32);

/// Captures on the road now.
std::size_t inFlightCount();
/// Output buffers kept for the next photo.
std::size_t keptOutputBuffers();
/// Output buffers allocated since the memory was last given back.
std::size_t outputBuffersMade();
/// The road's free memory would wait unused: a photo's picture is handed to
/// an encoder in a process of its own, which cannot reuse what this process
/// keeps, or a render has drawn a photo that fills the road, so that no
/// render reuses its working memory before a delivery ends. The allocator's
/// free pages are handed back at once, on a background queue, not at the
/// idle release; what photos behind it on the road hold stays, and so do the
/// output buffers. A photo alone on the road gives back at least `wanted`
/// bytes of them there (what the helpers want beside this process), the rest
/// at the idle release, and leaves the next to ready the allocator as after
/// a release; in a burst all that is free goes. Set as the HEIC writer's
/// hand-off and the photo output's pause between renders as the program
/// starts; callable at any time.
void releaseWhileWaiting(std::size_t wanted = std::numeric_limits<std::size_t>::max());
/// Drops the kept buffers and hands the allocator's free pages back to the
/// system, unless a photo is on the road. Runs by itself `idleRelease`
/// after the last photo; callable at any time.
void releaseIdle();

} // namespace PhotoMemory
