// Persistent worker threads that run the blocks of kernel launches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cudacpu {

class ThreadPool {
  public:
    // `threads` counts the calling thread, which always takes part in a run.
    // Workers that cannot be started (the process's thread limit) are left
    // out: threads() tells how many the pool has.
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned threads() const { return unsigned(workers_.size()) + 1; }

    // Calls work(first, last) over disjoint ranges covering [0, count) and
    // returns when all are done. One run at a time: a caller that finds the
    // pool busy runs its whole range itself.
    void run(uint64_t count, const std::function<void(uint64_t, uint64_t)>& work);

  private:
    void workerLoop();
    // Runs chunks of the current run until none is left. Called with the
    // run's work, count and chunk, read under mutex_.
    void takeChunks(const std::function<void(uint64_t, uint64_t)>& work, uint64_t count, uint64_t chunk);

    std::mutex runMutex_;  // held for the length of one run
    std::mutex mutex_;     // guards the fields below but next_
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
    uint64_t generation_ = 0;  // incremented for each run
    const std::function<void(uint64_t, uint64_t)>* work_ = nullptr;
    uint64_t count_ = 0, chunk_ = 1;
    // First index not yet claimed: threads claim chunks with one atomic add,
    // without the mutex. Reset only while no worker is busy.
    std::atomic<uint64_t> next_{0};
    unsigned busyWorkers_ = 0;
};

}  // namespace cudacpu
