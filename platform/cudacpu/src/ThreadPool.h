// Persistent worker threads that run the blocks of kernel launches.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace cudacpu {

// Several runs may be in progress at once, one on each calling thread (host
// threads that launch side by side). A run takes idle workers, which take on
// its CPUs for as long as they help it; workers busy with another run are
// not waited for. A run that may use one thread runs on its calling thread
// alone and touches nothing of the pool.
//
// Nothing on a run's road takes a lock. A run hands itself to idle workers
// through each worker's state word, then its calling thread starts on its
// blocks. Workers still awake after their last run (they wait awake for
// 50 us, from the end of the last run of the pool if that is later, before
// they sleep) join within a fraction of a microsecond; those asleep are
// woken by the caller, all in one system call. When the caller finds every
// block claimed, it takes the run back from the workers that have not joined
// yet and waits only for those that did. The range is cut into one part for
// each thread, and each thread starts on its own part, the same from one
// launch to the next, so the data of a frame launched over again stays in
// the caches of the threads that use it.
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
    // are, those awake and already on `cpus` first, and starts the workers it
    // still lacks while the pool has fewer than its maximum; those that
    // cannot be started (the process's thread limit) are left out of this
    // run and tried again at the next.
    void run(uint64_t count, unsigned threads, const cpu_set_t& cpus,
             const std::function<void(uint64_t, uint64_t)>& work);

    // System calls that woke sleeping workers, made by every pool of the
    // process (a test hook's counter).
    static std::atomic<long>& wakeCalls();

  private:
    struct Run;
    struct Worker;
    struct Hire;

    void workerLoop(Worker& self);
    // Runs the worker's share of the run it joined with the state word
    // `running`, then goes idle.
    void help(Worker& self, uint32_t running, bool onRunCpus);
    // Whether `self` is on the CPU of a thread that a run waits for: the
    // caller of the pool's last run, or a worker on its part. The kernel may
    // have woken `self` there, in that thread's place; its wait for the next
    // run then yields the CPU between looks.
    bool sharesCpuWithRun(const Worker& self) const;
    // Hands `run` to up to `wanted` workers, recorded in `hired`; returns how
    // many took it.
    unsigned hire(Run& run, unsigned wanted, Hire* hired);
    // Wakes the workers asleep for one of `bits`.
    void wakeSleepers(uint32_t bits);
    // Starts up to `wanted` new workers with `run` handed to them, after
    // `hiredBefore` hired ones.
    unsigned startWorkers(Run& run, unsigned hiredBefore, unsigned wanted, Hire* hired);

    const unsigned maxWorkers_;
    // Slots [0, started_) hold workers; a slot is filled before started_
    // counts it and never emptied until the destructor.
    const std::unique_ptr<std::unique_ptr<Worker>[]> workers_;
    std::atomic<unsigned> started_{0};
    std::mutex startMutex_;  // serialises starting workers; never waited for by a run
    // What sleepers sleep on, each for its own bit (a worker's slot modulo
    // 32): bumped before each wake-up, so that a sleeper about to sleep
    // misses none.
    alignas(64) std::atomic<uint32_t> wakeUps_{0};
    // When the last run on the workers ended (steady clock nanoseconds): an
    // idle worker waits awake for the next run until a while after it.
    std::atomic<int64_t> lastRunEnd_{0};
    std::atomic<int> lastCallerCpu_{-1};  // where the caller of the last run started it
};

}  // namespace cudacpu
