#pragma once
// Compiled pipelines: a compute pipeline runs one kernel; a render pipeline
// pairs a vertex and a fragment function with the colour format it draws.

#include "platform/gpu/Function.h"
#include "platform/gpu/PixelFormat.h"

#include <array>
#include <memory>
#include <string>

namespace gpu {

class ComputePipelineState {
public:
    explicit ComputePipelineState(FunctionPtr function) : function_(std::move(function)) {}
    const FunctionPtr& function() const { return function_; }
    /// A GPU's figures, so dispatch code reads as written for one.
    unsigned maxTotalThreadsPerThreadgroup() const { return 1024; }
    unsigned threadExecutionWidth() const { return 32; }

private:
    FunctionPtr function_;
};

using ComputePipelineStatePtr = std::shared_ptr<ComputePipelineState>;

struct RenderPipelineColorAttachmentDescriptor {
    PixelFormat pixelFormat = PixelFormat::invalid;
};

struct RenderPipelineDescriptor {
    std::string label;
    FunctionPtr vertexFunction;
    FunctionPtr fragmentFunction;
    std::array<RenderPipelineColorAttachmentDescriptor, 1> colorAttachments;
};

class RenderPipelineState {
public:
    RenderPipelineState(FunctionPtr vertex, FunctionPtr fragment, PixelFormat colorPixelFormat)
        : vertex_(std::move(vertex)), fragment_(std::move(fragment)), format_(colorPixelFormat) {}
    const FunctionPtr& vertexFunction() const { return vertex_; }
    const FunctionPtr& fragmentFunction() const { return fragment_; }
    PixelFormat colorPixelFormat() const { return format_; }

private:
    FunctionPtr vertex_;
    FunctionPtr fragment_;
    PixelFormat format_;
};

using RenderPipelineStatePtr = std::shared_ptr<RenderPipelineState>;

} // namespace gpu
