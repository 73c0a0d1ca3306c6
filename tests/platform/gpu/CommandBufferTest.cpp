/*
 * Checks how command buffers order, run and reject work, with a kernel that adds 1 to each texel
 * and with callbacks that log when they run. The usual path is queue, command buffer, encoder or
 * plain work, then commit; nothing may run before the commit, and an encoder must be ended before
 * other work is encoded. Errors made while encoding surface as the buffer's status after the
 * commit. The last tests cover the switches that make devices, libraries or buffers unavailable,
 * and the matching of function kinds to pipelines.
 */
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/ComputeCommandEncoder.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Parallel.h"
#include "platform/gpu/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

using namespace gpu;

namespace {

// Adds 1 to every texel of texture 0 that lies in the grid, so a texel
// visited twice or never shows.
FunctionPtr incrementKernel() {
    // The ends of the range are exclusive and are clamped to the texture, because a grid made of
    // whole threadgroups can reach past its last row and column.
    return Function::makeKernel("increment", [](const KernelArguments& args, const GridRange& r) {
        cv::Mat t = args.textures[0];
        for (int y = r.y0; y < std::min(r.y1, t.rows); ++y)
            for (int x = r.x0; x < std::min(r.x1, t.cols); ++x)
                t.at<std::uint8_t>(y, x) += 1;
    });
}

// Built afresh for each test. The members initialize in the order written, so the device has to
// stay first: the queue and the pipeline are made from it.
struct Fixture : ::testing::Test {
    DevicePtr device = Device::systemDefault();
    CommandQueuePtr queue = device->makeCommandQueue();
    ComputePipelineStatePtr increment = device->makeComputePipelineState(incrementKernel());
};

} // namespace

TEST_F(Fixture, DispatchCoversEveryTexelOnceAndRunsAtCommit) {
    // Neither side is a multiple of 8. The dispatch below rounds up to 126 by 42 groups, a grid of
    // 1008 by 336, so both edges of the texture are overrun.
    auto tex = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::r8Unorm, 1001, 333));
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(increment);
    enc->setTexture(tex, 0);
    // Threadgroups round up past the edge, as the renderer dispatches them.
    enc->dispatchThreadgroups({(1001 + 7) / 8, (333 + 7) / 8, 1}, {8, 8, 1});
    enc->endEncoding();

    // The same mapping is read again after the commit, so it must show the texture's live contents
    // and not a copy taken here. The zero count also fixes the starting value that the final check
    // for 1 relies on.
    Texture::Mapping before(*tex);
    EXPECT_EQ(cv::countNonZero(before.mat()), 0) << "nothing runs before commit";
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), CommandBufferStatus::completed);
    // Both ends are needed: a texel left out would make the minimum 0, one visited twice would
    // make the maximum 2.
    double lo = 0, hi = 0;
    cv::minMaxLoc(before.mat(), &lo, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 1);
}

TEST_F(Fixture, WorkRunsInEncodingOrderThenPresentsThenHandlers) {
    std::vector<int> order;
    auto cb = queue->makeCommandBuffer();
    EXPECT_TRUE(cb->encodeWork([&] { order.push_back(1); }));
    // Added between the two pieces of work on purpose: a handler still comes last, so its place
    // among the encode calls does not matter.
    cb->addCompletedHandler([&](CommandBuffer& b) {
        EXPECT_EQ(b.status(), CommandBufferStatus::completed);
        order.push_back(3);
    });
    EXPECT_TRUE(cb->encodeWork([&] { order.push_back(2); }));
    cb->commit();
    // Read with no wait after the commit, so the work and the handlers must be done by the time
    // commit() returns.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(cb->encodeWork([] {})) << "a committed buffer takes no more work";
}

