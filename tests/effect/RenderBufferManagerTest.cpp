// The ping-pong pair of a buffer manager: its allocation, reuse and failure,
// the getters before it exists, the final copy into host and device memory
// with its timing line, the final processing with and without a blend
// source, and the page-locked host registrations. Deferred stream mode is on.

#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "common/AudioVisualizerData.h"
#include "effect/RenderBufferManager.h"
#ifdef VA_HAVE_CUDACPU_TESTING
#include "cudacpu_testing.h"

namespace {

namespace ct = cudacpu::testing;

// There is no tolerance here: callers compare whole numbers such as 1 and 2, which a float holds
// exactly.
bool same(float4 a, float4 b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Fills an array with one value.
void fillArray(cudaArray_t array, int width, int height, float4 value) {
    // The cast comes first so that the product is computed in size_t rather than int. The rows are
    // tightly packed, which is why the copy below gives width * sizeof(float4) as its source
    // pitch.
    const std::vector<float4> pixels(size_t(width) * height, value);
    // A failed ASSERT returns from this helper only; the calling test records the failure and goes
    // on.
    ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 0, pixels.data(), width * sizeof(float4), width * sizeof(float4),
                                  height, cudaMemcpyHostToDevice),
              cudaSuccess);
}

// A linear image of width x height in device or host memory, with padded rows.
class LinearImage {
  public:
    // Padding is in bytes and is added to every row: 3 pixels with padding 32 give 3 * 16 + 32 =
    // 80 bytes per row.
    LinearImage(int width, int height, bool device, int padding = 0)
        : width(width), height(height), rowBytes(width * int(sizeof(float4)) + padding), device(device) {
        const size_t bytes = size_t(rowBytes) * height;
        if (device) {
            // EXPECT is used because ASSERT contains a return with a value, which a constructor
            // does not accept.
            EXPECT_EQ(cudaMalloc(&memory, bytes), cudaSuccess);
        } else {
            // The vector is sized once and not touched again, so the pointer taken from it stays
            // valid for the life of the image.
            hostMemory.resize(bytes);
            memory = hostMemory.data();
        }
    }
    ~LinearImage() {
        // Only the device block needs freeing by hand; host memory goes with the vector.
        if (device) cudaFree(memory);
    }
    float* pixels() const { return static_cast<float*>(memory); }
    void fill(float4 value) {
        // One packed row is the source of each copy, so the padding bytes are never written.
        const std::vector<float4> row(size_t(width), value);
        for (int y = 0; y < height; ++y)
            EXPECT_EQ(cudaMemcpyAsync(static_cast<char*>(memory) + size_t(y) * rowBytes, row.data(),
                                      row.size() * sizeof(float4), cudaMemcpyDefault, nullptr),
                      cudaSuccess);
        // The copies are asynchronous and read from the local row, so they must finish before it
        // goes out of scope.
        EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    }
    // Reads one pixel through the runtime, as device memory can't be dereferenced portably.
    // cudaMemcpyDefault derives the direction from the pointers, so one path serves both kinds of
    // memory. With 80-byte rows, pixel (2, 1) lies at 80 + 2 * 16 = 112 bytes.
    float4 at(int x, int y) const {
        float4 value{};
        EXPECT_EQ(
            cudaMemcpyAsync(&value, static_cast<char*>(memory) + size_t(y) * rowBytes + x * sizeof(float4),
                            sizeof(float4), cudaMemcpyDefault, nullptr),
            cudaSuccess);
        // Without this wait, value could be returned before the queued copy has filled it.
        EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
        return value;
    }

    const int width;
    const int height;
    const int rowBytes;

  private:
    bool device;
    void* memory = nullptr;
    std::vector<char> hostMemory;
};

class RenderBufferManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ct::resetDevice();
        ct::setDeferred(true);
    }
    // Runs after the test body's locals are destroyed, so managers and images have already had
    // their chance to release; whatever is still counted here was leaked.
    void TearDown() override {
        EXPECT_EQ(ct::liveObjectsTotal(), 0u) << "device objects left alive";
        ct::resetDevice();
    }
};

