// The shipped effect rendered end to end through the headless host: every
// mode against values computed here from the input pixels, the global blend,
// animation over a frame range, resampled inputs, concurrent renders of one
// instance, and faults injected into every device call of a render. The
// device runtime runs deferred, so that a missing synchronisation shows.

#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include "GenericEffectTestAccess.h"
#include "InstanceTestSupport.h"
#include "ofxhost/HostImage.h"
#ifdef VA_HAVE_CUDACPU_TESTING
#include "cudacpu_testing.h"
#endif

namespace instancetest {
namespace {

using Pixel = std::array<float, 4>;

// A picture whose channels all vary, scaled by `scale`.
std::shared_ptr<ofxhost::HostImage> picture(int width, int height, float scale) {
    auto image = std::make_shared<ofxhost::HostImage>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image->pixel(x, y);
            p[0] = scale * (0.1f + 0.15f * x);
            p[1] = scale * (0.2f + 0.1f * y);
            p[2] = scale * (0.9f - 0.05f * (x + y));
            p[3] = 1.0f - 0.2f * scale * x;
        }
    return image;
}

Pixel at(const ofxhost::HostImage& image, int x, int y) {
    const float* p = image.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Linear filtering of an image at normalised (u, v) with clamped edges, as
// the input textures sample; exact for the weights these tests produce.
Pixel sample(const ofxhost::HostImage& image, float u, float v) {
    const float cx = u * image.width - 0.5f;
    const float cy = v * image.height - 0.5f;
    const int x0 = static_cast<int>(std::floor(cx));
    const int y0 = static_cast<int>(std::floor(cy));
    const float fx = cx - x0;
    const float fy = cy - y0;
    auto clampX = [&](int x) { return std::min(std::max(x, 0), image.width - 1); };
    auto clampY = [&](int y) { return std::min(std::max(y, 0), image.height - 1); };
    Pixel result{};
    for (int c = 0; c < 4; ++c) {
        const float a = image.pixel(clampX(x0), clampY(y0))[c];
        const float b = image.pixel(clampX(x0 + 1), clampY(y0))[c];
        const float d = image.pixel(clampX(x0), clampY(y0 + 1))[c];
        const float e = image.pixel(clampX(x0 + 1), clampY(y0 + 1))[c];
        result[c] = (1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * d + fx * e);
    }
    return result;
}

struct Inject {
    float r = 0.3f, g = 0.6f, b = 0.1f, a = 0.8f;
};

// What the effect kernel makes of one pixel of the two inputs.
Pixel effectPixel(int mode, const Pixel& source, const Pixel& matte, const Inject& inject) {
    switch (mode) {
        case 0:
            return {source[0], source[1], source[2], 1.0f};
        case 1:
            return {matte[0], matte[1], matte[2], 1.0f};
        case 3:
            return {source[3], source[3], source[3], 1.0f};
        case 4:
            return {matte[3], matte[3], matte[3], 1.0f};
        case 5: {
            const float luma = 0.2126f * matte[0] + 0.7152f * matte[1] + 0.0722f * matte[2];
            return {luma, luma, luma, 1.0f};
        }
        default:
            return {inject.r, inject.g, inject.b, inject.a};
    }
}

Pixel blended(const Pixel& effect, const Pixel& source, float blend) {
    if (blend >= 1.0f) return effect;
    Pixel result{};
    for (int c = 0; c < 4; ++c) result[c] = effect[c] * blend + source[c] * (1.0f - blend);
    return result;
}

void expectImage(const ofxhost::HostImage& output, int width, int height,
                 const std::function<Pixel(int, int)>& expected) {
    ASSERT_EQ(output.width, width);
    ASSERT_EQ(output.height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel want = expected(x, y);
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(output.pixel(x, y)[c], want[c], 1e-5f)
                    << "pixel " << x << "," << y << " channel " << c;
        }
}

GenericEffect& effectOf(ofxhost::EffectInstance& shipped) {
    void* data = shipped.node().properties().getPointer(kOfxPropInstanceData);
    return *dynamic_cast<GenericEffect*>(static_cast<OFX::ImageEffect*>(data));
}

size_t liveDeviceObjects() {
#ifdef VA_HAVE_CUDACPU_TESTING
    return cudacpu::testing::liveObjectsTotal();
#else
    return 0;
#endif
}

class RenderPipelineTest : public DeferredInstanceTest {
  protected:
    // A GPU host whose device images are still being written by work queued
    // on its stream when it hands them over.
    static ofxhost::HostConfig gpuHostUploadingOnItsStream() {
        ofxhost::HostConfig config;
        config.cudaEnabled = true;
        config.createCudaStream = true;
        config.imageMemory = ofxhost::ImageMemory::Device;
        config.uploadsOnRenderStream = true;
        return config;
    }

    // The shipped effect with inject values set; Matte connected when given.
    std::unique_ptr<ofxhost::EffectInstance> shippedEffect(const std::shared_ptr<ofxhost::HostImage>& source,
                                                           const std::shared_ptr<ofxhost::HostImage>& matte,
                                                           int width, int height, const Inject& inject = {}) {
        std::unique_ptr<ofxhost::EffectInstance> shipped =
            plugin->createInstance(kOfxImageEffectContextFilter);
        if (source) shipped->setInput("Source", source);
        if (matte) shipped->setInput("Matte", matte);
        shipped->setOutputSize(width, height);
        EXPECT_EQ(shipped->userSetValue("inject_r", {inject.r}), kOfxStatOK);
        EXPECT_EQ(shipped->userSetValue("inject_g", {inject.g}), kOfxStatOK);
        EXPECT_EQ(shipped->userSetValue("inject_b", {inject.b}), kOfxStatOK);
        EXPECT_EQ(shipped->userSetValue("inject_a", {inject.a}), kOfxStatOK);
        return shipped;
    }
};

// Every mode, Matte connected or not (it then reads white), with and without
// a global blend, on a host without GPU, on Resolve with CUDA and its stream
// over device memory, and on Flame, whose profile forces the instance's own
// stream.
TEST_F(RenderPipelineTest, ModesEndToEnd) {
    struct HostCase {
        const char* name;
        bool cuda;
        ofxhost::ImageMemory memory;
    };
    const HostCase hosts[] = {
        {"org.example.unknown", false, ofxhost::ImageMemory::Host},
        {"DaVinciResolve", true, ofxhost::ImageMemory::Device},
        {"com.autodesk.flame", true, ofxhost::ImageMemory::Host},
    };
    const Inject inject;
    const auto source = picture(5, 3, 1.0f);
    const auto matte = picture(5, 3, 0.5f);
    const Pixel white{1.0f, 1.0f, 1.0f, 1.0f};
    for (const HostCase& hostCase : hosts) {
        ofxhost::HostConfig config;
        config.cudaEnabled = hostCase.cuda;
        config.createCudaStream = hostCase.cuda;
        config.imageMemory = hostCase.memory;
        config.rowPaddingBytes = 16;
        startHost(hostCase.name, config);
        for (bool matteConnected : {true, false}) {
            std::unique_ptr<ofxhost::EffectInstance> shipped =
                shippedEffect(source, matteConnected ? matte : nullptr, 5, 3, inject);
            for (float blend : {1.0f, 0.25f}) {
                ASSERT_EQ(shipped->userSetValue("Blend", {blend}), kOfxStatOK);
                for (int mode = 0; mode < 6; ++mode) {
                    SCOPED_TRACE(std::string(hostCase.name) + " matte " + (matteConnected ? "on" : "off") +
                                 " blend " + std::to_string(blend) + " mode " + std::to_string(mode));
                    ASSERT_EQ(shipped->userSetValue("mode", {double(mode)}), kOfxStatOK);
                    ofxhost::HostImage output;
                    ASSERT_EQ(shipped->render(0.0, &output), kOfxStatOK);
                    expectImage(output, 5, 3, [&](int x, int y) {
                        const Pixel s = at(*source, x, y);
                        return blended(
                            effectPixel(mode, s, matteConnected ? at(*matte, x, y) : white, inject), s,
                            blend);
                    });
                }
            }
            EXPECT_EQ(shipped->unreleasedImages(), 0);
            EXPECT_FALSE(shipped->isIdentity(0.0).identity);
        }
        const std::string log = newLog();
        EXPECT_FALSE(contains(log, "ERROR in setupAndProcess")) << log;
    }
}

// A keyframed inject value is read at each frame's time.
TEST_F(RenderPipelineTest, FrameRangeFollowsAnAnimatedParameter) {
    std::unique_ptr<ofxhost::EffectInstance> shipped = shippedEffect(picture(3, 2, 1.0f), nullptr, 3, 2);
    ASSERT_EQ(shipped->userSetValue("mode", {2.0}), kOfxStatOK);
    ofxhost::Param* injectR = shipped->param("inject_r");
    ASSERT_NE(injectR, nullptr);
    injectR->setValueAtTime(1.0, {0.0});
    injectR->setValueAtTime(3.0, {1.0});
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        ofxhost::HostImage output;
        ASSERT_EQ(shipped->render(frame, &output), kOfxStatOK);
        const float r = 0.5f * (frame - 1);
        expectImage(output, 3, 2, [&](int, int) { return Pixel{r, Inject().g, Inject().b, Inject().a}; });
    }
}

// Inputs of another size than the output are stretched over it by the
// textures' linear filtering; the blend then skips the source, whose
// bounds are not the output's.
TEST_F(RenderPipelineTest, InputsOfAnotherSizeAreResampled) {
    const auto source = picture(2, 2, 1.0f);
    const auto matte = picture(2, 4, 0.5f);
    std::unique_ptr<ofxhost::EffectInstance> shipped = shippedEffect(source, matte, 4, 4);
    ASSERT_EQ(shipped->userSetValue("Blend", {0.5}), kOfxStatOK);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(shipped->userSetValue("mode", {double(mode)}), kOfxStatOK);
        ofxhost::HostImage output;
        ASSERT_EQ(shipped->render(0.0, &output), kOfxStatOK);
        expectImage(output, 4, 4, [&](int x, int y) {
            const float u = (x + 0.5f) / 4.0f;
            const float v = (y + 0.5f) / 4.0f;
            return effectPixel(mode, sample(*source, u, v), sample(*matte, u, v), Inject());
        });
    }
}

