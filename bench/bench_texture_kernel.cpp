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
// least disturbed by other work on a shared machine.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CopyTextureKernel.h"
#include "cudacpu_testing.h"

namespace {

const std::pair<int, int> kFrames[] = {{1920, 1080}, {3840, 2160}};

size_t frameBytes(int width, int height) {
    return size_t(width) * height * sizeof(float4);
}

unsigned allThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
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

// Persistent threads that each copy a slice of the frame, so that the memcpy
// on all threads pays no thread creation, like the runtime's worker pool.
class CopyThreads {
  public:
    explicit CopyThreads(unsigned threads) {
        for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this, i] { loop(i); });
    }
    ~CopyThreads() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    void copy(unsigned char* to, const unsigned char* from, size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            to_ = to;
            from_ = from;
            bytes_ = bytes;
            pending_ = unsigned(workers_.size());
            ++generation_;
        }
        wake_.notify_all();
        copySlice(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }

  private:
    unsigned threads() const { return unsigned(workers_.size()) + 1; }

    void copySlice(unsigned index) {
        const size_t slice = (bytes_ / threads() + 63) / 64 * 64;
        const size_t begin = std::min(bytes_, slice * index), end = std::min(bytes_, begin + slice);
        std::memcpy(to_ + begin, from_ + begin, end - begin);
    }

    void loop(unsigned index) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
            }
            copySlice(index);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --pending_;
            }
            done_.notify_all();
        }
    }

    std::mutex mutex_;  // guards every field below but workers_
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
    uint64_t generation_ = 0;
    unsigned char* to_ = nullptr;
    const unsigned char* from_ = nullptr;
    size_t bytes_ = 0;
    unsigned pending_ = 0;
};

void BM_MemcpyFrame(benchmark::State& state) {
    const size_t bytes = frameBytes(int(state.range(0)), int(state.range(1)));
    const unsigned threads = state.range(2) ? unsigned(state.range(2)) : allThreads();
    std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
    CopyThreads copier(threads);
    for (auto _ : state) {
        copier.copy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["threads"] = double(threads);
}

// Arguments: width, height, workers or threads (0: one per hardware thread).
void frameArguments(benchmark::internal::Benchmark* b, std::initializer_list<int> counts) {
    for (const auto& frame : kFrames)
        for (int count : counts) b->Args({frame.first, frame.second, count});
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_TexturePass)
    ->Apply([](benchmark::internal::Benchmark* b) {
        frameArguments(b, {1, 4, 0});
    })
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemcpyFrame)
    ->Apply([](benchmark::internal::Benchmark* b) {
        frameArguments(b, {1, 0});
    })
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Console output, and the real time of every run by name for the summary: the
// fastest repetition when --benchmark_repetitions is given.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
            const double ms = run.GetAdjustedRealTime();  // in the benchmark's unit, milliseconds
            if (run.run_type == Run::RT_Aggregate)
                fastest_[run.run_name.str()] = ms;
            else
                samples_[run.run_name.str()].push_back(ms);
        }
    }

    // Milliseconds of a run: its fastest repetition, or its single sample; 0 if absent.
    double ms(const std::string& name) const {
        if (auto m = fastest_.find(name); m != fastest_.end()) return m->second;
        auto s = samples_.find(name);
        return s == samples_.end() || s->second.empty() ? 0.0 : s->second.front();
    }

  private:
    std::map<std::string, double> fastest_;
    std::map<std::string, std::vector<double>> samples_;
};

std::string runName(const char* benchmark, int width, int height, int count) {
    return std::string(benchmark) + "/" + std::to_string(width) + "/" + std::to_string(height) + "/" +
           std::to_string(count) + "/real_time";
}

void printSummary(const SummaryReporter& reporter) {
    const unsigned all = allThreads();
    std::printf("\nPass in frame-memcpy times (%u hardware threads):\n", all);
    for (const auto& frame : kFrames) {
        const int w = frame.first, h = frame.second;
        const double pass1 = reporter.ms(runName("BM_TexturePass", w, h, 1));
        const double pass4 = reporter.ms(runName("BM_TexturePass", w, h, 4));
        const double passAll = reporter.ms(runName("BM_TexturePass", w, h, 0));
        const double copy1 = reporter.ms(runName("BM_MemcpyFrame", w, h, 1));
        const double copyAll = reporter.ms(runName("BM_MemcpyFrame", w, h, 0));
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter);
    return 0;
}
