#pragma once

// Small kernels for the pipeline tests, run through the processor in place of
// the registry's kernels. "count.cu" writes, at every pixel, the value the
// previous pass left plus one (0 before the first pass) in x, the pass index
// in y and x + 10 y in z; "missing.cu" has no pass function. Every pass is
// recorded with what the processor handed it.

#include <cuda_runtime.h>

#include <string>
#include <vector>

#include "effect/KernelRegistry.h"

struct RecordedPass {
    SystemParameters system;
    cudaTextureObject_t inputTexture;
    cudaSurfaceObject_t outputSurface;
};

// Passes recorded since the last clear; render thread only.
std::vector<RecordedPass>& recordedPasses();

// The pass function of a test kernel file; null for any other file.
KernelPassFunction testKernelLookup(const std::string& kernelFile);
