// Error state: the per-thread last error, sticky execution faults, error texts
// and the common prologue of every API call.
#include <chrono>

#include "State.h"

namespace cudacpu {
namespace {
// Errors travel by two routes. A refused call passes its code through result(), which keeps it for
// the calling thread until cudaGetLastError() takes it. An execution fault goes through
// recordFault() into a process-wide pending slot, and the next reportFaults() makes it sticky;
// from then on enter() turns calls away with it and both getters return it on whichever thread
// asks.
thread_local cudaError_t tlsLastError = cudaSuccess;
}

State& state() {
    static State* instance = new State;  // never destroyed: see State.h
    return *instance;
}

// The steady clock ignores wall-clock changes, and its epoch is arbitrary, so only differences
// between two readings mean anything.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Success leaves an earlier error in place, so a later good call does not hide it.
cudaError_t result(cudaError_t error) {
    if (error != cudaSuccess) tlsLastError = error;
    return error;
}

// Takes State::mutex, which is not recursive, so a caller must not hold it yet. Calls turned away
// by the two checks before the lock are not counted.
cudaError_t enter(const char* function) {
    State& s = state();
    if (int sticky = s.stickyError.load(std::memory_order_acquire)) return result(cudaError_t(sticky));
    if (s.noDevice.load(std::memory_order_relaxed)) return result(cudaErrorNoDevice);
    std::lock_guard<std::mutex> lock(s.mutex);
    long calls = ++s.callCounts[function];
    if (s.hooksActive.load(std::memory_order_relaxed)) {
        auto rule = s.failRules.find(function);
        // Counts start at 1: with nth = 3 two calls pass, the third fails and the fourth passes
        // again.
        if (rule != s.failRules.end() && rule->second.nth == calls) return result(rule->second.error);
    }
    return cudaSuccess;
}

void recordFault(cudaError_t error) {
    int expected = cudaSuccess;
    // Succeeds only while the slot holds cudaSuccess, so the first of several faults is the one
    // kept.
    state().pendingFault.compare_exchange_strong(expected, error, std::memory_order_acq_rel);
}

cudaError_t reportFaults() {
    State& s = state();
    // Takes and empties the slot in one step, so two threads cannot both collect the same fault.
    int fault = s.pendingFault.exchange(cudaSuccess, std::memory_order_acq_rel);
    if (fault != cudaSuccess) {
        int expected = cudaSuccess;
        s.stickyError.compare_exchange_strong(expected, fault, std::memory_order_acq_rel);
    }
    // Reads the sticky error even when nothing was pending, so an older fault is returned again.
    return result(cudaError_t(s.stickyError.load(std::memory_order_acquire)));
}

}  // namespace cudacpu

using namespace cudacpu;

extern "C" cudaError_t cudaGetLastError(void) {
    if (int sticky = state().stickyError.load(std::memory_order_acquire)) return cudaError_t(sticky);
    cudaError_t error = tlsLastError;
    // Reading clears only this thread's error; a sticky one returned above stays.
    tlsLastError = cudaSuccess;
    return error;
}

extern "C" cudaError_t cudaPeekAtLastError(void) {
    if (int sticky = state().stickyError.load(std::memory_order_acquire)) return cudaError_t(sticky);
    return tlsLastError;
}

extern "C" const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess:
            return "no error";
        case cudaErrorInvalidValue:
            return "invalid argument";
        case cudaErrorMemoryAllocation:
            return "out of memory";
        case cudaErrorInitializationError:
            return "initialization error";
        case cudaErrorInvalidConfiguration:
            return "invalid configuration argument";
        case cudaErrorInvalidPitchValue:
            return "invalid pitch argument";
        case cudaErrorInvalidChannelDescriptor:
            return "invalid channel descriptor";
        case cudaErrorInvalidMemcpyDirection:
            return "invalid copy direction for memcpy";
        case cudaErrorNoDevice:
            return "no CUDA-capable device is detected";
        case cudaErrorInvalidResourceHandle:
            return "invalid resource handle";
        case cudaErrorNotReady:
            return "device not ready";
        case cudaErrorIllegalAddress:
            return "an illegal memory access was encountered";
        case cudaErrorHostMemoryAlreadyRegistered:
            return "part or all of the requested memory range is already mapped";
        case cudaErrorHostMemoryNotRegistered:
            return "pointer does not correspond to a registered memory region";
        case cudaErrorMisalignedAddress:
            return "misaligned address";
        case cudaErrorLaunchFailure:
            return "unspecified launch failure";
        case cudaErrorUnknown:
            return "unknown error";
    }
    // Reached by any value without a case, so callers never get null.
    return "unrecognized error code";
}
