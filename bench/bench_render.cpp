// The shipped effect rendered end to end at 1920 x 1080 through the headless
// host, as a host without GPU drives it: the input bound to its texture, the
// kernel pass, the final processing with and without a global blend, and the
// copies back into the host's output. Beside it a memcpy of one frame; the
// ratio of the two is the figure to keep low. After the benchmarks, the GPU
// cost model of one frame from the device runtime's counters, and the peak
// memory of the command-line renderer rendering a 3840 x 2160 picture.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "ofxhost/ImageIO.h"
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

// The peak resident memory of ofx-render rendering a 3840 x 2160 picture
// with the shipped bundle, input and output of one format, as a line to print.
// A child's peak counts its parent's at the time it started, so this runs
// before the benchmarks, and the input is written a row at a time.
std::string renderPeak(const char* format) {
    constexpr int kPeakWidth = 3840, kPeakHeight = 2160;
    constexpr double kPeakFrameBytes = double(kPeakWidth) * kPeakHeight * 4 * sizeof(float);
    char folder[] = "/tmp/va_bench_peak_XXXXXX";
    if (!mkdtemp(folder)) return "peak memory: no temporary folder";
    const std::string in = std::string(folder) + "/in." + format,
                      out = std::string(folder) + "/out." + format;
    ofxhost::PictureRows ramp;
    ramp.width = kPeakWidth;
    ramp.height = kPeakHeight;
    ramp.read = [](int row, float* rgba) {
        for (int x = 0; x < kPeakWidth; ++x, rgba += 4) {
            rgba[0] = float(x) / kPeakWidth;
            rgba[1] = float(row) / kPeakHeight;
            rgba[2] = 0.5f;
            rgba[3] = 1.0f;
        }
    };
    std::string line;
    try {
        ofxhost::writeImage(in, ramp);
        const std::string source = "Source=" + in;
        std::vector<std::string> args{VA_RENDER_TOOL, "render", VA_BUNDLE_PATH, "--input", source,
                                      "--output",     out};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t child = 0;
        int status = 0;
        rusage usage{};
        posix_spawn_file_actions_t quiet;  // its progress lines are not the benchmark's output
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&child, VA_RENDER_TOOL, &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            line = std::string("peak memory: ofx-render failed on the ") + format + " picture";
        } else {
            const double bytes = double(usage.ru_maxrss) * 1024.0;
            char text[200];
            std::snprintf(
                text, sizeof text,
                "peak memory of a %dx%d render (ofx-render, %s in and out): %.0f MB, %.2f frames of "
                "%dx%d RGBA float (target: at most 6)",
                kPeakWidth, kPeakHeight, format, bytes / 1e6, bytes / kPeakFrameBytes, kPeakWidth,
                kPeakHeight);
            line = text;
        }
    } catch (const std::exception& e) {
        line = std::string("peak memory: ") + e.what();
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string peaks[] = {renderPeak("png"), renderPeak("exr")};
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printCostModel(1.0);
    printCostModel(0.5);
    std::printf("\n");
    for (const std::string& peak : peaks) std::printf("%s\n", peak.c_str());
    return 0;
}
