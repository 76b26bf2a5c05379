// The shipped effect kernel through its pass function: every mode on 2x2
// inputs, missing sources, resampling, the working image and launch geometry,
// and the pass function's launch errors.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceImage.h"
#include "cuda/KernelParams.h"
#include "cuda/scopex_bridge.h"
#include "cudacpu_testing.h"

namespace ct = cudacpu::testing;

namespace {

// Device state is reset before and after each test. TearDown runs once the test body has returned
// and its local images are destroyed, so an object still alive at that point was leaked. The count
// has to be read before the second reset.
class ScopexKernelTest : public ::testing::Test {
  protected:
    void SetUp() override { ct::resetDevice(); }
    void TearDown() override {
        EXPECT_EQ(ct::liveObjectsTotal(), 0u) << "device objects left alive";
        ct::resetDevice();
    }
};

// The records of one pass over a width x height output; sources are appended.
struct Pass {
    // Fields not set here keep the values of system{}; dispatchCount then selects an image
    // dispatch, which covers the whole output.
    Pass(int width, int height) {
        system.width = width;
        system.height = height;
        system.kernelCount = 1;
        system.totalPasses = 1;
    }
    // Call order decides the slot: the first source added becomes slot 0, the next slot 1. A null
    // image still takes up a slot, with a null handle and a false connected flag.
    void addSource(const DeviceImage* image, const char* name) {
        sources.addExternalInput(image ? image->textureHandle() : nullptr, image != nullptr, name, 0, 0, 0, 0,
                                 4);
    }
    // The mode travels in the first int parameter and the inject colour in the first four float
    // parameters, so a mode that ignores the colour can leave the defaults.
    void setMode(int mode, float r = 0.0f, float g = 0.0f, float b = 0.0f, float a = 0.0f) {
        params.intParams[0] = mode;
        params.intCount = 1;
        const float inject[4] = {r, g, b, a};
        for (int i = 0; i < 4; ++i) params.floatParams[i] = inject[i];
        params.floatCount = 4;
    }
    // The result covers the launch only. The kernel runs asynchronously, so tests call
    // cudaDeviceSynchronize before reading pixels, and that call also reports execution faults.
    // With inputTexture 0 the working image is chosen from the sources.
    cudaError_t run(const DeviceImage& output, cudaTextureObject_t inputTexture = 0) {
        return call_scopex_kernel_Pass(nullptr, &system, &pipeline, &sources, &params, &resources, &buffers,
                                       "scopex.cu", inputTexture, output.surface);
    }

    SystemParameters system{};
    PipelineParameters pipeline{"KRVN Velkon Ash", "1.0"};
    SourceConnections sources{};
    AnimatedParameters params{};
    BundledResources resources{};
    DeviceBuffers buffers{};
};

::testing::AssertionResult samePixels(const std::vector<float4>& actual,
                                      const std::vector<float4>& expected) {
    // Sizes are compared first so that the loop can index both vectors with one counter.
    if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "pixel counts differ";
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const float4 a = actual[i], e = expected[i];
        // The comparison is exact, with no tolerance, so expected values must round just as the
        // kernel's do. A NaN in either image counts as a difference.
        if (a.x != e.x || a.y != e.y || a.z != e.z || a.w != e.w)
            return ::testing::AssertionFailure()
                   << "pixel " << i << ": (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
                   << ") instead of (" << e.x << ", " << e.y << ", " << e.z << ", " << e.w << ")";
    }
    return ::testing::AssertionSuccess();
}

// Input pixels of the 2x2 tests, row after row; every channel distinct.
const std::vector<float4> kInput1 = {make_float4(0.1f, 0.2f, 0.3f, 0.4f), make_float4(0.5f, 0.6f, 0.7f, 0.8f),
                                     make_float4(0.9f, 1.0f, 0.0f, 0.25f),
                                     make_float4(2.0f, -1.0f, 0.5f, 0.0f)};
// The first three pixels are pure red, green and blue, so each isolates one luma weight; the
// alphas 0.5, 0.75, 1 and 0 show whether a matte mode reads alpha or colour.
const std::vector<float4> kInput2 = {
    make_float4(1.0f, 0.0f, 0.0f, 0.5f), make_float4(0.0f, 1.0f, 0.0f, 0.75f),
    make_float4(0.0f, 0.0f, 1.0f, 1.0f), make_float4(0.5f, 0.5f, 0.5f, 0.0f)};