// Images whose rows are stored downwards (negative row bytes), in host and
// device memory, render as any other.
TEST_F(RenderPipelineTest, RowsStoredDownwardsRender) {
    const auto source = picture(4, 3, 1.0f);
    const auto matte = picture(4, 3, 0.5f);
    for (ofxhost::ImageMemory memory : {ofxhost::ImageMemory::Host, ofxhost::ImageMemory::Device}) {
        SCOPED_TRACE(memory == ofxhost::ImageMemory::Host ? "host" : "device");
        ofxhost::HostConfig config;
        config.negativeRowBytes = true;
        config.imageMemory = memory;
        startHost("org.example.unknown", config);
        std::unique_ptr<ofxhost::EffectInstance> shipped = shippedEffect(source, matte, 4, 3);
        ASSERT_EQ(shipped->userSetValue("Blend", {0.5}), kOfxStatOK);
        for (int mode : {0, 5}) {
            ASSERT_EQ(shipped->userSetValue("mode", {double(mode)}), kOfxStatOK);
            ofxhost::HostImage output;
            ASSERT_EQ(shipped->render(0.0, &output), kOfxStatOK) << newLog();
            expectImage(output, 4, 3, [&](int x, int y) {
                const Pixel s = at(*source, x, y);
                return blended(effectPixel(mode, s, at(*matte, x, y), Inject()), s, 0.5f);
            });
        }
    }
}

