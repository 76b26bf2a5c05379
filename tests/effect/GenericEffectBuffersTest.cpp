// Effect, pipeline, accumulation and device buffers of the instance: kept
// across renders of one size, remade on a change, cleared once, and fed by
// the accumulation gate and copies.

// The device runtime's test hooks exist only in the CPU flavour.
#ifdef VA_HAVE_CUDACPU_TESTING

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "GenericEffectTestAccess.h"
#include "InstanceTestSupport.h"
#include "cudacpu_testing.h"

namespace instancetest {
namespace {

using devicetest::Image;
using devicetest::MemoryKind;
using Access = GenericEffectTestAccess;
namespace hooks = cudacpu::testing;

// A two-process effect with the given parameters and buffer sections.
std::string twoProcessDefinition(const std::string& parameters, const std::string& sections) {
    // The processes get pipeline indexes 0 ("first") and 1 ("second"), which the buffer names and
    // index checks below depend on. The debug level is set because many of the expected log lines
    // are [DEBUG] ones.
    return R"(<effect name="Test Effect" category="Tests" version="1.0" debug_level="debug">)"
           R"(<context>filter</context><inputs><source name="Source"/></inputs><parameters>)" +
           parameters + "</parameters>" + sections +
           R"(<pipeline><process name="first"><cuda file="a.cu"/></process>)"
           R"(<process name="second"><cuda file="b.cu"/></process></pipeline></effect>)";
}

// The two buffers differ in how they are fed: "trail" names no source and takes the finished
// output at the end of the frame, while "echo" takes the result of process "second". Both use the
// same strobe parameter, so their strobe flags are equal in these tests.
const char* const kAccumulation = R"(<accumulation_buffers><buffer name="trail" strobe_param="strobe"/>)"
                                  R"(<buffer name="echo" strobe_param="strobe" source_process="second"/>)"
                                  R"(</accumulation_buffers>)";

// Tests reach the effect's internals through Access and the simulated device through the hooks,
// which inject failures and count calls and live objects. An armed failure counts calls from the
// moment it is armed, so each test arms it right before the step it is meant for.
class BuffersTest : public InstanceTest {
  protected:
    // The hooks are not part of the fixture, so their settings would carry over into the next
    // test. They are reset before the base class tears down, so that the teardown does not run
    // into a failure that is still armed.
    void TearDown() override {
        hooks::clearFailures();
        hooks::setFillNewMemoryWithNaN(false);
        InstanceTest::TearDown();
    }

    GenericEffect& makeEffect(const std::string& parameters, const std::string& sections,
                              const std::vector<HostParam>& hostParams = {}) {
        GenericEffect& made = createEffect(twoProcessDefinition(parameters, sections),
                                           kOfxImageEffectContextFilter, {"Source", "Output"}, hostParams);
        made.fetchParametersLazily();
        // Drops what creation has logged, so that a test sees just the lines of its own calls; the
        // check for an empty log after a proxy render depends on this.
        newLog();
        return made;
    }

    GenericEffect& makeAccumulatingEffect() {
        return makeEffect(R"(<parameter name="strobe" type="int" default="1"/>)", kAccumulation,
                          {{kOfxParamTypeInteger, "strobe"}});
    }

    // Stops at the first wrong value, but ends this helper alone: the calling test goes on. A NaN
    // is unequal to every number, so memory filled by the NaN hook and not cleared fails here. An
    // empty vector passes unchecked.
    static void expectAll(const std::vector<float>& pixels, float value, const std::string& what) {
        for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], value) << what << " at " << i;
    }

    // The pixels are expected tightly packed, without pitch padding. In a 3x2 image, x=2, y=1, c=3
    // gives (1*3+2)*4+3 = 23, the last of 24 floats.
    static void expectImage(const std::vector<float>& pixels, float base, int width, int height,
                            const std::string& what) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(pixels[(static_cast<size_t>(y) * width + x) * 4 + c],
                              Image::expected(base, width, x, y, c))
                        << what << " at " << x << "," << y << "," << c;
    }

    // Writes the image's pixels into a frame buffer of the given pitch.
    static void upload(const Image& image, void* buffer, size_t pitch) {
        // A pixel is four floats, hence 16 bytes per pixel of width. The row lengths of source and
        // target may differ, which is why the copy is two-dimensional.
        cudaMemcpy2DAsync(buffer, pitch, image.data(), image.rowBytes, image.width * 16, image.height,
                          cudaMemcpyDefault);
        // The copy is asynchronous, so it is waited for here, before the caller reads the buffer
        // or lets go of the image.
        cudaStreamSynchronize(nullptr);
    }
};

