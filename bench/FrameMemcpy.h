// What the frame benchmarks measure against: a memcpy of one frame, on one
// thread and on every hardware thread, timed in the same run; and a reporter
// that keeps every run's time and counters for a summary (in frame-memcpy
// times, or as medians of repetitions).
//
// Header-only, for the benchmark programs of this folder.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace framebench {

inline unsigned allThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Persistent threads that each copy a slice of the frame, so that the memcpy
// on all threads pays no thread creation, like the device runtime's worker pool.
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
    CopyThreads(const CopyThreads&) = delete;
    CopyThreads& operator=(const CopyThreads&) = delete;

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

// A memcpy of `bytes` on `threads` threads (0: one per hardware thread). Both
// buffers are written before the timing starts, so no page is touched first
// inside it.
inline void runMemcpy(benchmark::State& state, size_t bytes, unsigned threads) {
    if (threads == 0) threads = allThreads();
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

inline double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// The median of `values` (the upper one of an even count); 0 if empty.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Console output, and the real time and counters of every run by name for
// the summary: the fastest repetition when --benchmark_repetitions is given,
// or the median of the repetitions.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
            const double ms = run.GetAdjustedRealTime();  // in the benchmark's unit, milliseconds
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate) {
                fastest_[name] = ms;
            } else {
                samples_[name].push_back(ms);
                for (const auto& [counter, value] : run.counters) counters_[name][counter].push_back(value);
            }
        }
    }

    // Milliseconds of a run by its function name and arguments (see runName):
    // its fastest repetition, or its single sample; 0 if absent.
    double ms(const std::string& name) const {
        if (auto m = fastest_.find(name); m != fastest_.end()) return m->second;
        auto s = samples_.find(name);
        return s == samples_.end() || s->second.empty() ? 0.0 : s->second.front();
    }

    // The median of a run's repetitions, in the benchmark's unit (see
    // runName); 0 if absent.
    double median(const std::string& name) const {
        auto s = samples_.find(name);
        return s == samples_.end() ? 0.0 : framebench::median(s->second);
    }

    // The median of a counter over a run's repetitions; 0 if absent.
    double median(const std::string& name, const std::string& counter) const {
        auto run = counters_.find(name);
        if (run == counters_.end()) return 0.0;
        auto values = run->second.find(counter);
        return values == run->second.end() ? 0.0 : framebench::median(values->second);
    }

  private:
    std::map<std::string, double> fastest_;
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
};

// A run's function name and arguments, as the reporter keeps them, e.g.
// "BM_MemcpyFrame/1920/1080/1".
inline std::string runName(const char* benchmark, std::initializer_list<long> arguments) {
    std::string name = benchmark;
    for (long argument : arguments) name += "/" + std::to_string(argument);
    return name;
}

// As BENCHMARK_MAIN, then the summary of what the runs kept.
inline int runThenSummarise(int argc, char** argv, const std::function<void(const SummaryReporter&)>& summarise) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    summarise(reporter);
    return 0;
}

}  // namespace framebench