TEST_F(Fixture, RowWorkOfOneHeightRunsBandByBandAndOtherWorkSeparatesIt) {
    // Each band goes through every row work of its run before the next
    // starts it, so a later row work reads the rows an earlier one wrote in
    // that band; plain work waits for the whole run, and so does row work of
    // another height.
    std::mutex mutex;
    std::vector<std::pair<char, int>> events; // (work, first row of the band)
    auto rowWork = [&](char name, int height) {
        CommandBuffer::RowWork work;
        work.height = height;
        // Subtracting 32 turns an ASCII lower-case letter into its capital, 'a' (97) into 'A'
        // (65). The row -1 cannot be mistaken for a band, whose first row is 0 or more.
        work.start = [&, name] { events.push_back({char(name - 32), -1}); }; // upper case: start
        // Bands may run on several threads at once, so the shared log is locked here.
        work.rows = [&, name](int y0, int) {
            std::lock_guard lock(mutex);
            events.push_back({name, y0});
        };
        return work;
    };
    auto cb = queue->makeCommandBuffer();
    // This makes three runs of row work: a with b, then c alone, cut off by the plain work, then d
    // alone because 32 differs from 64.
    ASSERT_TRUE(cb->encodeRowWork(rowWork('a', 64)));
    ASSERT_TRUE(cb->encodeRowWork(rowWork('b', 64)));
    ASSERT_TRUE(cb->encodeWork([&] { events.push_back({'p', -1}); }));
    ASSERT_TRUE(cb->encodeRowWork(rowWork('c', 64)));
    ASSERT_TRUE(cb->encodeRowWork(rowWork('d', 32)));
    // The refusal leaves the buffer usable: the commit below still has to end as completed.
    EXPECT_FALSE(cb->encodeRowWork(CommandBuffer::RowWork{})) << "row work needs rows and a height";
    cb->commit();
    ASSERT_EQ(cb->status(), CommandBufferStatus::completed);

    // Gives the index of the first match, or events.size() when there is none. A missing event
    // thus sorts after everything, and a check that it comes before the plain work fails.
    auto position = [&](char name, int y0) {
        return std::find(events.begin(), events.end(), std::pair{name, y0}) - events.begin();
    };
    const auto plain = position('p', -1);
    EXPECT_LT(position('A', -1), position('B', -1));
    EXPECT_LT(position('B', -1), plain);
    int bands = 0;
    for (const auto& [name, y0] : events) {
        if (name == 'a') {
            ++bands;
            EXPECT_LT(position('B', -1), position('a', y0)) << "every start runs before the first band";
            EXPECT_LT(position('a', y0), position('b', y0)) << "band " << y0;
            EXPECT_LT(position('b', y0), plain);
        }
        if (name == 'c') {
            EXPECT_GT(position('c', y0), plain);
        }
        if (name == 'd') {
            EXPECT_GT(position('d', y0), position('C', -1));
        }
    }
    // With a single band the checks in the loop could not tell band order from running a whole and
    // then b.
    EXPECT_GT(bands, 1);
    // Here the log starts A, B, a0, b0, a, b. The first band of a is at index 2, so index 4 holds
    // a's second band, and b's first band at 3 must precede it. Had a run through all its bands
    // first, b0 would come too late.
    if (parallelThreadCount() == 1) {
        // One thread takes the bands in order: a and b alternate.
        EXPECT_LT(position('b', 0), position('a', events[position('a', 0) + 2].second));
    }
}

TEST_F(Fixture, EncodingErrorsRunNothing) {
    struct Case {
        const char* name;
        std::function<void(CommandBuffer&)> encode;
    } cases[] = {
        {"dispatch without pipeline",
         [](CommandBuffer& cb) {
             auto enc = cb.makeComputeCommandEncoder();
             enc->dispatchThreadgroups({1, 1, 1}, {8, 8, 1});
             enc->endEncoding();
         }},
        {"encoder left open", [](CommandBuffer& cb) { cb.makeComputeCommandEncoder(); }},
    };
    for (const auto& c : cases) {
        std::atomic<int> ran{0};
        auto cb = queue->makeCommandBuffer();
        // This work is valid and encoded before the faulty step, yet it must not run either: an
        // error voids the whole buffer, not just what follows it.
        cb->encodeWork([&] { ++ran; });
        c.encode(*cb);
        cb->commit();
        EXPECT_EQ(cb->status(), CommandBufferStatus::error) << c.name;
        EXPECT_FALSE(cb->errorDescription().empty()) << c.name;
        EXPECT_EQ(ran, 0) << c.name;
    }
}