TEST_F(BuffersTest, OutputBuffersAreKeptAcrossSameSizeRendersAndRemadeOnASizeChange) {
    GenericEffect& effect = makeEffect("", "");
    // New memory then holds NaN, so a buffer that was not cleared cannot pass for one that
    // happened to be zero.
    hooks::setFillNewMemoryWithNaN(true);
    // Three allocations are effectOutput plus one buffer for each of the two processes. The size
    // in the second row follows from that: 64 pixels * 16 bytes * 32 rows * 3 buffers = 98304
    // bytes, or 0.09 MB. The later widths 1, 3 and 1001 give rows that are not a multiple of 32
    // bytes and so need padding.
    const struct Render {
        int width, height;
        long allocations;
        const char* line;
    } renders[] = {
        {64, 32, 3, "[DEBUG] Phase 3a.2: First allocation of multi-pipeline buffers (CUDA)\n"},
        {64, 32, 0,
         "[DEBUG] Phase 3a.2: Reusing cached multi-pipeline buffers (CUDA, 2 pipelines, 0.09 MB)\n"},
        {48, 16, 3,
         "[DEBUG] Phase 3a.2: Dimensions/pipeline count changed (64x32→48x16, 2→2 pipelines) - reallocating "
         "(CUDA)\n"},
        {1, 5, 3, "Dimensions/pipeline count changed (48x16→1x5, 2→2 pipelines)"},
        {3, 2, 3, "Dimensions/pipeline count changed (1x5→3x2, 2→2 pipelines)"},
        {1001, 3, 3, "Dimensions/pipeline count changed (3x2→1001x3, 2→2 pipelines)"},
    };
    for (const Render& render : renders) {
        const std::string what = std::to_string(render.width) + "x" + std::to_string(render.height);
        // Reset for each render, so that the count below is this render's own and a reuse shows as
        // 0.
        hooks::resetCounters();
        Access::allocateOutputBuffers(effect, render.width, render.height);
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, render.line)) << what << "\n" << log;
        EXPECT_EQ(hooks::callCount("cudaMallocPitch"), render.allocations) << what;
        // Still three after a change of size, which shows that the old set was freed and not left
        // beside the new one.
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::DeviceMemory), 3u) << what;
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Texture), 3u) << what;

        const size_t pitch = Access::framePitch(effect);
        // A width of 3 needs 48 bytes a row, so the pitch has to be at least 64 to meet both
        // conditions.
        EXPECT_EQ(pitch % 32, 0u) << what;
        EXPECT_GE(pitch, static_cast<size_t>(render.width) * 16) << what;

        const std::map<std::string, cudaTextureObject_t> textures = Access::bufferTextures(effect);
        ASSERT_EQ(textures.size(), 3u) << what;
        // Zeros are asked for just when this render allocated; a reused set is not expected to be
        // cleared again.
        if (render.allocations) {
            // Cleared once at allocation: transparent black, not leftover memory.
            expectAll(devicetest::sample(textures.at("pipelineOutput_0"), render.width, render.height), 0.0f,
                      what);
            expectAll(devicetest::readBack(Access::effectOutput(effect), pitch, render.width, render.height),
                      0.0f, what);
        }
        // The texture over a buffer reads what was written at the buffer's pitch.
        Image image(MemoryKind::Unregistered, render.width, render.height, 2.0f);
        // Index 1 in the buffer list must be the buffer behind the key "pipelineOutput_1". A
        // texture created over the wrong buffer or with the wrong pitch would show other pixels.
        upload(image, Access::pipelineBuffers(effect)[1], pitch);
        expectImage(devicetest::sample(textures.at("pipelineOutput_1"), render.width, render.height), 2.0f,
                    render.width, render.height, what);
    }
}

