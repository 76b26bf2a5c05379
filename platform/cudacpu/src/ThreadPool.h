// Persistent worker threads that run the blocks of kernel launches.
#pragma once

#include <sched.h>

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
    // No workers until a run asks for them.
    ThreadPool() = default;
    ~ThreadPool();  // joins the workers
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Calls work(first, last) over disjoint ranges covering [0, count) on the
    // calling thread and at most `threads` - 1 workers, and returns when all
    // are done. The workers that join run on `cpus` (the caller's CPUs; an
    // empty set leaves theirs as they are). The pool starts the workers it
    // lacks for `threads`; those that cannot be started (the process's
    // thread limit) are left out of this run and tried again at the next.
    // One run at a time: a caller that finds the pool busy runs its whole
    // range itself.
    void run(uint64_t count, unsigned threads, const cpu_set_t& cpus,
             const std::function<void(uint64_t, uint64_t)>& work);

  private:
    void startWorkers(size_t wanted);  // caller holds runMutex_
    void workerLoop();
    // Runs chunks of the current run until none is left. Called with the
    // run's work, count and chunk, read under mutex_.
    void takeChunks(const std::function<void(uint64_t, uint64_t)>& work, uint64_t count, uint64_t chunk);

    std::mutex runMutex_;               // held for the length of one run
    std::vector<std::thread> workers_;  // grows under runMutex_; joined by the destructor
    std::mutex mutex_;                  // guards the fields below but next_
    std::condition_variable wake_, done_;
    bool stopping_ = false;
    uint64_t generation_ = 0;  // incremented for each run
    const std::function<void(uint64_t, uint64_t)>* work_ = nullptr;
    uint64_t count_ = 0, chunk_ = 1;
    unsigned seats_ = 0;  // workers that may still join the current run
    cpu_set_t cpus_{};    // the CPUs of the current run
    // First index not yet claimed: threads claim chunks with one atomic add,
    // without the mutex. Reset only while no worker is busy.
    std::atomic<uint64_t> next_{0};
    unsigned busyWorkers_ = 0;
};

}  // namespace cudacpu