// While one encoder is open the buffer refuses both a second encoder and plain work; ending the
// first makes it available again.
TEST_F(Fixture, OneEncoderAtATime) {
    auto cb = queue->makeCommandBuffer();
    auto first = cb->makeComputeCommandEncoder();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cb->makeComputeCommandEncoder(), nullptr);
    EXPECT_FALSE(cb->encodeWork([] {}));
    first->endEncoding();
    EXPECT_NE(cb->makeComputeCommandEncoder(), nullptr);
}

// Each switch lives in a block of its own, so its effect ends at the closing brace and the next
// check starts from a working device.
TEST(GpuTesting, SwitchesTakeThingsAway) {
    ASSERT_NE(Device::systemDefault(), nullptr);
    {
        gpu::testing::ScopedNoDevice none;
        EXPECT_EQ(Device::systemDefault(), nullptr);
    }
    auto device = Device::systemDefault();
    ASSERT_NE(device, nullptr);
    registerDefaultLibraryFunction(incrementKernel());
    ASSERT_NE(device->makeDefaultLibrary(), nullptr);
    EXPECT_NE(device->makeDefaultLibrary()->makeFunction("increment"), nullptr);
    {
        gpu::testing::ScopedHiddenFunctions hidden({"increment"});
        auto library = device->makeDefaultLibrary();
        // Hiding the function may leave a library without it or no library at all; both are
        // accepted.
        EXPECT_TRUE(!library || !library->makeFunction("increment"));
    }
    {
        gpu::testing::ScopedNoDefaultLibrary none;
        std::string error;
        EXPECT_EQ(device->makeDefaultLibrary(&error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    {
        gpu::testing::ScopedCommandBufferFailure failing;
        // The queue is used without a check, so the failure has to appear at the command buffer
        // and not earlier.
        EXPECT_EQ(device->makeCommandQueue()->makeCommandBuffer(), nullptr);
    }
}

TEST(GpuPipelines, KindsMustMatch) {
    auto device = Device::systemDefault();
    auto vertex =
        Function::makeVertex("v", [](const VertexArguments&, std::uint32_t) { return VertexOut{}; });
    auto fragment = Function::makeFragment("f", [](const FragmentArguments&, const FragmentSpan&) {});
    std::string error;
    EXPECT_EQ(device->makeComputePipelineState(vertex, &error), nullptr);
    EXPECT_EQ(device->makeComputePipelineState(nullptr, &error), nullptr);

    // One descriptor is changed a field at a time, starting from a valid state. The pixel format
    // is put back before the fragment function is removed, so each refusal has a single cause.
    RenderPipelineDescriptor d;
    d.vertexFunction = vertex;
    d.fragmentFunction = fragment;
    d.colorAttachments[0].pixelFormat = PixelFormat::bgra8Unorm;
    EXPECT_NE(device->makeRenderPipelineState(d), nullptr);
    d.colorAttachments[0].pixelFormat = PixelFormat::r8Unorm;
    EXPECT_EQ(device->makeRenderPipelineState(d, &error), nullptr);
    d.colorAttachments[0].pixelFormat = PixelFormat::bgra8Unorm;
    d.fragmentFunction = nullptr;
    EXPECT_EQ(device->makeRenderPipelineState(d, &error), nullptr);
    d.fragmentFunction = vertex;
    EXPECT_EQ(device->makeRenderPipelineState(d, &error), nullptr);
}