// Since results are compared bit for bit, changing the order of these operations could alter the
// last digit and fail the luma mode.
float luma(float4 p) {
    return 0.2126f * p.x + 0.7152f * p.y + 0.0722f * p.z;
}

}  // namespace

TEST_F(ScopexKernelTest, EveryModeOnTwoByTwoInputs) {
    using Expected = float4 (*)(float4 in1, float4 in2);
    // The lambdas below convert to plain function pointers, so they capture nothing and repeat
    // these four numbers as literals; change both together.
    const float4 inject = make_float4(0.5f, 0.25f, 0.125f, 0.75f);
    struct Case {
        int mode;
        Expected expected;
    };
    // Modes 0 and 1 take the colour of slot 0 or 1, modes 3 and 4 spread its alpha as grey, and
    // mode 5 uses the luma of slot 1. These force alpha to 1, whereas injection keeps its own
    // alpha, here 0.75.
    const Case cases[] = {
        {0, [](float4 a, float4) { return make_float4(a.x, a.y, a.z, 1.0f); }},
        {1, [](float4, float4 b) { return make_float4(b.x, b.y, b.z, 1.0f); }},
        {2, [](float4, float4) { return make_float4(0.5f, 0.25f, 0.125f, 0.75f); }},
        {3, [](float4 a, float4) { return make_float4(a.w, a.w, a.w, 1.0f); }},
        {4, [](float4, float4 b) { return make_float4(b.w, b.w, b.w, 1.0f); }},
        {5, [](float4, float4 b) { return make_float4(luma(b), luma(b), luma(b), 1.0f); }},
        // Unknown modes inject.
        {7, [](float4, float4) { return make_float4(0.5f, 0.25f, 0.125f, 0.75f); }},
        {-1, [](float4, float4) { return make_float4(0.5f, 0.25f, 0.125f, 0.75f); }},
    };
    DeviceImage in1(2, 2, kInput1), in2(2, 2, kInput2);
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // No case yields 9, so a pixel the kernel failed to write stands out.
        DeviceImage output(2, 2, uniformPixels(2, 2, make_float4(9, 9, 9, 9)));
        Pass pass(2, 2);
        pass.addSource(&in1, "Source");
        pass.addSource(&in2, "Matte");
        pass.setMode(c.mode, inject.x, inject.y, inject.z, inject.w);
        ASSERT_EQ(pass.run(output), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<float4> expected;
        for (int i = 0; i < 4; ++i) expected.push_back(c.expected(kInput1[i], kInput2[i]));
        EXPECT_TRUE(samePixels(output.read(), expected));
    }
}

