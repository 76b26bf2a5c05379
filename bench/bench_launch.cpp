// What one kernel launch of the CPU device runtime costs, by frame size, on
// one worker and on all: a float4 scale kernel of 16 x 16 blocks over linear
// device memory, launched and synchronised, at 128x128, 480x270, 960x540 and
// 1920x1080, the sizes of proxies, viewer frames and full frames.
//
// - BM_Launch: launches back to back, as the passes of one frame follow each
//   other. Run it with --benchmark_repetitions=N: the summary after the runs
//   gives the median of the repetitions in microseconds a launch, and each
//   size on all workers as a fraction of one worker.
// - BM_LaunchAfterPause: one launch after a pause of 2 ms, as a host's frames
//   come when it plays or scrubs at interactive rates: the pool's workers have
//   gone to sleep by then. Besides the launch's time it reports `cpus`, the
//   CPU time of the process's threads over the whole period (pause
//   included) divided by its length: the CPUs the process keeps busy while
//   launches come 2 ms apart.
// - BM_FrameAfterPause: a frame of six launches after a pause of 2, 10 or
//   40 ms, as a viewer's frames come when it scrubs or plays at 24 fps: the
//   workers have gone to sleep, and the host thread has not touched the
//   frame's memory for that long. Its counters are medians over the frames
//   of a run: `frame_us`, `first_us` (the launch that finds the workers
//   asleep) and `later_us` (each of the five after it).
// - BM_IdleAfterLaunches: the CPU time of the process's threads over the
//   second after the last of a series of launches, in milliseconds
//   (`idle_cpu_ms`).
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceLaunch.h"
#include "FrameMemcpy.h"
#include "ThreadsCpuTime.h"
#include "cudacpu_testing.h"

