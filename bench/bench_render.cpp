// The shipped effect rendered end to end through the headless host, as a host
// without GPU drives it: the input bound to its texture, the kernel pass, the
// final processing with and without a global blend, and the copies back into
// the host's output. Mode 2 ("Inject Constant"), at 1920 x 1080 and
// 3840 x 2160, on one worker and on all cores, beside a memcpy of one frame
// of the same size on one thread and on all. Every benchmark renders (or
// copies) before it is timed, and Google Benchmark warms it up further, so
// that the first touch of fresh pages is not timed.
//
// Then frames that come 40 ms apart, as a viewer plays at 24 fps, at the
// sizes of a viewer's proxies and full frames, with a global blend of 0.5:
// the runtime's workers have gone to sleep before each, and the frame's
// memory has cooled in the caches.
//
// After the runs, a summary gives each frame in frame-memcpy times and the
// cost per pixel at 2160p against 1080p, from the fastest repetition of each
// (five interleaved repetitions unless --benchmark_repetitions says
// otherwise), the figure least disturbed by other work on a shared machine;
// and the viewer's frames, the median of the repetitions (a frame after a
// pause varies more than one back to back). Then the GPU cost model of one
// 1080p frame from the device runtime's counters, and last the peak memory of
// the command-line renderer rendering a 3840 x 2160 picture.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cuda_runtime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FrameMemcpy.h"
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

using framebench::allThreads;
using framebench::runName;

const std::pair<int, int> kFrames[] = {{1920, 1080}, {3840, 2160}};
constexpr int kMode = 2;  // "Inject Constant"
const int kBlendPercents[] = {100, 50};
constexpr double kWarmUpSeconds = 0.3;
const std::pair<int, int> kViewerFrames[] = {{480, 270}, {960, 540}, {1920, 1080}};
constexpr int kViewerBlendPercent = 50;
constexpr auto kViewerPause = std::chrono::milliseconds(40);
constexpr int kViewerFrameCount = 30;

size_t frameBytes(int width, int height) {
    return size_t(width) * height * 4 * sizeof(float);
}

// One host with the plug-in loaded and one instance of the shipped effect in
// mode 2 whose Source is a picture of the given size in host memory.
class RenderRig {
  public:
    RenderRig(int width, int height) : width(width), height(height) {
        (void)GenericPlugin::factory();
        host = std::make_unique<ofxhost::Host>(ofxhost::HostConfig::forHost("org.example.bench"));
        plugin = std::make_unique<ofxhost::EffectPlugin>(*host, OfxGetPlugin(0));
        if (plugin->load() != kOfxStatOK) return;
        instance = plugin->createInstance(kOfxImageEffectContextFilter);
        if (!instance) return;
        auto source = std::make_shared<ofxhost::HostImage>(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float* p = source->pixel(x, y);
                p[0] = float(x) / float(width);
                p[1] = float(y) / float(height);
                p[2] = 0.5f;
                p[3] = 1.0f;
            }
        instance->setInput("Source", source);
        instance->setOutputSize(width, height);
        if (instance->userSetValue("mode", {double(kMode)}) != kOfxStatOK) instance.reset();
    }

    bool ready() const { return instance != nullptr; }
    bool setBlend(double blend) { return instance->userSetValue("Blend", {blend}) == kOfxStatOK; }
    bool render() { return instance->render(0.0) == kOfxStatOK; }

    const int width, height;

  private:
    std::unique_ptr<ofxhost::Host> host;
    std::unique_ptr<ofxhost::EffectPlugin> plugin;
    std::unique_ptr<ofxhost::EffectInstance> instance;
};

// The rig alive, released by main before the plug-in's statics go.
std::unique_ptr<RenderRig>& currentRig() {
    static std::unique_ptr<RenderRig> current;
    return current;
}

// The rig of the frame size asked for; the rig of another size is released
// first, so that one frame size's buffers are alive at a time.
RenderRig& rig(int width, int height) {
    static bool logFolderSet = false;
    if (!logFolderSet) {
        char folder[] = "/tmp/va_bench_XXXXXX";
        if (mkdtemp(folder)) Logger::getInstance()->setLogDirectory(std::string(folder) + "/");
        logFolderSet = true;
    }
    std::unique_ptr<RenderRig>& current = currentRig();
    if (!current || current->width != width || current->height != height) {
        current.reset();
        current = std::make_unique<RenderRig>(width, height);
    }
    return *current;
}

