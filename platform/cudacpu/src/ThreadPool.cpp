#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <thread>

namespace cudacpu {

// One run in progress: it lives on its calling thread's stack until every
// worker that took it has let go of it.
struct ThreadPool::Run {
    Run(const std::function<void(uint64_t, uint64_t)>& runWork, uint64_t runCount, const cpu_set_t& runCpus)
        : work(runWork), count(runCount), cpus(runCpus) {}

    const std::function<void(uint64_t, uint64_t)>& work;
    const uint64_t count;
    const cpu_set_t& cpus;
    uint64_t chunk = 1;  // set under mutex_ before the workers that took the run wake
    // First index not yet claimed: threads claim chunks with one atomic add.
    std::atomic<uint64_t> next{0};
    unsigned helping = 0;  // workers that took the run and have not let go; guarded by mutex_
    std::condition_variable done;

    void takeChunks() {
        for (;;) {
            const uint64_t first = next.fetch_add(chunk, std::memory_order_relaxed);
            if (first >= count) return;
            work(first, std::min(count, first + chunk));
        }
    }
};

struct ThreadPool::Worker {
    explicit Worker(const cpu_set_t& startCpus) : cpus(startCpus) {}
    std::condition_variable wake;
    Run* run = nullptr;  // handed over by a caller of run; null while idle
    cpu_set_t cpus;      // where the worker may run: those of its last run
    std::thread thread;
};

ThreadPool::ThreadPool(unsigned maxWorkers) : maxWorkers_(maxWorkers) {
    workers_.reserve(maxWorkers_);
    idle_.reserve(maxWorkers_);  // a worker going idle never allocates
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const std::unique_ptr<Worker>& worker : workers_) worker->wake.notify_one();
    }
    for (const std::unique_ptr<Worker>& worker : workers_) worker->thread.join();
}

unsigned ThreadPool::hireLocked(Run& run, unsigned wanted) {
    unsigned hired = 0;
    auto hire = [&](Worker& worker) {
        worker.run = &run;
        worker.wake.notify_one();
        ++hired;
    };
    // Idle workers already on the run's CPUs first: they need no system call.
    for (bool sameCpus : {true, false})
        for (size_t i = idle_.size(); i-- > 0 && hired < wanted;)
            if (!sameCpus || CPU_EQUAL(&idle_[i]->cpus, &run.cpus)) {
                hire(*idle_[i]);
                idle_[i] = idle_.back();
                idle_.pop_back();
            }
    while (hired < wanted && workers_.size() < maxWorkers_) {
        std::unique_ptr<Worker> worker;
        try {
            // A new thread inherits the caller's CPUs, which are the run's.
            worker = std::make_unique<Worker>(run.cpus);
            worker->thread = std::thread([this, w = worker.get()] { workerLoop(*w); });
        } catch (const std::exception&) {
            // The process may start no more threads (a host's or the
            // system's limit, or no memory for a stack): this run goes on
            // with the workers there are, at least with the calling thread.
            break;
        }
        workers_.push_back(std::move(worker));  // within the capacity reserved
        hire(*workers_.back());
    }
    return hired;
}

void ThreadPool::workerLoop(Worker& self) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        self.wake.wait(lock, [&] { return stopping_ || self.run; });
        if (!self.run) return;  // stopping
        Run& run = *self.run;
        const bool move = CPU_COUNT(&run.cpus) > 0 && !CPU_EQUAL(&run.cpus, &self.cpus);
        lock.unlock();
        // A worker that cannot take on the run's CPUs stays out of it: a
        // launch runs only where its launching thread may run.
        const bool onRunCpus = !move || sched_setaffinity(0, sizeof run.cpus, &run.cpus) == 0;
        if (onRunCpus) run.takeChunks();
        lock.lock();
        if (move && onRunCpus) self.cpus = run.cpus;
        self.run = nullptr;
        idle_.push_back(&self);
        // Notified under the lock: the run, and its condition, end as soon as
        // its caller sees the count reach zero.
        if (--run.helping == 0) run.done.notify_one();
    }
}

void ThreadPool::run(uint64_t count, unsigned threads, const cpu_set_t& cpus,
                     const std::function<void(uint64_t, uint64_t)>& work) {
    if (threads <= 1 || count <= 1) {
        if (count) work(0, count);
        return;
    }
    Run run{work, count, cpus};
    std::unique_lock<std::mutex> lock(mutex_);
    run.helping = hireLocked(run, static_cast<unsigned>(std::min<uint64_t>(threads - 1, count - 1)));
    if (run.helping == 0) {
        lock.unlock();
        work(0, count);
        return;
    }
    // Several chunks per thread even out blocks of unequal cost. The workers
    // read it once this lock is let go.
    run.chunk = std::max<uint64_t>(1, count / ((run.helping + 1) * 8));
    lock.unlock();
    run.takeChunks();
    lock.lock();
    // Every chunk is claimed; wait for the workers still running theirs.
    run.done.wait(lock, [&] { return run.helping == 0; });
}

}  // namespace cudacpu
