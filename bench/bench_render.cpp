// The shipped effect rendered end to end at 1920 x 1080 through the headless
// host, as a host without GPU drives it: the input bound to its texture, the
// kernel pass, the final processing with and without a global blend, and the
// copies back into the host's output. Beside it a memcpy of one frame; the
// ratio of the two is the figure to keep low. After the benchmarks, the GPU
// cost model of one frame from the device runtime's counters.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "cudacpu_testing.h"
#include "ofxImageEffect.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostImage.h"
#include "plugin/GenericPlugin.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4 * sizeof(float);

// One host with the plug-in loaded and one instance of the shipped effect
// whose Source is a 1080p picture in host memory.
class RenderRig {
  public:
    RenderRig() {
        char folder[] = "/tmp/va_bench_XXXXXX";
        if (mkdtemp(folder)) Logger::getInstance()->setLogDirectory(std::string(folder) + "/");
        (void)GenericPlugin::factory();
        host = std::make_unique<ofxhost::Host>(ofxhost::HostConfig::forHost("org.example.bench"));
        plugin = std::make_unique<ofxhost::EffectPlugin>(*host, OfxGetPlugin(0));
        if (plugin->load() != kOfxStatOK) return;
        instance = plugin->createInstance(kOfxImageEffectContextFilter);
        auto source = std::make_shared<ofxhost::HostImage>(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float* p = source->pixel(x, y);
                p[0] = float(x) / kWidth;
                p[1] = float(y) / kHeight;
                p[2] = 0.5f;
                p[3] = 1.0f;
            }
        instance->setInput("Source", source);
        instance->setOutputSize(kWidth, kHeight);
    }

    bool ready() const { return instance != nullptr; }
    bool setBlend(double blend) { return instance->userSetValue("Blend", {blend}) == kOfxStatOK; }
    bool render() { return instance->render(0.0) == kOfxStatOK; }

  private:
    std::unique_ptr<ofxhost::Host> host;
    std::unique_ptr<ofxhost::EffectPlugin> plugin;
    std::unique_ptr<ofxhost::EffectInstance> instance;
};

RenderRig& rig() {
    static RenderRig* made = new RenderRig;
    return *made;
}

// Arguments: blend in percent, worker threads (0: one per hardware thread).
void BM_RenderFrame(benchmark::State& state) {
    cudacpu::testing::setWorkerThreads(unsigned(state.range(1)));
    RenderRig& r = rig();
    if (!r.ready() || !r.setBlend(double(state.range(0)) / 100.0) || !r.render()) {
        state.SkipWithError("render failed");
        return;
    }
    for (auto _ : state) {
        if (!r.render()) {
            state.SkipWithError("render failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
    cudacpu::testing::setWorkerThreads(0);
}
BENCHMARK(BM_RenderFrame)
    ->ArgNames({"blend%", "threads"})
    ->Args({100, 1})
    ->Args({50, 1})
    ->Args({100, 0})
    ->Args({50, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<unsigned char> from(kFrameBytes, 1), to(kFrameBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The device work of one frame, from the runtime's counters: bytes per copy
// kind in frames, each copy call by name, and launches per kernel.
void printCostModel(double blend) {
    RenderRig& r = rig();
    if (!r.ready() || !r.setBlend(blend) || !r.render()) {
        std::printf("cost model: render failed\n");
        return;
    }
    cudacpu::testing::resetCounters();
    if (!r.render()) {
        std::printf("cost model: render failed\n");
        return;
    }
    std::printf("\nGPU cost model of one %dx%d frame, Blend %.2f (a frame is %zu bytes):\n", kWidth, kHeight,
                blend, kFrameBytes);
    const struct {
        cudaMemcpyKind kind;
        const char* name;
    } kinds[] = {{cudaMemcpyHostToDevice, "host to device"},
                 {cudaMemcpyDeviceToHost, "device to host"},
                 {cudaMemcpyDeviceToDevice, "device to device"},
                 {cudaMemcpyHostToHost, "host to host"}};
    for (const auto& k : kinds) {
        const uint64_t bytes = cudacpu::testing::bytesCopied(k.kind);
        std::printf("  %-17s %12llu bytes (%.2f frames)\n", k.name, static_cast<unsigned long long>(bytes),
                    double(bytes) / double(kFrameBytes));
    }
    const struct {
        const char* function;
        const char* what;
    } copies[] = {
        {"cudaMemcpy2DToArrayAsync", "input Source into its texture array"},
        {"cudaMemcpy2DFromArray", "last pass's array into the host output"},
        {"cudaMemcpy2DToArray", "host output (and blend source) into the final-processing arrays"},
        {"cudaMemcpy2DFromArrayAsync", "device-memory copies back from an array"},
        {"cudaMemcpyAsync", "linear device copies"},
        {"cudaMemcpy2DAsync", "accumulation copies"},
    };
    for (const auto& c : copies)
        std::printf("  %-27s %3ld call(s): %s\n", c.function, cudacpu::testing::callCount(c.function),
                    c.what);
    for (const char* kernel : {"scopexKernel", "applyFinalProcessingKernel"})
        std::printf("  launches of %-27s %ld\n", kernel, cudacpu::testing::launchCount(kernel));
    for (const char* function : {"cudaMallocArray", "cudaMalloc", "cudaMallocPitch"})
        std::printf("  allocations %-27s %ld\n", function, cudacpu::testing::callCount(function));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printCostModel(1.0);
    printCostModel(0.5);
    return 0;
}
