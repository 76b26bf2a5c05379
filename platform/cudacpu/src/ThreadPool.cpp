#include "ThreadPool.h"

#include <algorithm>

namespace cudacpu {

ThreadPool::ThreadPool(unsigned threads) {
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::takeChunks() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < count_) {
        uint64_t first = next_;
        uint64_t last = std::min(count_, first + chunk_);
        next_ = last;
        const auto* work = work_;
        lock.unlock();
        (*work)(first, last);
        lock.lock();
    }
}

void ThreadPool::workerLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            ++busyWorkers_;
        }
        takeChunks();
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        count_ = count;
        next_ = 0;
        // Several chunks per thread even out blocks of unequal cost.
        chunk_ = std::max<uint64_t>(1, count / (uint64_t(threads()) * 8));
        ++generation_;
    }
    wake_.notify_all();
    takeChunks();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return next_ >= count_ && busyWorkers_ == 0; });
    work_ = nullptr;
}

}  // namespace cudacpu
