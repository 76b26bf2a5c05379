// Cost of one float4 kernel pass (one linear texture sample and one surface
// write per pixel) on the CPU device runtime, against a plain memcpy of the
// same frame, for 1920 x 1080 and 3840 x 2160.
//
// The pass runs on one worker, on four and on all (one per hardware thread);
// the memcpy runs on one thread and on all, each thread copying its own slice.
// After the runs, a summary gives each pass in frame-memcpy times: the pass on
// one worker against the memcpy on one thread, the pass on all workers against
// the memcpy on all threads, and the speed-up from one worker to four. With
// --benchmark_repetitions it uses the fastest repetition of each, the figure
// least disturbed by other work on a shared machine. Every benchmark runs its
// pass (or copy) once before it is timed, and Google Benchmark warms it up
// further, so that the first touch of fresh pages is not timed.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "CopyTextureKernel.h"
#include "FrameMemcpy.h"
#include "cudacpu_testing.h"

namespace {

using framebench::allThreads;
using framebench::runName;

constexpr double kWarmUpSeconds = 0.3;

const std::pair<int, int> kFrames[] = {{1920, 1080}, {3840, 2160}};

size_t frameBytes(int width, int height) {
    return size_t(width) * height * sizeof(float4);
}

void BM_TexturePass(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const unsigned workers = unsigned(state.range(2));  // 0: one per hardware thread
    cudacpu::testing::setWorkerThreads(workers);
    cudaChannelFormatDesc format = cudaCreateChannelDesc<float4>();
    cudaArray_t source = nullptr, target = nullptr;
    cudaMallocArray(&source, &format, width, height, cudaArraySurfaceLoadStore);
    cudaMallocArray(&target, &format, width, height, cudaArraySurfaceLoadStore);
    std::vector<float4> pixels(size_t(width) * height, make_float4(0.25f, 0.5f, 0.75f, 1.0f));
    cudaMemcpy2DToArray(source, 0, 0, pixels.data(), width * sizeof(float4), width * sizeof(float4), height,
                        cudaMemcpyHostToDevice);

    cudaResourceDesc res{};
    res.resType = cudaResourceTypeArray;
    res.res.array.array = source;
    cudaTextureDesc desc{};
    desc.addressMode[0] = desc.addressMode[1] = cudaAddressModeClamp;
    desc.filterMode = cudaFilterModeLinear;
    desc.readMode = cudaReadModeElementType;
    desc.normalizedCoords = 1;
    cudaTextureObject_t tex = 0;
    cudaCreateTextureObject(&tex, &res, &desc, nullptr);
    cudaResourceDesc out{};
    out.resType = cudaResourceTypeArray;
    out.res.array.array = target;
    cudaSurfaceObject_t surf = 0;
    cudaCreateSurfaceObject(&surf, &out);

    // The first pass touches the target's pages for the first time.
    if (launchCopyTexture(tex, surf, width, height, 1.0f, nullptr) != cudaSuccess ||
        cudaStreamSynchronize(nullptr) != cudaSuccess)
        state.SkipWithError("kernel failed");
    for (auto _ : state) {
        if (launchCopyTexture(tex, surf, width, height, 1.0f, nullptr) != cudaSuccess ||
            cudaStreamSynchronize(nullptr) != cudaSuccess) {
            state.SkipWithError("kernel failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frameBytes(width, height)));
    state.counters["workers"] = double(workers ? workers : allThreads());

    cudaDestroySurfaceObject(surf);
    cudaDestroyTextureObject(tex);
    cudaFreeArray(target);
    cudaFreeArray(source);
    cudacpu::testing::setWorkerThreads(0);
}

// Arguments: width, height, threads (0: one per hardware thread).
void BM_MemcpyFrame(benchmark::State& state) {
    framebench::runMemcpy(state, frameBytes(int(state.range(0)), int(state.range(1))),
                          unsigned(state.range(2)));
}

// Arguments: width, height, workers or threads (0: one per hardware thread).
void frameArguments(benchmark::internal::Benchmark* b, std::initializer_list<int> counts) {
    for (const auto& frame : kFrames)
        for (int count : counts) b->Args({frame.first, frame.second, count});
}

BENCHMARK(BM_TexturePass)
    ->Apply([](benchmark::internal::Benchmark* b) {
        frameArguments(b, {1, 4, 0});
    })
    ->ComputeStatistics("min", framebench::fastest)
    ->MinWarmUpTime(kWarmUpSeconds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemcpyFrame)
    ->Apply([](benchmark::internal::Benchmark* b) {
        frameArguments(b, {1, 0});
    })
    ->ComputeStatistics("min", framebench::fastest)
    ->MinWarmUpTime(kWarmUpSeconds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void printSummary(const framebench::SummaryReporter& reporter) {
    const unsigned all = allThreads();
    std::printf("\nPass in frame-memcpy times (%u hardware threads):\n", all);
    for (const auto& frame : kFrames) {
        const int w = frame.first, h = frame.second;
        const double pass1 = reporter.ms(runName("BM_TexturePass", {w, h, 1}));
        const double pass4 = reporter.ms(runName("BM_TexturePass", {w, h, 4}));
        const double passAll = reporter.ms(runName("BM_TexturePass", {w, h, 0}));
        const double copy1 = reporter.ms(runName("BM_MemcpyFrame", {w, h, 1}));
        const double copyAll = reporter.ms(runName("BM_MemcpyFrame", {w, h, 0}));
        if (pass1 <= 0 || passAll <= 0 || copy1 <= 0 || copyAll <= 0) continue;  // filtered out
        std::printf(
            "  %dx%d: 1 worker %.2f ms = %.1f x memcpy on 1 thread (%.2f ms); "
            "%u workers %.2f ms = %.1f x memcpy on %u threads (%.2f ms)",
            w, h, pass1, pass1 / copy1, copy1, all, passAll, passAll / copyAll, all, copyAll);
        if (pass4 > 0) std::printf("; 1 -> 4 workers %.1f x", pass1 / pass4);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return framebench::runThenSummarise(argc, argv, printSummary);
}