// A second render of the instance that starts while another holds it logs
// the concurrent-render line and waits; both succeed.
TEST_F(RenderPipelineTest, ConcurrentRendersOfOneInstanceAreSerialised) {
    std::unique_ptr<ofxhost::EffectInstance> shipped = shippedEffect(picture(4, 4, 1.0f), nullptr, 4, 4);
    GenericEffect& generic = effectOf(*shipped);
    std::atomic<int> succeeded{0};
    {
        std::unique_lock<std::mutex> hold(GenericEffectTestAccess::renderMutex(generic));
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&] {
                if (shipped->render(0.0) == kOfxStatOK) ++succeeded;
            });
        while (GenericEffectTestAccess::activeRenders(generic) < 2) std::this_thread::yield();
        hold.unlock();
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(succeeded.load(), 2);
    EXPECT_EQ(GenericEffectTestAccess::activeRenders(generic), 0);
    const std::string log = newLog();
    EXPECT_EQ(countOf(log, "CONCURRENT RENDER DETECTED"), 1) << log;
    EXPECT_TRUE(contains(log, "active=2")) << log;
}

// The status line a render writes reaches the host only when its text
// changes; a missing parameter is reported, not thrown.
TEST_F(RenderPipelineTest, StatusTextIsWrittenOnlyWhenItChanges) {
    createEffect(definitionText(R"(<source name="Source"/>)", ""), kOfxImageEffectContextFilter,
                 {"Source", "Output"}, {{kOfxParamTypeString, "audio_status"}});
    auto writes = [&] {
        int count = 0;
        for (const ofxhost::ParamEvent& event : host->paramEvents())
            if (event.kind == "set" && event.name == "audio_status") ++count;
        return count;
    };
    for (const char* text : {"Loaded", "Loaded", "Loaded", "Analysis failed", "Analysis failed"})
        EXPECT_TRUE(GenericEffectTestAccess::setStringIfChanged(*effect, "audio_status", text));
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(hostParam("audio_status").text(0.0), "Analysis failed");
    EXPECT_FALSE(GenericEffectTestAccess::setStringIfChanged(*effect, "no_such_status", "x"));
}

