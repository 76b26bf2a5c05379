// Test hooks (see cudacpu_testing.h).
#include <cstdlib>

#include "State.h"
#include "ThreadPool.h"
#include "cudacpu_testing.h"

namespace cudacpu {
namespace testing {

// Lets a test observe and steer the runtime through the one shared State: it counts live objects,
// plants errors by function name, reads and zeroes counters, switches modes and puts the device
// back to its starting condition. Most hooks hold State's mutex just long enough to read or write
// a field. Texture and surface counts come from the object tables, which have their own mutex, and
// the wake-up count is an atomic in ThreadPool. Planted failures are tied to the running call
// counts, so the two are reset with care for each other.
size_t liveObjects(ObjectKind kind) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto countAllocations = [&](cudaMemoryType type) {
        size_t n = 0;
        for (const auto& a : s.allocations) n += a.second.type == type;
        return n;
    };
    switch (kind) {
        case ObjectKind::DeviceMemory:
            return countAllocations(cudaMemoryTypeDevice);
        case ObjectKind::ManagedMemory:
            return countAllocations(cudaMemoryTypeManaged);
        case ObjectKind::HostRegistration:
            return countAllocations(cudaMemoryTypeHost);
        case ObjectKind::Array:
            return s.arrays.size();
        case ObjectKind::Texture:
            // Takes the object tables' mutex while State's is held, so code holding the table
            // mutex must not then take State's.
            return liveTextureCount();
        case ObjectKind::Surface:
            return liveSurfaceCount();
        case ObjectKind::Stream: {
            // Threads' per-thread streams are the runtime's own, not objects made by a caller.
            size_t n = 0;
            for (const CUstream_st* stream : s.streams) n += !stream->perThread;
            return n;
        }
        case ObjectKind::Event:
            return s.events.size();
    }
    return 0;
}

// Each kind is counted under its own lock, so the sum is no single snapshot if other threads
// create or destroy objects meanwhile.
size_t liveObjectsTotal() {
    size_t total = 0;
    for (ObjectKind k :
         {ObjectKind::DeviceMemory, ObjectKind::ManagedMemory, ObjectKind::HostRegistration,
          ObjectKind::Array, ObjectKind::Texture, ObjectKind::Surface, ObjectKind::Stream, ObjectKind::Event})
        total += liveObjects(k);
    return total;
}

void failCall(const std::string& function, long nth, cudaError_t error) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The rule stores an absolute count: after 5 counted calls, nth = 1 stores 6. A function not
    // seen before starts from 0, and a second rule for the same function replaces the first.
    s.failRules[function] = FailRule{s.callCounts[function] + nth, error};
    s.hooksActive = true;
}

void clearFailures() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The call counts stay, so a later failCall still measures from the running total.
    s.failRules.clear();
    s.hooksActive = false;
}

long callCount(const std::string& function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // find, unlike operator[], adds no entry for a name that is merely asked about.
    auto it = s.callCounts.find(function);
    return it == s.callCounts.end() ? 0 : it->second;
}

void setDeviceMemoryBudget(size_t bytes) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.budget = bytes;
}

size_t deviceMemoryInUse() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.deviceBytes;
}

void setFillNewMemoryWithNaN(bool enabled) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fillNaN = enabled;
}

long newLargeBlocks() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.newLargeBlocks;
}

size_t spareBytes() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.spareBlocks.bytes();
}

uint64_t bytesCopied(cudaMemcpyKind kind) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The range check keeps a stray kind from indexing outside copiedBytes.
    return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault ? s.copiedBytes[kind] : 0;
}

long launchCount(const std::string& kernel) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.launches.find(kernel);
    return it == s.launches.end() ? 0 : it->second;
}

long workerWakeUpCalls() {
    return ThreadPool::wakeCalls().load(std::memory_order_relaxed);
}

void resetCounters() {
    ThreadPool::wakeCalls().store(0, std::memory_order_relaxed);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.callCounts.clear();
    s.launches.clear();
    for (uint64_t& c : s.copiedBytes) c = 0;
    s.newLargeBlocks = 0;
    // Rules hold absolute counts, so they cannot outlive the counts: one stored as 6 after 5 calls
    // would otherwise be six calls away instead of one.
    s.failRules.clear();
    s.hooksActive = false;
}

void setDeferred(bool enabled) {
    if (!enabled) drainAll();  // nothing stays queued once work runs at issue again
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.deferred = enabled;
}

void setWorkerThreads(unsigned threads) {
    setWorkerCount(threads);
}

void setNoDevice(bool enabled) {
    state().noDevice = enabled;
}

void setMinimalAlignment(bool enabled) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.minimalAlignment = enabled;
}

void setHostSharesRuntime(bool enabled) {
    state().hostSharesRuntime = enabled;
}

// Discards queued work without running it, and does so before freeing the memory that work may
// use. Stream, event and array handles that callers still hold are invalid afterwards.
void resetDevice() {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.legacyStream.queue.clear();
        // Threads' per-thread streams stay: each thread holds its own.
        for (auto it = s.streams.begin(); it != s.streams.end();) {
            CUstream_st* stream = *it;
            stream->queue.clear();
            if (stream->perThread) {
                ++it;
                continue;
            }
            delete stream;
            it = s.streams.erase(it);
        }
        for (CUevent_st* event : s.events) delete event;
        s.events.clear();
        for (cudaArray* a : s.arrays) {
            // The size is computed from the array, so the block goes before its descriptor.
            freeBlock(a->data, a->pitch() * a->height);
            delete a;
        }
        s.arrays.clear();
        // The key is the address handed out, offset bytes into the block: key 0x1040 with offset
        // 0x40 and size 0x100 frees 0x140 bytes from 0x1000. Entries not owned are just forgotten.
        for (auto& a : s.allocations)
            if (a.second.owned)
                freeBlock(reinterpret_cast<void*>(a.first - a.second.offset),
                          a.second.size + a.second.offset);
        s.allocations.clear();
        dropSpareBlocksLocked(s);
        s.deviceBytes = 0;
        s.budget = SIZE_MAX;
        s.fillNaN = false;
        s.deferred = false;
        s.minimalAlignment = false;
        s.callCounts.clear();
        s.failRules.clear();
        s.launches.clear();
        for (uint64_t& c : s.copiedBytes) c = 0;
        s.newLargeBlocks = 0;
        s.hooksActive = false;
    }
    ThreadPool::wakeCalls().store(0, std::memory_order_relaxed);
    // Slots keep their lastGeneration, so a handle from before the reset does not match the next
    // object placed in its slot.
    releaseAllObjects();
    s.noDevice = false;
    s.hostSharesRuntime = false;
    s.stickyError = cudaSuccess;
    s.pendingFault = cudaSuccess;
    // Called for its side effect: reading the last error also clears it.
    cudaGetLastError();
}

}  // namespace testing
}  // namespace cudacpu

// Reads the flag atomically, without State's mutex.
extern "C" int cudacpuHostSharesRuntime(void) {
    return cudacpu::state().hostSharesRuntime.load() ? 1 : 0;
}
