// Construction, frame pacing and the working textures.

#include "imaging/Renderer.h"

#include "core/TextureCache.h"
#include "imaging/ShaderLibrary.h"

Renderer::Renderer(RendererHostView* parentView)
    : device_(gpu::Device::systemDefault()), parentView_(parentView) {
    timerQueue_ = dispatch::makeSerialQueue(timerQueueLabel);
    if (!device_) return;
    textureCache_ = &sharedTextureCache();
    commandQueue_ = device_->makeCommandQueue();
    if (!commandQueue_) return;
    // A frame's passes are small and come 30 times a second: a few threads
    // that sleep between frames cost far less than spreading over every core.
    commandQueue_->setBandPool(device_->frameBandPool());
    ShaderLibrary::install();
    auto library = device_->makeDefaultLibrary();
    if (!library) return;
    setupMetalLayer(parentView_);
    planarToRgbaPipelineState_ = makeComputePipeline(library, "planarToRgba");
    copyPipelineState_ = makeComputePipeline(library, "copyShader");
    clippingWarningsPipelineState_ = makeComputePipeline(library, "clippingWarnings");
    focusPeakingPipelineState_ = makeComputePipeline(library, "focusPeaking");
    portraitPipelineState_ = makeComputePipeline(library, "portrait");
    zoomPipelineState_ = makeComputePipeline(library, "copyShader");
    makeRenderPipeline(library);
    lanczos_ = std::make_unique<gpu::ImageLanczosScale>(device_);
    gaussian_ = std::make_unique<gpu::ImageGaussianBlur>(device_, portraitBlurSigma);
    gaussian_->setEdgeMode(gpu::EdgeMode::clamp);
    startFrameTimer();
}

Renderer::~Renderer() {
    if (timer_) timer_->cancel();
    if (metalLayer_) metalLayer_->setPresentationHandler(nullptr);
}

gpu::ComputePipelineStatePtr Renderer::makeComputePipeline(const gpu::LibraryPtr& library, const char* name) {
    auto function = library->makeFunction(name);
    if (!function) return nullptr;
    // A pipeline that cannot be built leaves its pass unable to run.
    return device_->makeComputePipelineState(function);
}

void Renderer::makeRenderPipeline(const gpu::LibraryPtr& library) {
    auto fragment = library->makeFunction("fragment_main");
    auto vertex = library->makeFunction("vertex_main");
    if (!fragment || !vertex) return;
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = vertex;
    descriptor.fragmentFunction = fragment;
    descriptor.colorAttachments[0].pixelFormat = gpu::PixelFormat::bgra8Unorm;
    renderPipelineState_ = device_->makeRenderPipelineState(descriptor);
}

void Renderer::startFrameTimer() {
    timer_ = dispatch::makeTimerSource(timerQueue_);
    // The handler only holds the flag, so a tick racing the renderer's end is harmless.
    timer_->setEventHandler([flag = isReadyForData_] { flag->store(true); });
    timer_->schedule(dispatch::Duration::zero(), frameInterval, frameInterval);
    timer_->resume();
}

void Renderer::frameTimerFired() {
    isReadyForData_->store(true);
}

void Renderer::renderFrame(const RenderData& data) {
    // The tick is used up first, so a frame that fails below still waits out
    // the interval.
    if (!isReadyForData_->exchange(false)) return;
    if (!textureCache_ || !data.sampleBuffer || !data.sampleBuffer->imageBuffer()) return;
    const auto& image = data.sampleBuffer->imageBuffer();
    const auto& cache = *textureCache_;
    auto luma = cache.texture(image, 0, gpu::PixelFormat::r8Unorm);
    if (!luma) return;
    auto chroma = cache.texture(image, 1, gpu::PixelFormat::rg8Unorm);
    if (!chroma) return;
    if (!outputTexture_ || outputTexture_->width() != luma->width() ||
        outputTexture_->height() != luma->height())
        makeTextures(luma->width(), luma->height());
    gpu::TexturePtr depth;
    if (data.depthData) depth = cache.texture(data.depthData->depthDataMap(), 0, gpu::PixelFormat::r16Float);

    if (currentCrop_.load() != data.cropType || isFrontCamera_.load() != data.isFrontCamera ||
        cubeVertexData_.empty()) {
        currentCrop_.store(data.cropType);
        isFrontCamera_.store(data.isFrontCamera);
        makeVertexData(data.isFrontCamera, luma->width(), luma->height());
        std::weak_ptr<int> alive = lifetime_;
        dispatch::mainQueue()->async([this, alive] {
            if (alive.lock()) updateLayerFrameForParent();
        });
    }
    encodeFrame(luma, chroma, nullptr, depth, data.depthThreshold);
}

void Renderer::makeTextures(double width, double height) {
    if (!device_) return;
    auto descriptor =
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, int(width), int(height));
    descriptor.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    outputTexture_ = device_->makeTexture(descriptor);
    blurTexture_ = device_->makeTexture(descriptor);
    zoomTexture_ = device_->makeTexture(descriptor);
    // The portrait's blur of the whole picture stops at its small picture,
    // which the blend enlarges where it needs it.
    reducedBlurTexture_.reset();
    if (const auto size = gaussian_ ? gaussian_->reducedSize(int(width), int(height)) : std::nullopt) {
        descriptor.width = size->width;
        descriptor.height = size->height;
        reducedBlurTexture_ = device_->makeTexture(descriptor);
    }
}
