// Kernel launch: configuration checks, launch counting and execution of the
// blocks on the thread pool.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "State.h"
#include "ThreadPool.h"
#include "cudacpu/Launch.h"

namespace cudacpu {
namespace {

constexpr unsigned kMaxThreadsPerBlock = 1024;
constexpr size_t kMaxDynamicSharedBytes = 48 * 1024;

struct Pool {
    // Threads a launch runs on (the test hook); 0: as many as the launching
    // thread has CPUs. Read without the lock.
    std::atomic<unsigned> requested{0};
    std::mutex mutex;  // guards the fields below
    std::shared_ptr<ThreadPool> pool;
    // The pools of the parent processes of a child of fork: kept, never
    // used, joined or destroyed (see forgetWorkersLocked).
    std::vector<std::shared_ptr<ThreadPool>> forgotten;
};
Pool& pool() {
    static Pool* p = new Pool;  // never destroyed, like State
    return *p;
}

// The CPUs the calling thread may run on, and how many (at least one). Each
// launch asks anew: a host may render from threads pinned to a few CPUs and
// from others allowed all of them, and restrict the whole process (taskset,
// a container's CPU set), which every thread it starts inherits.
unsigned callerCpus(cpu_set_t* cpus) {
    if (sched_getaffinity(0, sizeof *cpus, cpus) == 0) return unsigned(std::max(1, CPU_COUNT(cpus)));
    CPU_ZERO(cpus);  // unknown: the workers keep theirs
    return std::max(1u, std::thread::hardware_concurrency());
}

bool validConfiguration(dim3 grid, dim3 block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0)
        return false;
    if (grid.x > 0x7fffffffu || grid.y > 65535 || grid.z > 65535) return false;
    if (block.x > 1024 || block.y > 1024 || block.z > 64) return false;
    return uint64_t(block.x) * block.y * block.z <= kMaxThreadsPerBlock;
}

}  // namespace

void runParallel(uint64_t count, const std::function<void(uint64_t, uint64_t)>& work) {
    if (count <= 1) {
        if (count) work(0, count);
        return;
    }
    cpu_set_t cpus;
    const unsigned usable = callerCpus(&cpus);
    Pool& p = pool();
    const unsigned requested = p.requested.load(std::memory_order_relaxed);
    const unsigned threads = requested ? requested : usable;
    if (threads <= 1) {  // alone: nothing of the pool is touched
        work(0, count);
        return;
    }
    std::shared_ptr<ThreadPool> current;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // Workers enough for launches from threads on disjoint CPUs to use
        // every CPU of the machine together, or for the test hook's count.
        if (!p.pool)
            p.pool = std::make_shared<ThreadPool>(
                std::max({1u, std::thread::hardware_concurrency(), requested}) - 1);
        current = p.pool;
    }
    current->run(count, threads, cpus, work);
}

void setWorkerCount(unsigned workers) {
    Pool& p = pool();
    std::shared_ptr<ThreadPool> old;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.requested = workers;
        old = std::move(p.pool);  // joined when the last run holding it ends
    }
}

std::mutex& poolMutex() {
    return pool().mutex;
}

void forgetWorkersLocked() {
    Pool& p = pool();
    if (p.pool) p.forgotten.push_back(std::move(p.pool));
}

namespace detail {

std::string kernelNameFromSignature(const char* signature) {
    std::string text(signature);
    const std::string key = "Kernel = ";
    size_t start = text.find(key);
    if (start == std::string::npos) return "kernel";
    start += key.size();
    if (start < text.size() && text[start] == '&') ++start;
    size_t end = text.find_first_of(";]", start);
    std::string name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

cudaError_t launch(const char* kernelName, dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                   std::unique_ptr<LaunchTask> task) {
    if (cudaError_t e = enter("cudaLaunchKernel")) return e;
    if (!validConfiguration(grid, block) || sharedBytes > kMaxDynamicSharedBytes)
        return result(cudaErrorInvalidConfiguration);
    CUstream_st* resolved = resolveStream(stream);
    if (!resolved) return result(cudaErrorInvalidResourceHandle);
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.launches[kernelName];
        ++s.writes;
    }
    std::shared_ptr<const LaunchTask> shared(std::move(task));
    submit(resolved, [shared, grid, block] {
        uint64_t blocks = uint64_t(grid.x) * grid.y * grid.z;
        runParallel(blocks,
                    [&](uint64_t first, uint64_t last) { shared->runBlocks(first, last, grid, block); });
    });
    return cudaSuccess;
}

}  // namespace detail
}  // namespace cudacpu
