// Test hooks of the CPU device runtime. Only tests include this header; the
// plug-in and the host never do.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace cudacpu {
namespace testing {

enum class ObjectKind {
    DeviceMemory,
    ManagedMemory,
    HostRegistration,
    Array,
    Texture,
    Surface,
    Stream,
    Event
};

// Objects currently alive, per kind and over all kinds.
__attribute__((visibility("default"))) size_t liveObjects(ObjectKind kind)
    CUDACPU_SYMBOL(testing_liveObjects);
__attribute__((visibility("default"))) size_t liveObjectsTotal() CUDACPU_SYMBOL(testing_liveObjectsTotal);

// Makes the nth call (1-based, counted from now) of the named API function fail
// with `error`. Kernel launches are calls of "cudaLaunchKernel".
__attribute__((visibility("default"))) void failCall(const std::string& function, long nth, cudaError_t error)
    CUDACPU_SYMBOL(testing_failCall);
__attribute__((visibility("default"))) void clearFailures() CUDACPU_SYMBOL(testing_clearFailures);
// Calls of the named API function since the last reset of the counters.
__attribute__((visibility("default"))) long callCount(const std::string& function)
    CUDACPU_SYMBOL(testing_callCount);

// Device memory budget over linear, managed and array allocations: an
// allocation beyond it fails with cudaErrorMemoryAllocation. SIZE_MAX: none.
__attribute__((visibility("default"))) void setDeviceMemoryBudget(size_t bytes)
    CUDACPU_SYMBOL(testing_setDeviceMemoryBudget);
__attribute__((visibility("default"))) size_t deviceMemoryInUse() CUDACPU_SYMBOL(testing_deviceMemoryInUse);
// Fills new linear memory and arrays with quiet NaN floats.
__attribute__((visibility("default"))) void setFillNewMemoryWithNaN(bool enabled)
    CUDACPU_SYMBOL(testing_setFillNewMemoryWithNaN);
// Large blocks (64 KiB or more) that allocations took new from the system
// rather than from the spares (freed large blocks kept for reuse), since the
// last reset of the counters; and the bytes the spares hold now.
__attribute__((visibility("default"))) long newLargeBlocks() CUDACPU_SYMBOL(testing_newLargeBlocks);
__attribute__((visibility("default"))) size_t spareBytes() CUDACPU_SYMBOL(testing_spareBytes);

// The cost model: bytes copied per copy kind (cudaMemcpyDefault resolved to
// the kind it took), launches per kernel (its unqualified name).
__attribute__((visibility("default"))) uint64_t bytesCopied(cudaMemcpyKind kind)
    CUDACPU_SYMBOL(testing_bytesCopied);
__attribute__((visibility("default"))) long launchCount(const std::string& kernel)
    CUDACPU_SYMBOL(testing_launchCount);
// System calls that woke sleeping worker threads: a launch that finds the
// workers it takes asleep wakes them all with one.
__attribute__((visibility("default"))) long workerWakeUpCalls() CUDACPU_SYMBOL(testing_workerWakeUpCalls);
// Zeroes the call, copy, launch, new-block and wake-up counters and restarts
// failCall's numbering.
__attribute__((visibility("default"))) void resetCounters() CUDACPU_SYMBOL(testing_resetCounters);

// Deferred mode: asynchronous work runs only when its stream is synchronised,
// and non-blocking streams are not ordered against the legacy default stream.
__attribute__((visibility("default"))) void setDeferred(bool enabled) CUDACPU_SYMBOL(testing_setDeferred);
// Threads that run kernel blocks, the calling thread included; 0 = one per
// CPU the process may run on.
__attribute__((visibility("default"))) void setWorkerThreads(unsigned threads)
    CUDACPU_SYMBOL(testing_setWorkerThreads);
// Every API call fails with cudaErrorNoDevice, as on a machine without a GPU.
__attribute__((visibility("default"))) void setNoDevice(bool enabled) CUDACPU_SYMBOL(testing_setNoDevice);
// cudaMalloc and cudaMallocManaged hand out pointers aligned to 256 bytes but
// not to 512: all that CUDA promises, and less than a pitch-2D texture needs.
// cudaMallocPitch keeps the texture alignment, as the runtime's does.
__attribute__((visibility("default"))) void setMinimalAlignment(bool enabled)
    CUDACPU_SYMBOL(testing_setMinimalAlignment);
// Tells code built on this runtime that the program's host makes its device
// images and CUDA streams with it (cudacpuHostSharesRuntime answers 1): the
// headless host sets it, so that the plug-in takes them as a GPU host's. No
// other host can: off, a host's CUDA memory and streams are not this runtime's.
__attribute__((visibility("default"))) void setHostSharesRuntime(bool enabled)
    CUDACPU_SYMBOL(testing_setHostSharesRuntime);

// Like a device reset: drops queued work, releases every object (the
// threads' per-thread streams stay, empty), clears the sticky and pending
// errors, the calling thread's last error, every hook and switch and every
// counter.
__attribute__((visibility("default"))) void resetDevice() CUDACPU_SYMBOL(testing_resetDevice);

}  // namespace testing
}  // namespace cudacpu