#ifdef VA_HAVE_CUDACPU_TESTING
// A GPU host hands over images whose uploads its own stream has yet to run.
// The copies the render makes of them wait for that stream: at a width whose
// rows no pitch-2D texture takes (161 pixels, 2576-byte rows), over memory
// aligned to 256 bytes only, and on a fallback profile, which copies inputs
// on the instance's own stream once it exists (Matte, connected after the
// first render). The blend stages the source again for the final processing.
TEST_F(RenderPipelineTest, InputCopiesFollowTheHostsStream) {
    const struct {
        const char* hostName;
        int width, height;
        bool minimalAlignment;
    } cases[] = {
        {"DaVinciResolve", 161, 90, false},
        {"DaVinciResolve", 160, 90, true},
        {"com.autodesk.flame", 120, 120, false},
    };
    const Pixel white{1.0f, 1.0f, 1.0f, 1.0f};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hostName) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + (c.minimalAlignment ? " 256-aligned" : ""));
        cudacpu::testing::setMinimalAlignment(c.minimalAlignment);
        startHost(c.hostName, gpuHostUploadingOnItsStream());
        const auto source = picture(c.width, c.height, 0.02f);
        const auto matte = picture(c.width, c.height, 0.01f);
        std::unique_ptr<ofxhost::EffectInstance> shipped = shippedEffect(source, nullptr, c.width, c.height);
        ofxhost::HostImage output;
        ASSERT_EQ(shipped->render(0.0, &output), kOfxStatOK);
        expectImage(output, c.width, c.height,
                    [&](int x, int y) { return effectPixel(0, at(*source, x, y), white, Inject()); });

        shipped->setInput("Matte", matte);
        ASSERT_EQ(shipped->userSetValue("mode", {1.0}), kOfxStatOK);
        ASSERT_EQ(shipped->userSetValue("Blend", {0.5}), kOfxStatOK);
        ASSERT_EQ(shipped->render(0.0, &output), kOfxStatOK);
        expectImage(output, c.width, c.height, [&](int x, int y) {
            const Pixel s = at(*source, x, y);
            return blended(effectPixel(1, s, at(*matte, x, y), Inject()), s, 0.5f);
        });
    }
    cudacpu::testing::setMinimalAlignment(false);
}

// A GPU host may also hand over an output buffer that its stream still
// writes. On a fallback profile the kernels run on the instance's own
// stream, which waits for the host's before anything writes the host's
// buffers, also where no input copy waits for it: the only input optional
// and unconnected. The first render makes the instance's stream, the second
// finds it made.
TEST_F(RenderPipelineTest, OutputWritesFollowTheHostsStream) {
    startHost("com.autodesk.flame", gpuHostUploadingOnItsStream());
    createEffect(definitionText(R"(<source name="Source" optional="true" noinput="white"/>)",
                                R"(<parameter name="mode" type="int" default="0"/>)"),
                 kOfxImageEffectContextFilter, {"Source", "Output"}, {{kOfxParamTypeInteger, "mode"}});
    instance->setOutputSize(6, 4);
    for (double time : {0.0, 1.0}) {
        SCOPED_TRACE(time);
        ofxhost::HostImage output;
        ASSERT_EQ(instance->render(time, &output), kOfxStatOK);
        expectImage(output, 6, 4, [](int, int) { return Pixel{1.0f, 1.0f, 1.0f, 1.0f}; });
    }
}