TEST_F(BuffersTest, AFailedOutputAllocationThrowsAndLeavesNothing) {
    // failingCall picks the allocation that fails: 1 is effectOutput, 2 and 3 are the pipeline
    // buffers, and 0 arms nothing because the size itself is the problem. In the last row a line
    // takes 2^30 * 16 = 2^34 bytes, and 2^30 lines of that make 2^64, which wraps to 0 in a 64-bit
    // size; the request must still fail.
    const struct Case {
        long failingCall;
        int width, height;
        const char* line;
        const char* thrown;
    } cases[] = {
        {1, 8, 4, "[ERROR] Phase 3a.2: Failed to allocate effectOutput CUDA buffer: ",
         "Failed to allocate effectOutput CUDA buffer"},
        {2, 8, 4, "[ERROR] Phase 3a.2: Failed to allocate pipelineOutput[0] CUDA buffer: ",
         "Failed to allocate pipeline CUDA buffer"},
        {3, 8, 4, "[ERROR] Phase 3a.2: Failed to allocate pipelineOutput[1] CUDA buffer: ",
         "Failed to allocate pipeline CUDA buffer"},
        {0, 0, 4, "[ERROR] Phase 3a.2: Failed to allocate effectOutput CUDA buffer: invalid frame size\n",
         "Failed to allocate effectOutput CUDA buffer"},
        {0, 8, -1, "[ERROR] Phase 3a.2: Failed to allocate effectOutput CUDA buffer: invalid frame size\n",
         "Failed to allocate effectOutput CUDA buffer"},
        {0, 1 << 30, 1 << 30, "[ERROR] Phase 3a.2: Failed to allocate effectOutput CUDA buffer: ",
         "Failed to allocate effectOutput CUDA buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        GenericEffect& effect = makeEffect("", "");
        Access::allocateOutputBuffers(effect, 4, 4);  // an earlier render's buffers go too
        newLog();
        // Armed after the 4x4 allocation, whose three calls would otherwise use up the failure.
        if (c.failingCall) hooks::failCall("cudaMallocPitch", c.failingCall, cudaErrorMemoryAllocation);
        try {
            Access::allocateOutputBuffers(effect, c.width, c.height);
            // Reached when nothing was thrown; without it a call that wrongly succeeds would pass
            // this block.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.thrown);
        }
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, c.line)) << log;
        // Zero covers the buffers made before the failing call as well as the 4x4 set of the
        // earlier render.
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::DeviceMemory), 0u);
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Texture), 0u);
        EXPECT_TRUE(Access::bufferTextures(effect).empty());
        hooks::clearFailures();
        // The next render allocates afresh.
        Access::allocateOutputBuffers(effect, 8, 4);
        // "First allocation" and not a change of dimensions: the failure must also have made the
        // effect forget the earlier size.
        EXPECT_TRUE(contains(newLog(), "First allocation of multi-pipeline buffers"));
        destroyEffect();
    }
}

TEST_F(BuffersTest, AFailedOutputTextureLeavesItsKeyOut) {
    GenericEffect& effect = makeEffect("", "");
    // Textures are created in the order effectOutput, pipelineOutput_0, pipelineOutput_1, so the
    // second call is the one for pipeline 0. Unlike a failed buffer, a failed texture does not
    // throw: the other two are still created, and the key is absent instead of holding an unusable
    // handle.
    hooks::failCall("cudaCreateTextureObject", 2, cudaErrorInvalidValue);
    Access::allocateOutputBuffers(effect, 8, 4);
    const std::string log = newLog();
    EXPECT_TRUE(contains(log, "[ERROR] Failed to create cached pipelineOutput_0 pitch2D texture: ")) << log;
    EXPECT_TRUE(contains(log, "[DEBUG] Phase 3a.2: Created 2 cached pitch2D texture objects")) << log;
    const std::map<std::string, cudaTextureObject_t> textures = Access::bufferTextures(effect);
    EXPECT_EQ(textures.count("effectOutput"), 1u);
    EXPECT_EQ(textures.count("pipelineOutput_0"), 0u);
    EXPECT_EQ(textures.count("pipelineOutput_1"), 1u);
}

