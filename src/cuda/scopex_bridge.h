#pragma once

// The pass function of the shipped kernel and the two choices it makes,
// exposed so that they can be checked without a launch.

#include <cuda_runtime.h>

#include "cuda/KernelParams.h"

// Launches scopexKernel for one pass on `stream` (null: the default stream).
// The records are read during the call only: the kernel receives copies.
// Returns the error of configuring the launch when that fails, otherwise
// cudaSuccess once the launch is issued; execution errors appear at the
// stream's next synchronisation. The kernel name is not used.
extern "C" cudaError_t call_scopex_kernel_Pass(
    void* stream, const SystemParameters* systemParams, const PipelineParameters* pipelineParams,
    const SourceConnections* sources, const AnimatedParameters* animatedParams,
    const BundledResources* resources, const DeviceBuffers* deviceBuffers, const char* kernelName,
    cudaTextureObject_t inputTexture, cudaSurfaceObject_t outputSurface);

// The inputs of the effect, which fix where its frame buffers sit among the
// sources: inputs at 0 .. N-1, "effectOutput" at N, the output of process p
// at N + 1 + p.
constexpr int kScopexInputCount = 2;

// The image a pass works on: the ping-pong input texture when there is one
// (every pass after a run's first), else this process's output of its
// previous execution, the previous pipeline execution's result, the previous
// process's output or the first input, in that order of precedence. 0 when the
// chosen source is not filled.
cudaTextureObject_t scopexWorkingImage(const SystemParameters& systemParams, const SourceConnections& sources,
                                       cudaTextureObject_t inputTexture);

struct KernelLaunchGeometry {
    dim3 grid;
    dim3 block;
};

// A count dispatch (dispatchCount > 0) runs blocks of 256 x 1 threads over
// the elements; an image dispatch runs blocks of 16 x 16 over width x height.
KernelLaunchGeometry scopexLaunchGeometry(const SystemParameters& systemParams);