// When the wait for the host's stream cannot be set up, the render that
// needed it fails and says so, and the next render succeeds.
TEST_F(RenderPipelineTest, AFailedWaitForTheHostsStreamFailsTheRender) {
    startHost("com.autodesk.flame", gpuHostUploadingOnItsStream());
    const auto source = picture(8, 4, 0.02f);
    const Pixel white{1.0f, 1.0f, 1.0f, 1.0f};
    auto expected = [&](int x, int y) {
        const Pixel s = at(*source, x, y);
        return blended(effectPixel(0, s, white, Inject()), s, 0.5f);
    };
    std::unique_ptr<ofxhost::EffectInstance> shipped = shippedEffect(source, nullptr, 8, 4);
    ASSERT_EQ(shipped->userSetValue("Blend", {0.5}), kOfxStatOK);
    ASSERT_EQ(shipped->render(0.0), kOfxStatOK);  // makes the instance's own stream
    const struct {
        const char* function;
        long nth;  // the input copy's wait is the first, the kernel passes' the second, the final
                   // processing's the third
        const char* logged;
    } cases[] = {
        {"cudaEventCreate", 1, "[ERROR] Failed to order the texture copy after the host's stream: "},
        {"cudaEventRecord", 1, "[ERROR] Failed to order the texture copy after the host's stream: "},
        {"cudaStreamWaitEvent", 2, "[ERROR] Failed to order the kernel passes after the host's stream: "},
        {"cudaStreamWaitEvent", 3, "[ERROR] Failed to order final processing after the host's stream: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        cudacpu::testing::failCall(c.function, c.nth, cudaErrorInvalidValue);
        newLog();
        EXPECT_EQ(shipped->render(0.0), kOfxStatFailed);
        cudacpu::testing::clearFailures();
        EXPECT_TRUE(contains(newLog(), c.logged));
        ofxhost::HostImage output;
        ASSERT_EQ(shipped->render(0.0, &output), kOfxStatOK) << newLog();
        expectImage(output, 8, 4, expected);
    }
}

// Every device call of a render fails in turn, once. The host is told the
// truth: a render that reports success holds the right frame, one that does
// not reports failure; afterwards no render counts as active, the next render
// succeeds, and destroying the instance leaves no device object behind.
TEST_F(RenderPipelineTest, FaultInEveryDeviceCallIsReportedTruthfully) {
    const char* functions[] = {
        "cudaMalloc",
        "cudaMallocPitch",
        "cudaMallocArray",
        "cudaMemset",
        "cudaCreateTextureObject",
        "cudaCreateSurfaceObject",
        "cudaStreamCreateWithFlags",
        "cudaMemcpy2DToArray",
        "cudaMemcpy2DToArrayAsync",
        "cudaMemcpy2DFromArray",
        "cudaMemcpy2DFromArrayAsync",
        "cudaLaunchKernel",
        "cudaStreamSynchronize",
        "cudaPointerGetAttributes",
    };
    const auto source = picture(4, 3, 1.0f);
    const auto matte = picture(4, 3, 0.5f);
    const Inject inject;
    auto expected = [&](int x, int y) {
        const Pixel s = at(*source, x, y);
        return blended(effectPixel(5, s, at(*matte, x, y), inject), s, 0.5f);
    };
    auto prepared = [&] {
        std::unique_ptr<ofxhost::EffectInstance> shipped = shippedEffect(source, matte, 4, 3, inject);
        EXPECT_EQ(shipped->userSetValue("mode", {5.0}), kOfxStatOK);
        EXPECT_EQ(shipped->userSetValue("Blend", {0.5}), kOfxStatOK);
        return shipped;
    };

    // The calls one first render makes.
    std::map<std::string, long> calls;
    {
        std::unique_ptr<ofxhost::EffectInstance> shipped = prepared();
        cudacpu::testing::resetCounters();
        ofxhost::HostImage output;
        ASSERT_EQ(shipped->render(0.0, &output), kOfxStatOK);
        expectImage(output, 4, 3, expected);
        for (const char* function : functions) calls[function] = cudacpu::testing::callCount(function);
    }
    ASSERT_GT(calls["cudaLaunchKernel"], 0);

    int failures = 0;
    for (const auto& [function, count] : calls) {
        for (long nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(function + " call " + std::to_string(nth));
            const size_t liveBefore = liveDeviceObjects();
            {
                std::unique_ptr<ofxhost::EffectInstance> shipped = prepared();
                GenericEffect& generic = effectOf(*shipped);
                const bool allocation = function.find("Malloc") != std::string::npos;
                cudacpu::testing::failCall(function, nth,
                                           allocation ? cudaErrorMemoryAllocation : cudaErrorInvalidValue);
                ofxhost::HostImage output;
                newLog();
                const OfxStatus status = shipped->render(0.0, &output);
                cudacpu::testing::clearFailures();
                if (status == kOfxStatOK) {
                    expectImage(output, 4, 3, expected);
                } else {
                    ++failures;
                    EXPECT_EQ(status, kOfxStatFailed);
                }
                EXPECT_EQ(GenericEffectTestAccess::activeRenders(generic), 0);
                EXPECT_EQ(GenericEffectTestAccess::activeBufferManager(generic), nullptr);
                EXPECT_EQ(shipped->unreleasedImages(), 0);

                ofxhost::HostImage again;
                ASSERT_EQ(shipped->render(0.0, &again), kOfxStatOK) << newLog();
                expectImage(again, 4, 3, expected);
                EXPECT_EQ(shipped->destroy(), kOfxStatOK);
            }
            EXPECT_EQ(liveDeviceObjects(), liveBefore);
        }
    }
    EXPECT_GT(failures, 0);
}

// With the audio monitor shown over no dimmed effect, no pass runs: the
// final processing alone draws the panel over the whole output.
TEST_F(RenderPipelineTest, MonitorWithoutDimmedEffectBypassesThePipeline) {
    std::unique_ptr<ofxhost::EffectInstance> shipped = shippedEffect(picture(64, 36, 1.0f), nullptr, 64, 36);
    AudioVisualizerData record{};
    record.showMonitor = 1;
    effectOf(*shipped).setVisualizerData(record);
    cudacpu::testing::resetCounters();
    ofxhost::HostImage output;
    ASSERT_EQ(shipped->render(0.0, &output), kOfxStatOK) << newLog();
    EXPECT_EQ(cudacpu::testing::launchCount("scopexKernel"), 0);
    EXPECT_EQ(cudacpu::testing::launchCount("applyFinalProcessingKernel"), 1);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(output.pixel(x, y)[3], 1.0f) << x << "," << y;
    EXPECT_EQ(effectOf(*shipped).getVisualizerData().showMonitor, 1);
}

// A host that gives no image of the required input: the render fails and
// leaves nothing behind.
TEST_F(RenderPipelineTest, FailedFetchLeavesNothingBehind) {
    ofxhost::HostConfig config;
    config.failingClips.insert("Source");
    startHost("org.example.unknown", config);
    const size_t liveBefore = liveDeviceObjects();
    {
        std::unique_ptr<ofxhost::EffectInstance> shipped = shippedEffect(picture(4, 3, 1.0f), nullptr, 4, 3);
        GenericEffect& generic = effectOf(*shipped);
        EXPECT_EQ(shipped->render(0.0), kOfxStatFailed);
        EXPECT_EQ(GenericEffectTestAccess::activeRenders(generic), 0);
        EXPECT_EQ(shipped->unreleasedImages(), 0);
        EXPECT_EQ(shipped->destroy(), kOfxStatOK);
    }
    EXPECT_EQ(liveDeviceObjects(), liveBefore);
    EXPECT_TRUE(
        contains(newLog(), "[ERROR] ERROR in setupAndProcess: Failed to fetch input image: Source\n"));
}
#endif

}  // namespace
}  // namespace instancetest