TEST_F(BuffersTest, FeedbackCopiesAPipelineBufferIntoEffectOutput) {
    GenericEffect& effect = makeEffect("", "");
    Access::allocateOutputBuffers(effect, 3, 2);
    const size_t pitch = Access::framePitch(effect);
    // Written to pipeline 1 alone, so finding this pattern in effectOutput proves that the copy
    // took the requested index.
    Image image(MemoryKind::Unregistered, 3, 2, 9.0f);
    upload(image, Access::pipelineBuffers(effect)[1], pitch);
    newLog();
    effect.copyPipelineToEffectOutput(1, nullptr, nullptr);
    EXPECT_TRUE(contains(newLog(),
                         "[ERROR] ✅ Feedback: Copied pipeline 1 output to effectOutput (0.00 MB, CUDA, "
                         "linear buffers)\n"));
    expectImage(devicetest::readBack(Access::effectOutput(effect), pitch, 3, 2), 9.0f, 3, 2, "effectOutput");

    // The two values just outside the valid range of 0 to 1.
    for (int index : {-1, 2}) {
        effect.copyPipelineToEffectOutput(index, nullptr, nullptr);
        EXPECT_TRUE(contains(
            newLog(), "[ERROR] Invalid pipeline index " + std::to_string(index) + " for feedback copy\n"));
    }
    // The feedback copy is a plain linear one, not a 2D copy, so this is the function that has to
    // fail. It can be linear because pipeline buffers and effectOutput share one pitch.
    hooks::failCall("cudaMemcpyAsync", 1, cudaErrorInvalidValue);
    effect.copyPipelineToEffectOutput(0, nullptr, nullptr);
    const std::string log = newLog();
    EXPECT_TRUE(contains(log, "[ERROR] CUDA feedback copy failed (pipeline 0 → effectOutput): ")) << log;
    // The mark belongs to the success message, so its absence shows that a failed copy is not
    // reported as done as well.
    EXPECT_FALSE(contains(log, "✅")) << log;
    effect.copyDstImgToEffectOutput(nullptr, 0, 0);
    EXPECT_TRUE(
        contains(newLog(), "[DEBUG] CUDA feedback copy from _dstImg not yet implemented (Phase 4)\n"));
}

TEST_F(BuffersTest, AccumulationBuffersAtFullScaleOnlyClearedOnceRemadeOnASizeChange) {
    GenericEffect& effect = makeAccumulatingEffect();
    hooks::setFillNewMemoryWithNaN(true);

    // The last argument is the render scale; calls without it stand for a full-scale render.
    Access::allocateAccumulationBuffers(effect, 8, 4, 0.5);  // a proxy render makes none
    EXPECT_TRUE(Access::accumulationBuffers(effect).empty());
    EXPECT_EQ(newLog(), "");

    Access::allocateAccumulationBuffers(effect, 3, 4);
    std::string log = newLog();
    EXPECT_TRUE(contains(log, "[INFO] Accumulation buffers: First allocation (2 buffers)\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Accumulation buffer 'trail' allocated: 3x4 (0.00 MB)\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Accumulation buffers ready: 2 buffer(s), 0.00 MB total\n")) << log;
    ASSERT_EQ(Access::accumulationBuffers(effect).size(), 2u);
    // With the NaN hook on, zeros can come from the clearing alone. An effect that reads the
    // buffer in its first frame would otherwise mix in leftover memory.
    for (void* buffer : Access::accumulationBuffers(effect))
        expectAll(devicetest::readBack(buffer, Access::accumulationPitch(effect), 3, 4), 0.0f, "cleared");
    std::map<std::string, cudaTextureObject_t> textures = Access::bufferTextures(effect);
    EXPECT_EQ(textures.count("accum_trail"), 1u);
    EXPECT_EQ(textures.count("accum_echo"), 1u);

    // Set by hand as markers: a call that keeps the buffers must leave them alone, and one that
    // remakes the buffers must reset them.
    Access::accumulationValid(effect) = true;
    Access::lastAccumulatedTime(effect) = 7.0;
    hooks::resetCounters();
    Access::allocateAccumulationBuffers(effect, 3, 4);  // same size: kept
    // The size differs from 3x4, but at scale 0.5 the full-size buffers and their history must
    // survive, so that a proxy render in between does not cost the accumulated frames.
    Access::allocateAccumulationBuffers(effect, 6, 4, 0.5);
    EXPECT_EQ(hooks::callCount("cudaMallocPitch"), 0);
    EXPECT_TRUE(Access::accumulationValid(effect));
    // A proxy render still sees the textures.
    EXPECT_EQ(Access::bufferTextures(effect).count("accum_trail"), 1u);

    Access::allocateAccumulationBuffers(effect, 6, 4);
    log = newLog();
    EXPECT_TRUE(contains(log, "[INFO] Accumulation buffers: Resolution changed (3x4 → 6x4) - reallocating\n"))
        << log;
    // New buffers hold no earlier frame, so the history is declared invalid and the last time goes
    // back to -1, the value for "none yet".
    EXPECT_FALSE(Access::accumulationValid(effect));
    EXPECT_EQ(Access::lastAccumulatedTime(effect), -1.0);
    // The two buffers of the new size; the 3x4 pair has been freed.
    EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::DeviceMemory), 2u);
}

