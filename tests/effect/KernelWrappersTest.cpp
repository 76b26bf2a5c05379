// One kernel pass around its pass function: the launch, the log lines of a
// missing pass function and of launch and execution errors, and that none of
// them stops the render.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceImage.h"
#include "LogCapture.h"
#include "ParsedDefinition.h"
#include "cuda/KernelParams.h"
#include "definition/EmbeddedDefinition.h"
#include "effect/KernelWrappers.h"
#if defined(VA_HAVE_CUDACPU_TESTING)
#include "cudacpu_testing.h"
#endif

namespace {

// A test fills an image with kUntouched, sends an InjectPass through RunGenericCudaKernelPass and
// judges the outcome by the captured log and the pixels; the last test calls the single-pass entry
// instead. The two colours differ in every channel, so a pixel shows whether the kernel wrote it.
// The channels of both are exact in binary, which lets them be compared without a tolerance.
const float4 kUntouched = make_float4(9, 9, 9, 9);
const float4 kInjected = make_float4(0.25f, 0.5f, 0.75f, 1.0f);

// The records of the shipped effect's first pass in mode "Inject Constant".
struct InjectPass {
    // The pass is set up as the last of its run: passIndex 3 gives totalPasses 4. The index
    // appears in the log lines, so a test can choose the number it looks for.
    explicit InjectPass(int width, int height, int passIndex = 0) {
        system.width = width;
        system.height = height;
        system.kernelCount = 1;
        system.kernelExecutions = 1;
        system.passIndex = passIndex;
        system.totalPasses = passIndex + 1;
        // The slots go by position: the mode is the first int, and the constant's x, y, z and w
        // are the first four floats. The counts have to agree with the slots filled.
        params.intParams[0] = 2;
        params.intCount = 1;
        params.floatParams[0] = kInjected.x;
        params.floatParams[1] = kInjected.y;
        params.floatParams[2] = kInjected.z;
        params.floatParams[3] = kInjected.w;
        params.floatCount = 4;
    }
    // Without a stream the pass runs on CUDA's default stream, the null handle. The records are
    // members, so a test can run the same pass again and change only the kernel file.
    void run(const XMLEffectDefinition& definition, const char* kernelFile, const DeviceImage& output,
             cudaStream_t stream = nullptr) {
        RunGenericCudaKernelPass(stream, system, pipeline, sources, params, resources, buffers, definition,
                                 kernelFile, nullptr, output.surfaceHandle());
    }
    SystemParameters system{};
    PipelineParameters pipeline{"KRVN Velkon Ash", "1.0"};
    SourceConnections sources{};
    AnimatedParameters params{};
    BundledResources resources{};
    DeviceBuffers buffers{};
};

// float4 has no comparison of its own, so each channel is compared exactly. An empty vector counts
// as a match.
bool allPixels(const std::vector<float4>& pixels, float4 value) {
    for (const float4& p : pixels)
        if (p.x != value.x || p.y != value.y || p.z != value.z || p.w != value.w) return false;
    return true;
}

class KernelWrappersTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(VA_HAVE_CUDACPU_TESTING)
        cudacpu::testing::resetDevice();
#endif
        definition = parseOrFail(EMBEDDED_XML);
    }
    void TearDown() override {
#if defined(VA_HAVE_CUDACPU_TESTING)
        // Tests switch on deferred work or arm a failing call and do not undo it themselves.
        // GoogleTest calls TearDown after a failed assertion too, so the reset is also reached
        // then.
        cudacpu::testing::resetDevice();
#endif
    }
    std::unique_ptr<XMLEffectDefinition> definition;
};

}  // namespace

TEST_F(KernelWrappersTest, APassRunsToCompletionBeforeItReturns) {
    LogCapture log;
    DeviceImage output(3, 2, uniformPixels(3, 2, kUntouched));
    cudaStream_t stream = nullptr;
    // A stream created with cudaStreamNonBlocking has no implicit synchronisation with the default
    // stream; with the default flags, work on the default stream would wait for it and hide a pass
    // that returned too early.
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
#if defined(VA_HAVE_CUDACPU_TESTING)
    // Work on the stream runs only at its synchronisation, and the read-back
    // on the default stream does not wait for it: only the pass's own
    // synchronisation makes the result visible.
    cudacpu::testing::setDeferred(true);
#endif
    InjectPass pass(3, 2);
    pass.run(*definition, "scopex.cu", output, stream);
    EXPECT_TRUE(allPixels(output.read(), kInjected));
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_TRUE(log.contains("Calling CUDA kernel: scopex.cu (pass 0/1, 0 sources)")) << log.text();
    EXPECT_TRUE(log.contains("Executing kernel pass: kernel=scopex.cu, execution=0/1, pass=0/1"))
        << log.text();
    EXPECT_TRUE(log.contains("✅ Kernel pass 0 completed successfully")) << log.text();
    EXPECT_FALSE(log.contains("ERROR")) << log.text();
}

