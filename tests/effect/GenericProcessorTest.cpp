// One process run through the processor: the ping-pong passes of small test
// kernels, what reaches the host's output buffer, the copy counters, the pool
// flush and retry, and the paths that write nothing. Deferred stream mode is
// on throughout, so a missing synchronisation shows as missing pixels.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "InstanceTestSupport.h"
#include "ParsedDefinition.h"
#include "PipelineTestKernels.h"
#include "effect/GenericProcessor.h"
#ifdef VA_HAVE_CUDACPU_TESTING
#include "cudacpu_testing.h"

namespace instancetest {
namespace {

namespace ct = cudacpu::testing;

using KernelDef = XMLEffectDefinition::KernelDef;

// The processes of a definition are not the processor's to read: it is given
// their kernels.
const std::string kDefinition =
    R"(<effect name="Test Effect" category="Tests" version="1.0" debug_level="debug"><context>filter</context>)"
    R"(<inputs><source name="Source"/><source name="Matte" optional="true"/></inputs><parameters/>)"
    R"(<pipeline><process name="main"><cuda file="count.cu" executions="2"/></process></pipeline></effect>)";

// Leaves dispatch as "image" and the buffer name empty unless a case asks for a count dispatch, so
// plain pass tests need just a file and a number of executions.
KernelDef kernel(const char* file, int executions, const char* dispatch = "image", const char* buffer = "") {
    KernelDef def;
    def.platform = "cuda";
    def.file = file;
    def.executions = executions;
    def.dispatch = dispatch;
    def.buffer = buffer;
    return def;
}

// Returns the pixels tightly packed, bottom row of the bounds first, so callers index them as y *
// width + x whatever the image's row stride, row direction or memory type is.
std::vector<float4> readImage(const OFX::Image& image) {
    const OfxRectI& b = image.getBounds();
    const int width = b.x2 - b.x1;
    const int height = b.y2 - b.y1;
    std::vector<float4> pixels(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        // The address is asked for row by row instead of stepping a pointer by a stride, which
        // keeps padded rows and negative row bytes correct.
        const void* row = image.getPixelAddress(b.x1, b.y1 + y);
        // cudaMemcpyDefault lets the runtime tell from the pointers whether the image lies in host
        // or device memory, so one helper serves both kinds of output.
        EXPECT_EQ(cudaMemcpyAsync(&pixels[size_t(y) * width], row, width * sizeof(float4), cudaMemcpyDefault,
                                  nullptr),
                  cudaSuccess);
    }
    // The copies are asynchronous on the default stream. Without this wait the vector could be
    // returned before its pixels have arrived.
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    return pixels;
}

// Writes one value over the whole bounds, again by row address, so padding bytes between the rows
// are left alone.
void fillImage(OFX::Image& image, float4 value) {
    const OfxRectI& b = image.getBounds();
    // This single row is the source of all the copies below, so it has to stay alive until the
    // stream has been synchronised.
    const std::vector<float4> row(size_t(b.x2 - b.x1), value);
    for (int y = b.y1; y < b.y2; ++y)
        EXPECT_EQ(cudaMemcpyAsync(image.getPixelAddress(b.x1, y), row.data(), row.size() * sizeof(float4),
                                  cudaMemcpyDefault, nullptr),
                  cudaSuccess);
    // Waits before row goes out of scope; a copy still pending after the return would read freed
    // memory.
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
}

// Exact comparison without a tolerance works because the expected values are small whole numbers
// and 0.5, which a float holds exactly.
bool same(float4 a, float4 b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Marks pixels that nobody has written. The results expected in these tests have 0 or 1 in the
// fourth component, so a 7 there cannot be mistaken for a result.
const float4 kStale = make_float4(7, 7, 7, 7);

// Tests call start first, which makes the host, the effect and the output image, and then
// processor, which wires a run to that output. A test with several cases repeats both and releases
// its images at the end of each case.
class ProcessorTest : public InstanceTest {
  protected:
    // The device is reset before the host starts, so nothing the host or effect creates is lost to
    // the reset. The recorded passes are shared between tests and have to be emptied here.
    void SetUp() override {
        ct::resetDevice();
        InstanceTest::SetUp();
        definition = parseOrFail(kDefinition);
        recordedPasses().clear();
    }
    // The order matters: images go first, while the effect and host they were fetched from still
    // exist, then the base class destroys those. The leak check comes after both, when no owner is
    // left that could still hold a device object.
    void TearDown() override {
        output.reset();
        source.reset();
        InstanceTest::TearDown();
        EXPECT_EQ(ct::liveObjectsTotal(), 0u) << "device objects left alive";
        ct::resetDevice();
    }

    // An instance on a host with these knobs and an output of width x height,
    // whose image is fetched and filled with kStale.
    void start(int width, int height, ofxhost::HostConfig config = {}, int sourceWidth = 0,
               int sourceHeight = 0) {
        // Stops the previous host and destroys its effect first, which is what lets a test call
        // start once per case.
        startHost("org.example.tests", config);
        createEffect(kDefinition, kOfxImageEffectContextFilter, {"Source", "Matte", "Output"}, {});
        instance->setOutputSize(width, height);
        // With the default width of 0 no source picture is made and the source member stays empty,
        // as the GPU tests want it.
        if (sourceWidth > 0) {
            auto picture = std::make_shared<ofxhost::HostImage>(sourceWidth, sourceHeight);
            for (int y = 0; y < sourceHeight; ++y)
                for (int x = 0; x < sourceWidth; ++x) {
                    // Each source pixel carries its own coordinates, for example (1, 0, 0.5, 1) at
                    // x = 1, y = 0, so a copy that lands in the wrong place is visible in the
                    // values.
                    float* p = picture->pixel(x, y);
                    p[0] = float(x);
                    p[1] = float(y);
                    p[2] = 0.5f;
                    p[3] = 1.0f;
                }
            // The picture has to be connected before the clip is asked for its image on the next
            // line.
            instance->setInput("Source", picture);
            source.reset(effect->fetchClip("Source")->fetchImage(0.0));
        }
        output.reset(effect->fetchClip("Output")->fetchImage(0.0));
        ASSERT_TRUE(output);
        // The fill comes before deferred mode and before the counter reset, so the copies it makes
        // do not appear in the byte counts that tests check after a run.
        fillImage(*output, kStale);
        ct::setDeferred(true);
        ct::resetCounters();
    }

    // A processor set up as the render sets it up, on the CUDA path.
    std::unique_ptr<GenericProcessor> processor(const std::vector<KernelDef>& kernels,
                                                RenderBufferManager* mgr) {
        // The processor is given the definition by reference and the manager and output as raw
        // pointers, so the caller keeps all three alive for the run. Tests declare the manager
        // before the processor for that reason.
        auto made = std::make_unique<GenericProcessor>(*effect, *definition);
        made->setBufferManager(mgr);
        made->setKernels(kernels);
        // No source image is passed, which is why the first pass of a run is expected to have no
        // input texture.
        made->setImages({{"output", output.get()}});
        OFX::RenderArguments args;
        args.renderWindow = output->getBounds();
        // This flag selects the CUDA path. A test that wants another path calls setGPURenderArgs
        // again with its own arguments.
        args.isEnabledCudaRender = true;
        made->setGPURenderArgs(args);
        made->setRenderWindow(args.renderWindow);
        made->setKernelLookup(testKernelLookup);
        return made;
    }

    // A test may replace this, but has to do so before calling processor, which hands the object
    // on to the new processor.
    std::unique_ptr<XMLEffectDefinition> definition;
    std::unique_ptr<OFX::Image> output;
    std::unique_ptr<OFX::Image> source;
};

// Passes 0 .. T-1 alternate between the two arrays: each reads the texture of
// the array the pass before wrote, and the last one's array reaches the output.
TEST_F(ProcessorTest, PassesPingPongIntoTheOutput) {
    // The cases combine odd and even pass counts, so the last pass ends in either array, with host
    // and device outputs, padded rows and both kinds of stream.
    const struct {
        const char* name;
        std::vector<KernelDef> kernels;
        ofxhost::ImageMemory memory;
        int rowPadding;
        bool ownStream;  // a non-blocking stream of the host, else the default stream
    } cases[] = {
        {"1 pass, host output", {kernel("count.cu", 1)}, ofxhost::ImageMemory::Host, 0, false},
        {"2 passes, device output, stream", {kernel("count.cu", 2)}, ofxhost::ImageMemory::Device, 0, true},
        {"2 passes, host output, stream", {kernel("count.cu", 2)}, ofxhost::ImageMemory::Host, 0, true},
        {"3 passes of two kernels, padded host output",
         {kernel("count.cu", 2), kernel("count.cu", 1)},
         ofxhost::ImageMemory::Host,
         48,
         false},
        {"3 passes, padded device output, stream",
         {kernel("count.cu", 3)},
         ofxhost::ImageMemory::Device,
         32,
         true},
    };
    // Width and height differ so that swapping them would change the picture.
    const int width = 5;
    const int height = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ofxhost::HostConfig config;
        config.imageMemory = c.memory;
        config.rowPaddingBytes = c.rowPadding;
        start(width, height, config);
        // start does not touch the recorded passes, so those of the previous case are dropped
        // here.
        recordedPasses().clear();
        RenderBufferManager manager;
        auto run = processor(c.kernels, &manager);
        // A null stream stands for the default stream and is left that way when the case has no
        // stream of its own.
        cudaStream_t stream = nullptr;
        if (c.ownStream) {
            // A non-blocking stream has no implicit ordering with the default stream, on which
            // readImage later copies, so the run itself has to see to it that its work is
            // finished.
            ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
            run->forceCudaRenderWithStream(stream);
        }
        run->process();
        EXPECT_TRUE(run->wroteOutput());
        if (stream) {
            EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
        }

        // The expected number of passes is the sum of the executions over all kernels, for example
        // 2 + 1 = 3 for the case with two kernels.
        int total = 0;
        for (const KernelDef& k : c.kernels) total += k.executions;
        const std::vector<RecordedPass>& passes = recordedPasses();
        // Fatal on a mismatch, because the loop below indexes the passes up to total.
        ASSERT_EQ(int(passes.size()), total);
        // k and e track the kernel and its execution alongside the pass index. For executions 2
        // and 1 the pairs (k, e) run (0, 0), (0, 1), (1, 0).
        int k = 0;
        int e = 0;
        for (int p = 0; p < total; ++p) {
            const SystemParameters& s = passes[p].system;
            EXPECT_EQ(s.passIndex, p);
            EXPECT_EQ(s.totalPasses, total);
            EXPECT_EQ(s.kernelIndex, k);
            EXPECT_EQ(s.kernelExecution, e);
            EXPECT_EQ(s.kernelCount, int(c.kernels.size()));
            // Even passes write surface 0 and odd passes surface 1, so three passes write 0, 1, 0.
            EXPECT_EQ(passes[p].outputSurface, manager.getOutputSurface(p % 2));
            // Textures are numbered from 1 here: texture 1 shows the array behind surface 0 and
            // texture 2 the one behind surface 1. Pass 1 therefore reads texture 1 and pass 2
            // reads texture 2, while pass 0 has no input.
            EXPECT_EQ(passes[p].inputTexture, p == 0 ? 0 : manager.getInputTexture(p % 2 == 1 ? 1 : 2));
            // Moves to the next kernel once the current one has used up its executions. After the
            // final pass k equals the number of kernels, but the loop ends before it is used as an
            // index again.
            if (++e == c.kernels[k].executions) {
                ++k;
                e = 0;
            }
        }
        EXPECT_EQ(ct::launchCount("countPassKernel"), total);

        // One packed frame, 5 * 3 * 16 = 240 bytes, without row padding. The counters are checked
        // before readImage, whose own copies could change them.
        const uint64_t frameBytes = uint64_t(width) * height * sizeof(float4);
        const bool hostOutput = c.memory == ofxhost::ImageMemory::Host;
        // Exactly one frame leaves the device, and just for a host output. A second transfer, or
        // copying the padding as well, would raise the number.
        EXPECT_EQ(ct::bytesCopied(cudaMemcpyDeviceToHost), hostOutput ? frameBytes : 0u);
        EXPECT_EQ(ct::bytesCopied(cudaMemcpyDeviceToDevice), hostOutput ? 0u : frameBytes);
        // Nothing is uploaded, since the run has no source image.
        EXPECT_EQ(ct::bytesCopied(cudaMemcpyHostToDevice), 0u);

        const std::vector<float4> pixels = readImage(*output);
        // The third component encodes the position as x + 10 * y, which is unique while the width
        // stays below 10. After three passes the pixel at x = 4, y = 2 must be (3, 2, 24, 1).
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_TRUE(same(pixels[size_t(y) * width + x],
                                 make_float4(float(total), float(total - 1), float(x + 10 * y), 1.0f)))
                    << x << "," << y;
        // Padding makes the rows longer than the 80 bytes that five packed pixels take, and the
        // processor is expected to log that difference while still writing the right pixels.
        if (c.rowPadding != 0) {
            EXPECT_TRUE(contains(newLog(), "[ERROR] ⚠️  ROW STRIDE MISMATCH DETECTED!\n"));
        }
        // Released here because the next start tears down the effect and host this image came
        // from.
        output.reset();
    }
}

// An output whose rows run downwards in memory (negative row bytes) gets
// every row at its own address.
TEST_F(ProcessorTest, RowsStoredDownwardsReceiveTheirOwnRows) {
    for (const ofxhost::ImageMemory memory : {ofxhost::ImageMemory::Host, ofxhost::ImageMemory::Device}) {
        SCOPED_TRACE(memory == ofxhost::ImageMemory::Host ? "host" : "device");
        ofxhost::HostConfig config;
        config.imageMemory = memory;
        config.negativeRowBytes = true;
        start(4, 3, config);
        // Makes sure the host really hands out negative row bytes; otherwise the rest would pass
        // without testing anything.
        ASSERT_LT(output->getRowBytes(), 0);
        RenderBufferManager manager;
        auto run = processor({kernel("count.cu", 2)}, &manager);
        run->process();
        EXPECT_TRUE(run->wroteOutput());
        // readImage goes by row address, so the result is in image coordinates. A picture written
        // upside down would show 20 to 23 in the third component of row 0 instead of 0 to 3.
        const std::vector<float4> pixels = readImage(*output);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_TRUE(same(pixels[size_t(y) * 4 + x], make_float4(2, 1, float(x + 10 * y), 1)))
                    << x << "," << y;
        output.reset();
    }
}

// Runs that cannot put a result into the output leave it as it was and say so.
TEST_F(ProcessorTest, RunsWithoutAResultLeaveTheOutputAndReportIt) {
    // The cases fail at different points: the kernel lookup finds nothing, the pass count is zero,
    // or there is no manager to provide the arrays.
    const struct {
        const char* name;
        std::vector<KernelDef> kernels;
        bool withManager;
        const char* logged;
    } cases[] = {
        {"no pass function",
         {kernel("missing.cu", 2)},
         true,
         "[ERROR] No pass of this run found its kernel - output not written\n"},
        {"zero executions",
         {kernel("count.cu", 0)},
         true,
         "[ERROR] No kernel executions to run - output not written\n"},
        {"no buffer manager",
         {kernel("count.cu", 1)},
         false,
         "[ERROR] No buffer manager provided to GenericProcessor!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(4, 2);
        RenderBufferManager manager;
        auto run = processor(c.kernels, c.withManager ? &manager : nullptr);
        // Discards the log lines written so far, so that the check below sees only what the run
        // itself logs.
        newLog();
        run->process();
        EXPECT_FALSE(run->wroteOutput());
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, c.logged)) << log;
        // Checks the whole image, so a partial write or a clear would be caught as well.
        for (const float4& p : readImage(*output)) EXPECT_TRUE(same(p, kStale));
        output.reset();
    }
}

// An empty kernel list runs the definition's flat CUDA kernels; a
// definition whose kernels all sit in processes has none.
TEST_F(ProcessorTest, EmptyKernelListFallsBackToTheFlatKernels) {
    // The Metal entry must not count: two passes are expected, both from the CUDA entry.
    const std::string flat =
        R"(<effect name="Flat" category="Tests" version="1.0"><context>filter</context>)"
        R"(<inputs><source name="Source"/></inputs><parameters/>)"
        R"(<kernels><cuda file="count.cu" executions="2"/><metal file="count.metal"/></kernels></effect>)";
    // The flat form is read from files only.
    TempFolder folder;
    const std::string flatPath = folder.file("flat.xml");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the definition is read from it.
    std::ofstream(flatPath) << flat;
    const struct {
        const char* name;
        bool flatForm;
        size_t passes;
    } cases[] = {{"flat kernels", true, 2}, {"processes only", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(3, 3);
        recordedPasses().clear();
        // Replaced after start, which builds the effect from kDefinition in both cases, and before
        // processor, which binds to the new object. Only the processor sees the flat form.
        definition = c.flatForm ? std::make_unique<XMLEffectDefinition>(flatPath) : parseOrFail(kDefinition);
        RenderBufferManager manager;
        auto run = processor({}, &manager);
        newLog();
        run->process();
        EXPECT_EQ(run->wroteOutput(), c.passes != 0);
        EXPECT_EQ(recordedPasses().size(), c.passes);
        // Pixel (0, 0) after two passes is (2, 1, 0, 1); with no kernels it keeps the stale value.
        EXPECT_TRUE(same(readImage(*output)[0], c.passes ? make_float4(2, 1, 0, 1) : kStale));
        EXPECT_EQ(contains(newLog(), "[ERROR] No CUDA kernels defined\n"), c.passes == 0);
        output.reset();
    }
}

// The OpenCL and Metal paths write nothing; OpenCL says so.
TEST_F(ProcessorTest, OpenCLAndMetalPathsWriteNothing) {
    for (const bool openCL : {true, false}) {
        SCOPED_TRACE(openCL ? "OpenCL" : "Metal");
        start(2, 2);
        RenderBufferManager manager;
        auto run = processor({kernel("count.cu", 1)}, &manager);
        // Replaces the arguments set by processor, which had the CUDA path switched on.
        OFX::RenderArguments args;
        args.renderWindow = output->getBounds();
        args.isEnabledOpenCLRender = openCL;
        args.isEnabledMetalRender = !openCL;
        run->setGPURenderArgs(args);
        newLog();
        run->process();
        EXPECT_FALSE(run->wroteOutput());
        // Comparing with openCL checks both directions: the line has to appear for OpenCL and has
        // to be absent for Metal.
        EXPECT_EQ(contains(newLog(), "[ERROR] OpenCL no longer supported - use CUDA or Metal\n"), openCL);
        EXPECT_TRUE(recordedPasses().empty());
        for (const float4& p : readImage(*output)) EXPECT_TRUE(same(p, kStale));
        output.reset();
    }
}

// A failed allocation of the pair frees the instance's other pooled managers
// once and retries once; without the callback, or when the retry fails too,
// the run ends without a result.
TEST_F(ProcessorTest, FailedAllocationFlushesThePoolAndRetriesOnce) {
    // The first two cases differ just in the budget, the last one in having no callback although a
    // flush would have freed enough.
    const struct {
        const char* name;
        bool callback;
        bool budgetAfterFlush;  // the flush frees enough for the pair
        bool written;
        const char* logged;
    } cases[] = {
        {"flush frees enough", true, true, true,
         "[INFO] Pool flush recovery succeeded — render proceeding\n"},
        {"still too little", true, false, false,
         "[ERROR] CUDA buffer initialization failed; pool flush recovery also failed — truly OOM, aborting "
         "render\n"},
        {"no callback", false, true, false, "[ERROR] Failed to initialize CUDA render buffers - aborting\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(8, 8);
        // Another output buffer's manager of the same instance holds a pair.
        int otherOutput = 0;
        // The address of a local variable serves as the pool key of a second output, so this
        // manager is distinct from the one for the real output.
        RenderBufferManager* other = effect->getOrCreateBufferMgr(&otherOutput, 8, 8);
        ASSERT_TRUE(other->initializeCUDA(8, 8, nullptr, &otherOutput, 1));
        RenderBufferManager* mine = effect->getOrCreateBufferMgr(output->getPixelData(), 8, 8);
        // Measured after the other manager has allocated its pair and before the run allocates its
        // own, so it stands for the memory one pair needs.
        const size_t pairBytes = ct::deviceMemoryInUse();
        // The larger budget holds one pair but not two. If a pair took 2048 bytes, the budget
        // would be 3072: a second pair fails at 4096 and fits once the first is freed. The smaller
        // one, 1024, fails even after the flush.
        ct::setDeviceMemoryBudget(c.budgetAfterFlush ? pairBytes + pairBytes / 2 : pairBytes / 2);

        int flushes = 0;
        auto run = processor({kernel("count.cu", 1)}, mine);
        // The callback captures local variables by reference, which works because it is called
        // during process, inside this scope.
        if (c.callback)
            run->setPoolFlushCallback([&](RenderBufferManager* keep) {
                ++flushes;
                // The processor has to name its own manager as the one to keep; flushing that one
                // would destroy the object it is about to retry with.
                EXPECT_EQ(keep, mine);
                effect->flushBufferPoolExcept(keep);
            });
        newLog();
        run->process();
        EXPECT_EQ(run->wroteOutput(), c.written);
        // One flush is expected even when the retry fails as well, which rules out a retry loop.
        EXPECT_EQ(flushes, c.callback ? 1 : 0);
        // After a flush only the processor's own manager remains in the pool. Without a callback
        // both are still there.
        EXPECT_EQ(effect->bufferPoolSize(), c.callback ? 1u : 2u);
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, c.logged)) << log;
        if (c.callback) {
            EXPECT_TRUE(contains(log,
                                 "[ERROR] CUDA buffer initialization failed (likely OOM) — attempting pool "
                                 "flush recovery\n"));
        }
        const float4 expected = c.written ? make_float4(1, 0, 0, 1) : kStale;
        EXPECT_TRUE(same(readImage(*output)[0], expected));
        // Lifts the limit before the next case sets up its host and allocates a pair of its own.
        ct::setDeviceMemoryBudget(SIZE_MAX);
        output.reset();
    }
}

// A count dispatch takes its element count from the named device buffer; a
// missing buffer runs the pass as an image dispatch.
TEST_F(ProcessorTest, CountDispatchReadsTheDeviceBuffer) {
    // A buffer that exists but holds no elements is treated like one that is missing: the error
    // line appears and the dispatch count is 0.
    const struct {
        const char* buffer;
        int dispatchCount;
        bool errorLine;
    } cases[] = {{"points", 1000, false}, {"empty", 0, true}, {"absent", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer);
        start(2, 2);
        recordedPasses().clear();
        RenderBufferManager manager;
        auto run = processor({kernel("count.cu", 1, "count", c.buffer)}, &manager);
        DeviceBuffers buffers{};
        // A different buffer with 7 elements comes first, so taking the first entry instead of
        // matching the name would give the wrong count. The pointers can be null because the test
        // checks only the count.
        buffers.buffers[0] = {nullptr, 7, 4, "other"};
        buffers.buffers[1] = {nullptr, 1000, 16, "points"};
        buffers.buffers[2] = {nullptr, 0, 16, "empty"};
        // Has to match the number of entries filled in above.
        buffers.count = 3;
        run->setDeviceBuffers(buffers);
        newLog();
        run->process();
        // One pass is recorded in all three cases, since a missing buffer does not cancel the run.
        // The check is fatal because the next line reads element 0.
        ASSERT_EQ(recordedPasses().size(), 1u);
        EXPECT_EQ(recordedPasses()[0].system.dispatchCount, c.dispatchCount);
        const std::string line = std::string("[ERROR] dispatch=\"count\" buffer=\"") + c.buffer +
                                 "\" not found in device buffers\n";
        EXPECT_EQ(contains(newLog(), line), c.errorLine);
        output.reset();
    }
}

// The legacy single-pass path logs the output's memory type and hands one
// set of records to the platform's legacy launcher; the CUDA one finds no
// single-pass kernel and lists the registered names. Nothing is written.
TEST_F(ProcessorTest, LegacySinglePassCallWritesNothing) {
    // Host images are expected to report type 0, because their memory is not registered with CUDA,
    // and device images type 2.
    const struct {
        const char* platform;
        ofxhost::ImageMemory memory;
        int memoryType;
        std::vector<std::string> lines;
    } cases[] = {
        {"cuda",
         ofxhost::ImageMemory::Device,
         2,
         {"[ERROR] No kernel function found for effect: Test Effect\n",
          "[ERROR] Registered effects count: 1\n", "[ERROR]   [0] 'scopex'\n"}},
        {"cuda",
         ofxhost::ImageMemory::Host,
         0,
         {"[ERROR] No kernel function found for effect: Test Effect\n"}},
        {"metal", ofxhost::ImageMemory::Host, 0, {}},
        {"opencl",
         ofxhost::ImageMemory::Host,
         0,
         {"[ERROR] No legacy kernel launcher for platform: opencl\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + std::to_string(c.memoryType));
        ofxhost::HostConfig config;
        config.imageMemory = c.memory;
        start(3, 2, config);
        recordedPasses().clear();
        RenderBufferManager manager;
        auto run = processor({kernel("count.cu", 1)}, &manager);
        newLog();
        // Called directly instead of through process, so the platform string alone picks the
        // launcher.
        run->callGenericKernel(c.platform);
        const std::string log = newLog();
        char memoryLine[160];
        // Built per case because the line contains the address of the current output image.
        std::snprintf(memoryLine, sizeof memoryLine,
                      "[ERROR] Legacy kernel call: output %p, memory type %d (0=unregistered, 1=host, "
                      "2=device, 3=managed)\n",
                      output->getPixelData(), c.memoryType);
        EXPECT_TRUE(contains(log, memoryLine)) << log;
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
        // Also checks the absence: the Metal and OpenCL calls must not end up in the CUDA
        // launcher.
        EXPECT_EQ(contains(log, "No kernel function found"), std::string(c.platform) == "cuda") << log;
        EXPECT_TRUE(recordedPasses().empty());
        EXPECT_FALSE(run->wroteOutput());
        for (const float4& p : readImage(*output)) EXPECT_TRUE(same(p, kStale));
        output.reset();
    }
}

// The CPU path copies the first required input where it covers the window and
// clears the rest; it never reads past the source's bounds.
TEST_F(ProcessorTest, CpuPathCopiesTheSourceWithinItsBounds) {
    // The offsets place the 2 x 2 source in the corner of the 4 x 3 window, inside it, and partly
    // outside. At (-1, 2) the one covered pixel is x = 0, y = 2, which takes source pixel (1, 0).
    for (const OfxPointI offset : {OfxPointI{0, 0}, OfxPointI{1, 1}, OfxPointI{-1, 2}}) {
        SCOPED_TRACE(std::to_string(offset.x) + "," + std::to_string(offset.y));
        ofxhost::HostConfig config;
        config.clipOffsets["Source"] = offset;
        start(4, 3, config, 2, 2);
        ASSERT_TRUE(source);
        // Built by hand without GPU arguments, buffer manager or kernels, which leaves process
        // with the CPU path.
        GenericProcessor run(*effect, *definition);
        run.setImages({{"output", output.get()}, {"Source", source.get()}, {"Matte", nullptr}});
        run.setRenderWindow(output->getBounds());
        newLog();
        run.process();
        EXPECT_TRUE(run.wroteOutput());
        EXPECT_TRUE(
            contains(newLog(), "[ERROR] 🔴 GenericProcessor: CPU fallback called! (GPU unavailable)\n"));
        const std::vector<float4> pixels = readImage(*output);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                // Window coordinates become source coordinates by subtracting the offset. With
                // offset (1, 1), window pixel (2, 1) reads source pixel (1, 0).
                const int sx = x - offset.x;
                const int sy = y - offset.y;
                // Pixels outside the source must come out as zeros, not as the stale fill, so the
                // run has to clear them actively.
                const bool covered = sx >= 0 && sx < 2 && sy >= 0 && sy < 2;
                const float4 expected =
                    covered ? make_float4(float(sx), float(sy), 0.5f, 1) : make_float4(0, 0, 0, 0);
                EXPECT_TRUE(same(pixels[size_t(y) * 4 + x], expected)) << x << "," << y;
            }
        output.reset();
        source.reset();
    }
}

// An entry holding no image ends the search for the CPU source; optional
// inputs are never copied.
TEST_F(ProcessorTest, CpuPathWithoutItsSourceWritesNothing) {
    const struct {
        const char* name;
        bool sourceEntry;  // "Source" has an entry, holding no image
    } cases[] = {{"null entry", true}, {"only the optional input", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is as large as the window, so a copy made by mistake would replace the stale
        // pixels and be noticed.
        start(2, 2, {}, 2, 2);
        GenericProcessor run(*effect, *definition);
        // The real picture is entered under the optional input's name. The map sorts "Matte"
        // before "Source", so a search that took the first image in map order would wrongly find
        // it.
        std::map<std::string, OFX::Image*> images = {{"output", output.get()}, {"Matte", source.get()}};
        // operator[] adds the key with a null image, which differs from the other case, where the
        // key is absent altogether.
        if (c.sourceEntry) images["Source"] = nullptr;
        run.setImages(images);
        run.setRenderWindow(output->getBounds());
        newLog();
        run.process();
        EXPECT_FALSE(run.wroteOutput());
        EXPECT_TRUE(contains(newLog(), "[ERROR] Missing source or destination image for CPU processing\n"));
        for (const float4& p : readImage(*output)) EXPECT_TRUE(same(p, kStale));
        // Both images go before the next start, which destroys the effect they were fetched from.
        output.reset();
        source.reset();
    }
}

}  // namespace
}  // namespace instancetest

#endif  // VA_HAVE_CUDACPU_TESTING