TEST_F(BuffersTest, AFailedAccumulationAllocationLeavesTheRenderWithoutThem) {
    // Each row fails at another stage: the memory of the second buffer, the clearing of the first,
    // and the texture of the first. In the first row "trail" already exists when "echo" fails, and
    // it must be freed too: either both buffers exist or neither.
    const struct Case {
        const char* function;
        long nth;
        const char* line;
    } cases[] = {
        {"cudaMallocPitch", 2, "[ERROR] Failed to allocate accumulation buffer 'echo': "},
        {"cudaMemset", 1, "[ERROR] Failed to allocate accumulation buffer 'trail': "},
        {"cudaCreateTextureObject", 1, "[ERROR] Failed to create texture for accumulation buffer 'trail': "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        GenericEffect& effect = makeAccumulatingEffect();
        hooks::failCall(c.function, c.nth, cudaErrorMemoryAllocation);
        // Does not throw, unlike the output buffers: the render can go on without accumulation,
        // and the log says so.
        Access::allocateAccumulationBuffers(effect, 8, 4);
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, c.line)) << log;
        EXPECT_TRUE(
            contains(log, "[ERROR] Accumulation buffer allocation failed - temporal effects will not work\n"))
            << log;
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::DeviceMemory), 0u);
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Texture), 0u);
        EXPECT_TRUE(Access::bufferTextures(effect).empty());
        hooks::clearFailures();
        Access::allocateAccumulationBuffers(effect, 8, 4);
        // A failed attempt must not be remembered as a size already served, or the next render
        // would skip the allocation.
        EXPECT_TRUE(contains(newLog(), "[INFO] Accumulation buffers: First allocation (2 buffers)\n"));
        destroyEffect();
    }
}

