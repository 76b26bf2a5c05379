#include "ThreadPool.h"

#include <algorithm>
#include <system_error>

namespace cudacpu {

ThreadPool::ThreadPool(unsigned threads) {
    workers_.reserve(threads > 0 ? threads - 1 : 0);
    for (unsigned i = 1; i < threads; ++i) {
        try {
            workers_.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error&) {
            // The process may start no more threads (a host's or the
            // system's limit): the pool runs with the workers it has, and at
            // least the calling thread runs every run.
            break;
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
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
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(uint64_t, uint64_t)>* work;
        uint64_t count, chunk;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            if (!work_) continue;  // that run has ended
            work = work_;
            count = count_;
            chunk = chunk_;
            ++busyWorkers_;
        }
        takeChunks(*work, count, chunk);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busyWorkers_;
        }
        done_.notify_all();
    }
}

void ThreadPool::run(uint64_t count, const std::function<void(uint64_t, uint64_t)>& work) {
    std::unique_lock<std::mutex> runLock(runMutex_, std::try_to_lock);
    if (!runLock.owns_lock() || workers_.empty() || count <= 1) {
        if (count) work(0, count);
        return;
    }
    uint64_t chunk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        count_ = count;
        // Several chunks per thread even out blocks of unequal cost.
        chunk_ = chunk = std::max<uint64_t>(1, count / (uint64_t(threads()) * 8));
        next_.store(0, std::memory_order_relaxed);
        ++generation_;
    }
    wake_.notify_all();
    takeChunks(work, count, chunk);
    std::unique_lock<std::mutex> lock(mutex_);
    // Every chunk is claimed; wait for the workers still running theirs.
    done_.wait(lock, [&] { return busyWorkers_ == 0; });
    work_ = nullptr;
}

}  // namespace cudacpu
