/*
 * Makes buffers that own their bytes, so the caller's memory need not outlive the call.
 */
#include "platform/gpu/Buffer.h"

#include <cstring>

namespace gpu {

std::shared_ptr<Buffer> Buffer::create(const void* bytes, std::size_t length, unsigned options) {
    if (length == 0) return nullptr;
    std::shared_ptr<Buffer> b(new Buffer);
    b->bytes_.assign(length, 0);
    if (bytes) std::memcpy(b->bytes_.data(), bytes, length);
    b->options_ = options;
    return b;
}

} // namespace gpu
