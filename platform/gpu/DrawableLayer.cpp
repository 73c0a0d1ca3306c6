/*
 * Runs a small pool of textures that pass from a renderer to a painter. nextDrawable() marks a
 * slot as acquired, present() turns it into the layer's contents, and presentedFrame() pins those
 * contents for reading. A slot can be drawn into again once it is neither acquired, read nor on
 * show. The layer, its drawables and its frames share one LayerShared, so drawables and frames
 * stay usable after the layer itself is gone.
 */
#include "platform/gpu/DrawableLayer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace gpu {

namespace internal {

// One pooled texture and its claims. `readers` is a count because several PresentedFrames may hold
// the same slot at once.
struct DrawableSlot {
    TexturePtr texture;
    bool acquired = false;
    int readers = 0;
};

// `mutex` guards the settings, the slots with their claims, and the counters; `handler` has a lock
// of its own.
struct LayerShared {
    mutable std::mutex mutex;
    DevicePtr device;
    PixelFormat pixelFormat = PixelFormat::bgra8Unorm;
    bool opaque = true;
    bool framebufferOnly = true;
    bool drawsAsynchronously = false;
    Rect frame;
    Size drawableSize;
    std::size_t maximumDrawableCount = 3;
    std::vector<std::shared_ptr<DrawableSlot>> slots;
    std::shared_ptr<DrawableSlot> contents;
    std::uint64_t presentedCount = 0;
    std::uint64_t nextID = 1;

    // Kept apart from `mutex` so that a running handler can call presentedFrame() or the getters,
    // which lock `mutex`, without deadlock.
    std::mutex handlerMutex;
    std::function<void()> handler;

    // Call with `mutex` held. The slot on show counts as taken even with no readers, since a
    // painter may ask for it at any moment.
    bool isFree(const std::shared_ptr<DrawableSlot>& slot) const {
        return !slot->acquired && slot->readers == 0 && slot != contents;
    }
};

} // namespace internal

using internal::DrawableSlot;
using internal::LayerShared;

namespace {
// Turns a size into whole pixels: 1920.7 gives 1920, 20000 is capped at 16384, and 0.5, NaN or
// infinity give 0, which nextDrawable() treats as empty. The finite test comes before the cast
// because converting NaN to int is undefined.
int pixelsOf(double v) {
    return std::isfinite(v) && v >= 1 ? int(std::min(v, 16384.0)) : 0;
}
} // namespace

// ---------------------------------------------------------------------------

Drawable::Drawable(std::shared_ptr<LayerShared> layer, std::shared_ptr<DrawableSlot> slot, std::uint64_t id)
    : layer_(std::move(layer)), slot_(std::move(slot)), id_(id) {}

Drawable::~Drawable() {
    // present() has already given up the claim, and the slot may since have gone to another
    // drawable, whose claim must not be cleared here. A drawable dropped without being presented
    // returns its slot to the pool.
    if (presented_) return;
    std::lock_guard lock(layer_->mutex);
    slot_->acquired = false;
}

const TexturePtr& Drawable::texture() const {
    return slot_->texture;
}

void Drawable::present() {
    {
        std::lock_guard lock(layer_->mutex);
        if (presented_) return;
        presented_ = true;
        slot_->acquired = false;
        // The slot shown before becomes free here, unless a PresentedFrame still reads it.
        layer_->contents = slot_;
        ++layer_->presentedCount;
    }
    // The handler runs with handlerMutex held but `mutex` released. It must not present another
    // drawable of this layer or replace the handler on this thread, as either would lock
    // handlerMutex a second time.
    std::lock_guard lock(layer_->handlerMutex);
    if (layer_->handler) layer_->handler();
}

// ---------------------------------------------------------------------------

PresentedFrame::PresentedFrame(std::shared_ptr<LayerShared> layer, std::shared_ptr<DrawableSlot> slot,
                               std::uint64_t frameNumber)
    : layer_(std::move(layer)), slot_(std::move(slot)), frameNumber_(frameNumber) {
    // presentedFrame() has already raised `readers`, so the slot cannot be handed out for drawing
    // while it is being mapped.
    mapping_ = std::make_unique<Texture::Mapping>(*slot_->texture);
    pixels_ = mapping_->mat();
}

PresentedFrame::~PresentedFrame() {
    // The order matters: the matrix header goes before the mapping it came from, and the reader's
    // claim goes last, so that the slot is not reused while still mapped.
    pixels_.release();
    mapping_.reset();
    std::lock_guard lock(layer_->mutex);
    --slot_->readers;
}

// ---------------------------------------------------------------------------

DrawableLayer::DrawableLayer() : shared_(std::make_shared<LayerShared>()) {}