TEST_F(BuffersTest, AccumulationGate) {
    // The strobe copies when the frame is a multiple of the interval: 10 % 3 = 1 skips, 12 % 3 = 0
    // copies, and an interval of 0 counts as 1. Going back from 100 to 90 is within the tolerance
    // of 15, going back to 80 is not. An invalid history forces the copy even when the strobe
    // would skip, as with frame 10 or 80 and interval 3. Time 0 after frame 5 resets although it
    // is within the tolerance.
    const struct Case {
        const char* what;
        double tolerance;
        bool bufferValid;
        double last;
        double time;
        int strobe;
        bool valid;
        bool trailFlag;  // both buffers share the strobe parameter
        const char* line;
    } cases[] = {
        {"first frame", 0, false, -1, 10, 3, false, true,
         "[INFO] ACCUM FORCE COPY [%p]: first frame (buffer not yet valid), overriding strobe gate\n"},
        {"strobe skips", 0, true, 9, 10, 3, true, false,
         "[DEBUG] ACCUM STROBE SKIP [%p]: buffer 'trail', frame=10, interval=3\n"},
        {"strobe copies", 0, true, 11, 12, 3, true, true,
         "[DEBUG] ACCUM [%p]: valid=1, bufValid=1, last=11.0"},
        {"strobe below 1", 0, true, 11, 13, 0, true, true, "[DEBUG] ACCUM [%p]: valid=1"},
        {"within tolerance", 15, true, 100, 90, 1, true, true,
         "[DEBUG] ACCUM [%p]: valid=1, bufValid=1, last=100.0"},
        {"backwards jump", 15, true, 100, 80, 3, false, true,
         "[INFO] ACCUM FORCE COPY [%p]: backwards jump (last=100.0 → current=80.0), overriding strobe "
         "gate\n"},
        {"time zero", 15, true, 5, 0, 3, false, true,
         "[INFO] ACCUM RESET [%p]: time=0.000 < last=5.000 (delta=-5.000), scale=1.00,1.00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenericEffect& effect = makeAccumulatingEffect();
        char line[256];
        // The expected lines contain the instance address, known just at run time, so it is filled
        // in here.
        std::snprintf(line, sizeof line, c.line, static_cast<void*>(&effect));
        Access::hostCaps(effect).accumulationTimeTolerance = c.tolerance;
        // The gate decides from this state, the tolerance, the strobe parameter and the frame
        // time, so each row sets all of them on a fresh effect.
        Access::accumulationValid(effect) = c.bufferValid;
        Access::lastAccumulatedTime(effect) = c.last;
        hostParam("strobe").setValue({static_cast<double>(c.strobe)});

        const GenericEffect::AccumulationGate gate = Access::gate(effect, c.time);
        EXPECT_EQ(gate.valid, c.valid);
        // The gate hands on the time as it was before this frame; moving it forward is left to the
        // copy step.
        EXPECT_EQ(gate.lastAccumulatedTime, c.last);
        EXPECT_EQ(gate.strobeState, c.trailFlag);
        // Parentheses, not braces: two elements with the same flag, one for each buffer.
        EXPECT_EQ(Access::strobeFlags(effect), std::vector<bool>(2, c.trailFlag));
        EXPECT_EQ(Access::accumulationValid(effect), c.bufferValid);  // the gate does not change it
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
        destroyEffect();
    }
}

TEST_F(BuffersTest, EndOfFrameCopy) {
    // Valid and last time move separately. A strobe skip leaves the pixels alone but still
    // advances the time to 10 and stays valid. A failed copy advances the time too, yet leaves the
    // history invalid. A proxy render changes neither, so the time remains 4.
    const struct Case {
        const char* what;
        MemoryKind kind;
        int width;
        double scale;
        bool trailFlag;
        const char* failing;
        bool copied;  // trail holds the output afterwards
        bool validAfter;
        double lastAfter;
        const char* line;
    } cases[] = {
        {"device output", MemoryKind::Device, 8, 1.0, true, nullptr, true, true, 10,
         "[INFO] ACCUM COPY [%p]: frame=10.0, valid=1, renderScale=1.00,1.00\n"},
        {"odd width", MemoryKind::Device, 3, 1.0, true, nullptr, true, true, 10, "valid=1"},
        {"host output", MemoryKind::Unregistered, 3, 1.0, true, nullptr, true, true, 10,
         "[DEBUG] Accumulation copy: source is host memory (type=0), using HostToDevice\n"},
        {"managed output", MemoryKind::Managed, 8, 1.0, true, nullptr, true, true, 10, "valid=1"},
        {"strobe skipped", MemoryKind::Device, 8, 1.0, false, nullptr, false, true, 10, "valid=1"},
        {"proxy", MemoryKind::Device, 8, 0.5, true, nullptr, false, false, 4,
         "[INFO] ACCUM SKIP [%p]: proxy render frame=10.0, renderScale=0.50,0.50, valid=0, "
         "lastRendered=4.0\n"},
        {"copy fails", MemoryKind::Device, 8, 1.0, true, "cudaMemcpy2DAsync", false, false, 10,
         "[ERROR] Accumulation copy failed — buffer remains invalid\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenericEffect& effect = makeAccumulatingEffect();
        char line[256];
        // Some rows have no %p; printf functions ignore surplus arguments, so one call serves them
        // all.
        std::snprintf(line, sizeof line, c.line, static_cast<void*>(&effect));
        Access::allocateAccumulationBuffers(effect, c.width, 4);
        Access::lastAccumulatedTime(effect) = 4;
        // Starting from invalid means that a true validAfter in the copying rows was set by the
        // copy and not inherited.
        Access::accumulationValid(effect) = false;
        Access::gate(effect, 10);  // first frame: every flag true
        // The strobe is honoured just while the history is valid, so the skip needs a valid state
        // before a second gate call: with interval 3, frame 10 leaves 10 % 3 = 1 and clears the
        // flags.
        if (!c.trailFlag) {
            Access::accumulationValid(effect) = true;
            hostParam("strobe").setValue({3});
            Access::gate(effect, 10);
            Access::accumulationValid(effect) = true;
        }
        Image output(c.kind, c.width, 4, 5.0f);
        newLog();
        // Armed after the buffers and the image have been set up, so the first 2D copy that
        // follows is the one into "trail".
        if (c.failing) hooks::failCall(c.failing, 1, cudaErrorInvalidValue);
        Access::copyOutputToAccumulation(effect, output.data(), output.rowBytes, 10, c.scale);
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
        if (c.failing) {
            EXPECT_TRUE(contains(log, "[ERROR] Accumulation buffer copy failed for 'trail': ")) << log;
        }
        EXPECT_EQ(Access::accumulationValid(effect), c.validAfter);
        EXPECT_EQ(Access::lastAccumulatedTime(effect), c.lastAfter);

        const std::vector<void*> buffers = Access::accumulationBuffers(effect);
        const size_t pitch = Access::accumulationPitch(effect);
        // The buffers were cleared when they were allocated, so zeros in the other branch prove
        // that nothing was written.
        if (c.copied) {
            expectImage(devicetest::readBack(buffers[0], pitch, c.width, 4), 5.0f, c.width, 4, "trail");
        } else {
            expectAll(devicetest::readBack(buffers[0], pitch, c.width, 4), 0.0f, "trail");
        }
        // "echo" is fed by its process, never at the end of the frame.
        expectAll(devicetest::readBack(buffers[1], pitch, c.width, 4), 0.0f, "echo");
        hooks::clearFailures();
        destroyEffect();
    }
}

TEST_F(BuffersTest, DeferredCopyFromAProcess) {
    GenericEffect& effect = makeAccumulatingEffect();
    Access::allocateOutputBuffers(effect, 3, 2);
    Access::allocateAccumulationBuffers(effect, 3, 2);
    Image processed(MemoryKind::Unregistered, 3, 2, 6.0f);
    // Puts a known pattern into the buffer of process "second", as if that process had just run.
    upload(processed, Access::pipelineBuffers(effect)[1], Access::framePitch(effect));
    newLog();

    // No buffer names "first" as its source, so neither pixels nor state may change: the history
    // stays invalid.
    Access::copyProcessToAccumulation(effect, "first", 0, false, nullptr, 0, 10);  // feeds nothing
    EXPECT_FALSE(Access::accumulationValid(effect));
    // No gate has run in this test, and the copy still takes place and marks the history valid by
    // itself.
    Access::copyProcessToAccumulation(effect, "second", 1, false, nullptr, 0, 11);
    EXPECT_TRUE(contains(newLog(),
                         "[INFO] ACCUM DEFERRED COPY: buffer 'echo' <- process 'second' (pipeline 1), "
                         "frame=11\n"));
    EXPECT_TRUE(Access::accumulationValid(effect));
    EXPECT_EQ(Access::lastAccumulatedTime(effect), 11.0);
    const size_t pitch = Access::accumulationPitch(effect);
    expectImage(devicetest::readBack(Access::accumulationBuffers(effect)[1], pitch, 3, 2), 6.0f, 3, 2,
                "echo");

    // The last run wrote the host output: that is the source.
    Image output(MemoryKind::Device, 3, 2, 8.0f);
    // Pipeline buffer 1 still holds the pattern based on 6, so finding the one based on 8 in
    // "echo" shows which of the two sources was read.
    Access::copyProcessToAccumulation(effect, "second", 1, true, output.data(), output.rowBytes, 12);
    expectImage(devicetest::readBack(Access::accumulationBuffers(effect)[1], pitch, 3, 2), 8.0f, 3, 2,
                "echo");

    // Made invalid by hand, so the check below can tell that a failed copy does not set it; the
    // time still moves on to 13, as with a failed copy at the end of the frame.
    Access::accumulationValid(effect) = false;
    hooks::failCall("cudaMemcpy2DAsync", 1, cudaErrorInvalidValue);
    Access::copyProcessToAccumulation(effect, "second", 1, false, nullptr, 0, 13);
    EXPECT_TRUE(contains(newLog(), "[ERROR] ACCUM DEFERRED COPY FAILED: buffer 'echo': "));
    EXPECT_FALSE(Access::accumulationValid(effect));
    EXPECT_EQ(Access::lastAccumulatedTime(effect), 13.0);
}

TEST_F(BuffersTest, DeviceBuffersResolveTheirCountsAndReallocateOnAChange) {
    GenericEffect& effect =
        makeEffect(R"(<parameter name="n" type="int" default="0"/>)",
                   R"(<device_buffers><buffer name="points" type="float3" count="image"/>)"
                   R"(<buffer name="cells" type="uint64" count="param:n"/>)"
                   R"(<buffer name="fixed" type="int" count="64"/></device_buffers>)",
                   {{kOfxParamTypeInteger, "n"}});
    // With n at 0, "cells" is reported as an error but still gets one element, so the other
    // buffers stay usable and the record has no gap.
    Access::prepareDeviceBuffers(effect, 100, 50, 0);
    std::string log = newLog();
    EXPECT_TRUE(contains(log, "[ERROR] Device buffer 'cells': param 'n' resolved to 0 (must be > 0)\n"))
        << log;
    EXPECT_TRUE(contains(log, "[INFO] Device buffer 'points': 5000 elements x 12 bytes = 0.06 MB (float3)\n"))
        << log;
    EXPECT_TRUE(contains(log, "[INFO] Device buffers ready: 3 buffer(s), 0.06 MB total\n")) << log;
    // 5000 * 12 = 60000 bytes for "points", 1 * 8 for "cells" and 64 * 4 = 256 for "fixed".
    EXPECT_EQ(hooks::deviceMemoryInUse(), 60000u + 8u + 256u);
    // Held as a reference, so the loop further down sees the renewed entries through it without
    // fetching the record again.
    const DeviceBuffers& record = Access::deviceBuffers(effect);
    ASSERT_EQ(record.count, 3);
    const struct Entry {
        const char* name;
        int count, size;
    } expected[] = {{"points", 5000, 12}, {"cells", 1, 8}, {"fixed", 64, 4}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(record.buffers[i].name, expected[i].name);
        EXPECT_EQ(record.buffers[i].elementCount, expected[i].count);
        EXPECT_EQ(record.buffers[i].elementSize, expected[i].size);
        EXPECT_NE(record.buffers[i].data, nullptr);
    }

    // Each row is compared with the state the previous one left, so their order matters. A change
    // in one count remakes all three buffers, including "fixed", whose count stays 64.
    const struct Render {
        const char* what;
        int width, height, n;
        long allocations;
    } renders[] = {{"unchanged", 100, 50, 0, 0},
                   {"size", 80, 50, 0, 3},
                   {"param", 80, 50, 5, 3},
                   {"unchanged again", 80, 50, 5, 0}};
    for (const Render& render : renders) {
        // Set before the call, because the count is resolved anew for each render; a changed
        // parameter must be noticed even at the same frame size.
        hostParam("n").setValue({static_cast<double>(render.n)});
        hooks::resetCounters();
        Access::prepareDeviceBuffers(effect, render.width, render.height, 0);
        EXPECT_EQ(hooks::callCount("cudaMalloc"), render.allocations) << render.what;
        EXPECT_EQ(record.count, 3) << render.what;
        EXPECT_EQ(record.buffers[0].elementCount, render.width * render.height) << render.what;
        EXPECT_EQ(record.buffers[1].elementCount, render.n < 1 ? 1 : render.n) << render.what;
    }
    // After two rounds of reallocation there are still three live buffers, so the replaced ones
    // were freed.
    EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::DeviceMemory), 3u);
}

