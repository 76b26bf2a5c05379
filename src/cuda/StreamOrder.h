#pragma once

// Ordering work of one stream after work queued on another.

#include <cuda_runtime.h>

// Makes `waiting` wait for the work queued so far on `producer` (null: the
// legacy default stream): an event recorded on `producer`, which `waiting`
// waits for on the device, so the host thread does not block. Nothing to do
// when they are the same stream. Returns the first failing call's error,
// left pending for cudaGetLastError.
cudaError_t waitForStream(cudaStream_t waiting, cudaStream_t producer);