// The rig of a render benchmark with the arguments width, height, blend in
// percent and worker threads (0: one per hardware thread), the worker count
// set, and two frames rendered before the timing: the first allocates, the
// second reuses. Null, with the benchmark skipped, if a render fails.
RenderRig* preparedRig(benchmark::State& state) {
    cudacpu::testing::setWorkerThreads(unsigned(state.range(3)));
    RenderRig& r = rig(int(state.range(0)), int(state.range(1)));
    if (!r.ready() || !r.setBlend(double(state.range(2)) / 100.0) || !r.render() || !r.render()) {
        state.SkipWithError("render failed");
        cudacpu::testing::setWorkerThreads(0);
        return nullptr;
    }
    return &r;
}

// Arguments: those of preparedRig.
void BM_RenderFrame(benchmark::State& state) {
    RenderRig* const r = preparedRig(state);
    if (!r) return;
    for (auto _ : state) {
        if (!r->render()) {
            state.SkipWithError("render failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frameBytes(r->width, r->height)));
    cudacpu::testing::setWorkerThreads(0);
}

// Frames 40 ms apart, each timed alone. Arguments: those of preparedRig.
void BM_RenderFrameAfterPause(benchmark::State& state) {
    RenderRig* const r = preparedRig(state);
    if (!r) return;
    for (auto _ : state) {
        std::this_thread::sleep_for(kViewerPause);
        const auto start = std::chrono::steady_clock::now();
        if (!r->render()) {
            state.SkipWithError("render failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    cudacpu::testing::setWorkerThreads(0);
}

// Arguments: width, height, threads (0: one per hardware thread).
void BM_MemcpyFrame(benchmark::State& state) {
    framebench::runMemcpy(state, frameBytes(int(state.range(0)), int(state.range(1))),
                          unsigned(state.range(2)));
}

// Each frame size's renders and memcpys run together, so that one size's
// buffers are alive at a time.
void registerBenchmarks() {
    for (const auto& frame : kFrames) {
        auto* render = benchmark::RegisterBenchmark("BM_RenderFrame", BM_RenderFrame);
        for (int blend : kBlendPercents)
            for (int workers : {1, 0}) render->Args({frame.first, frame.second, blend, workers});
        auto* copy = benchmark::RegisterBenchmark("BM_MemcpyFrame", BM_MemcpyFrame);
        for (int threads : {1, 0}) copy->Args({frame.first, frame.second, threads});
        for (benchmark::internal::Benchmark* b : {render, copy})
            b->ComputeStatistics("min", framebench::fastest)
                ->MinWarmUpTime(kWarmUpSeconds)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    auto* paused = benchmark::RegisterBenchmark("BM_RenderFrameAfterPause", BM_RenderFrameAfterPause);
    for (const auto& frame : kViewerFrames)
        for (int workers : {1, 0}) paused->Args({frame.first, frame.second, kViewerBlendPercent, workers});
    paused->Iterations(kViewerFrameCount)->Unit(benchmark::kMillisecond)->UseManualTime();
}

void printSummary(const framebench::SummaryReporter& reporter) {
    const unsigned all = allThreads();
    std::printf(
        "\nMode %d frame in frame-memcpy times (%u hardware threads); memcpy of one frame on 1 thread "
        "and on %u:\n",
        kMode, all, all);
    auto nsPerPixel = [](double ms, int width, int height) { return ms * 1e6 / (double(width) * height); };
    for (int blend : kBlendPercents) {
        double perPixel[2][2] = {};  // [frame][one worker, all workers]
        for (size_t f = 0; f < 2; ++f) {
            const int w = kFrames[f].first, h = kFrames[f].second;
            const double one = reporter.ms(runName("BM_RenderFrame", {w, h, blend, 1}));
            const double every = reporter.ms(runName("BM_RenderFrame", {w, h, blend, 0}));
            const double copy1 = reporter.ms(runName("BM_MemcpyFrame", {w, h, 1}));
            const double copyAll = reporter.ms(runName("BM_MemcpyFrame", {w, h, 0}));
            if (one <= 0 || every <= 0 || copy1 <= 0 || copyAll <= 0) continue;  // filtered out
            perPixel[f][0] = nsPerPixel(one, w, h);
            perPixel[f][1] = nsPerPixel(every, w, h);
            std::printf(
                "  %dx%d Blend %.2f: 1 worker %.1f ms = %.1f x memcpy (%.2f ms); %u workers %.1f ms = %.1f x "
                "memcpy on 1 thread, %.1f x memcpy on %u threads (%.2f ms); %.1f / %.1f ns a pixel\n",
                w, h, blend / 100.0, one, one / copy1, copy1, all, every, every / copy1, every / copyAll, all,
                copyAll, perPixel[f][0], perPixel[f][1]);
        }
        if (perPixel[0][0] > 0 && perPixel[1][0] > 0)
            std::printf(
                "  Blend %.2f, cost per pixel at %dx%d against %dx%d: 1 worker %.2f x, %u workers %.2f x\n",
                blend / 100.0, kFrames[1].first, kFrames[1].second, kFrames[0].first, kFrames[0].second,
                perPixel[1][0] / perPixel[0][0], all, perPixel[1][1] / perPixel[0][1]);
    }
}

void printViewerSummary(const framebench::SummaryReporter& reporter) {
    std::printf("\nMode %d frames %lld ms apart, Blend %.2f, median of the repetitions:\n", kMode,
                static_cast<long long>(kViewerPause.count()), kViewerBlendPercent / 100.0);
    for (const auto& frame : kViewerFrames) {
        const auto ms = [&](long workers) {
            return reporter.median(runName("BM_RenderFrameAfterPause",
                                           {frame.first, frame.second, kViewerBlendPercent, workers}));
        };
        if (ms(1) <= 0 || ms(0) <= 0) continue;  // filtered out
        std::printf("  %4dx%-4d  1 worker %6.2f ms  %u workers %6.2f ms\n", frame.first, frame.second, ms(1),
                    allThreads(), ms(0));
    }
}

// The device work of one 1080p frame, from the runtime's counters: bytes per
// copy kind in frames, each copy call by name, and launches per kernel.
void printCostModel(double blend) {
    const int width = kFrames[0].first, height = kFrames[0].second;
    const size_t bytesPerFrame = frameBytes(width, height);
    RenderRig& r = rig(width, height);
    if (!r.ready() || !r.setBlend(blend) || !r.render()) {
        std::printf("cost model: render failed\n");
        return;
    }
    cudacpu::testing::resetCounters();
    if (!r.render()) {
        std::printf("cost model: render failed\n");
        return;
    }
    std::printf("\nGPU cost model of one %dx%d frame of mode %d, Blend %.2f (a frame is %zu bytes):\n", width,
                height, kMode, blend, bytesPerFrame);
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
                    double(bytes) / double(bytesPerFrame));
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

// The arguments with five interleaved repetitions of every run added when
// none are asked for: the summary takes the fastest repetition of each, and
// on a machine shared with other work one sample of each disturbs the
// comparison of the two sizes more than anything the render does.
std::vector<char*> withDefaultRepetitions(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    const bool chosen = std::any_of(args.begin(), args.end(), [](const char* arg) {
        return std::strncmp(arg, "--benchmark_repetitions", 23) == 0;
    });
    if (!chosen) args.insert(args.begin() + 1, {repetitions, interleaving});
    args.push_back(nullptr);
    return args;
}

int main(int argc, char** argv) {
    std::vector<char*> args = withDefaultRepetitions(argc, argv);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string peaks[] = {renderPeak("png"), renderPeak("exr")};
    registerBenchmarks();
    framebench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter);
    printViewerSummary(reporter);
    printCostModel(1.0);
    printCostModel(0.5);
    currentRig().reset();
    std::printf("\n");
    for (const std::string& peak : peaks) std::printf("%s\n", peak.c_str());
    return 0;
}