DrawableLayer::~DrawableLayer() {
    // Outstanding drawables keep the shared state alive and may present later, so the handler is
    // cleared lest it run for a layer that is gone. This waits for a call in progress, so the
    // layer must not be destroyed from inside its own handler.
    setPresentationHandler(nullptr);
}

DevicePtr DrawableLayer::device() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->device;
}
void DrawableLayer::setDevice(DevicePtr device) {
    std::lock_guard lock(shared_->mutex);
    shared_->device = std::move(device);
}

PixelFormat DrawableLayer::pixelFormat() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pixelFormat;
}
bool DrawableLayer::setPixelFormat(PixelFormat format) {
    if (format != PixelFormat::bgra8Unorm) return false;
    std::lock_guard lock(shared_->mutex);
    shared_->pixelFormat = format;
    return true;
}

bool DrawableLayer::isOpaque() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->opaque;
}
void DrawableLayer::setOpaque(bool opaque) {
    std::lock_guard lock(shared_->mutex);
    shared_->opaque = opaque;
}
bool DrawableLayer::framebufferOnly() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->framebufferOnly;
}
void DrawableLayer::setFramebufferOnly(bool value) {
    std::lock_guard lock(shared_->mutex);
    shared_->framebufferOnly = value;
}
bool DrawableLayer::drawsAsynchronously() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->drawsAsynchronously;
}
void DrawableLayer::setDrawsAsynchronously(bool value) {
    std::lock_guard lock(shared_->mutex);
    shared_->drawsAsynchronously = value;
}

Rect DrawableLayer::frame() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->frame;
}
void DrawableLayer::setFrame(Rect frame) {
    std::lock_guard lock(shared_->mutex);
    shared_->frame = frame;
}

Size DrawableLayer::drawableSize() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->drawableSize;
}
void DrawableLayer::setDrawableSize(Size size) {
    std::lock_guard lock(shared_->mutex);
    // Only stored here; the pool adapts at the next nextDrawable().
    shared_->drawableSize = size;
}

std::size_t DrawableLayer::maximumDrawableCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->maximumDrawableCount;
}
bool DrawableLayer::setMaximumDrawableCount(std::size_t count) {
    if (count < 2 || count > 3) return false;
    std::lock_guard lock(shared_->mutex);
    shared_->maximumDrawableCount = count;
    return true;
}

// Does not wait for a slot: it reuses a free one of the right size, makes a new one if the pool
// has room, or returns null.
DrawablePtr DrawableLayer::nextDrawable() {
    std::lock_guard lock(shared_->mutex);
    auto& s = *shared_;
    const int w = pixelsOf(s.drawableSize.width);
    const int h = pixelsOf(s.drawableSize.height);
    if (!s.device || w == 0 || h == 0) return nullptr;
    // Free drawables of an old size go; the rest wait until they come free.
    std::erase_if(s.slots, [&](const std::shared_ptr<DrawableSlot>& slot) {
        return s.isFree(slot) && (slot->texture->width() != w || slot->texture->height() != h);
    });
    for (auto& slot : s.slots) {
        if (s.isFree(slot)) {
            slot->acquired = true;
            return DrawablePtr(new Drawable(shared_, slot, s.nextID++));
        }
    }
    // Slots of an old size that are still in use count towards the limit. After a resize with
    // three slots, one shown, one acquired and one free, the free one is erased, leaving two, so
    // one of the new size can be made.
    if (s.slots.size() >= s.maximumDrawableCount) return nullptr;
    auto desc = TextureDescriptor::texture2D(PixelFormat::bgra8Unorm, w, h);
    desc.usage = TextureUsage::shaderRead | TextureUsage::shaderWrite | TextureUsage::renderTarget;
    auto texture = Texture::create(desc);
    if (!texture) return nullptr;
    auto slot = std::make_shared<DrawableSlot>();
    slot->texture = std::move(texture);
    slot->acquired = true;
    s.slots.push_back(slot);
    return DrawablePtr(new Drawable(shared_, slot, s.nextID++));
}

std::shared_ptr<const PresentedFrame> DrawableLayer::presentedFrame() const {
    std::shared_ptr<DrawableSlot> slot;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->contents) return nullptr;
        slot = shared_->contents;
        // Claimed under the same lock that reads `contents`, so no present() can free the slot in
        // between. The frame number is taken here too, so that it matches the picture.
        ++slot->readers;
        number = shared_->presentedCount;
    }
    return std::shared_ptr<const PresentedFrame>(new PresentedFrame(shared_, std::move(slot), number));
}

std::uint64_t DrawableLayer::presentedCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->presentedCount;
}

void DrawableLayer::setPresentationHandler(std::function<void()> handler) {
    std::lock_guard lock(shared_->handlerMutex);
    shared_->handler = std::move(handler);
}

} // namespace gpu