TEST_F(KernelWrappersTest, AKernelWithoutPassFunctionIsSkipped) {
    LogCapture log;
    DeviceImage output(2, 2, uniformPixels(2, 2, kUntouched));
    InjectPass pass(2, 2);
    pass.run(*definition, "other.cu", output);
    EXPECT_TRUE(
        log.contains("No multi-pass kernel function found for kernel: other.cu (effect: KRVN Velkon Ash)"))
        << log.text();
    // This line belongs to the launch, so its absence shows that the pass gave up at the lookup.
    EXPECT_FALSE(log.contains("Executing kernel pass")) << log.text();
    EXPECT_TRUE(allPixels(output.read(), kUntouched)) << "the surface keeps what it held";

    // The render goes on: the next pass runs.
    pass.run(*definition, "scopex.cu", output);
    EXPECT_TRUE(allPixels(output.read(), kInjected));
}

#if defined(VA_HAVE_CUDACPU_TESTING)
TEST_F(KernelWrappersTest, ALaunchErrorIsLoggedAndTheNextPassStillRuns) {
    LogCapture log;
    DeviceImage output(2, 2, uniformPixels(2, 2, kUntouched));
    InjectPass pass(2, 2, 3);
    // The failure covers a single launch: the second run below succeeds with no reset in between.
    cudacpu::testing::failCall("cudaLaunchKernel", 1, cudaErrorInvalidConfiguration);
    pass.run(*definition, "scopex.cu", output);
    const std::string expected = std::string("❌ CUDA kernel LAUNCH error (pass 3): ") +
                                 cudaGetErrorString(cudaErrorInvalidConfiguration);
    EXPECT_TRUE(log.contains(expected)) << log.text();
    // A refused launch puts no work on the stream, so the synchronisation after it succeeds and
    // the success line follows the error. That line speaks for the stream, not for the picture,
    // which is still untouched.
    EXPECT_TRUE(log.contains("✅ Kernel pass 3 completed successfully")) << "the stream itself is fine";
    // cudaGetLastError returns the pending error and resets it, so success here means the pass had
    // already taken the error; one left pending could be blamed on a later call.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the error state is read and cleared";
    EXPECT_TRUE(allPixels(output.read(), kUntouched));

    pass.run(*definition, "scopex.cu", output);
    EXPECT_TRUE(allPixels(output.read(), kInjected));
}

TEST_F(KernelWrappersTest, AnExecutionErrorIsLoggedAndDoesNotThrow) {
    // A surface smaller than the image: the kernel's write traps.
    LogCapture log;
    DeviceImage output(1, 1, uniformPixels(1, 1, kUntouched));
    // The kernel covers 4 x 4 pixels and the surface holds 1 x 1, so 15 of the 16 writes fall
    // outside it. The launch itself is accepted; the error comes out when the stream is
    // synchronised, hence EXECUTION and not LAUNCH in the message.
    InjectPass pass(4, 4, 1);
    pass.run(*definition, "scopex.cu", output);
    const std::string expected =
        std::string("❌ CUDA kernel EXECUTION error (pass 1): ") + cudaGetErrorString(cudaErrorLaunchFailure);
    EXPECT_TRUE(log.contains(expected)) << log.text();
    EXPECT_FALSE(log.contains("completed successfully")) << log.text();
}
#endif

TEST_F(KernelWrappersTest, TheLegacySinglePassEntryFindsNoKernel) {
    LogCapture log;
    EXPECT_EQ(getKernelFunction("KRVN Velkon Ash"), nullptr);
    // "scopex" has a pass function in the kernel registry, yet this lookup returns null for it as
    // well: the two lookups are separate.
    EXPECT_EQ(getKernelFunction("scopex"), nullptr);
    InjectPass pass(2, 2);
    // Room for 2 x 2 pixels of four floats.
    float output[16] = {};
    RunGenericCudaKernel(nullptr, pass.system, pass.pipeline, pass.sources, pass.params, *definition, output);
    const std::string text = log.text();
    EXPECT_TRUE(log.contains("[ERROR] No kernel function found for effect: KRVN Velkon Ash")) << text;
    // The error also lists the registry, first the count and then each index with its name, so
    // registering another effect changes these lines.
    EXPECT_TRUE(log.contains("[ERROR] Registered effects count: 1")) << text;
    EXPECT_TRUE(log.contains("[ERROR]   [0] 'scopex'")) << text;
}
