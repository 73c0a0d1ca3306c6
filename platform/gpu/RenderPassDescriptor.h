#pragma once
// Where a render pass draws and what happens to the target first and last.

#include "platform/gpu/Texture.h"
#include "platform/gpu/Types.h"

#include <array>

namespace gpu {

enum class LoadAction { dontCare = 0, load = 1, clear = 2 };
enum class StoreAction { dontCare = 0, store = 1 };

struct RenderPassColorAttachmentDescriptor {
    TexturePtr texture;
    LoadAction loadAction = LoadAction::dontCare;
    StoreAction storeAction = StoreAction::dontCare;
    ClearColor clearColor;
};

struct RenderPassDescriptor {
    std::array<RenderPassColorAttachmentDescriptor, 1> colorAttachments;
};

enum class PrimitiveType { point = 0, line = 1, lineStrip = 2, triangle = 3, triangleStrip = 4 };

} // namespace gpu