TEST_F(RenderBufferManagerTest, GettersBeforeThePairExistLogAndAnswerNothing) {
    LogCapture log;
    RenderBufferManager manager;
    // Pass 1 is asked for, not pass 0, because pass 0 has no input even on an initialized manager
    // and would prove nothing here.
    EXPECT_EQ(manager.getInputTexture(1), 0u);
    EXPECT_EQ(manager.getOutputSurface(0), 0u);
    EXPECT_EQ(manager.getInputBuffer(1), nullptr);
    EXPECT_EQ(manager.getOutputBuffer(0), nullptr);
    EXPECT_EQ(manager.getFinalOutput(1), nullptr);
    int output = 0;
    // The destination is a single int, smaller than the 16-byte row it is announced as, so the
    // call has to refuse before it writes.
    EXPECT_FALSE(manager.copyFinalArrayToBuffer(nullptr, 1, reinterpret_cast<float*>(&output), 1, 1, 16));
    const std::vector<std::string> lines = log.lines();
    // Counts one line for each of the five getters above. The copy's own message begins with the
    // same words, so lines with "for final" are left out and checked separately below.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("[ERROR] RenderBufferManager not initialized") !=
                                           std::string::npos &&
                                       l.find("for final") == std::string::npos;
                            }),
              5);
    EXPECT_TRUE(log.contains("[ERROR] RenderBufferManager not initialized for final copy\n"));
}

// The scheme: pass p writes A when even, B when odd, and reads the other;
// the linear-buffer form follows the same rule.
TEST_F(RenderBufferManagerTest, PassesAlternateBetweenTheArrays) {
    RenderBufferManager manager;
    // Only the address is used, as the output pointer that initializeCUDA takes; this test copies
    // nothing into it.
    int output = 0;
    ASSERT_TRUE(manager.initializeCUDA(4, 2, nullptr, &output, 3));
    const cudaSurfaceObject_t surfaceA = manager.getOutputSurface(0);
    const cudaSurfaceObject_t surfaceB = manager.getOutputSurface(1);
    EXPECT_NE(surfaceA, surfaceB);
    EXPECT_EQ(manager.getOutputSurface(2), surfaceA);
    // The first pass has no earlier pass to read from, so its texture is 0 and its buffer below is
    // null.
    EXPECT_EQ(manager.getInputTexture(0), 0u);
    EXPECT_NE(manager.getInputTexture(1), manager.getInputTexture(2));
    // Passes 1 and 3 both read A, while pass 2 reads B.
    EXPECT_EQ(manager.getInputTexture(3), manager.getInputTexture(1));
    EXPECT_EQ(manager.getInputBuffer(0), nullptr);
    // What one pass writes is what the next one reads: pass 0 writes the buffer that pass 1 takes
    // as input.
    EXPECT_EQ(manager.getInputBuffer(1), manager.getOutputBuffer(0));
    EXPECT_EQ(manager.getInputBuffer(2), manager.getOutputBuffer(1));
    // The argument is a pass count, not an index: after 2 passes the last one was pass 1, which
    // wrote the second buffer.
    EXPECT_EQ(manager.getFinalOutput(2), manager.getOutputBuffer(1));
}

