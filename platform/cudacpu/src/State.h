// Internal state of the CPU device runtime, shared by its source files.
//
// One State object lives for the whole process; it is created by the first
// runtime call (nothing happens at library load) and never destroyed, so calls
// made from other libraries' static destructors stay safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "SpareBlocks.h"
#include "cudacpu/RuntimeApi.h"

struct cudaArray {
    unsigned char* data = nullptr;  // rows packed: pitch = width * elementSize
    size_t width = 0;               // elements per row
    size_t height = 0;              // rows (1 for a one-dimensional array)
    size_t elementSize = 0;         // bytes per element
    cudaChannelFormatDesc desc{};
    unsigned int flags = 0;
    size_t pitch() const { return width * elementSize; }
};

struct CUstream_st;

// A queued operation of a stream (deferred mode only). A wait for an event
// (cudaStreamWaitEvent) runs nothing itself: the work of stream `after` issued
// up to `afterSequence`, the event's recording, runs before it.
struct QueuedOp {
    uint64_t sequence = 0;
    std::function<void()> run;  // empty for a wait
    CUstream_st* after = nullptr;
    uint64_t afterSequence = 0;
};

struct CUstream_st {
    unsigned int flags = 0;
    bool perThread = false;      // a thread's cudaStreamPerThread, which lives as long as its thread
    std::deque<QueuedOp> queue;  // guarded by State::mutex
};

struct CUevent_st {
    bool recorded = false;   // cudaEventRecord was called
    bool completed = false;  // the recording has executed (at once, or when its stream ran)
    double timeMs = 0.0;     // steady clock at completion
    // Where the last recording waits while it is queued (deferred mode):
    // its stream and its sequence number. Guarded by State::mutex.
    CUstream_st* stream = nullptr;
    uint64_t sequence = 0;
};

namespace cudacpu {

struct Allocation {
    size_t size = 0;
    cudaMemoryType type = cudaMemoryTypeDevice;
    bool owned = true;  // allocated by the runtime (false for registered host memory)
    size_t offset = 0;  // bytes from the start of the runtime's block to the pointer handed out
    // The block's pages came fresh from the system, so they read as zero, and
    // State::writes was writesAtAllocation then: while it still is, nothing
    // has written the allocation (device memory is written only through the
    // runtime), and clearing it to zero has nothing to do.
    bool freshPages = false;
    uint64_t writesAtAllocation = 0;
};

struct FailRule {
    long nth = 0;  // 1-based call number that fails
    cudaError_t error = cudaErrorUnknown;
};

struct State {
    // Serialises the running of queued work (deferred mode): held while a
    // synchronising call takes queued operations and runs them, so that one that
    // finds its queue empty still waits for work another thread took and is
    // running. Taken before `mutex`; queued operations never take it.
    std::mutex drainMutex;
    std::mutex mutex;  // guards every field below that is not atomic

    std::map<uintptr_t, Allocation> allocations;  // by base address
    std::unordered_set<cudaArray*> arrays;
    std::unordered_set<CUstream_st*> streams;
    std::unordered_set<CUevent_st*> events;
    CUstream_st legacyStream;  // the legacy default stream (handles 0 and cudaStreamLegacy)
    uint64_t nextSequence = 1;

    size_t deviceBytes = 0;   // bytes of live device, managed and array allocations
    SpareBlocks spareBlocks;  // freed blocks of large allocations, by rounded size
    long newLargeBlocks = 0;  // large blocks taken new from the system (a test hook's counter)
    size_t budget = SIZE_MAX;
    bool fillNaN = false;
    bool deferred = false;
    bool minimalAlignment = false;  // cudaMalloc hands out 256- but not 512-aligned pointers

    std::unordered_map<std::string, long> callCounts;
    std::unordered_map<std::string, FailRule> failRules;
    std::unordered_map<std::string, long> launches;
    uint64_t copiedBytes[5] = {0, 0, 0, 0, 0};  // by cudaMemcpyKind, Default resolved
    // Operations that may write device memory (copies, launches, memsets) issued so far.
    uint64_t writes = 0;

    std::atomic<bool> hooksActive{false};  // any fail rule is set
    std::atomic<bool> noDevice{false};
    std::atomic<bool> hostSharesRuntime{false};
    std::atomic<int> stickyError{cudaSuccess};
    std::atomic<int> pendingFault{cudaSuccess};
};

State& state();

// Common prologue of every API call: counts the call and returns the error it
// must fail with (sticky error, no device, injected failure) or cudaSuccess.
cudaError_t enter(const char* function);
// Records `error` as the calling thread's last error (unless success) and returns it.
cudaError_t result(cudaError_t error);
// Records an execution fault of device code; the first one wins.
void recordFault(cudaError_t error);
// Turns a pending execution fault into the sticky error and returns it.
cudaError_t reportFaults();

// Gives back the block of an allocation of `size` bytes: kept as a spare for
// reuse, or freed; spares it displaces are freed too, after State::mutex is
// released. Call it after invalidateObjectsOver, not holding State::mutex.
void releaseBlock(void* data, size_t size);
// Gives back the block of an allocation of `size` bytes at once, keeping no spare.
void freeBlock(void* data, size_t size);
// Frees every spare block. Caller holds State::mutex.
void dropSpareBlocksLocked(State& s);

// Memory classification for copies and textures.
struct PointerInfo {
    cudaMemoryType type = cudaMemoryTypeUnregistered;
    uintptr_t base = 0;
    size_t size = 0;  // 0 when unregistered
};
PointerInfo classify(const void* ptr);  // takes State::mutex

// Streams: resolves a handle (null for an unknown one); the legacy handles map to
// the legacy stream, cudaStreamPerThread to the calling thread's own stream.
// Takes State::mutex.
CUstream_st* resolveStream(cudaStream_t stream);
// Runs `op` now, or queues it on `stream` in the deferred mode.
void submit(CUstream_st* stream, std::function<void()> op);
// Queues `op` on `stream` with the next sequence number and returns that
// number. Deferred mode only; caller holds State::mutex.
uint64_t enqueueLocked(State& s, CUstream_st* stream, QueuedOp op);
// Runs the queued work that must precede a synchronous call on the legacy
// stream (the legacy stream and every blocking stream).
void drainLegacy();
void drainStream(CUstream_st* stream);
void drainAll();

// Objects over memory that is being freed become dangling: sampling them faults.
void invalidateObjectsOver(const void* base, size_t size);
void releaseAllObjects();  // texture and surface tables, for reset
size_t liveTextureCount();
size_t liveSurfaceCount();

// Thread pool: runs work(first, last) over [0, count) on the calling thread
// and workers on its CPUs (Launch.cpp).
void runParallel(uint64_t count, const std::function<void(uint64_t, uint64_t)>& work);
void setWorkerCount(unsigned workers);

// For the fork handlers (Fork.cpp): the locks of the thread pool's record and
// of the object tables, and, in a child of fork holding poolMutex(), leaving
// the parent's workers behind: they do not exist there, and the next launch
// starts a pool of the child's own.
std::mutex& poolMutex();
void forgetWorkersLocked();
std::mutex& objectTableMutex();

double nowMs();

}  // namespace cudacpu