TEST_F(ScopexKernelTest, LumaUsesTheBt709Weights) {
    // The source is black, so reading slot 0 by mistake would give 0 instead of 0.2126. The
    // expected value is a literal and therefore checks the red weight independently of luma().
    DeviceImage in1(1, 1, {make_float4(0, 0, 0, 0)}), in2(1, 1, {make_float4(1.0f, 0.0f, 0.0f, 0.5f)});
    DeviceImage output(1, 1);
    Pass pass(1, 1);
    pass.addSource(&in1, "Source");
    pass.addSource(&in2, "Matte");
    pass.setMode(5);
    ASSERT_EQ(pass.run(output), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_TRUE(samePixels(output.read(), {make_float4(0.2126f, 0.2126f, 0.2126f, 1.0f)}));
}

TEST_F(ScopexKernelTest, AnUnconnectedMatteReadsItsWhiteDefaultTexture) {
    DeviceImage in1(2, 2, kInput1);
    DeviceImage white(1, 1, {make_float4(1, 1, 1, 1)});  // the instance's 1x1 white default
    // Both modes must give opaque white: mode 1 from the texel's colour and mode 4 from its alpha.
    // The single texel has to serve all four output pixels.
    for (int mode : {1, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        DeviceImage output(2, 2);
        Pass pass(2, 2);
        pass.addSource(&in1, "Source");
        pass.addSource(&white, "Matte");
        pass.setMode(mode);
        ASSERT_EQ(pass.run(output), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_TRUE(samePixels(output.read(), uniformPixels(2, 2, make_float4(1, 1, 1, 1))));
    }
}

TEST_F(ScopexKernelTest, ASourceWithoutTextureReadsTransparentBlack) {
    // Slot 1 carries texture 0, and in the second case the record has no slot 1
    // at all: neither may fetch through an invalid handle.
    DeviceImage in1(2, 2, kInput1);
    // These modes read slot 1. A missing source counts as (0, 0, 0, 0), so colour, alpha and luma
    // all come out as 0, while the output alpha stays at the 1 these modes write.
    for (bool slotFilled : {true, false}) {
        SCOPED_TRACE(slotFilled ? "texture 0" : "no slot");
        for (int mode : {1, 4, 5}) {
            DeviceImage output(2, 2, uniformPixels(2, 2, make_float4(9, 9, 9, 9)));
            Pass pass(2, 2);
            pass.addSource(&in1, "Source");
            if (slotFilled) pass.addSource(nullptr, "Matte");
            pass.setMode(mode);
            ASSERT_EQ(pass.run(output), cudaSuccess);
            // A fetch through an invalid handle would surface here as an execution fault, not in
            // the launch result.
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "mode " << mode;
            EXPECT_TRUE(samePixels(output.read(), uniformPixels(2, 2, make_float4(0, 0, 0, 1))))
                << "mode " << mode;
        }
    }
}

TEST_F(ScopexKernelTest, ASmallerInputIsResampledThroughTheLinearTexture) {
    // Texel centres of a 2x2 input fall between the 4x4 output's pixel
    // centres: columns read texel 0, 3/4 t0 + 1/4 t1, 1/4 t0 + 3/4 t1, texel 1
    // (clamped at the edges), and rows the same way.
    const std::vector<float4> input = {make_float4(0, 0, 0, 1), make_float4(1, 0, 0, 1),
                                       make_float4(0, 1, 0, 1), make_float4(1, 1, 0, 1)};
    DeviceImage in1(2, 2, input), in2(1, 1, {make_float4(0, 0, 0, 0)});
    DeviceImage output(4, 4);
    Pass pass(4, 4);
    pass.addSource(&in1, "Source");
    pass.addSource(&in2, "Matte");
    pass.setMode(0);
    ASSERT_EQ(pass.run(output), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // Pixel x samples texel position (x + 0.5) * 2 / 4 - 0.5, which gives -0.25, 0.25, 0.75 and
    // 1.25; clamping turns the outer two into 0 and 1. Quarters are exact in the texture unit's
    // fixed-point weights, so exact comparison works.
    const float ramp[4] = {0.0f, 0.25f, 0.75f, 1.0f};
    std::vector<float4> expected;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) expected.push_back(make_float4(ramp[x], ramp[y], 0.0f, 1.0f));
    EXPECT_TRUE(samePixels(output.read(), expected));
}

TEST_F(ScopexKernelTest, ACountDispatchWritesTheFirstRowUpToTheImageWidth) {
    // 1,000 elements in blocks of 256: threads beyond the image do nothing.
    DeviceImage output(3, 2, uniformPixels(3, 2, make_float4(9, 9, 9, 9)));
    Pass pass(3, 2);
    // A positive count replaces the 16x16 blocks with one-dimensional blocks of 256. 1000 elements
    // need 4 blocks, or 1024 threads, all in row 0; only x = 0, 1 and 2 lie inside the image, and
    // row 1 is not reached.
    pass.system.dispatchCount = 1000;
    // Injection needs no source, so none is added. The values above 1 must arrive unclamped.
    pass.setMode(2, 1, 2, 3, 4);
    ASSERT_EQ(pass.run(output), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const float4 injected = make_float4(1, 2, 3, 4), untouched = make_float4(9, 9, 9, 9);
    EXPECT_TRUE(samePixels(output.read(), {injected, injected, injected, untouched, untouched, untouched}));
}

TEST(ScopexLaunchGeometryTest, GridAndBlocksForImageAndCountDispatches) {
    struct Case {
        int width, height, dispatchCount;
        dim3 grid, block;
    };
    // Block counts round up: 1080 / 16 = 67.5 becomes 68 and 17 / 16 becomes 2, while 256 elements
    // fill exactly one block and 257 need a second. With a positive count the image size has no
    // effect on the geometry.
    const Case cases[] = {
        {1920, 1080, 0, dim3(120, 68, 1), dim3(16, 16, 1)},
        {16, 16, 0, dim3(1, 1, 1), dim3(16, 16, 1)},
        {17, 1, 0, dim3(2, 1, 1), dim3(16, 16, 1)},
        {1920, 1080, 1000, dim3(4, 1, 1), dim3(256, 1, 1)},
        {1920, 1080, 256, dim3(1, 1, 1), dim3(256, 1, 1)},
        {1920, 1080, 257, dim3(2, 1, 1), dim3(256, 1, 1)},
        {2, 2, -5, dim3(1, 1, 1), dim3(16, 16, 1)},  // a negative count is an image dispatch
    };
    for (const Case& c : cases) {
        SystemParameters system{};
        system.width = c.width;
        system.height = c.height;
        system.dispatchCount = c.dispatchCount;
        const KernelLaunchGeometry geometry = scopexLaunchGeometry(system);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " count " +
                     std::to_string(c.dispatchCount));
        EXPECT_EQ(geometry.grid.x, c.grid.x);
        EXPECT_EQ(geometry.grid.y, c.grid.y);
        EXPECT_EQ(geometry.grid.z, c.grid.z);
        EXPECT_EQ(geometry.block.x, c.block.x);
        EXPECT_EQ(geometry.block.y, c.block.y);
        EXPECT_EQ(geometry.block.z, c.block.z);
    }
}

TEST(ScopexWorkingImageTest, FirstPassesWorkOnTheSourceTheirPlaceInThePipelineNames) {
    // Sources of a two-input effect with two processes: inputs at 0 and 1,
    // "effectOutput" at 2, process outputs at 3 and 4. Texture i is 100 + i.
    SourceConnections sources{};
    // The handles are made-up numbers that are only compared and not sampled, so this test needs
    // no device.
    for (int i = 0; i < 5; ++i)
        sources.addExternalInput(reinterpret_cast<void*>(std::uintptr_t(100 + i)), true, "s", 0, 0, 0, 0, 4);
    struct Case {
        const char* what;
        int pipelineExecution, process, processExecution;
        cudaTextureObject_t input;
        cudaTextureObject_t expected;
    };
    // A nonzero input texture wins over everything else. Otherwise a repeated execution of process
    // p reads slot 3 + p, and a first execution with p > 0 reads slot 2 + p. Process 0 reads slot
    // 2 in a later pipeline execution and slot 0 in the first. If the slot is absent, a first
    // execution falls back to slot 0, but a repeated one gets 0: process 3 would want slot 5 and
    // yields 100, while repeated process 2 also wants slot 5 and yields 0.
    const Case cases[] = {
        {"first pass of the first process", 0, 0, 0, 0, 100},
        {"first pass of process 1 reads process 0's output", 0, 1, 0, 0, 103},
        {"second pipeline execution, process 0 reads effectOutput", 1, 0, 0, 0, 102},
        {"second execution of process 0 reads its own output", 0, 0, 1, 0, 103},
        {"second execution of process 1 reads its own output", 1, 1, 1, 0, 104},
        {"a later pass reads the ping-pong texture", 1, 1, 1, 77, 77},
        {"process 2 has no previous output among the sources", 0, 3, 0, 0, 100},
        {"its own output of an earlier execution is not filled", 0, 2, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SystemParameters system{};
        system.currentPipelineExecution = c.pipelineExecution;
        system.currentPipeline = c.process;
        system.currentProcessExecution = c.processExecution;
        EXPECT_EQ(scopexWorkingImage(system, sources, c.input), c.expected) << c.what;
    }
    SourceConnections none{};
    EXPECT_EQ(scopexWorkingImage(SystemParameters{}, none, 0), 0u) << "no sources";
}

TEST_F(ScopexKernelTest, AFailedLaunchConfigurationIsReturned) {
    DeviceImage output(2, 2, uniformPixels(2, 2, make_float4(9, 9, 9, 9)));
    Pass pass(2, 2);
    pass.setMode(2, 1, 1, 1, 1);
    // The injected error makes the launch itself fail, so no kernel starts: the later synchronize
    // succeeds, the output keeps its 9s and the launch count stays 0.
    ct::failCall("cudaLaunchKernel", 1, cudaErrorInvalidConfiguration);
    EXPECT_EQ(pass.run(output), cudaErrorInvalidConfiguration);
    // This read also clears the pending error, so the empty launch below starts from a clean
    // state.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << "left pending for the caller";
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_TRUE(samePixels(output.read(), uniformPixels(2, 2, make_float4(9, 9, 9, 9))));
    EXPECT_EQ(ct::launchCount("scopexKernel"), 0);

    // An empty image cannot be launched either.
    Pass empty(0, 0);
    // Rounding 0 pixels up to whole blocks still gives a grid of 0, which CUDA refuses as a launch
    // configuration.
    EXPECT_EQ(empty.run(output), cudaErrorInvalidConfiguration);
    cudaGetLastError();
}
