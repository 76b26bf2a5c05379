#include "ThreadPool.h"

#include <algorithm>
#include <exception>

namespace cudacpu {

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::startWorkers(size_t wanted) {
    while (workers_.size() < wanted) {
        try {
            workers_.emplace_back([this] { workerLoop(); });
        } catch (const std::exception&) {
            // The process may start no more threads (a host's or the
            // system's limit, or no memory for a stack): this run goes on
            // with the workers there are, at least with the calling thread.
            return;
        }
    }
}

void ThreadPool::takeChunks(const std::function<void(uint64_t, uint64_t)>& work, uint64_t count,
                            uint64_t chunk) {
    for (;;) {
        const uint64_t first = next_.fetch_add(chunk, std::memory_order_relaxed);
        if (first >= count) return;
        work(first, std::min(count, first + chunk));
    }
}

void ThreadPool::workerLoop() {
    // The CPUs this worker may run on: those of the thread that started it,
    // then those of each run it joins, so that a launch runs where its
    // launching thread may run, and a worker started for a thread pinned
    // to a few CPUs does not stay on them.
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) CPU_ZERO(&mine);
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(uint64_t, uint64_t)>* work;
        uint64_t count, chunk;
        cpu_set_t cpus;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            if (!work_ || seats_ == 0) continue;  // that run has ended, or has its workers
            --seats_;
            work = work_;
            count = count_;
            chunk = chunk_;
            cpus = cpus_;
            ++busyWorkers_;
        }
        if (CPU_COUNT(&cpus) > 0 && !CPU_EQUAL(&cpus, &mine) && sched_setaffinity(0, sizeof cpus, &cpus) == 0)
            mine = cpus;
        takeChunks(*work, count, chunk);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busyWorkers_;
        }
        done_.notify_all();
    }
}

void ThreadPool::run(uint64_t count, unsigned threads, const cpu_set_t& cpus,
                     const std::function<void(uint64_t, uint64_t)>& work) {
    std::unique_lock<std::mutex> runLock(runMutex_, std::try_to_lock);
    if (!runLock.owns_lock() || threads <= 1 || count <= 1) {
        if (count) work(0, count);
        return;
    }
    startWorkers(threads - 1);
    const unsigned helpers = unsigned(std::min<size_t>(threads - 1, workers_.size()));
    if (helpers == 0) {
        work(0, count);
        return;
    }
    uint64_t chunk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        count_ = count;
        // Several chunks per thread even out blocks of unequal cost.
        chunk_ = chunk = std::max<uint64_t>(1, count / (uint64_t(helpers + 1) * 8));
        seats_ = helpers;
        cpus_ = cpus;
        next_.store(0, std::memory_order_relaxed);
        ++generation_;
    }
    wake_.notify_all();
    takeChunks(work, count, chunk);
    std::unique_lock<std::mutex> lock(mutex_);
    // Every chunk is claimed; wait for the workers still running theirs.
    done_.wait(lock, [&] { return busyWorkers_ == 0; });
    work_ = nullptr;
    seats_ = 0;
}

}  // namespace cudacpu