TEST_F(BuffersTest, DeviceBufferCountsThatCannotBeAllocated) {
    // A literal or image count below 1 makes the whole allocation fail, unlike a parameter count,
    // which falls back to one element. The image row gives 0 * 4 = 0 elements. The last row has a
    // valid count, 16 floats of 4 bytes = 64 bytes, and fails in the allocation itself.
    const struct Case {
        const char* count;
        int width;
        const char* failing;
        const char* line;
    } cases[] = {
        {"0", 8, nullptr,
         "[ERROR] Device buffer 'data': count '0' resolved to 0 (must be 1 to 2147483647)\n"},
        {"-3", 8, nullptr,
         "[ERROR] Device buffer 'data': count '-3' resolved to -3 (must be 1 to 2147483647)\n"},
        {"image", 0, nullptr,
         "[ERROR] Device buffer 'data': count 'image' resolved to 0 (must be 1 to 2147483647)\n"},
        {"16", 8, "cudaMalloc", "[ERROR] Failed to allocate device buffer 'data' (64 bytes): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        GenericEffect& effect =
            makeEffect("", std::string(R"(<device_buffers><buffer name="data" type="float" count=")") +
                               c.count + R"("/></device_buffers>)");
        if (c.failing) hooks::failCall(c.failing, 1, cudaErrorMemoryAllocation);
        Access::prepareDeviceBuffers(effect, c.width, 4, 0);
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, c.line)) << log;
        EXPECT_TRUE(contains(log, "[ERROR] Device buffer allocation failed\n")) << log;
        // The record must be empty after a failure, so that no entry is left pointing at memory
        // that was not allocated.
        EXPECT_EQ(Access::deviceBuffers(effect).count, 0);
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::DeviceMemory), 0u);
        hooks::clearFailures();
        destroyEffect();
    }

    GenericEffect& effect =
        makeEffect("", R"(<device_buffers><buffer name="data" type="float" count="many"/></device_buffers>)");
    // Text that is no number and no known keyword cannot be resolved, and the exception reaches
    // the caller, whereas the counts above end in a logged error and an empty record.
    EXPECT_THROW(Access::prepareDeviceBuffers(effect, 8, 4, 0), std::invalid_argument);
}

}  // namespace
}  // namespace instancetest

#endif