namespace {

using framebench::allThreads;
using framebench::median;
using framebench::runName;

constexpr double kWarmUpSeconds = 0.2;
constexpr auto kPause = std::chrono::milliseconds(2);
// A frame's passes, each launched and synchronised.
constexpr int kFrameLaunches = 6;
const int kFramePausesMs[] = {2, 10, 40};

const std::pair<int, int> kFrames[] = {{128, 128}, {480, 270}, {960, 540}, {1920, 1080}};

__global__ void scaleKernel(const float4* source, float4* target, int width, int height, float gain) {
    const int x = int(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = int(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= width || y >= height) return;
    const float4 p = source[size_t(y) * width + x];
    target[size_t(y) * width + x] = make_float4(p.x * gain, p.y * gain, p.z * gain, p.w * gain);
}

double processCpuSeconds() {
    return double(threadtime::threadsCpuNs(true)) * 1e-9;
}

// A source and a target frame in device memory, and the launch over them.
class ScaleFrame {
  public:
    ScaleFrame(int width, int height) : width_(width), height_(height) {
        const size_t bytes = size_t(width) * height * sizeof(float4);
        cudaMalloc(reinterpret_cast<void**>(&source_), bytes);
        cudaMalloc(reinterpret_cast<void**>(&target_), bytes);
        const std::vector<float4> pixels(size_t(width) * height, make_float4(0.25f, 0.5f, 0.75f, 1.0f));
        cudaMemcpyAsync(source_, pixels.data(), bytes, cudaMemcpyHostToDevice, nullptr);
        cudaStreamSynchronize(nullptr);
    }
    ~ScaleFrame() {
        cudaFree(target_);
        cudaFree(source_);
    }
    ScaleFrame(const ScaleFrame&) = delete;
    ScaleFrame& operator=(const ScaleFrame&) = delete;

    bool launch() const {
        const dim3 block(16, 16);
        const dim3 grid((width_ + 15) / 16, (height_ + 15) / 16);
        return va::launchKernel<scaleKernel>(grid, block, 0, nullptr, source_, target_, width_, height_,
                                             2.0f) == cudaSuccess &&
               cudaStreamSynchronize(nullptr) == cudaSuccess;
    }

  private:
    const int width_, height_;
    float4* source_ = nullptr;
    float4* target_ = nullptr;
};

// Arguments: width, height, workers (0: one per hardware thread).
void BM_Launch(benchmark::State& state) {
    const unsigned workers = unsigned(state.range(2));
    cudacpu::testing::setWorkerThreads(workers);
    ScaleFrame frame(int(state.range(0)), int(state.range(1)));
    if (!frame.launch()) state.SkipWithError("launch failed");  // touches the target's pages
    for (auto _ : state)
        if (!frame.launch()) {
            state.SkipWithError("launch failed");
            break;
        }
    state.counters["workers"] = double(workers ? workers : allThreads());
    cudacpu::testing::setWorkerThreads(0);
}

// Arguments: width, height, workers (0: one per hardware thread).
void BM_LaunchAfterPause(benchmark::State& state) {
    const unsigned workers = unsigned(state.range(2));
    cudacpu::testing::setWorkerThreads(workers);
    ScaleFrame frame(int(state.range(0)), int(state.range(1)));
    if (!frame.launch()) state.SkipWithError("launch failed");
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(kPause);
        state.ResumeTiming();
        if (!frame.launch()) {
            state.SkipWithError("launch failed");
            break;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpus"] = wall > 0 ? (processCpuSeconds() - cpuStart) / wall : 0;
    state.counters["workers"] = double(workers ? workers : allThreads());
    cudacpu::testing::setWorkerThreads(0);
}

// Arguments: width, height, pause in milliseconds, workers (0: one per
// hardware thread).
void BM_FrameAfterPause(benchmark::State& state) {
    const unsigned workers = unsigned(state.range(3));
    const auto pause = std::chrono::milliseconds(state.range(2));
    cudacpu::testing::setWorkerThreads(workers);
    ScaleFrame frame(int(state.range(0)), int(state.range(1)));
    if (!frame.launch()) state.SkipWithError("launch failed");
    std::vector<double> frames, firsts, laters;
    for (auto _ : state) {
        std::this_thread::sleep_for(pause);
        std::chrono::steady_clock::time_point marks[kFrameLaunches + 1];
        marks[0] = std::chrono::steady_clock::now();
        bool launched = true;
        for (int i = 1; launched && i <= kFrameLaunches; ++i) {
            launched = frame.launch();
            marks[i] = std::chrono::steady_clock::now();
        }
        if (!launched) {
            state.SkipWithError("launch failed");
            break;
        }
        const auto us = [&](int from, int to) {
            return std::chrono::duration<double, std::micro>(marks[to] - marks[from]).count();
        };
        state.SetIterationTime(us(0, kFrameLaunches) * 1e-6);
        frames.push_back(us(0, kFrameLaunches));
        firsts.push_back(us(0, 1));
        laters.push_back(us(1, kFrameLaunches) / (kFrameLaunches - 1));
    }
    state.counters["frame_us"] = median(frames);
    state.counters["first_us"] = median(firsts);
    state.counters["later_us"] = median(laters);
    state.counters["workers"] = double(workers ? workers : allThreads());
    cudacpu::testing::setWorkerThreads(0);
}

void BM_IdleAfterLaunches(benchmark::State& state) {
    ScaleFrame frame(480, 270);
    double idleMs = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            if (!frame.launch()) state.SkipWithError("launch failed");
        state.PauseTiming();
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        idleMs = std::max(idleMs, (processCpuSeconds() - before) * 1e3);
        state.ResumeTiming();
    }
    state.counters["idle_cpu_ms"] = idleMs;
}

void frameArguments(benchmark::internal::Benchmark* b) {
    for (const auto& frame : kFrames)
        for (int workers : {1, 0}) b->Args({frame.first, frame.second, workers});
}

BENCHMARK(BM_Launch)
    ->Apply(frameArguments)
    ->MinWarmUpTime(kWarmUpSeconds)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_LaunchAfterPause)
    ->Apply(frameArguments)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_FrameAfterPause)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (const auto& frame : kFrames)
            for (int pauseMs : kFramePausesMs)
                for (int workers : {1, 0}) b->Args({frame.first, frame.second, pauseMs, workers});
    })
    ->Iterations(31)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_IdleAfterLaunches)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void printSummary(const framebench::SummaryReporter& reporter) {
    std::printf("\nMedian microseconds a launch (%u hardware threads):\n", allThreads());
    for (const char* name : {"BM_Launch", "BM_LaunchAfterPause"})
        for (const auto& frame : kFrames) {
            const double one = reporter.median(runName(name, {frame.first, frame.second, 1}));
            const double all = reporter.median(runName(name, {frame.first, frame.second, 0}));
            if (one <= 0 || all <= 0) continue;  // filtered out
            std::printf("  %-20s %4dx%-4d  1 worker %8.1f  all workers %8.1f  = %.2f x\n", name, frame.first,
                        frame.second, one, all, all / one);
        }
    std::printf(
        "\nFrames of %d launches after a pause, median microseconds: the frame, its first launch, "
        "each later launch\n",
        kFrameLaunches);
    for (const auto& frame : kFrames)
        for (int pauseMs : kFramePausesMs) {
            const auto row = [&](long workers, const char* counter) {
                return reporter.median(
                    runName("BM_FrameAfterPause", {frame.first, frame.second, pauseMs, workers}), counter);
            };
            if (row(1, "frame_us") <= 0 || row(0, "frame_us") <= 0) continue;  // filtered out
            std::printf(
                "  %4dx%-4d after %2d ms  1 worker %8.0f %7.0f %7.0f  all workers %7.0f %7.0f %7.0f\n",
                frame.first, frame.second, pauseMs, row(1, "frame_us"), row(1, "first_us"),
                row(1, "later_us"), row(0, "frame_us"), row(0, "first_us"), row(0, "later_us"));
        }
}

}  // namespace

int main(int argc, char** argv) {
    return framebench::runThenSummarise(argc, argv, printSummary);
}