// The same size keeps the pair whatever the pass count; another size
// reallocates; a failed allocation leaves no pair and nothing allocated.
TEST_F(RenderBufferManagerTest, PairIsKeptPerSizeAndReleasedOnFailure) {
    LogCapture log;
    RenderBufferManager manager;
    int output = 0;
    ASSERT_TRUE(manager.initializeCUDA(4, 4, nullptr, &output, 1));
    const cudaArray_t arrayA = manager.getArrayA();
    // The baseline is taken after the first allocation, so the two calls that follow must add
    // nothing to it.
    const long allocations = ct::callCount("cudaMallocArray");
    EXPECT_TRUE(manager.initializeCUDA(4, 4, nullptr, &output, 1));
    EXPECT_TRUE(manager.initializeCUDA(4, 4, nullptr, &output, 3));
    EXPECT_EQ(manager.getArrayA(), arrayA);
    EXPECT_EQ(manager.getTotalPasses(), 3);
    EXPECT_EQ(ct::callCount("cudaMallocArray"), allocations);
    EXPECT_TRUE(log.contains("RenderBufferManager: Reusing existing buffers (4x4)\n"));
    EXPECT_TRUE(
        log.contains("RenderBufferManager: Pass count changed (1→3) but reusing buffers (same size)\n"));

    // Reallocation makes two more array calls, yet the number of live objects must come out the
    // same, which shows that the old pair was released.
    const size_t liveBefore = ct::liveObjectsTotal();
    EXPECT_TRUE(manager.initializeCUDA(8, 4, nullptr, &output, 3));
    EXPECT_EQ(ct::callCount("cudaMallocArray"), allocations + 2);
    EXPECT_EQ(ct::liveObjectsTotal(), liveBefore);
    EXPECT_TRUE(log.contains("RenderBufferManager: Dimensions changed (4x4→8x4) - reallocating\n"));

    // Starting from nothing alive lets the check after the failure below demand exactly 0.
    manager.cleanup();
    EXPECT_EQ(ct::liveObjectsTotal(), 0u);
    log.next();
    // The second array allocation is array B, so the failure strikes when part of the pair already
    // exists and has to be undone.
    ct::failCall("cudaMallocArray", 2, cudaErrorMemoryAllocation);
    EXPECT_FALSE(manager.initializeCUDA(4, 4, nullptr, &output, 1));
    EXPECT_FALSE(manager.isInitialized());
    EXPECT_EQ(ct::liveObjectsTotal(), 0u) << "array A and both linear buffers are freed";
    const std::string text = log.text();
    EXPECT_NE(text.find(std::string("[ERROR] Failed to allocate CUDA array B: ") +
                        cudaGetErrorString(cudaErrorMemoryAllocation) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[ERROR] Failed to initialize CUDA buffers\n"), std::string::npos) << text;
    // After the failure the getters answer as on a manager that was never initialized.
    EXPECT_EQ(manager.getOutputSurface(0), 0u);

    // The next call tries again from the start.
    EXPECT_TRUE(manager.initializeCUDA(4, 4, nullptr, &output, 1));
}

// The final copy takes arrayA after an odd pass count and arrayB after an
// even one; a host output is copied on the default stream and timed, a
// device output on the given stream without a timing line.
TEST_F(RenderBufferManagerTest, FinalCopyPicksTheLastArrayAndTimesHostCopies) {
    // The cases cover odd and even pass counts for both kinds of output, and padded rows for both.
    const struct {
        const char* name;
        bool device;
        int passes;
        int padding;
    } cases[] = {{"host, 1 pass", false, 1, 0},
                 {"host, 2 passes, padded", false, 2, 32},
                 {"device, 3 passes", true, 3, 0},
                 {"device, 2 passes, padded", true, 2, 16}};
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case keeps the timing line of a host case from being found in a
        // later device case.
        LogCapture log;
        RenderBufferManager manager;
        LinearImage output(3, 2, c.device, c.padding);
        ASSERT_TRUE(manager.initializeCUDA(3, 2, stream, output.pixels(), c.passes));
        // No pass runs here; the two values mark the arrays, so that the output pixel tells which
        // one was copied.
        fillArray(manager.getArrayA(), 3, 2, make_float4(1, 1, 1, 1));
        fillArray(manager.getArrayB(), 3, 2, make_float4(2, 2, 2, 2));
        // The fills above also go through the copy functions, so the counters restart here to hold
        // the final copy alone.
        ct::resetCounters();
        ASSERT_TRUE(manager.copyFinalArrayToBuffer(stream, c.passes, output.pixels(), 3, 2, output.rowBytes));
        // After 3 passes the last is pass 2, which is even and wrote A, giving 1; after 2 passes
        // it is pass 1, which wrote B, giving 2.
        const float value = c.passes % 2 == 1 ? 1.0f : 2.0f;
        EXPECT_TRUE(same(output.at(2, 1), make_float4(value, value, value, value)));
        // The payload is 3 * 2 * 16 = 96 bytes, whatever the row padding.
        const uint64_t bytes = 3 * 2 * sizeof(float4);
        EXPECT_EQ(ct::bytesCopied(c.device ? cudaMemcpyDeviceToDevice : cudaMemcpyDeviceToHost), bytes);
        const std::string text = log.text();
        EXPECT_NE(text.find(std::string("Copying final result from cudaArray") + (value == 1.0f ? "A" : "B")),
                  std::string::npos);
        const size_t timing = text.find("[INFO] [CopyTiming] frame=");
        if (c.device) {
            EXPECT_EQ(timing, std::string::npos) << text;
        } else {
            ASSERT_NE(timing, std::string::npos) << text;
            // Cuts out the one line, so that the field checks can't match text elsewhere in the
            // log.
            const std::string line = text.substr(timing, text.find('\n', timing) - timing);
            EXPECT_NE(line.find("  H2D=0.00ms  D2H="), std::string::npos) << line;
            // The output is plain vector memory that this test never registers as page-locked.
            EXPECT_NE(line.find("  pinned=no"), std::string::npos) << line;
            EXPECT_EQ(text.find("[CopyTiming]", timing + line.size()), std::string::npos)
                << "one line per copy";
        }
    }
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The final processing stages the output (and, for a blend below 1, the
// source) in arrays, blends, and writes the result back.
TEST_F(RenderBufferManagerTest, FinalProcessingStagesTheBlendSourceOnlyWhenItBlends) {
    const struct {
        const char* name;
        float blend;
        bool withSource;
        bool sourceOnDevice;
        int sourcePadding;
        long arrays;  // arrays the call allocates
        // The blend factor weighs the output (0.8) against the source (0.2): 0.25 * 0.8 + 0.75 *
        // 0.2 = 0.35. With factor 1 or no source, the output keeps its 0.8.
        float expected;
    } cases[] = {
        {"blend 1", 1.0f, true, true, 0, 1, 0.8f},
        {"blend 0.5, device source", 0.5f, true, true, 0, 2, 0.5f},
        {"blend 0.5, padded host source", 0.5f, true, false, 48, 2, 0.5f},
        {"blend 0.5, no source", 0.5f, false, true, 0, 1, 0.8f},
        {"blend 0.25, device source", 0.25f, true, true, 0, 2, 0.35f},
    };
    for (const bool outputOnDevice : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (outputOnDevice ? ", device output" : ", host output"));
            RenderBufferManager manager;
            // The output's rows take 20 * 16 + 16 = 336 bytes, while the source's take 320 or 368,
            // so a mix-up of the two pitches would read the wrong pixels.
            LinearImage output(20, 17, outputOnDevice, 16);
            LinearImage source(20, 17, c.sourceOnDevice, c.sourcePadding);
            output.fill(make_float4(0.8f, 0.8f, 0.8f, 0.8f));
            source.fill(make_float4(0.2f, 0.2f, 0.2f, 0.2f));
            ASSERT_TRUE(manager.initializeCUDA(20, 17, nullptr, output.pixels(), 1));
            SystemParameters params{};
            params.globalBlend = c.blend;
            // initializeCUDA allocates arrays of its own, so counting starts after it.
            ct::resetCounters();
            EXPECT_TRUE(manager.applyFinalProcessing(
                nullptr, &params, c.withSource ? source.pixels() : nullptr, output.pixels(), 20, 17,
                source.rowBytes, output.rowBytes, nullptr));
            EXPECT_EQ(ct::callCount("cudaMallocArray"), c.arrays);
            // Looks at the first pixel, the last one and one inside; the last would be the first
            // to show a wrong pitch or size.
            for (const auto& at : {std::pair<int, int>{0, 0}, {19, 16}, {7, 9}})
                EXPECT_NEAR(output.at(at.first, at.second).x, c.expected, 1e-6f);
        }
    }
}

// A source whose rows are shorter than the output's, or whose bounds differ,
// is not blended with: nothing reads past it.
TEST_F(RenderBufferManagerTest, MismatchedBlendSourceIsSkipped) {
    LogCapture log;
    RenderBufferManager manager;
    LinearImage output(8, 4, true);
    // Its rows hold 4 * 16 = 64 bytes where the output needs 8 * 16 = 128.
    LinearImage narrow(4, 4, true);
    output.fill(make_float4(1, 1, 1, 1));
    narrow.fill(make_float4(0, 0, 0, 0));
    ASSERT_TRUE(manager.initializeCUDA(8, 4, nullptr, output.pixels(), 1));
    SystemParameters params{};
    params.globalBlend = 0.5f;
    // A skipped blend is not a failure: the call still returns true.
    EXPECT_TRUE(manager.applyFinalProcessing(nullptr, &params, narrow.pixels(), output.pixels(), 8, 4,
                                             narrow.rowBytes, output.rowBytes, nullptr));
    // Blending with the black source at 0.5 would have given 0.5 here.
    EXPECT_TRUE(same(output.at(7, 3), make_float4(1, 1, 1, 1)));
    EXPECT_TRUE(log.contains(
        "[INFO] Final processing: source rows of 64 bytes are shorter than the output's - blend skipped\n"));

    const float* pixels = narrow.pixels();
    // The last two sources have the output's size but a shifted origin, so comparing sizes alone
    // would wrongly keep them.
    const struct {
        OfxRectI source;
        bool kept;
    } cases[] = {{{0, 0, 8, 4}, true}, {{0, 0, 4, 4}, false}, {{1, 0, 9, 4}, false}, {{0, -1, 8, 3}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(RenderBufferManager::blendSourceFor(pixels, c.source, OfxRectI{0, 0, 8, 4}),
                  c.kept ? pixels : nullptr);
    EXPECT_TRUE(
        log.contains("[INFO] Final processing: source bounds (1,0)-(9,4) differ from the output's "
                     "(0,0)-(8,4) - blend skipped\n"));
}

// Without a pair the final processing runs only to draw a shown monitor.
TEST_F(RenderBufferManagerTest, FinalProcessingWithoutAPairNeedsTheMonitor) {
    LogCapture log;
    RenderBufferManager manager;
    LinearImage output(4, 4, true);
    SystemParameters params{};
    params.globalBlend = 1.0f;
    AudioVisualizerData monitor{};
    // The monitor is passed but not shown, so a non-null pointer alone is not enough to let the
    // call run.
    EXPECT_FALSE(manager.applyFinalProcessing(nullptr, &params, nullptr, output.pixels(), 4, 4, 0,
                                              output.rowBytes, &monitor));
    EXPECT_TRUE(log.contains("[ERROR] RenderBufferManager not initialized for final processing\n"));
    // This flag is the only change between the refused call and the accepted one.
    monitor.showMonitor = 1;
    EXPECT_TRUE(manager.applyFinalProcessing(nullptr, &params, nullptr, output.pixels(), 4, 4, 0,
                                             output.rowBytes, &monitor));
}

// Every failing step of the final processing says which, and leaves nothing
// allocated.
TEST_F(RenderBufferManagerTest, FinalProcessingFailuresReleaseWhatTheyMade) {
    // The output is staged before the source, so the first call of a kind belongs to the output
    // and the second to the source.
    const struct {
        const char* call;
        long nth;
        const char* line;
    } cases[] = {
        {"cudaMallocArray", 1, "[ERROR] Failed to allocate output array for final processing: "},
        {"cudaCreateSurfaceObject", 1, "[ERROR] Failed to create output surface: "},
        {"cudaMallocArray", 2, "[ERROR] Failed to allocate source array for final processing: "},
        {"cudaCreateSurfaceObject", 2, "[ERROR] Failed to create source surface: "},
        {"cudaLaunchKernel", 1, "[ERROR] Failed to launch final processing kernel: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
        LogCapture log;
        {
            RenderBufferManager manager;
            LinearImage output(4, 4, true);
            LinearImage source(4, 4, true);
            ASSERT_TRUE(manager.initializeCUDA(4, 4, nullptr, output.pixels(), 1));
            SystemParameters params{};
            // A factor below 1 together with a source is needed to reach the source's array and
            // surface steps.
            params.globalBlend = 0.5f;
            ct::resetCounters();
            ct::failCall(c.call, c.nth, cudaErrorMemoryAllocation);
            // The baseline includes the manager's own pair and both images; the failing call must
            // return to exactly this number.
            const size_t live = ct::liveObjectsTotal();
            EXPECT_FALSE(manager.applyFinalProcessing(nullptr, &params, source.pixels(), output.pixels(), 4,
                                                      4, source.rowBytes, output.rowBytes, nullptr));
            EXPECT_EQ(ct::liveObjectsTotal(), live);
            // A failed call must not leave its error behind as the thread's last error, where
            // later code would pick it up.
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            ct::clearFailures();
        }
        EXPECT_TRUE(log.contains(std::string(c.line) + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n"))
            << log.text();
    }
}

// A manager's host registrations are its own: another manager's cleanup
// leaves them, and its own cleanup releases them exactly once.
TEST_F(RenderBufferManagerTest, PinnedRegistrationsAreReleasedOnceByTheirOwner) {
    LogCapture log;
    // Both buffers are declared outside the inner scope so that they outlive the managers that
    // register them.
    std::vector<char> hostA(4096);
    std::vector<char> hostB(8192);
    {
        RenderBufferManager first;
        // Held by pointer so that it can be destroyed while the first manager is still alive.
        auto second = std::make_unique<RenderBufferManager>();
        int output = 0;
        ASSERT_TRUE(first.initializeCUDA(2, 2, nullptr, &output, 1));
        EXPECT_TRUE(RenderBufferManagerCUDA::registerPinnedHostBuffer(&first, hostA.data(), hostA.size()));
        // Registering the same range again succeeds without a second registration: three calls
        // leave two live ones.
        EXPECT_TRUE(RenderBufferManagerCUDA::registerPinnedHostBuffer(&first, hostA.data(), hostA.size()));
        EXPECT_TRUE(
            RenderBufferManagerCUDA::registerPinnedHostBuffer(second.get(), hostB.data(), hostB.size()));
        EXPECT_EQ(ct::liveObjects(ct::ObjectKind::HostRegistration), 2u);

        // The second manager goes while the first is still in use.
        second.reset();
        EXPECT_EQ(ct::liveObjects(ct::ObjectKind::HostRegistration), 1u);
        EXPECT_EQ(RenderBufferManagerCUDA::pinnedHostBufferCount(), 1u);
        first.cleanup();
        // The repeated cleanup finds nothing left to release, which the count of unregister calls
        // below confirms.
        first.cleanup();
    }
    EXPECT_EQ(ct::liveObjects(ct::ObjectKind::HostRegistration), 0u);
    EXPECT_EQ(RenderBufferManagerCUDA::pinnedHostBufferCount(), 0u);
    // One call for each buffer, despite two explicit cleanups and the first manager's destructor.
    EXPECT_EQ(ct::callCount("cudaHostUnregister"), 2);
    // The single 4096-byte entry is far below a megabyte and is reported as 0 MB.
    EXPECT_TRUE(log.contains("[INFO] PinnedCache: unregistered 1 entries (0 MB total)\n"));
}

}  // namespace

#endif  // VA_HAVE_CUDACPU_TESTING
