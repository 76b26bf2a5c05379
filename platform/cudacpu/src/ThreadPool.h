// Persistent worker threads that run the blocks of kernel launches.
#pragma once

#include <sched.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace cudacpu {

// Several runs may be in progress at once, one on each calling thread (host
// threads that launch side by side). A run takes idle workers, which take on
// its CPUs for as long as they help it; workers busy with another run are
// not waited for. A run that may use one thread runs on its calling thread
// alone and touches nothing of the pool.
class ThreadPool {
  public:
    // No workers until a run asks for them; never more than maxWorkers.
    explicit ThreadPool(unsigned maxWorkers);
    ~ThreadPool();  // joins the workers; no run may be in progress
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Calls work(first, last) over disjoint ranges covering [0, count) on the
    // calling thread and at most `threads` - 1 workers, and returns when all
    // are done. The workers that join run on `cpus` (the caller's CPUs; an
    // empty set leaves theirs as they are). It takes the idle workers there
    // are, those already on `cpus` first, and starts the workers it still
    // lacks while the pool has fewer than its maximum; those that cannot be
    // started (the process's thread limit) are left out of this run and
    // tried again at the next.
    void run(uint64_t count, unsigned threads, const cpu_set_t& cpus,
             const std::function<void(uint64_t, uint64_t)>& work);

  private:
    struct Run;
    struct Worker;

    void workerLoop(Worker& self);
    // Hands `run` to up to `wanted` workers: idle ones, then new ones. Caller
    // holds mutex_; returns how many took it.
    unsigned hireLocked(Run& run, unsigned wanted);

    const unsigned maxWorkers_;
    std::mutex mutex_;  // guards every field below, and each worker's run and cpus
    std::vector<std::unique_ptr<Worker>> workers_;  // grows; joined by the destructor
    std::vector<Worker*> idle_;                     // workers waiting for a run
    bool stopping_ = false;
};

}  // namespace cudacpu
